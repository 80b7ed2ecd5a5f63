/*
 * Checks the focus-notice code from its pure helpers up to the running thread. Tables of named
 * cases drive position parsing, placement and the wanted-state rule. Whole passes then run over
 * CoreFixture's core with FakeWindows in place of the window thread, and are judged by their
 * requests, the stored position and the change notices. The loop runs over a bare WakeQueue, and
 * the last test starts the thread itself, sharing state with its host under one mutex.
 */
#include "services/focus_notice_thread.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "storage/settings.hpp"
#include "storage/storage_testing.hpp"

namespace quembly_lib::focus_notice {
namespace {

using vindrel_core::events::ChangeKind;
using vindrel_core::reminders::WakeQueue;

// The text splits at the first comma, so "100,200,300" leaves "200,300" for y, which fails the
// digits check. "+-5" fails the same check, since only one sign is removed before it.
TEST(MiniPosition, SavedTextReadsAsTwoSigned32BitIntegers) {
  struct Case {
    const char* text;
    std::optional<PhysicalPoint> at;
  };
  // The ends of the 32-bit range are accepted and one step past either is not: those values still
  // fit the 64-bit read and fail the range check, while the long run of nines already overflows
  // from_chars.
  const Case cases[] = {
      {"100,200", PhysicalPoint{100, 200}},
      {" 100 , 200 ", PhysicalPoint{100, 200}},
      {"\t7,\n8\r\n", PhysicalPoint{7, 8}},
      {"+5,-7", PhysicalPoint{5, -7}},
      {"-0,+0", PhysicalPoint{0, 0}},
      {"2147483647,-2147483648", PhysicalPoint{2147483647, -2147483648}},
      {"0012,0034", PhysicalPoint{12, 34}},
      {"", std::nullopt},
      {"100", std::nullopt},
      {"100,200,300", std::nullopt},
      {",200", std::nullopt},
      {"100,", std::nullopt},
      {"+,200", std::nullopt},
      {"100,-", std::nullopt},
      {"+-5,1", std::nullopt},
      {"--5,1", std::nullopt},
      {"1 0,5", std::nullopt},
      {"0x10,5", std::nullopt},
      {"1.5,2", std::nullopt},
      {"2147483648,0", std::nullopt},
      {"0,-2147483649", std::nullopt},
      {"99999999999999999999999,0", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_mini_position(c.text), c.at) << '"' << c.text << '"';
  }
}

// The window takes 256 x 56 times the monitor's scale. On 1920 x 1080 at scale 1 the last place
// that fits is 1664,1024 (1664 + 256 = 1920, 1024 + 56 = 1080); the bounds are inclusive, so one
// pixel more gives none.
TEST(MiniPosition, SavedPositionCountsOnlyWhenOneMonitorHoldsTheWholeWindow) {
  const tray::Monitor full_hd{0, 0, 1920, 1080, 1.0};
  const tray::Monitor full_hd_150{0, 0, 1920, 1080, 1.5};
  // Begins where full_hd ends. A window at x = 1800 would reach 2056, past full_hd's 1920, and it
  // starts left of this monitor, so neither holds it. At 1920,100 this one does, and dividing by
  // its scale of 2 gives 960,50.
  const tray::Monitor right_hidpi{1920, 0, 2560, 1440, 2.0};
  const tray::Monitor left_of_primary{-1280, -200, 1280, 1024, 1.0};
  struct Case {
    const char* name;
    const char* stored;
    std::vector<tray::Monitor> monitors;
    std::optional<tray::Point> logical;
  };
  const std::vector<Case> cases = {
      {"inside, scale 1", "100,200", {full_hd}, tray::Point{100, 200}},
      {"touching the bottom-right corner", "1664,1024", {full_hd}, tray::Point{1664, 1024}},
      {"one pixel out on the right", "1665,1024", {full_hd}, std::nullopt},
      {"one pixel out at the bottom", "1664,1025", {full_hd}, std::nullopt},
      {"one pixel out at the top", "0,-1", {full_hd}, std::nullopt},
      {"scale 1.5 needs 384 x 84", "1536,996", {full_hd_150}, tray::Point{1024, 664}},
      {"scale 1.5, one pixel too far right", "1537,996", {full_hd_150}, std::nullopt},
      {"scale 1.5, one pixel too low", "1536,997", {full_hd_150}, std::nullopt},
      {"across two monitors counts for neither", "1800,100", {full_hd, right_hidpi}, std::nullopt},
      {"the second monitor, at its scale", "1920,100", {full_hd, right_hidpi}, tray::Point{960, 50}},
      {"monitor at negative coordinates", "-1280,-200", {left_of_primary, full_hd}, tray::Point{-1280, -200}},
      {"monitor since unplugged", "2000,100", {full_hd}, std::nullopt},
      {"monitor list unreadable", "100,200", {}, std::nullopt},
      {"text that does not parse", "100,200,300", {full_hd}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto at = saved_mini_position(c.stored, c.monitors);
    // Presence is checked first and a mismatch ends the test, because the coordinate checks below
    // dereference both optionals.
    ASSERT_EQ(at.has_value(), c.logical.has_value()) << c.name;
    if (!at) continue;
    EXPECT_DOUBLE_EQ(at->x, c.logical->x) << c.name;
    EXPECT_DOUBLE_EQ(at->y, c.logical->y) << c.name;
  }
}

// The physical right and bottom edges are divided by the scale, then the window and the margin
// come off in logical pixels. For the second monitor at 1.5: (1920 + 2880) / 1.5 - 256 - 8 = 2936
// and 1620 / 1.5 - 56 - 8 = 1016.
TEST(MiniPosition, DefaultIsTheBottomRightCornerOfTheWorkAreaWithAMarginOf8) {
  struct Case {
    const char* name;
    std::optional<tray::Monitor> work_area;
    std::optional<tray::Point> logical;
  };
  const std::vector<Case> cases = {
      {"panel at the bottom, scale 1", tray::Monitor{0, 0, 1920, 1040, 1.0}, tray::Point{1656, 976}},
      {"scale 2", tray::Monitor{0, 0, 3840, 2160, 2.0}, tray::Point{1656, 1016}},
      {"second monitor at scale 1.5", tray::Monitor{1920, 0, 2880, 1620, 1.5}, tray::Point{2936, 1016}},
      {"panel at the top", tray::Monitor{0, 32, 1920, 1048, 1.0}, tray::Point{1656, 1016}},
      {"no monitor at all", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto at = default_mini_position(c.work_area);
    ASSERT_EQ(at.has_value(), c.logical.has_value()) << c.name;
    if (!at) continue;
    EXPECT_DOUBLE_EQ(at->x, c.logical->x) << c.name;
    EXPECT_DOUBLE_EQ(at->y, c.logical->y) << c.name;
  }
}

TEST(MiniWanted, OnlyWhileASessionRunsAndTheMainWindowIsOutOfSight) {
  const MainWindowState hidden{true, false, false};
  // `visible` stays true here, so the minimised flag alone has to take the window out of sight.
  const MainWindowState minimised{true, true, true};
  const MainWindowState hidden_and_minimised{true, false, true};
  const MainWindowState on_screen{true, true, false};  // also when other windows cover it
  const MainWindowState missing{};
  using Id = std::optional<std::string>;
  struct Case {
    const char* name;
    Id running;
    MainWindowState main;
    Id hidden_for;
    bool wanted;
  };
  // hidden_for names one session and is no general switch: with "a" hidden and "b" running the ids
  // differ, so the window is wanted again.
  const Case cases[] = {
      {"main hidden to the tray", "a", hidden, std::nullopt, true},
      {"main minimised", "a", minimised, std::nullopt, true},
      {"main hidden and minimised", "a", hidden_and_minimised, std::nullopt, true},
      {"main on screen", "a", on_screen, std::nullopt, false},
      {"no main window", "a", missing, std::nullopt, false},
      {"nothing runs", std::nullopt, hidden, std::nullopt, false},
      {"hidden for this session", "a", hidden, "a", false},
      {"hidden for an earlier session", "b", hidden, "a", true},
      {"ids compare byte for byte", "a", hidden, "A", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mini_wanted(c.running, c.main, c.hidden_for), c.wanted) << c.name;
  }
}

// The window thread as a pass sees it: what `look` answers, and every request made.
class FakeWindows : public MiniWindowHost {
 public:
  Screen screen;
  // When set, `open` still records its request, then fails with this text and leaves mini_at as it
  // was.
  std::optional<std::string> open_error;
  std::vector<std::string> requests;

  Screen look() override { return screen; }
  std::expected<void, std::string> open(tray::Point at) override {
    requests.push_back(fmt::format("open {},{}", at.x, at.y));
    if (open_error) return std::unexpected(*open_error);
    // Stores the logical point as a physical one, which is right only at scale 1, the scale of
    // kScreen.
    screen.mini_at = PhysicalPoint{static_cast<std::int32_t>(at.x), static_cast<std::int32_t>(at.y)};
    return {};
  }
  void destroy() override {
    requests.push_back("destroy");
    screen.mini_at.reset();
  }
};

const tray::Monitor kScreen{0, 0, 1920, 1080, 1.0};
// The monitor less 40 pixels at the bottom, so the default corner is 1920 - 256 - 8 = 1656 and
// 1040 - 56 - 8 = 976: the "open 1656,976" expected below.
const tray::Monitor kWorkArea{0, 0, 1920, 1040, 1.0};

Screen screen_with(MainWindowState main, std::optional<PhysicalPoint> mini_at) {
  return Screen{main, mini_at, {kScreen}, kWorkArea};
}

void start_session(vindrel_core::testing::CoreFixture& db, std::string_view id) {
  db.exec(fmt::format("INSERT INTO focus_sessions (id, started_at, created_at, updated_at) VALUES ('{}', 1, 1, 1)", id));
}

// Counts the notices that carry Settings and nothing else; a notice with further kinds in it is
// left out.
std::size_t settings_writes(const vindrel_core::testing::CoreFixture& db) {
  std::size_t n = 0;
  for (const auto& kinds : db.notices) n += kinds == std::vector{ChangeKind::Settings};
  return n;
}

// Each row is one pass over its own CoreFixture, so no setting or session reaches the next row.
// Opening never writes the position; it is saved only just before a destroy, and only when the
// stored text differs.
TEST(FocusNoticePass, OpensRemovesAndSavesThePositionOnlyWhenItMoved) {
  const MainWindowState hidden{true, false, false};
  const MainWindowState minimised{true, true, true};
  const MainWindowState on_screen{true, true, false};
  using Text = std::optional<std::string>;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    Text running;
    Text hidden_for;
    Screen screen;
    std::vector<std::string> requests;
    Text position_after;  // "notify.focusMiniAt" after the pass
    std::size_t writes;   // settings changes the pass committed
  };
  // Positions are compared as text: " 30,40" names the same point as "30,40" but still costs one
  // write. An unusable saved place stays stored: 1665 + 256 = 1921 is past the edge, so the window
  // opens at the corner and the old text remains.
  const std::vector<Case> cases = {
      {"main hidden: opens at the corner", {}, "a", {}, screen_with(hidden, {}), {"open 1656,976"}, {}, 0},
      {"main minimised: opens", {}, "a", {}, screen_with(minimised, {}), {"open 1656,976"}, {}, 0},
      {"a saved place on the monitor is kept", {{"notify.focusMiniAt", " 100 , 200 "}}, "a", {},
       screen_with(hidden, {}), {"open 100,200"}, " 100 , 200 ", 0},
      {"a saved place off every monitor gives the corner", {{"notify.focusMiniAt", "1665,1024"}}, "a", {},
       screen_with(hidden, {}), {"open 1656,976"}, "1665,1024", 0},
      {"an unreadable saved place gives the corner", {{"notify.focusMiniAt", "100,200,300"}}, "a", {},
       screen_with(hidden, {}), {"open 1656,976"}, "100,200,300", 0},
      {"already open: neither moved nor re-created", {}, "a", {}, screen_with(hidden, PhysicalPoint{5, 6}), {}, {}, 0},
      {"main on screen: nothing to remove", {}, "a", {}, screen_with(on_screen, {}), {}, {}, 0},
      {"main shown again: the place is saved, then the window goes", {}, "a", {},
       screen_with(on_screen, PhysicalPoint{30, 40}), {"destroy"}, "30,40", 1},
      {"dragged since it opened: the new place is written", {{"notify.focusMiniAt", "10,20"}}, "a", {},
       screen_with(on_screen, PhysicalPoint{-30, 40}), {"destroy"}, "-30,40", 1},
      {"not moved: nothing is written", {{"notify.focusMiniAt", "30,40"}}, "a", {},
       screen_with(on_screen, PhysicalPoint{30, 40}), {"destroy"}, "30,40", 0},
      {"saved with other spacing counts as different", {{"notify.focusMiniAt", " 30,40"}}, "a", {},
       screen_with(on_screen, PhysicalPoint{30, 40}), {"destroy"}, "30,40", 1},
      {"session stopped: removed", {}, {}, {}, screen_with(hidden, PhysicalPoint{1, 2}), {"destroy"}, "1,2", 1},
      {"no main window: removed", {}, "a", {}, screen_with(MainWindowState{}, PhysicalPoint{1, 2}), {"destroy"}, "1,2",
       1},
      {"switched off: removed", {{"notify.focus", "off"}}, "a", {}, screen_with(hidden, PhysicalPoint{1, 2}),
       {"destroy"}, "1,2", 1},
      {"\"OFF\" leaves it on", {{"notify.focus", "OFF"}}, "a", {}, screen_with(hidden, {}), {"open 1656,976"}, {}, 0},
      {"\" off\" leaves it on", {{"notify.focus", " off"}}, "a", {}, screen_with(hidden, {}), {"open 1656,976"}, {}, 0},
      {"\"on\" leaves it on", {{"notify.focus", "on"}}, "a", {}, screen_with(hidden, {}), {"open 1656,976"}, {}, 0},
      {"hidden for this session: removed", {}, "a", "a", screen_with(hidden, PhysicalPoint{1, 2}), {"destroy"}, "1,2",
       1},
      {"hidden for an ended session: shows for the next", {}, "b", "a", screen_with(hidden, {}), {"open 1656,976"}, {},
       0},
      {"no monitor at all: no window this pass", {}, "a", {}, Screen{hidden, {}, {}, {}}, {}, {}, 0},
  };
  for (const auto& c : cases) {
    vindrel_core::testing::CoreFixture db;
    for (const auto& [key, value] : c.settings) {
      ASSERT_TRUE(vindrel_core::settings::set_setting(*db.core, key, value)) << c.name;
    }
    if (c.running) start_session(db, *c.running);
    // Drops the notices left by the setup above, so settings_writes counts only what the pass
    // commits.
    db.notices.clear();
    HiddenSession hidden_for;
    hidden_for.set(c.hidden_for);
    FakeWindows windows;
    windows.screen = c.screen;
    std::ostringstream errors;
    PassServices services{*db.core, hidden_for, windows, errors};

    focus_notice_pass(services);

    EXPECT_EQ(windows.requests, c.requests) << c.name;
    // value() throws when the read itself failed, so an error cannot pass for a missing row.
    EXPECT_EQ(vindrel_core::settings::get_setting(*db.core, kPositionKey).value(), c.position_after) << c.name;
    EXPECT_EQ(settings_writes(db), c.writes) << c.name;
    EXPECT_EQ(errors.str(), "") << c.name;
  }
}

// The failed `open` leaves mini_at empty, so the second pass finds no window and asks for the same
// corner again. The error text stays a single line because the retry that succeeds adds nothing.
TEST(FocusNoticePass, AFailedCreationIsReportedOnceAndTheThreadCarriesOn) {
  vindrel_core::testing::CoreFixture db;
  start_session(db, "a");
  HiddenSession hidden_for;
  FakeWindows windows;
  windows.screen = screen_with(MainWindowState{true, false, false}, {});
  windows.open_error = "дисплей недоступен";
  std::ostringstream errors;
  PassServices services{*db.core, hidden_for, windows, errors};

  focus_notice_pass(services);
  EXPECT_EQ(errors.str(), "мини-окно Фокуса не открылось: дисплей недоступен\n");
  // The next wake tries again.
  windows.open_error.reset();
  focus_notice_pass(services);
  EXPECT_EQ(windows.requests, (std::vector<std::string>{"open 1656,976", "open 1656,976"}));
  EXPECT_EQ(errors.str(), "мини-окно Фокуса не открылось: дисплей недоступен\n");
}

// The first pass is held so that the order is fixed: five wakes queued before the loop starts give
// pass 1, three sent while it is held give pass 2, and dropping the sender ends the loop.
TEST(FocusNoticeLoop, ABurstOfWakesGivesOnePassAndWakesDuringAPassGiveOneMore) {
  std::shared_ptr<WakeQueue> queue;
  std::optional<WakeQueue::Sender> sender;
  {
    // The block makes `s` go out of scope once it is copied. A second Sender still alive would
    // keep the loop waiting after sender.reset(), and join would never return.
    auto [q, s] = WakeQueue::create();
    queue = q;
    sender.emplace(s);
  }
  std::mutex mutex;
  std::condition_variable changed;
  int passes = 0;
  bool release_first = false;
  auto pass = [&] {
    std::unique_lock lock(mutex);
    ++passes;
    changed.notify_all();
    // Only the first pass blocks. Waiting releases the mutex, so the test can see passes == 1 and
    // send more wakes while this pass is still running.
    if (passes == 1) changed.wait(lock, [&] { return release_first; });
  };
  for (int i = 0; i < 5; ++i) sender->send();
  std::thread loop([&] { focus_notice_loop(*queue, pass); });

  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return passes == 1; });
  }
  for (int i = 0; i < 3; ++i) sender->send();  // while the first pass runs
  {
    std::unique_lock lock(mutex);
    release_first = true;
    changed.notify_all();
    // Pass 2 is awaited before the sender goes, so the count does not depend on what becomes of
    // wakes still pending when the last sender is dropped.
    changed.wait(lock, [&] { return passes == 2; });
  }
  sender.reset();  // the last sender gone: the loop ends
  loop.join();
  EXPECT_EQ(passes, 2);
}

