/*
 * Keeps its own copy of each event name under its payload id, and hands out copies, so no caller
 * holds a reference into the map.
 */
#include "event_table.hpp"

#include <mutex>

namespace quembly_lib::lib {

void EventTable::mount(std::span<const schema::EventEntry> events) {
  std::unique_lock lock(mutex_);
  for (const auto& event : events) names_.insert_or_assign(event.id, std::string(event.name));
}

std::optional<std::string> EventTable::name_of(schema::PayloadId id) const {
  std::shared_lock lock(mutex_);
  auto it = names_.find(id);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quembly_lib::lib
