// The "reminders" thread of the program: the core's reminders loop with desktop
// notifications, the system clock and the system's time zone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "recurrence/reminders.hpp"

namespace quembly_lib::reminders {

// The IANA name of the system's zone: TZ (without a leading ":"), else the target of
// /etc/localtime below a "zoneinfo/" folder, else the first line of /etc/timezone;
// none when no source names a zone (the loop then uses "UTC").
std::optional<std::string> zone_from(std::optional<std::string_view> tz_env,
                                     std::optional<std::string_view> localtime_target,
                                     std::optional<std::string_view> timezone_file);
std::optional<std::string> system_zone_name();

// Starts the thread; wakes go through the returned sender. The core outlives it.
// A thread that cannot start stops the program with "поток напоминаний не запустился".
vindrel_core::reminders::WakeQueue::Sender start_reminders(vindrel_core::db::Core& core);

}  // namespace quembly_lib::reminders