// A host the thread owns; it reports its requests and its end to the test.
struct ThreadWindows {
  std::mutex mutex;
  std::condition_variable changed;
  FakeWindows windows;
  bool ended = false;

  // Gives up after 10 seconds and returns the predicate's value, so a pass that never comes fails
  // an assertion instead of hanging the test. The predicate runs with the mutex held and must not
  // lock it.
  template <class Pred>
  bool wait_for(Pred pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), pred);
  }
};

class ReportingWindows : public MiniWindowHost {
 public:
  explicit ReportingWindows(ThreadWindows& to) : to_(to) {}
  // The thread is detached and cannot be joined, so the end of the host it owns stands for its
  // end. Notifying under the lock keeps the test from waking and destroying `changed` during the
  // call.
  ~ReportingWindows() override {
    std::lock_guard lock(to_.mutex);
    to_.ended = true;
    to_.changed.notify_all();
  }
  Screen look() override {
    std::lock_guard lock(to_.mutex);
    return to_.windows.look();
  }
  std::expected<void, std::string> open(tray::Point at) override {
    std::lock_guard lock(to_.mutex);
    auto opened = to_.windows.open(at);
    to_.changed.notify_all();
    return opened;
  }
  void destroy() override {
    std::lock_guard lock(to_.mutex);
    to_.windows.destroy();
    to_.changed.notify_all();
  }

