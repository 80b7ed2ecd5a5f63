// Desktop notifications through org.freedesktop.Notifications on the session bus.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quembly_lib::notifications {

// Shows one notification with the sound named "Reminder"; the error is displayable.
// Blocks for the bus round trip; any thread.
std::expected<void, std::string> show(std::string_view title, std::string_view body);

}  // namespace quembly_lib::notifications
