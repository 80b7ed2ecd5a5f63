// The running application as the command table sees it: the window requests, the
// file manager, the clipboard's picture (read and written), the autostart entry and the updater that the
// shell's own commands use.
// Save dialogs are a service of their own (save_dialog.hpp), which the headless tool
// has too.
// The desktop shell implements it and manages it as "app"; the headless tool manages
// none, so the commands taking it do not exist there.
//
// Every member may be called from any command thread. Window requests are carried
// over to the window thread and run there in the order they were made; their errors
// are ignored.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "frame/invoke.hpp"
#include "frame/state_handle.hpp"
#include "shell/update_state.hpp"
#include "storage/db.hpp"

namespace quembly_lib::lib {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual vindrel_core::db::Core& core() = 0;

  // Shows, un-minimises and focuses "main" (lib::show_main_window).
  virtual void show_main_window() = 0;
  virtual void hide_window(std::string_view label) = 0;
  // Ends the event loop; the process exits with 0.
  virtual void quit() = 0;

  // Opens the core's data folder in the desktop's file manager, without waiting for it.
  // The error is the text the user sees.
  virtual std::expected<void, std::string> open_data_folder() = 0;

  // The picture on the system clipboard as a data URL, or none when it holds none. The
  // web view hands clipboard pictures to no page, so the program reads them itself.
  virtual std::optional<std::string> clipboard_picture() = 0;
  // Puts a PNG, given as its "data:image/png;base64,…" URL, on the system clipboard for
  // other programs to paste: the web view lets no page write a picture there either. The
  // error is the text the user sees.
  virtual std::expected<void, std::string> put_clipboard_picture(std::string_view data_url) = 0;

  // The per-user autostart entry; errors are the texts the user sees.
  virtual std::expected<bool, std::string> autostart_enabled() = 0;
  virtual std::expected<void, std::string> set_autostart(bool on) = 0;

  // The last update check's result; none until one has ended.
  virtual std::optional<updates::UpdateState> last_update() = 0;
  // One check now; records and announces its result ("update-state").
  virtual updates::UpdateState check_for_update() = 0;
  // Installs the update the last check held; on success the program restarts.
  virtual std::expected<void, std::string> install_update() = 0;
};

}  // namespace quembly_lib::lib

namespace quembly_lib::commands {

// The application together with the managed-state table. A command taking it can
// look a handle up at the moment it needs it, after its own core lock is released,
// and treat an unmanaged one as its own case rather than a refusal of the frame.
struct AppState {
  lib::AppHandle& app;
  lib::ManagedState& state;
};

template <>
struct StateHandle<lib::AppHandle> {
  static constexpr std::string_view name = "app";
  static auto& slot(auto& state) { return state.app; }
  static constexpr bool gates_presence = true;
};
template <>
struct StateHandle<AppState> {
  using parts = Parts<lib::AppHandle, lib::ManagedState>;
};

}  // namespace quembly_lib::commands
