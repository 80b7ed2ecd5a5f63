// Which framework commands the pages may call. A framework command has the full name
// "plugin:<plugin>|<command>"; application commands (no prefix) are not checked for
// the program's own pages. Only the windows "focus-mini", "main" and "tray-menu"
// are granted anything, and only for local pages (served from the embedded assets).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quembly_lib::permissions {

// Every allowed framework command, in byte order of the full names.
std::span<const std::string_view> allowed_commands();

// Nothing when the call may proceed; otherwise the refusal text the page receives,
// "Command {} not allowed by ACL".
std::optional<std::string> check(std::string_view command, std::string_view window_label, bool local_page);

}  // namespace quembly_lib::permissions
