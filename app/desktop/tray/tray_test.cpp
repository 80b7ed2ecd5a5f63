/*
 * Checks the tray's decisions as plain function calls, with no window, bus or display: where the
 * menu opens, which icon events act, which action names are accepted and what closing the main
 * window does. The placement and event tests run tables of cases through one loop and print the
 * case with a failure, so a new case is usually just a new row.
 */
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quembly_lib::tray {
namespace {

struct PlacementCase {
  const char* name;
  double px, py;
  std::vector<Monitor> monitors;
  std::optional<Monitor> primary;
  Point expected;  // physical pixels
};

// The expected corners come from a menu of 208 by 100 logical pixels whose bottom right corner
// sits at the pointer: 1900 - 208 = 1692 and 1060 - 100 = 960. At scale 1.5 the size is 312 by
// 150. On the second monitor at scale 2 it is 416 by 200, so 1920 - 416 = 1504 is raised to that
// monitor's left edge, 1920.
TEST(TrayMenuPlacement, CornerInPhysicalPixelsOfThePointersMonitor) {
  const Monitor full_hd{0, 0, 1920, 1080, 1.0};
  const Monitor full_hd_150{0, 0, 1920, 1080, 1.5};
  const Monitor right_hidpi{1920, 0, 2560, 1440, 2.0};
  const std::vector<PlacementCase> cases = {
      {"bottom right, scale 1", 1900, 1060, {full_hd}, std::nullopt, {1692, 960}},
      {"scale 1.5 scales the menu size", 1900, 1060, {full_hd_150}, std::nullopt, {1900 - 312, 1060 - 150}},
      {"raised to the left and top edges", 100, 50, {full_hd}, std::nullopt, {0, 0}},
      {"left edge belongs to the second monitor", 1920, 500, {full_hd, right_hidpi}, std::nullopt, {1920, 300}},
      {"last pixel column stays on the first monitor", 1919, 500, {full_hd, right_hidpi}, std::nullopt,
       {1919 - 208, 400}},
      {"no monitor holds the point: primary", 100, 300, {right_hidpi}, right_hidpi, {1920, 100}},
      {"monitor query failed: primary", 300, 300, {}, full_hd, {92, 200}},
      {"no monitor information at all", 300, 300, {}, std::nullopt, {92, 200}},
      {"monitor at negative coordinates", -100, 20, {Monitor{-1280, 0, 1280, 1024, 1.0}, full_hd}, std::nullopt,
       {-308, 0}},
  };
  for (const auto& c : cases) {
    const Point p = place_menu(c.px, c.py, c.monitors, c.primary);
    EXPECT_DOUBLE_EQ(p.x, c.expected.x) << c.name;
    EXPECT_DOUBLE_EQ(p.y, c.expected.y) << c.name;
  }
}

TEST(TrayMenuPlacement, NotANumberTakesTheMonitorEdge) {
  const Monitor m{10, 20, 100, 100, 1.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN pointer lies on no monitor, so the primary decides.
  const Point p = place_menu(nan, nan, {}, m);
  // The origin is neither zero nor equal on both axes, so a result of 0 or swapped edges would
  // fail. A NaN result fails too, as it equals nothing.
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
}

// A press and its release arrive as separate events; acting on the release alone keeps one click
// from acting twice.
TEST(TrayIconEvents, OnlyReleasedSingleClicksAct) {
  struct Case {
    IconEvent event;
    IconAction expected;
  };
  const Case cases[] = {
      {{EventKind::Click, Button::Left, ButtonState::Up}, IconAction::ShowMain},
      {{EventKind::Click, Button::Left, ButtonState::Down}, IconAction::None},
      {{EventKind::Click, Button::Right, ButtonState::Up}, IconAction::OpenMenu},
      {{EventKind::Click, Button::Right, ButtonState::Down}, IconAction::None},
      {{EventKind::Click, Button::Middle, ButtonState::Up}, IconAction::None},
      {{EventKind::DoubleClick, Button::Left, ButtonState::Up}, IconAction::None},
      {{EventKind::Enter, Button::Left, ButtonState::Up}, IconAction::None},
      {{EventKind::Move, Button::Right, ButtonState::Up}, IconAction::None},
      {{EventKind::Leave, Button::Left, ButtonState::Up}, IconAction::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(action_for(c.event), c.expected) << static_cast<int>(c.event.kind) << "/"
                                               << static_cast<int>(c.event.button);
  }
}

TEST(TrayActions, NamesAreExactAndCaseSensitive) {
  EXPECT_EQ(tray_action_from_name("open"), TrayAction::Open);
  EXPECT_EQ(tray_action_from_name("quit"), TrayAction::Quit);
  EXPECT_EQ(tray_action_from_name("dismiss"), TrayAction::Dismiss);
  EXPECT_EQ(tray_action_from_name("close"), std::nullopt);
  EXPECT_EQ(tray_action_from_name("Open"), std::nullopt);
  EXPECT_EQ(tray_action_from_name(""), std::nullopt);
}

TEST(MainWindowClose, HidesOnlyWhileATrayHostCanBringItBack) {
  EXPECT_EQ(close_action(/*tray_host_present=*/true), CloseAction::Hide);
  EXPECT_EQ(close_action(/*tray_host_present=*/false), CloseAction::Quit);
}

}  // namespace
}  // namespace quembly_lib::tray
