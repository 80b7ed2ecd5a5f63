// The native save dialog (GtkFileChooserNative, so a portal serves it where one runs;
// GTK's own chooser where none answers) for the commands that save into a file the user
// picks, and the program's save dialogs built on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/save_dialog.hpp"
#include "windows/windows.hpp"

namespace quembly_lib::save_dialog {

// Shows the dialog over the main window on the window thread and waits for the
// user's answer: the chosen local path, or none when cancelled. Overwriting an
// existing file is confirmed in the dialog. Blocks the calling thread, so the core's
// connection lock must not be held across it.
std::optional<std::string> ask_save_path(windows::Windows& windows, const lib::SaveDialog& dialog);
// The folder dialog, shown and waited for the same way: the chosen folder, or none.
std::optional<std::string> ask_folder(windows::Windows& windows, std::string_view title);
// The open dialog for one existing file, shown and waited for the same way: the chosen
// path, or none.
std::optional<std::string> ask_open_path(windows::Windows& windows, const lib::SaveDialog& dialog);

// The native dialogs over the main window, managed as "dialogs".
std::unique_ptr<lib::SaveDialogs> make_save_dialogs(windows::Windows& windows);

}  // namespace quembly_lib::save_dialog
