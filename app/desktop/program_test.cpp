/*
 * Feeds lists of change kinds to two functions. The text from core_changed_json is compared
 * character for character, so spelling, order and the absence of spaces all count, while
 * wakes_reminders is compared with a flag kept in the same table row.
 */
#include "program.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quembly_lib::lib {
namespace {

using vindrel_core::events::ChangeKind;

TEST(CoreChanged, PayloadAndReminderWakes) {
  struct Case {
    std::vector<ChangeKind> kinds;
    const char* json;
    bool wakes_reminders;
  };
  const std::vector<Case> cases = {
      {{ChangeKind::Tasks}, R"({"kinds":["tasks"]})", true},
      {{ChangeKind::Folders, ChangeKind::Notes}, R"({"kinds":["folders","notes"]})", false},
      {{ChangeKind::Recurrences, ChangeKind::Occurrences}, R"({"kinds":["recurrences","occurrences"]})", true},
      {{ChangeKind::FocusSessions}, R"({"kinds":["focusSessions"]})", false},
      {{ChangeKind::HabitEntries, ChangeKind::SketchScenes}, R"({"kinds":["habitEntries","sketchScenes"]})", false},
      {{ChangeKind::Settings}, R"({"kinds":["settings"]})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core_changed_json(c.kinds), c.json);
    EXPECT_EQ(wakes_reminders(c.kinds), c.wakes_reminders) << c.json;
  }
  const auto all = vindrel_core::events::all_change_kinds();
  EXPECT_EQ(core_changed_json(all),
            R"({"kinds":["folders","tasks","recurrences","occurrences","habits","habitEntries","focusSessions",)"
            R"("roadmaps","milestones","templates","runs","notes","sketches","sketchScenes","attachments","settings"]})");
  // The full list mixes kinds that give false on their own, such as folders and notes, with kinds
  // that give true, so one waking kind is enough.
  EXPECT_TRUE(wakes_reminders(all));
}

}  // namespace
}  // namespace quembly_lib::lib
