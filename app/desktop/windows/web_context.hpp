// The web context every page but the tray menu's runs in: its data and cache folders,
// the memory limit of its processes, the cache model, the scheme our pages are served
// from, and, under automation only, the WebDriver session's hook. Window thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "windows/windows.hpp"

namespace quembly_lib::windows {

// The allocator settings of the program and of the engine's processes it starts, which
// take them from the environment: called once, first thing in the process, while it has
// no other thread.
void tune_allocator();
// The environment's GLIBC_TUNABLES for them, given what it held: ours first, so that
// settings given there win.
std::string allocator_tunables(const char* given);

// A new context keeping the pages' own data below `data_dir`. The automation session's
// new views are `windows`' main view, which therefore outlives the context's use.
WebKitWebContext* make_web_context(Windows& windows, const std::filesystem::path& data_dir);

}  // namespace quembly_lib::windows
