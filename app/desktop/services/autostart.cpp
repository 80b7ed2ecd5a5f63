/*
 * Turns starting at login on and off by writing or removing one desktop entry file, and answers
 * whether it is on by reading that file again. No state is cached, so a change made to the file by
 * the desktop or the user shows up in the next answer. The text is built and judged by free
 * functions that touch no files, and Service adds the paths and the file access.
 */
#include "services/autostart.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/config.hpp"
#include "frame/save_file.hpp"

namespace quembly_lib::autostart {

// Escapes in two passes, in the reverse of the order in which a reader undoes them. For /opt/a$b
// the first pass gives "/opt/a\$b" and the second "/opt/a\\$b"; a backslash in the path ends up as
// four.
std::string exec_line(const std::filesystem::path& executable) {
  // Inside double quotes, `"`, "`", "$" and "\" are escaped with a backslash, and a
  // literal "%" is doubled.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  // The closing quote comes before the space, so --hidden is an argument of its own and not part
  // of the path.
  quoted += "\" --hidden";
  // The value itself is a string value, whose backslashes are escaped once more.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::string entry_text(const std::filesystem::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      config::kProductName, config::kDescription, exec_line(executable));
}

// Text that does not parse, or that lacks the "Desktop Entry" group, counts as inactive.
bool entry_active(std::string_view text) {
  GKeyFile* file = g_key_file_new();
  bool active = g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr) &&
                g_key_file_has_group(file, "Desktop Entry");
  if (active) {
    GError* error = nullptr;
    // A missing Hidden key reads as false and sets the error, which must be cleared before the
    // variable is used again.
    if (g_key_file_get_boolean(file, "Desktop Entry", "Hidden", &error)) active = false;
    g_clear_error(&error);
    // A missing key also reads as false, so its presence is checked first: an entry without this
    // key stays active.
    if (g_key_file_has_key(file, "Desktop Entry", "X-GNOME-Autostart-enabled", nullptr) &&
        !g_key_file_get_boolean(file, "Desktop Entry", "X-GNOME-Autostart-enabled", &error)) {
      active = false;
    }
    g_clear_error(&error);
  }
  g_key_file_free(file);
  return active;
}

Service::Service(std::filesystem::path entry_path, std::filesystem::path executable)
    : entry_path_(std::move(entry_path)), executable_(std::move(executable)) {}

Service Service::for_current_user() {
  std::filesystem::path dir = g_get_user_config_dir();
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return Service(dir / "autostart" / fmt::format("{}.desktop", config::kIdentifier), exe);
}

std::expected<void, std::string> Service::enable() const {
  std::error_code ec;
  std::filesystem::create_directories(entry_path_.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  const std::string text = entry_text(executable_);
  return commands::write_bytes_to_path(entry_path_.string(), std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<void, std::string> Service::disable() const {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so disabling twice succeeds.
  std::filesystem::remove(entry_path_, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

std::expected<bool, std::string> Service::is_enabled() const {
  std::ifstream in(entry_path_);
  if (!in) {
    // A missing entry means "off"; other failures to open it are reported as errors, not as an
    // answer.
    if (errno == ENOENT) return false;
    return std::unexpected(std::string(std::strerror(errno)));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return entry_active(text.str());
}

}  // namespace quembly_lib::autostart
