/*
 * Converts GDK's monitor rectangles into the physical pixels that the tray's menu placement works
 * in. The public functions differ in the rectangle they ask for and share one conversion.
 */
#include "windows/monitors.hpp"

#include <cstdint>

namespace quembly_lib::windows {

namespace {

// GDK measures monitors in logical pixels of their own integer scale.
tray::Monitor physical(const GdkRectangle& g, int scale) {
  // The origin is scaled along with the size: at scale 2, x 1920 and width 1280 become 3840 and
  // 2560.
  return {g.x * scale, g.y * scale, static_cast<std::uint32_t>(g.width * scale),
          static_cast<std::uint32_t>(g.height * scale), static_cast<double>(scale)};
}

}  // namespace

tray::Monitor physical_bounds(GdkMonitor* monitor) {
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  return physical(g, gdk_monitor_get_scale_factor(monitor));
}

tray::Monitor physical_work_area(GdkMonitor* monitor) {
  GdkRectangle g;
  gdk_monitor_get_workarea(monitor, &g);
  return physical(g, gdk_monitor_get_scale_factor(monitor));
}

std::vector<tray::Monitor> physical_monitors(GdkDisplay* display) {
  std::vector<tray::Monitor> out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) out.push_back(physical_bounds(gdk_display_get_monitor(display, i)));
  return out;
}

}  // namespace quembly_lib::windows
