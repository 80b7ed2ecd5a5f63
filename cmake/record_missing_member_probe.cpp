// Built only by the test record_names_every_member, which expects this file not to
// compile: a struct member its Record leaves out must fail the build, not silently
// stay out of every answer.
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.hpp"

namespace probe {
struct Reminder {
  std::string title;
  bool done = false;  // added to the struct, forgotten in its Record below
};
}  // namespace probe

namespace quembly_lib::json {
template <>
struct Record<probe::Reminder> {
  using T = probe::Reminder;
  static constexpr std::string_view name = "Reminder";
  static constexpr std::string_view module = "probe";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{field("title", &T::title)};
};
}  // namespace quembly_lib::json

std::string written(const probe::Reminder& reminder) { return quembly_lib::json::to_json(reminder); }
