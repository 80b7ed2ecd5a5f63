// Monitors in physical pixels: a monitor's full bounds, its work area (without panels),
// and the bounds of every monitor in the display's order. Window thread only.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "tray/tray.hpp"

namespace quembly_lib::windows {

tray::Monitor physical_bounds(GdkMonitor* monitor);
tray::Monitor physical_work_area(GdkMonitor* monitor);
std::vector<tray::Monitor> physical_monitors(GdkDisplay* display);

}  // namespace quembly_lib::windows
