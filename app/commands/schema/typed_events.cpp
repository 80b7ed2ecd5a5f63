/*
 * Ties each event's payload id to a reference to its payload type and lists the three events for
 * the schema. Each declaring function asks the registry for its type, which registers it on first
 * use, and typed_events joins these pairs with the event names.
 */
#include "schema/typed_events.hpp"

namespace quembly_lib {

std::pair<schema::PayloadId, schema::TypeExpr> commands::core_changed_event_type(schema::TypeRegistry& registry) {
  return {schema::kCoreChangedId, json::reference<commands::CoreChanged>(registry)};
}

std::pair<schema::PayloadId, schema::TypeExpr> sync::sync_finished_event_type(schema::TypeRegistry& registry) {
  return {schema::kSyncFinishedId, json::reference<sync::SyncFinished>(registry)};
}

std::pair<schema::PayloadId, schema::TypeExpr> updates::update_state_event_type(schema::TypeRegistry& registry) {
  return {schema::kUpdateStateId, json::reference<updates::UpdateState>(registry)};
}

namespace schema {

std::array<EventEntry, 3> typed_events(TypeRegistry& registry) {
  // In the byte order of the event names.
  auto core_changed = commands::core_changed_event_type(registry);
  auto sync_finished = sync::sync_finished_event_type(registry);
  auto update_state = updates::update_state_event_type(registry);
  // The ids are copied and only the type references are moved; both names are string literals, so
  // the views in EventEntry stay valid.
  return {
      EventEntry{"core-changed", "coreChanged", core_changed.first, std::move(core_changed.second)},
      EventEntry{"sync-finished", "syncFinished", sync_finished.first, std::move(sync_finished.second)},
      EventEntry{"update-state", "updateState", update_state.first, std::move(update_state.second)},
  };
}

}  // namespace schema
}  // namespace quembly_lib
