/*
 * Checks zone_from() on a table of source texts, so neither the environment nor /etc of the
 * machine affects the result.
 */
#include "services/reminder_thread.hpp"

#include <gtest/gtest.h>

namespace quembly_lib::reminders {
namespace {

TEST(SystemZone, FirstSourceThatNamesAZone) {
  using O = std::optional<std::string_view>;
  struct Case {
    O tz;
    O localtime;
    O file;
    std::optional<std::string> zone;
  };
  // Braces stand for a source that is absent and "" for one that is present but blank; both must
  // fall through. The Sydney row shows that only the first line of the timezone text counts and
  // that the spaces around the name are dropped.
  const Case cases[] = {
      {"Europe/Moscow", "/usr/share/zoneinfo/UTC", "Etc/UTC\n", "Europe/Moscow"},
      {":America/New_York", {}, {}, "America/New_York"},
      {":/usr/share/zoneinfo/Asia/Tokyo", {}, {}, "Asia/Tokyo"},
      {{}, "/usr/share/zoneinfo/Europe/Berlin", "Etc/UTC\n", "Europe/Berlin"},
      {{}, "../usr/share/zoneinfo/posix/Asia/Kolkata", {}, "Asia/Kolkata"},
      {"", "/usr/share/zoneinfo/Etc/GMT+3", {}, "Etc/GMT+3"},
      {"not a zone!", {}, "Europe/Paris\n", "Europe/Paris"},
      {{}, "/etc/some-file", "  Australia/Sydney  \nrest", "Australia/Sydney"},
      {{}, {}, "", std::nullopt},
      {"../../etc/passwd", "/nowhere", "/abs/path\n", std::nullopt},
      {{}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zone_from(c.tz, c.localtime, c.file), c.zone)
        << (c.tz ? *c.tz : "-") << " | " << (c.localtime ? *c.localtime : "-");
  }
}

}  // namespace
}  // namespace quembly_lib::reminders
