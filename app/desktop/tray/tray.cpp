/*
 * Turns tray events, menu action names and window closing into actions, and computes where the
 * menu opens. Placement picks the first monitor holding the pointer, falls back to the primary
 * one, scales the menu's size by that monitor's factor and then clamps the corner. Nothing here
 * keeps state.
 */
#include "tray/tray.hpp"

#include <algorithm>
#include <cmath>

namespace quembly_lib::tray {

IconAction action_for(const IconEvent& event) {
  if (event.kind != EventKind::Click || event.state != ButtonState::Up) return IconAction::None;
  switch (event.button) {
    case Button::Left:
      return IconAction::ShowMain;
    case Button::Right:
      return IconAction::OpenMenu;
    case Button::Middle:
      return IconAction::None;
  }
  return IconAction::None;
}

namespace {

bool holds(const Monitor& m, double px, double py) {
  // The right and bottom edges are computed in 32 bits and belong to the next monitor.
  const auto right = static_cast<std::int32_t>(static_cast<std::int64_t>(m.x) + m.width);
  const auto bottom = static_cast<std::int32_t>(static_cast<std::int64_t>(m.y) + m.height);
  return m.x <= px && m.y <= py && px < right && py < bottom;
}

// std::max would return a NaN first argument unchanged, so NaN is replaced by the edge explicitly.
double at_least(double value, double edge) { return std::isnan(value) ? edge : std::max(value, edge); }

}  // namespace

Point place_menu(double px, double py, std::span<const Monitor> monitors, std::optional<Monitor> primary) {
  std::optional<Monitor> chosen;
  for (const Monitor& m : monitors) {
    if (holds(m, px, py)) {
      chosen = m;
      break;
    }
  }
  if (!chosen) chosen = primary;
  const double scale = chosen && chosen->scale > 0 ? chosen->scale : 1.0;
  // At scale 2 the menu measures 416 × 200, so a click at (1900, 1070) gives (1484, 870). Near the
  // top or left edge the clamp below moves it inward.
  Point corner{px - kMenuWidth * scale, py - kMenuHeight * scale};
  if (chosen) {
    corner.x = at_least(corner.x, chosen->x);
    corner.y = at_least(corner.y, chosen->y);
  }
  return corner;
}

std::optional<TrayAction> tray_action_from_name(std::string_view name) {
  if (name == "open") return TrayAction::Open;
  if (name == "quit") return TrayAction::Quit;
  if (name == "dismiss") return TrayAction::Dismiss;
  return std::nullopt;
}

CloseAction close_action(bool tray_host_present) { return tray_host_present ? CloseAction::Hide : CloseAction::Quit; }

}  // namespace quembly_lib::tray
