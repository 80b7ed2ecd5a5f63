/*
 * Checks that event_script writes the event name as a JSON string and inserts the payload
 * unchanged.
 */
#include "windows/windows.hpp"

#include <gtest/gtest.h>

namespace quembly_lib::windows {
namespace {

TEST(EventScript, NameIsAJsonString) {
  EXPECT_EQ(event_script("core-changed", R"({"kinds":[]})"),
            R"(window.__PLAVO__ && window.__PLAVO__.deliver("core-changed", {"kinds":[]});)");
  // The quote is escaped; the invalid byte becomes U+FFFD.
  EXPECT_EQ(event_script("a\"</script>\xFF", "null"),
            "window.__PLAVO__ && window.__PLAVO__.deliver(\"a\\\"</script>\xEF\xBF\xBD\", null);");
}

}  // namespace
}  // namespace quembly_lib::windows
