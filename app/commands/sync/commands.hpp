// The sync commands: a round now ("sync_now", for the «Синхронизировать» button), the
// sync state, the account's space on the server, and a nudge to the background thread.
// The core (sync/round.hpp) does the work of the first three, registered as they are;
// they run as asynchronous commands because they wait on the server or the round lock.
// "sync_nudge" answers at once inside the invoke handler and never waits for a round.
#pragma once

#include <vector>

#include "frame/command.hpp"
#include "sync/trigger.hpp"

namespace quembly_lib::commands {

// Commands that take the trigger receive it as "worker".
template <>
struct StateHandle<sync::SyncTrigger> {
  static constexpr std::string_view name = "worker";
  static auto& slot(auto& state) { return state.worker; }
};

// "sync_now", "sync_status", "sync_usage", "sync_nudge".
void add_sync_commands(std::vector<CommandSpec>& table);

}  // namespace quembly_lib::commands
