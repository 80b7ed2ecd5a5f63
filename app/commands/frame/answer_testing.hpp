// Test-only: the answer lines the commands give, as the tests expect them.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quembly_lib::testing {

// The refusal of a command whose arguments do not pass its checks.
inline std::string invalid(std::string_view text) {
  return fmt::format("err\t{{\"message\":\"неверные данные: {}\"}}", text);
}

}  // namespace quembly_lib::testing
