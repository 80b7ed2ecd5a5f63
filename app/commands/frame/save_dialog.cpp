/*
 * Answers save requests from a preset path instead of a window, and turns CSV text into such a
 * request. save_csv builds the dialog and hands the text on as raw bytes; the SaveDialogs it is
 * given does the write.
 */
#include "frame/save_dialog.hpp"

#include "frame/save_file.hpp"

namespace quembly_lib::lib {

std::expected<std::optional<std::string>, std::string> FixedPathSaveDialogs::save_to_chosen_file(
    const SaveDialog&, std::span<const std::byte> bytes) {
  if (!path_) return std::optional<std::string>();
  if (auto written = commands::write_bytes_to_path(*path_, bytes); !written) return std::unexpected(written.error());
  return path_;
}

}  // namespace quembly_lib::lib

namespace quembly_lib::commands {

std::expected<std::optional<std::string>, std::string> save_csv(lib::SaveDialogs& dialogs,
                                                                std::string_view suggested_name,
                                                                std::string_view csv) {
  lib::SaveDialog dialog{"Сохранить CSV", std::string(suggested_name), {{"CSV", {"*.csv"}}}};
  // The span only views the caller's text, so csv must stay alive until the dialog is answered.
  return dialogs.save_to_chosen_file(dialog, std::as_bytes(std::span(csv.data(), csv.size())));
}

}  // namespace quembly_lib::commands
