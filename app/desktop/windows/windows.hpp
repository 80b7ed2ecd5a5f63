// The program's windows: the table of open windows by label, each a GTK window holding
// one web view of our pages, and the window thread's services that the bridge, the
// services and the program reach through `Windows`.
//
// Threads: GTK and WebKit are used on the window thread only. Code on other threads
// (command workers, the reminders and focus-notice threads, the change listener) hands
// window work over with `post`, which runs it on the window thread in the order it was
// posted; every other member is for the window thread.
//
// The layer knows nothing above it: what a new window's page is attached to (the
// bridge) and what the main window's events wake (the program's threads) are handed in
// by `install`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace quembly_lib::windows {

struct AppWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Window events as the main window's handler sees them.
enum class WindowEvent { CloseRequested, Focused, Unfocused, Resized, Moved, Other };

class Windows {
 public:
  // Adds the page script and the message handler to a new window's content manager.
  using AttachPage = std::function<void(AppWindow& window, WebKitUserContentManager* manager)>;
  using MainWindowEvents = std::function<void(WindowEvent event)>;

  Windows(GtkApplication* app, config::Context context, bool automation);
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  GtkApplication* app() const { return app_; }
  bool automation() const { return automation_; }
  const config::Context& context() const { return context_; }

  // Before the first window: the web context every page but the tray menu's runs in,
  // the folder of the window-state file, and the two hooks above.
  void install(WebKitWebContext* web_context, std::filesystem::path state_folder, AttachPage attach,
               MainWindowEvents main_events);
  WebKitWebContext* web_context() const { return web_context_; }

  // Runs `fn` on the window thread; from the window thread too, later, in order. Any thread.
  void post(std::function<void()> fn);

  AppWindow* find_window(std::string_view label);
  AppWindow* create_window(const config::WindowEntry& entry, bool visible);
  // Destroys the window and its page (no close request reaches the page); nothing when
  // no window has the label.
  void destroy_window(std::string_view label);
  // The label of the window showing `view`; empty when none.
  std::string label_of(WebKitWebView* view) const;

  // Pushes an event to every page, or to the page of one window. Any thread.
  void emit(std::string_view event, std::string_view payload_json, std::string_view only_label = {});

  // Writes every window's place but the mini window's into the window-state file.
  void save_window_states() const;

 private:
  void restore_window_state(AppWindow& w) const;

  GtkApplication* app_;
  config::Context context_;
  bool automation_;
  WebKitWebContext* web_context_ = nullptr;
  std::filesystem::path state_folder_;
  AttachPage attach_;
  MainWindowEvents main_events_;
  std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> windows_;
};

// The script that hands one event to the listeners of a page.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace quembly_lib::windows
