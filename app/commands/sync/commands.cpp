/*
 * Binds three core sync functions and a local nudge to command names, and describes the event that
 * carries the outcome of a background round. The first three run asynchronously, while the nudge
 * just queues a signal and returns.
 */
#include "sync/commands.hpp"

#include "sync/round.hpp"
#include "sync/sync_records.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace vsync = vindrel_core::sync;

namespace {

// The thread decides when the round runs; a nudge to a thread that has ended is lost.
void sync_nudge(sync::SyncTrigger& worker) { worker.nudge(); }

}  // namespace

// The order of these entries is their order in the catalogue, which commands_test.cpp checks
// together with their neighbours.
void add_sync_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&vsync::run_sync>(
      "sync_now", kAsync, " Сверка с сервером сейчас (кнопка «Синхронизировать»). Фоновая сверка при этом ждёт."));
  t.push_back(make_command<&vsync::sync_status>("sync_status", kAsync));
  t.push_back(make_command<&vsync::sync_usage>("sync_usage", kAsync));
  t.push_back(make_command<&sync_nudge>(
      "sync_nudge", Kind::InCall,
      " Повод свериться: интерфейс перешёл в другой раздел. Сверку делает фоновый поток,\n"
      " и не чаще раза в десять секунд; команда возвращается сразу."));
}

}  // namespace quembly_lib::commands

namespace quembly_lib::sync {

schema::EventEntry sync_finished_event(schema::TypeRegistry& registry) {
  return {"sync-finished", "syncFinished", kSyncFinishedId, json::reference<SyncFinished>(registry)};
}

}  // namespace quembly_lib::sync
