#include "event_table.hpp"

#include <gtest/gtest.h>

#include "catalogue.hpp"

namespace quembly_lib::lib {
namespace {

TEST(EventTable, MountedSchemaNamesEachPayload) {
  EventTable table;
  EXPECT_EQ(table.name_of(schema::kCoreChangedId), std::nullopt);  // nothing before the mount

  InterfaceSchema schema = build_interface_schema();
  table.mount(schema.events);
  EXPECT_EQ(table.name_of(schema::kCoreChangedId), "core-changed");
  EXPECT_EQ(table.name_of(schema::kSyncFinishedId), "sync-finished");
  EXPECT_EQ(table.name_of(schema::kUpdateStateId), "update-state");
  EXPECT_EQ(table.name_of({1, 2}), std::nullopt);

  // A later entry under the same payload id replaces the earlier one.
  const schema::EventEntry renamed[] = {{"core-changed-2", "coreChanged2", schema::kCoreChangedId, {}}};
  table.mount(renamed);
  EXPECT_EQ(table.name_of(schema::kCoreChangedId), "core-changed-2");
  EXPECT_EQ(table.name_of(schema::kUpdateStateId), "update-state");
}

}  // namespace
}  // namespace quembly_lib::lib
