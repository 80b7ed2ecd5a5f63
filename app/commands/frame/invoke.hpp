// The invoke handler: every call a page makes arrives here as a command name, its
// arguments as raw JSON text and a way to answer. Known names are run (in the call,
// or handed to the caller's worker pool when async);
// unknown names are refused before anything is read.
//
// Thread safety: invoke_handler keeps no data and takes no lock of its own; it may be
// called from several threads at once. ManagedState is safe to read from any thread,
// also while the setup still fills it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quembly_lib::lib {

// One value the setup registers for the commands: none until set. The registry does not
// own it; it must outlive every command.
template <class T>
class Managed {
 public:
  void set(T* value) { value_.store(value, std::memory_order_release); }
  // nullptr while nothing is managed here.
  T* get() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<T*> value_{nullptr};
};

// Everything the commands may be handed, one typed slot each. The command table
// declares it (managed_state.hpp), since its slots name the subsystems' types.
struct ManagedState;

// Answers one invoke: ok=true with the JSON text of the result; ok=false with the JSON
// text of the error: a bare JSON string for a failure of the frame (unknown command,
// unmanaged state, unreadable argument, unwritable result), {"message":…} for the
// command's own CommandError.
using Respond = std::function<void(bool ok, std::string json)>;

// The call's payload: normally JSON text; `bytes` marks a raw byte body, which no
// command accepts.
struct Payload {
  std::string_view json;
  bool bytes = false;
};

// Routes one invoke. Returns false, without answering, when `command` is not a known
// name: the caller then answers "Command {} not found" (see `invoke`). Otherwise the
// command answers exactly once through `respond`, before this returns for synchronous
// commands.
bool invoke_handler(ManagedState& state, std::string_view command, Payload payload, Respond respond);
inline bool invoke_handler(ManagedState& state, std::string_view command, std::string_view args_json,
                           Respond respond) {
  return invoke_handler(state, command, Payload{args_json, false}, std::move(respond));
}

// The same, for a one-shot call.
inline bool invoke_handler_call_once(ManagedState& state, std::string_view command, Payload payload,
                                     Respond respond) {
  return invoke_handler(state, command, payload, std::move(respond));
}

// invoke_handler plus the framework's answer to an unknown name: the JSON string
// "Command {} not found". Always answers exactly once.
void invoke(ManagedState& state, std::string_view command, Payload payload, Respond respond);
inline void invoke(ManagedState& state, std::string_view command, std::string_view args_json, Respond respond) {
  invoke(state, command, Payload{args_json, false}, std::move(respond));
}

// True for a known command that runs as a task; the shell calls invoke_handler for it
// on its worker pool.
bool is_async_command(std::string_view command);
// True for every name in the command table, the application's commands included
// (invoke_handler refuses them where their handle is not managed).
bool is_known_command(std::string_view command);

}  // namespace quembly_lib::lib
