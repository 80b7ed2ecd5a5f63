// Starting with the desktop session: one XDG autostart entry for the current user,
// "$XDG_CONFIG_HOME/autostart/com.quembly.app.desktop", that starts this executable
// with the single argument "--hidden".
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quembly_lib::autostart {

// The entry's text for an executable path (quoted as desktop entries require).
std::string entry_text(const std::filesystem::path& executable);
// Whether an entry's text is active: not Hidden=true and not disabled by the desktop.
bool entry_active(std::string_view text);
// The Exec value for an executable path followed by "--hidden".
std::string exec_line(const std::filesystem::path& executable);

class Service {
 public:
  Service(std::filesystem::path entry_path, std::filesystem::path executable);
  // The per-user entry under XDG_CONFIG_HOME (else ~/.config) for this executable.
  static Service for_current_user();

  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  std::expected<bool, std::string> is_enabled() const;

  const std::filesystem::path& entry_path() const { return entry_path_; }

 private:
  std::filesystem::path entry_path_;
  std::filesystem::path executable_;
};

}  // namespace quembly_lib::autostart
