#include "program/program.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quembly_lib::lib {

std::filesystem::path executable_path() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

namespace {

// The main page saves some state a moment after each change (the view memory). The
// process ends without unloading the page, so its "pagehide" save never runs; the page
// gets to finish such saves before the loop ends.
constexpr char kBeforeQuitScript[] =
    "if (typeof window.__PLAVO_BEFORE_QUIT__ === 'function') await window.__PLAVO_BEFORE_QUIT__();";
// A page that does not answer within this time does not keep the program from ending.
constexpr guint kBeforeQuitTimeoutMs = 3000;

}  // namespace

void Shell::quit(bool restart) {
  if (restart) restart_ = true;
  if (quitting_) return;
  quitting_ = true;
  windows_.save_window_states();
  windows::AppWindow* main = windows_.find_window("main");
  if (!main || !main->view) {
    g_application_quit(G_APPLICATION(windows_.app()));
    return;
  }
  // Whichever comes first ends the loop; a second g_application_quit is harmless.
  g_timeout_add(kBeforeQuitTimeoutMs, +[](gpointer app) {
    g_application_quit(G_APPLICATION(app));
    return G_SOURCE_REMOVE;
  }, windows_.app());
  webkit_web_view_call_async_javascript_function(
      main->view, kBeforeQuitScript, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer app) {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        if (error) g_error_free(error);
        g_application_quit(G_APPLICATION(app));
      },
      windows_.app());
}

void exec_again(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  const auto exe = executable_path();
  ::execv(exe.c_str(), raw.data());
  std::fprintf(stderr, "не удалось перезапустить программу: %s\n", std::strerror(errno));
}

}  // namespace quembly_lib::lib
