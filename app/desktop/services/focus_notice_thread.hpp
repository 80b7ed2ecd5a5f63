// The "focus-notice" thread: keeps the floating "focus-mini" window in step with the
// running focus session while the main window is out of sight.
//
// The thread holds no timer and never polls. It sleeps on its wake channel and runs one
// pass per burst of wakes (FocusNoticeHandle, shell/focus_notice.hpp); the mini page
// draws the session's clock itself. A pass compares the wanted state with the actual
// one: it reads the core with short locks of its own (settings, the running session's
// id) and then asks the window thread for what it needs, waiting for the answer. No core
// lock is ever held across a window request, and only this thread creates or destroys
// "focus-mini".
//
// Positions: "physical" pixels are screen pixels; "logical" ones are physical divided
// by the monitor's scale, as windows are placed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recurrence/reminders.hpp"
#include "shell/focus_notice.hpp"
#include "tray/tray.hpp"
#include "windows/windows.hpp"

namespace vindrel_core::db {
class Core;
}


namespace quembly_lib::focus_notice {

// The space kept between the mini window and the corner of the work area, logical pixels.
inline constexpr int kCornerMargin = 8;

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

// "x,y" as saved: split at the first comma, each part trimmed of white space and read as
// a decimal 32-bit integer with an optional sign. Anything else is none: no comma, an
// empty part or a lone sign, any other character (a second comma too), an overflow.
std::optional<PhysicalPoint> parse_mini_position(std::string_view text);

// The saved position in logical pixels, when the whole window fits inside one monitor:
// the first in `monitors` (full bounds, physical) whose area holds x..x+⌊256·scale⌋ and
// y..y+⌊56·scale⌋. None when the text does not parse or no monitor holds the window.
std::optional<tray::Point> saved_mini_position(std::string_view stored, std::span<const tray::Monitor> monitors);

// The bottom-right corner of a work area (physical, with its monitor's scale), in
// logical pixels, kCornerMargin inside; none without a work area.
std::optional<tray::Point> default_mini_position(const std::optional<tray::Monitor>& work_area);

struct MainWindowState {
  bool exists = false;
  bool visible = false;
  bool minimised = false;
};

// Whether the mini window should exist: a session runs, the main window exists and is
// out of sight (hidden or minimised; covered by other windows still counts as on screen),
// and the user has not hidden the mini window for this very session.
bool mini_wanted(const std::optional<std::string>& running, const MainWindowState& main,
                 const std::optional<std::string>& hidden_for);

// What a pass needs to know of the windows, read at once on the window thread.
struct Screen {
  MainWindowState main;
  // The mini window's outer position in physical pixels; none while it does not exist.
  std::optional<PhysicalPoint> mini_at;
  std::vector<tray::Monitor> monitors;   // full bounds, physical, in the system's order
  std::optional<tray::Monitor> work_area;  // of the main window's monitor, else the primary
};

// The window thread's side of a pass. Each call is one request that waits for its answer.
class MiniWindowHost {
 public:
  virtual ~MiniWindowHost() = default;
  virtual Screen look() = 0;
  // Creates and shows "focus-mini" at `at` (logical pixels) without taking the keyboard
  // focus, unless it exists already. A failure carries a displayable text.
  virtual std::expected<void, std::string> open(tray::Point at) = 0;
  // Destroys "focus-mini", when it exists; the page gets no close request.
  virtual void destroy() = 0;
};

struct PassServices {
  vindrel_core::db::Core& core;
  const HiddenSession& hidden_for;
  MiniWindowHost& windows;
  std::ostream& errors;  // "мини-окно Фокуса не открылось: {}" when the creation fails
};

// One pass. It never fails: an unreadable setting counts as absent, an unreadable
// running session as none, and a failed write or destroy is ignored.
void focus_notice_pass(PassServices& services);

// The thread's body: one `pass` per burst of wakes, until every sender is gone.
void focus_notice_loop(vindrel_core::reminders::WakeChannel& wake, const std::function<void()>& pass);

// Starts the thread over `windows` and wakes it once, so the first pass runs right away.
// The core outlives the thread. The thread ends when the returned handle is destroyed.
// A thread that cannot start stops the program with "поток уведомления Фокуса не
// запустился".
std::unique_ptr<FocusNoticeHandle> start_focus_notice(vindrel_core::db::Core& core,
                                                      std::unique_ptr<MiniWindowHost> windows);

// The real windows of a running program.
std::unique_ptr<MiniWindowHost> shell_mini_windows(windows::Windows& windows);

}  // namespace quembly_lib::focus_notice
