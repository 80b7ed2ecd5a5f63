#include "services/focus_notice_thread.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <limits>
#include <type_traits>
#include <utility>

#include "config/config.hpp"
#include "focus/focus.hpp"
#include "storage/db.hpp"
#include "storage/settings.hpp"
#include "threads/start_thread.hpp"
#include "windows/monitors.hpp"

namespace quembly_lib::focus_notice {

namespace {

using vindrel_core::reminders::WakeChannel;
using vindrel_core::reminders::WakeQueue;

std::string_view trim_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::int32_t> parse_i32(std::string_view part) {
  part = trim_space(part);
  bool negative = false;
  if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  // Digits only from here: from_chars alone would take a second sign after a "+".
  if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), magnitude);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// A missing row and a failed read both count as no value.
std::optional<std::string> read_setting(vindrel_core::db::Core& core, std::string_view key) {
  auto value = vindrel_core::settings::get_setting(core, key);
  return value ? std::move(*value) : std::nullopt;
}

void open_mini_window(PassServices& s, const Screen& screen) {
  if (screen.mini_at) return;  // an open window keeps its place
  std::optional<tray::Point> at;
  if (auto stored = read_setting(s.core, kPositionKey)) at = saved_mini_position(*stored, screen.monitors);
  if (!at) at = default_mini_position(screen.work_area);
  if (!at) return;  // no monitor at all: no window in this pass
  if (auto opened = s.windows.open(*at); !opened) {
    s.errors << "мини-окно Фокуса не открылось: " << opened.error() << "\n";
  }
}

void destroy_mini_window(PassServices& s, const Screen& screen) {
  if (!screen.mini_at) return;
  // Saved only when it moved: the write is a `settings` change that wakes the thread
  // once more, and that pass finds no window.
  const std::string text = fmt::format("{},{}", screen.mini_at->x, screen.mini_at->y);
  if (read_setting(s.core, kPositionKey) != text) {
    (void)vindrel_core::settings::set_setting(s.core, kPositionKey, text);  // a failed write is ignored
  }
  s.windows.destroy();
}

// Requests to the window thread, each waiting for its answer there. Only the
// focus-notice thread calls them, never the window thread itself.
class ShellMiniWindows final : public MiniWindowHost {
 public:
  explicit ShellMiniWindows(windows::Windows& windows) : windows_(windows) {}

  Screen look() override {
    return on_window_thread([this] { return look_now(); });
  }

  std::expected<void, std::string> open(tray::Point at) override {
    return on_window_thread([this, at] { return open_now(at); });
  }

  void destroy() override {
    on_window_thread([this] {
      windows_.destroy_window(config::kFocusMiniLabel);
      return true;
    });
  }

 private:
  template <class Fn>
  std::invoke_result_t<Fn> on_window_thread(Fn fn) {
    std::promise<std::invoke_result_t<Fn>> answer;
    auto answered = answer.get_future();
    // The references stay valid: this thread waits below until the request has run.
    windows_.post([&] { answer.set_value(fn()); });
    return answered.get();
  }

  Screen look_now() {
    Screen screen;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (windows::AppWindow* main = windows_.find_window("main")) {
      GtkWidget* widget = GTK_WIDGET(main->window);
      screen.main.exists = true;
      screen.main.visible = gtk_widget_get_visible(widget);
      // A window that was never shown has no GDK window yet: not minimised, no monitor.
      if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        screen.main.minimised = gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED;
        if (display) monitor = gdk_display_get_monitor_at_window(display, gdk);
      }
    }
    if (windows::AppWindow* mini = windows_.find_window(config::kFocusMiniLabel)) {
      int x = 0, y = 0;
      gtk_window_get_position(mini->window, &x, &y);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(mini->window));
      screen.mini_at = PhysicalPoint{x * scale, y * scale};
    }
    if (display) {
      screen.monitors = windows::physical_monitors(display);
      if (!monitor) monitor = gdk_display_get_primary_monitor(display);
      if (monitor) screen.work_area = windows::physical_work_area(monitor);
    }
    return screen;
  }

  std::expected<void, std::string> open_now(tray::Point at) {
    if (windows_.find_window(config::kFocusMiniLabel)) return {};
    windows::AppWindow* w = windows_.create_window(config::focus_mini_window(), /*visible=*/false);
    // Placed before it is first shown, so it never appears elsewhere first.
    gtk_window_move(w->window, static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)));
    gtk_widget_show(GTK_WIDGET(w->window));
    return {};
  }

  windows::Windows& windows_;
};

}  // namespace

