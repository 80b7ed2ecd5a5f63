// Test helper: a fixture base that answers command lines as plavo-invoke does, against
// the state the fixture manages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "frame/invoke.hpp"
#include "frame/line.hpp"
#include "managed_state.hpp"
#include "json/value.hpp"

namespace quembly_lib::testing {

class CommandLines {
 protected:
  // "ok\t…" or "err\t…", exactly as the tool prints it.
  std::string run(std::string_view name, std::string_view args = "{}") {
    return commands::answer_line(state_, std::string(name) + "\t" + std::string(args));
  }
  // The JSON of a successful answer; fails the test otherwise.
  json::Value ok(std::string_view name, std::string_view args = "{}") {
    std::string line = run(name, args);
    EXPECT_TRUE(line.starts_with("ok\t")) << name << " " << args << " -> " << line;
    auto v = json::parse(line.substr(line.find('\t') + 1));
    EXPECT_TRUE(v) << line;
    return v ? *v : json::Value();
  }

  lib::ManagedState state_;
};

}  // namespace quembly_lib::testing
