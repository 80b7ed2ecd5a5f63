// The web context every page but the tray menu's runs in: its data and cache folders,
// the memory limit of its processes, the cache model, the scheme our pages are served
// from, and, under automation only, the WebDriver session's hook. Window thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "windows/windows.hpp"

namespace quembly_lib::windows {

// A new context keeping the pages' own data below `data_dir`. The automation session's
// new views are `windows`' main view, which therefore outlives the context's use.
WebKitWebContext* make_web_context(Windows& windows, const std::filesystem::path& data_dir);

}  // namespace quembly_lib::windows