std::optional<PhysicalPoint> parse_mini_position(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto x = parse_i32(text.substr(0, comma));
  auto y = parse_i32(text.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return PhysicalPoint{*x, *y};
}

std::optional<tray::Point> saved_mini_position(std::string_view stored, std::span<const tray::Monitor> monitors) {
  const auto at = parse_mini_position(stored);
  if (!at) return std::nullopt;
  const std::int64_t x = at->x, y = at->y;
  for (const tray::Monitor& m : monitors) {
    const auto width = static_cast<std::int64_t>(std::floor(config::kFocusMiniWidth * m.scale));
    const auto height = static_cast<std::int64_t>(std::floor(config::kFocusMiniHeight * m.scale));
    const bool inside = x >= m.x && y >= m.y && x + width <= std::int64_t{m.x} + m.width &&
                        y + height <= std::int64_t{m.y} + m.height;
    if (inside) return tray::Point{static_cast<double>(x) / m.scale, static_cast<double>(y) / m.scale};
  }
  return std::nullopt;
}

std::optional<tray::Point> default_mini_position(const std::optional<tray::Monitor>& work_area) {
  if (!work_area) return std::nullopt;
  const tray::Monitor& w = *work_area;
  return tray::Point{(static_cast<double>(w.x) + w.width) / w.scale - config::kFocusMiniWidth - kCornerMargin,
                     (static_cast<double>(w.y) + w.height) / w.scale - config::kFocusMiniHeight - kCornerMargin};
}

bool mini_wanted(const std::optional<std::string>& running, const MainWindowState& main,
                 const std::optional<std::string>& hidden_for) {
  // No main window at all removes the mini window too.
  if (!running || !main.exists) return false;
  const bool on_screen = main.visible && !main.minimised;
  return !on_screen && hidden_for != running;
}

void focus_notice_pass(PassServices& s) {
  const std::optional<std::string> hidden = s.hidden_for.get();
  // Exactly "off": "OFF" or " off" leave the window on.
  const bool off = read_setting(s.core, kSwitchKey) == "off";
  std::optional<std::string> running;
  if (!off) {
    auto locked = s.core.lock();
    if (auto id = vindrel_core::focus::running_session_id(locked.conn())) running = std::move(*id);
  }  // the connection lock ends here, before any window request
  const Screen screen = s.windows.look();
  if (mini_wanted(running, screen.main, hidden)) {
    open_mini_window(s, screen);
  } else {
    destroy_mini_window(s, screen);
  }
}

void focus_notice_loop(WakeChannel& wake, const std::function<void()>& pass) {
  // No time limit: the thread acts only when woken, and the channel hands over a burst of
  // wakes as one message.
  while (wake.wait(std::nullopt) == WakeChannel::Wake::Message) pass();
}

std::unique_ptr<FocusNoticeHandle> start_focus_notice(vindrel_core::db::Core& core,
                                                      std::unique_ptr<MiniWindowHost> windows) {
  auto hidden_for = std::make_shared<HiddenSession>();
  auto [queue, sender] = WakeQueue::create();
  auto handle = std::make_unique<FocusNoticeHandle>(hidden_for, sender);
  // The receiver, the windows and the slot reference go with the thread.
  threads::start_thread({"focus-notice", "поток уведомления Фокуса не запустился"},
                        [&core, hidden_for, queue, windows = std::move(windows)] {
                          PassServices services{core, *hidden_for, *windows, std::cerr};
                          focus_notice_loop(*queue, [&services] { focus_notice_pass(services); });
                        })
      .detach();
  handle->wake();
  return handle;
}

std::unique_ptr<MiniWindowHost> shell_mini_windows(windows::Windows& windows) {
  return std::make_unique<ShellMiniWindows>(windows);
}

}  // namespace quembly_lib::focus_notice
