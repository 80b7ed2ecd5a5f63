// Saving into a file the user picks: the one service every export goes through, managed
// under "dialogs" beside the Core, and the open dialog of the one command that reads a
// file the user picks (a backup to restore). The desktop shows its native dialogs; the
// headless tool answers every save dialog with the path it was started with and every
// open dialog with its open path, or cancels them.
//
// A save blocks its caller until the dialog is answered, so it must never run while the
// core's connection lock is held, nor on the window thread. Both implementations may be
// called from any command thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/state_handle.hpp"
#include "storage/db.hpp"

namespace quembly_lib::lib {

// What a save dialog offers: its title, the file name it proposes and its filters.
struct SaveDialog {
  struct Filter {
    std::string name;                   // "CSV"
    std::vector<std::string> patterns;  // "*.csv"
  };
  std::string title;
  std::string suggested_name;
  std::vector<Filter> filters;
};

inline constexpr std::string_view kSaveDialogsState = "dialogs";

class SaveDialogs {
 public:
  virtual ~SaveDialogs() = default;
  // Asks where to save and writes `bytes` there (commands::write_bytes_to_path): the
  // path written, or none when the user cancelled (nothing is written then). The error
  // is the write's text.
  virtual std::expected<std::optional<std::string>, std::string> save_to_chosen_file(
      const SaveDialog& dialog, std::span<const std::byte> bytes) = 0;
  // Asks where to save and writes nothing, for a command that writes the file itself:
  // the path chosen, or none when the user cancelled.
  virtual std::optional<std::string> ask_save_path(const SaveDialog& dialog) = 0;
  // Asks for a folder under `title`: the folder chosen, or none when cancelled.
  virtual std::optional<std::string> ask_folder(std::string_view title) = 0;
  // Asks for an existing file to read, under the dialog's title and filters (its
  // suggested name is not used): the path chosen, or none when cancelled.
  virtual std::optional<std::string> ask_open_path(const SaveDialog& dialog) = 0;
};

// Every save and folder dialog chooses `path`, every open dialog `open_path`; a dialog
// without its path is cancelled.
class FixedPathSaveDialogs final : public SaveDialogs {
 public:
  explicit FixedPathSaveDialogs(std::optional<std::string> path, std::optional<std::string> open_path = {})
      : path_(std::move(path)), open_path_(std::move(open_path)) {}
  std::expected<std::optional<std::string>, std::string> save_to_chosen_file(
      const SaveDialog& dialog, std::span<const std::byte> bytes) override;
  std::optional<std::string> ask_save_path(const SaveDialog&) override { return path_; }
  std::optional<std::string> ask_folder(std::string_view) override { return path_; }
  std::optional<std::string> ask_open_path(const SaveDialog&) override { return open_path_; }

 private:
  std::optional<std::string> path_;
  std::optional<std::string> open_path_;
};

}  // namespace quembly_lib::lib

namespace quembly_lib::commands {

// The Core and the save dialogs, for a command that reads what it saves and then asks
// where. Both are managed in the program and in the headless tool alike.
struct SavingState {
  vindrel_core::db::Core& core;
  lib::SaveDialogs& dialogs;
};

template <>
struct StateHandle<lib::SaveDialogs> {
  static constexpr std::string_view name = lib::kSaveDialogsState;
  static auto& slot(auto& state) { return state.dialogs; }
};
template <>
struct StateHandle<SavingState> {
  using parts = Parts<vindrel_core::db::Core, lib::SaveDialogs>;
};

// The save of a CSV export: the dialog "Сохранить CSV" proposing `suggested_name` as it
// is (an empty name too; no extension is added), one filter "CSV", then the write of the
// text. The path written, none when cancelled, or the write's error.
std::expected<std::optional<std::string>, std::string> save_csv(lib::SaveDialogs& dialogs,
                                                                std::string_view suggested_name,
                                                                std::string_view csv);

}  // namespace quembly_lib::commands
