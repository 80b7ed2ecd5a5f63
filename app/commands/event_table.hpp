// The typed-event table: payload id → event name. The setup mounts the interface
// schema's events into it before anything can emit; every sender of a typed event
// ("core-changed", "sync-finished", "update-state") finds its event name here by the
// payload id of its value's type.
//
// Safe to read from any thread; mounting takes the write lock.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>

#include "schema/typed_events.hpp"

namespace quembly_lib::lib {

class EventTable {
 public:
  // Enters every event under its payload id; an entry with the same id is replaced.
  void mount(std::span<const schema::EventEntry> events);
  std::optional<std::string> name_of(schema::PayloadId id) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<schema::PayloadId, std::string> names_;
};

}  // namespace quembly_lib::lib
