/*
 * Checks the fan-out of changes without a Shell, a window or a running thread. The first two tests
 * call the payload and wake predicates directly, on mixed changes and on each kind alone. The last
 * two pass fan_out_change receivers that append their name to a list, then compare the whole list,
 * so a wrong order, a missing call or a repeated one fails alike.
 */
#include "program/fan_out.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quembly_lib::lib {
namespace {

using vindrel_core::events::ChangeKind;

// The rows cover a change that wakes both threads, just one of them, or neither. In the row with
// Habits, FocusSessions and Roadmaps, the one matching kind between two others must still wake the
// focus-notice thread.
TEST(CoreChanged, PayloadAndWakes) {
  struct Case {
    std::vector<ChangeKind> kinds;
    const char* json;
    bool wakes_reminders;
    bool wakes_focus_notice;
  };
  const std::vector<Case> cases = {
      {{ChangeKind::Tasks}, R"({"kinds":["tasks"]})", true, true},
      {{ChangeKind::Folders, ChangeKind::Notes}, R"({"kinds":["folders","notes"]})", false, false},
      {{ChangeKind::Recurrences, ChangeKind::Occurrences}, R"({"kinds":["recurrences","occurrences"]})", true, false},
      {{ChangeKind::FocusSessions}, R"({"kinds":["focusSessions"]})", false, true},
      {{ChangeKind::HabitEntries, ChangeKind::SketchScenes}, R"({"kinds":["habitEntries","sketchScenes"]})", false,
       false},
      {{ChangeKind::Settings}, R"({"kinds":["settings"]})", true, true},
      {{ChangeKind::Habits, ChangeKind::FocusSessions, ChangeKind::Roadmaps},
       R"({"kinds":["habits","focusSessions","roadmaps"]})", false, true},
      {{ChangeKind::Attachments}, R"({"kinds":["attachments"]})", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core_changed_json(c.kinds), c.json);
    EXPECT_EQ(wakes_reminders(c.kinds), c.wakes_reminders) << c.json;
    EXPECT_EQ(wakes_focus_notice(c.kinds), c.wakes_focus_notice) << c.json;
  }
  const auto all = vindrel_core::events::all_change_kinds();
  // Pins the wire names of all 16 kinds and their order, so a kind added, renamed or moved in
  // all_change_kinds() changes this text and fails here.
  EXPECT_EQ(core_changed_json(all),
            R"({"kinds":["folders","tasks","recurrences","occurrences","habits","habitEntries","focusSessions",)"
            R"("roadmaps","milestones","templates","runs","notes","sketches","sketchScenes","attachments","settings"]})");
  EXPECT_TRUE(wakes_reminders(all));
  EXPECT_TRUE(wakes_focus_notice(all));
  // Every kind alone: exactly tasks, focus sessions and settings wake the focus-notice thread.
  for (ChangeKind kind : all) {
    const std::vector<ChangeKind> one{kind};
    const bool expected = kind == ChangeKind::Tasks || kind == ChangeKind::FocusSessions || kind == ChangeKind::Settings;
    EXPECT_EQ(wakes_focus_notice(one), expected) << core_changed_json(one);
  }
}

// Each kind alone, by its name on the wire rather than its place in the enum. A kind
// missing from the table (a new one) fails here until the table says what it wakes.
TEST(CoreChanged, EachKindWakesTheThreadsThatReadIt) {
  struct Wakes {
    bool reminders;
    bool focus_notice;
  };
  const std::map<std::string_view, Wakes> table = {
      {"folders", {false, false}},      {"tasks", {true, true}},         {"recurrences", {true, false}},
      {"occurrences", {true, false}},   {"habits", {false, false}},      {"habitEntries", {false, false}},
      {"focusSessions", {false, true}}, {"roadmaps", {false, false}},    {"milestones", {false, false}},
      {"templates", {false, false}},    {"runs", {false, false}},        {"notes", {false, false}},
      {"sketches", {false, false}},     {"sketchScenes", {false, false}}, {"attachments", {false, false}},
      {"settings", {true, true}},
  };
  const auto all = vindrel_core::events::all_change_kinds();
  // Catches a row left behind for a removed kind, which the loop would never look up; the loop
  // catches the opposite, a kind without a row.
  EXPECT_EQ(table.size(), all.size());
  for (ChangeKind kind : all) {
    const std::string_view name = vindrel_core::events::change_kind_name(kind);
    const auto row = table.find(name);
    // ASSERT rather than EXPECT: it leaves the test at once, before the lines below would read
    // through the end iterator.
    ASSERT_NE(row, table.end()) << name << " is not in the table";
    const std::vector<ChangeKind> one{kind};
    EXPECT_EQ(wakes_reminders(one), row->second.reminders) << name;
    EXPECT_EQ(wakes_focus_notice(one), row->second.focus_notice) << name;
  }
}

// The receivers in the order they hear of one change: the pages, the "sync" signal, then
// the focus-notice and reminders wakes for the kinds they read.
TEST(CoreChanged, ReceiversHearInTheirOrder) {
  struct Case {
    std::vector<ChangeKind> kinds;
    // The calls expected, in order; the pages entry also carries the JSON, so the payload and its
    // place are checked together.
    std::vector<std::string> heard;
  };
  const std::vector<Case> cases = {
      {{ChangeKind::Tasks}, {R"(pages {"kinds":["tasks"]})", "sync", "focus_notice", "reminders"}},
      {{ChangeKind::Folders, ChangeKind::Notes}, {R"(pages {"kinds":["folders","notes"]})", "sync"}},
      {{ChangeKind::Recurrences, ChangeKind::Occurrences},
       {R"(pages {"kinds":["recurrences","occurrences"]})", "sync", "reminders"}},
      {{ChangeKind::FocusSessions}, {R"(pages {"kinds":["focusSessions"]})", "sync", "focus_notice"}},
      {{ChangeKind::Tasks, ChangeKind::FocusSessions, ChangeKind::Settings},
       {R"(pages {"kinds":["tasks","focusSessions","settings"]})", "sync", "focus_notice", "reminders"}},
  };
  for (const auto& c : cases) {
    // A fresh list for each case. The lambdas hold it by reference, which works because
    // fan_out_change calls them before it returns and keeps none of them.
    std::vector<std::string> heard;
    ChangeReceivers to;
    to.pages = [&heard](const std::string& json) { heard.push_back("pages " + json); };
    to.sync = [&heard] { heard.push_back("sync"); };
    to.focus_notice = [&heard] { heard.push_back("focus_notice"); };
    to.reminders = [&heard] { heard.push_back("reminders"); };
    fan_out_change(c.kinds, to);
    // In the last case three kinds match the focus-notice set and two the reminders set, yet each
    // name may appear just once: the wake is per change, not per kind.
    EXPECT_EQ(heard, c.heard) << core_changed_json(c.kinds);
  }
}

// Before the setup manages a thread's handle, that receiver is skipped and the others
// still hear of the change.
TEST(CoreChanged, ReceiversNotManagedYetAreSkipped) {
  // With every kind in the change both filters pass, so a receiver stays silent here only because
  // it is empty. Calling an empty std::function would throw std::bad_function_call, which would
  // fail the test.
  const auto all = vindrel_core::events::all_change_kinds();
  std::vector<std::string> heard;
  ChangeReceivers pages_only;
  pages_only.pages = [&heard](const std::string&) { heard.push_back("pages"); };
  fan_out_change(all, pages_only);
  EXPECT_EQ(heard, std::vector<std::string>{"pages"});

  heard.clear();
  // The reverse gap: without pages and "sync", the two wakes still come, focus-notice first.
  ChangeReceivers threads_only;
  threads_only.focus_notice = [&heard] { heard.push_back("focus_notice"); };
  threads_only.reminders = [&heard] { heard.push_back("reminders"); };
  fan_out_change(all, threads_only);
  // The extra parentheses keep the comma between the braces from splitting the macro's arguments;
  // the single-element list above needs none.
  EXPECT_EQ(heard, (std::vector<std::string>{"focus_notice", "reminders"}));
}

}  // namespace
}  // namespace quembly_lib::lib