 private:
  ThreadWindows& to_;
};

TEST(FocusNoticeThread, FirstPassRunsAtStartAndTheThreadEndsWithItsHandle) {
  vindrel_core::testing::CoreFixture db;
  start_session(db, "a");  // a session left running by the previous run, main window hidden
  ThreadWindows shared;
  shared.windows.screen = screen_with(MainWindowState{true, false, false}, {});

  auto handle = start_focus_notice(*db.core, std::make_unique<ReportingWindows>(shared));
  ASSERT_TRUE(shared.wait_for([&] { return shared.windows.requests.size() == 1; })) << "no pass at start";
  // Set before the wake: a pass reads the hidden session at its start, so in the other order it
  // could run too early and leave the window open.
  handle->hide_for_session("a");
  handle->wake();
  ASSERT_TRUE(shared.wait_for([&] { return shared.windows.requests.size() == 2; })) << "the wake ran no pass";
  {
    std::lock_guard lock(shared.mutex);
    EXPECT_EQ(shared.windows.requests, (std::vector<std::string>{"open 1656,976", "destroy"}));
  }
  handle.reset();
  ASSERT_TRUE(shared.wait_for([&] { return shared.ended; })) << "the thread outlived its last sender";
  // Nothing was stored before, so this is the place FakeWindows took from `open`, written by the
  // pass just before it asked for the destroy.
  EXPECT_EQ(vindrel_core::settings::get_setting(*db.core, kPositionKey).value(), "1656,976");
}

}  // namespace
}  // namespace quembly_lib::focus_notice
