/*
 * Turns the windows' places into JSON text and back. On saving, save_window_states asks GTK about
 * the open windows and window_states_text formats the answers; for a new window,
 * restore_window_state reads the file and saved_window picks out the object under its label. The
 * two text functions touch neither GTK nor the disk, so the tests run them on plain strings.
 */
#include "windows/window_state.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "config/loose_json.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "windows/windows.hpp"

namespace quembly_lib::windows {

std::optional<SavedWindow> saved_window(std::string_view file_text, std::string_view label) {
  auto all = json::parse_document(file_text);
  if (!all) return std::nullopt;
  // With duplicate labels the last entry counts, and likewise for the keys below.
  const json::Value* s = all->find_last(label);
  if (!s || s->kind() != json::Value::Kind::Object) return std::nullopt;
  SavedWindow saved;
  const int width = loose_json::int_or(s->find_last("width"), 0);
  const int height = loose_json::int_or(s->find_last("height"), 0);
  // The fallback 0 also marks an unusable side: a width given as the string "800" reads as 0 and
  // drops the size, while 800.9 becomes 800.
  if (width > 0 && height > 0) saved.size = {width, height};
  const json::Value* x = s->find_last("x");
  const json::Value* y = s->find_last("y");
  // Zero and negative coordinates are valid, so no fallback could mark an absent one; the type is
  // checked first. With x 1.5 and y 2, neither is kept.
  if (x && y && x->is_integer() && y->is_integer()) saved.position = {loose_json::int_or(x, 0), loose_json::int_or(y, 0)};
  saved.maximized = loose_json::bool_or(s->find_last("maximized"), false);
  saved.fullscreen = loose_json::bool_or(s->find_last("fullscreen"), false);
  if (const json::Value* d = s->find_last("decorated"); d && d->kind() == json::Value::Kind::Bool) {
    saved.decorated = d->as_bool();
  }
  return saved;
}

std::string window_states_text(const std::vector<std::pair<std::string, WindowState>>& windows) {
  if (windows.empty()) return "{}";
  std::string out = "{";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& [label, w] = windows[i];
    out += i == 0 ? "\n  " : ",\n  ";
    json::write_string(out, label);
    out += fmt::format(": {{\n    \"x\": {},\n    \"y\": {},\n    \"width\": {},\n    \"height\": {},\n", w.x, w.y,
                       w.width, w.height);
    out += fmt::format("    \"maximized\": {},\n    \"fullscreen\": {},\n    \"decorated\": {}\n  }}", w.maximized,
                       w.fullscreen, w.decorated);
  }
  out += "\n}";
  return out;
}

// create_window calls this after applying the entry's own settings and before showing the window,
// so a size, place or decoration the file leaves out keeps the entry's value.
void Windows::restore_window_state(AppWindow& w) const {
  std::ifstream in(state_folder_ / kWindowStateFile, std::ios::binary);
  if (!in) return;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  auto saved = saved_window(text, w.label);
  if (!saved) return;
  if (saved->size) gtk_window_set_default_size(w.window, saved->size->first, saved->size->second);
  if (saved->position) gtk_window_move(w.window, saved->position->first, saved->position->second);
  if (saved->maximized) gtk_window_maximize(w.window);
  if (saved->fullscreen) gtk_window_fullscreen(w.window);
  if (saved->decorated) gtk_window_set_decorated(w.window, *saved->decorated);
}

void Windows::save_window_states() const {
  // With an empty folder the path would be relative to the current directory.
  if (state_folder_.empty()) return;
  std::vector<std::pair<std::string, WindowState>> states;
  for (const auto& [label, w] : windows_) {
    if (label == config::kFocusMiniLabel) continue;
    WindowState state;
    gtk_window_get_position(w->window, &state.x, &state.y);
    gtk_window_get_size(w->window, &state.width, &state.height);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
    // A window not yet realized has no GdkWindow and is saved as neither maximized nor fullscreen.
    const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    state.maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
    state.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
    state.decorated = gtk_window_get_decorated(w->window);
    states.emplace_back(label, state);
  }
  std::ofstream(state_folder_ / kWindowStateFile, std::ios::trunc) << window_states_text(states);
}

}  // namespace quembly_lib::windows
