/*
 * Checks the event table with the real interface schema: empty before mounting, three names after
 * it, and one name replaced by a second mount.
 */
#include "event_table.hpp"

#include <gtest/gtest.h>

#include "catalogue.hpp"
#include "shell/update_state.hpp"
#include "storage/records.hpp"
#include "sync/sync_records.hpp"

namespace quembly_lib::lib {
namespace {

TEST(EventTable, MountedSchemaNamesEachPayload) {
  EventTable table;
  EXPECT_EQ(table.name_of(commands::kCoreChangedId), std::nullopt);  // nothing before the mount

  InterfaceSchema schema = build_interface_schema();
  table.mount(schema.events);
  EXPECT_EQ(table.name_of(commands::kCoreChangedId), "core-changed");
  EXPECT_EQ(table.name_of(sync::kSyncFinishedId), "sync-finished");
  EXPECT_EQ(table.name_of(updates::kUpdateStateId), "update-state");
  // An id that no event uses finds nothing.
  EXPECT_EQ(table.name_of({1, 2}), std::nullopt);

  // A later entry under the same payload id replaces the earlier one.
  const schema::EventEntry renamed[] = {{"core-changed-2", "coreChanged2", commands::kCoreChangedId, {}}};
  table.mount(renamed);
  EXPECT_EQ(table.name_of(commands::kCoreChangedId), "core-changed-2");
  // Mounting adds to the table without clearing it, so names that the second mount did not mention
  // are still there.
  EXPECT_EQ(table.name_of(updates::kUpdateStateId), "update-state");
}

}  // namespace
}  // namespace quembly_lib::lib
