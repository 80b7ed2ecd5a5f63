// The plavo-invoke executable on text that is not valid: every such line is answered
// `err` in words, the answer is valid JSON, and the process answers the next line.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/tool_testing.hpp"
#include "json/value.hpp"
#include "storage/storage_testing.hpp"

namespace {

using namespace std::string_literals;
using vindrel_core::testing::TempDir;

// The answer lines for `input`, fed to one run of the tool on the data folder `dir`.
std::vector<std::string> answers(const TempDir& dir, const std::string& input, int& exit_code) {
  auto run = quembly_lib::testing::run_tool("--data-dir '" + dir.path().string() + "'", input, dir.path() / "lines");
  exit_code = run.exit_code;
  const std::string& out = run.out;
  std::vector<std::string> lines;
  std::istringstream split(out);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  return lines;
}

// The JSON after "ok\t" or "err\t", which must be valid JSON.
std::string json_of(const std::string& line) { return line.substr(line.find('\t') + 1); }

TEST(PlavoInvokeText, RefusesBrokenTextAndKeepsAnswering) {
  struct Case {
    const char* name;
    std::string name_json;  // the folder name as sent
    std::string reason;
  };
  const std::string invalid = "invalid args `name` for command `folder_create`: ";
  const Case cases[] = {
      {"lone 0xFF", "\"a\xFF\"", "invalid JSON: invalid UTF-8 in string at byte 10"},
      {"truncated two-byte", "\"\xD0\"", "invalid JSON: invalid UTF-8 in string at byte 10"},
      {"overlong C0 AF", "\"\xC0\xAF\"", "invalid JSON: invalid UTF-8 in string at byte 9"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid JSON: invalid UTF-8 in string at byte 10"},
      {"lone leading surrogate", R"("\ud800")", "invalid JSON: lone leading surrogate at byte 15"},
      {"lone trailing surrogate", R"("\udc00")", "invalid JSON: lone trailing surrogate at byte 15"},
      {"leading surrogate before a letter", R"("\ud800\u0041")", "invalid JSON: lone leading surrogate at byte 21"},
      {"NUL", R"("a\u0000b")",
       R"(invalid value: string "a\0b", expected a string without NUL characters)"},
  };
  std::string input;
  for (const auto& c : cases) {
    input += "folder_create\t{\"name\":" + c.name_json + ",\"position\":{\"kind\":\"last\"}}\n";
    input += "folders\n";
  }
  input += "\xFF\t{}\nfolders\n";
  TempDir dir;
  int exit_code = -1;
  const auto lines = answers(dir, input, exit_code);
  EXPECT_EQ(exit_code, 0);
  ASSERT_EQ(lines.size(), 2 * std::size(cases) + 2);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto refusal = quembly_lib::json::parse(json_of(lines[2 * i]));
    ASSERT_TRUE(refusal) << c.name << ": " << lines[2 * i];
    EXPECT_TRUE(lines[2 * i].starts_with("err\t")) << c.name;
    EXPECT_EQ(refusal->as_string(), invalid + c.reason) << c.name;
    EXPECT_EQ(lines[2 * i + 1], "ok\t[]") << c.name;  // nothing was created, and the tool goes on
  }
  // A command name that is not UTF-8 is echoed with U+FFFD.
  EXPECT_EQ(lines[2 * std::size(cases)], "err\t\"Command \xEF\xBF\xBD not found\"");
  EXPECT_EQ(lines.back(), "ok\t[]");
}

// Text already in the database that is not UTF-8 (written by another program, or a
// damaged file) still comes out as valid JSON.
TEST(PlavoInvokeText, StoredTextThatIsNotUtf8IsAnsweredAsValidJson) {
  TempDir dir;
  int exit_code = -1;
  auto created = answers(dir, "folder_create\t{\"name\":\"Дом\",\"position\":{\"kind\":\"last\"}}\n", exit_code);
  ASSERT_EQ(created.size(), 1u);
  ASSERT_TRUE(created[0].starts_with("ok\t")) << created[0];
  {
    auto conn = vindrel_core::testing::must_open(dir.db());
    // "Д" cut after its first byte, then a lone 0xFF.
    vindrel_core::testing::exec_or_fail(conn, "UPDATE folders SET name = CAST(X'D0FF78' AS TEXT)");
  }
  auto listed = answers(dir, "folders\n", exit_code);
  ASSERT_EQ(listed.size(), 1u);
  auto folders = quembly_lib::json::parse(json_of(listed[0]));
  ASSERT_TRUE(folders) << folders.error();
  ASSERT_EQ(folders->as_array().size(), 1u);
  EXPECT_EQ(folders->as_array()[0].find("name")->as_string(), "\xEF\xBF\xBD\xEF\xBF\xBDx");
}

}  // namespace
