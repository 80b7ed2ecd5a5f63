// The invoke handler: every call a page makes arrives here as a command name, its
// arguments as raw JSON text and a way to answer. Known names are run (in the call,
// or handed to the caller's worker pool when async);
// unknown names are refused before anything is read.
//
// Thread safety: invoke_handler keeps no data and takes no lock of its own; it may be
// called from several threads at once. ManagedState is safe to read from any thread
// once the setup has finished managing values.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace quembly_lib::lib {

// Values registered by the setup ("core", "app", "events", later "worker", "picked"),
// looked up by name and type. The registry does not own them; they must outlive every command.
class ManagedState {
 public:
  template <class T>
  void manage(std::string name, T* value) {
    std::unique_lock lock(mutex_);
    entries_.insert_or_assign(std::move(name), Entry{std::type_index(typeid(T)), value});
  }
  // nullptr when nothing of that type is managed under the name.
  template <class T>
  T* lookup(std::string_view name) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(std::string(name));
    if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return static_cast<T*>(it->second.value);
  }

 private:
  struct Entry {
    std::type_index type;
    void* value;
  };
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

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
