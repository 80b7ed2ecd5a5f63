// The plavo-invoke executable itself: its start-up, line protocol and flushing.
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/db.hpp"
#include "frame/tool_testing.hpp"
#include "storage/storage_testing.hpp"

namespace {

using vindrel_core::testing::TempDir;

using quembly_lib::testing::run_tool;
using quembly_lib::testing::ToolRun;

// The whole file as raw bytes. A file that does not open gives an empty string, so a missing error
// file shows up as a failed comparison and not as a crash.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at '\n' only. The newline that ends the last answer adds no empty element, so "a\nb\n"
// gives two, while an empty line between answers would be counted.
std::vector<std::string> lines_of(const std::string& out) {
  std::istringstream lines(out);
  std::vector<std::string> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  return answers;
}

// gtest builds a new fixture for each test, so each starts in a folder of its own. dir_ is
// initialised from tmp_ and has to stay declared after it.
class PlavoInvoke : public ::testing::Test {
 protected:
  TempDir tmp_;
  const std::filesystem::path dir_ = tmp_.path();
};

TEST_F(PlavoInvoke, AnswersOneLinePerCommandAndKeepsTheDatabase) {
  auto data = dir_ / "data";
  ToolRun first = run_tool("--data-dir '" + data.string() + "'",
                       "folder_create\t{\"name\":\"Дом\",\"position\":{\"kind\":\"last\"}}\n"
                       "\n"
                       "nope\t{}\n"
                       "folder_create\t{}\n"
                       "settings_set\t{\"key\":\"\",\"value\":\"x\"}\r\n",
                       dir_ / "err1");
  // Refused commands do not change the exit code: three of the four answers below are errors, and
  // the run still ends with 0.
  EXPECT_EQ(first.exit_code, 0) << slurp(dir_ / "err1");
  std::vector<std::string> answers = lines_of(first.out);
  // Five lines go in and four answers come out, because the blank line gets none. ASSERT stops
  // here on another count, as the indexing below relies on it.
  ASSERT_EQ(answers.size(), 4u) << first.out;
  EXPECT_TRUE(answers[0].starts_with("ok\t{\"id\":\"")) << answers[0];
  EXPECT_EQ(answers[1], "err\t\"Command nope not found\"");
  EXPECT_EQ(answers[2],
            "err\t\"invalid args `name` for command `folder_create`: command folder_create missing required key name\"");
  // This command ended in "\r\n". The complaint is about the empty key, so the carriage return did
  // not spoil the JSON before it.
  EXPECT_EQ(answers[3], "err\t{\"message\":\"неверные данные: ключ настройки не может быть пустым\"}");
  EXPECT_TRUE(std::filesystem::exists(data / "vindrel.db"));

  // A second run opens the same database.
  ToolRun second = run_tool("--data-dir '" + data.string() + "'", "folders\n", dir_ / "err2");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_NE(second.out.find("\"name\":\"Дом\""), std::string::npos) << second.out;
}

TEST_F(PlavoInvoke, OpenFailureGoesToStandardErrorWithNonZeroExit) {
  // A regular file used as the parent of the data folder, so the folder cannot be created whatever
  // rights the test runs with.
  auto blocker = dir_ / "file";
  std::ofstream(blocker) << "x";
  ToolRun r = run_tool("--data-dir '" + (blocker / "data").string() + "'", "folders\n", dir_ / "err");
  EXPECT_NE(r.exit_code, 0);
  // The "folders" command was already waiting on standard input, yet it gets no answer line: the
  // failure goes to standard error alone.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(slurp(dir_ / "err").starts_with("не удалось обратиться к файлу ")) << slurp(dir_ / "err");

  // A database that the system refuses is a database error that names the file and the
  // system's reason after SQLite's text.
  auto data = dir_ / "data";
  // A directory under the database's own name makes the open fail with EISDIR.
  std::filesystem::create_directories(data / "vindrel.db");
  ToolRun refused = run_tool("--data-dir '" + data.string() + "'", "folders\n", dir_ / "err2");
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_EQ(refused.out, "");
  // The reason is built from EISDIR through the C++ library, so the test does not fix the system's
  // wording.
  EXPECT_EQ(slurp(dir_ / "err2"), fmt::format("ошибка базы данных: unable to open database file ({}: {})\n",
                                              (data / "vindrel.db").string(), std::generic_category().message(EISDIR)));

  ToolRun usage = run_tool("", "", dir_ / "err3");
  EXPECT_NE(usage.exit_code, 0);
}

// Two programs writing one data folder at once, as plavo-invoke beside the running
// desktop program: each waits for the other's write lock instead of failing, and the
// steps do not interleave (every folder gets a place of its own at the end of the list).
// On a new folder both also open and migrate it at the same moment.
TEST_F(PlavoInvoke, TwoProcessesWritingOneFolderAtOnceBothSucceed) {
  constexpr int kFoldersEach = 200;
  auto creations = [&](std::string_view who) {
    std::string input;
    for (int i = 0; i < kFoldersEach; ++i) {
      // Doubled braces are fmt's escape for a literal brace; only `who` and `i` are filled in,
      // giving names such as "first 0" and "second 199".
      input += fmt::format("folder_create\t{{\"name\":\"{} {}\",\"position\":{{\"kind\":\"last\"}}}}\n", who, i);
    }
    return input;
  };
  for (bool opened_before : {false, true}) {
    SCOPED_TRACE(opened_before ? "existing folder" : "new folder");
    auto data = dir_ / fmt::format("data-{}", opened_before);
    std::string args = "--data-dir '" + data.string() + "'";
    // A run with empty input creates the database and ends, so in this round the two writers find
    // it already in place.
    if (opened_before) {
      ASSERT_EQ(run_tool(args, "", dir_ / "err-open").exit_code, 0);
    }

    // Declared after `args` and `creations`, which the tasks use by reference. If an ASSERT leaves
    // early, the futures are destroyed first and wait for their tasks.
    std::vector<std::future<ToolRun>> runs;
    for (std::string_view who : {"first", "second"}) {
      // launch::async starts both runs without waiting for get(). `who` is copied because the loop
      // variable changes. Each run needs its own error file, since run_tool derives the name of
      // the input file from it.
      runs.push_back(std::async(std::launch::async, [&, who] {
        return run_tool(args, creations(who), dir_ / fmt::format("err-{}-{}", who, opened_before));
      }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(fmt::format("process {}", i));
      ToolRun run = runs[i].get();
      EXPECT_EQ(run.exit_code, 0);
      std::vector<std::string> answers = lines_of(run.out);
      ASSERT_EQ(answers.size(), static_cast<std::size_t>(kFoldersEach));
      for (const auto& answer : answers) ASSERT_TRUE(answer.starts_with("ok\t{")) << answer;
    }

    auto core = vindrel_core::db::Core::open(data);
    ASSERT_TRUE(core) << core.error().debug();
    auto locked = (*core)->lock();
    using vindrel_core::testing::count_rows;
    EXPECT_EQ(count_rows(locked.conn(), "SELECT count(*) FROM folders WHERE deleted_at IS NULL"), 2 * kFoldersEach);
    // Had both processes read the same last place before writing, two folders would share a sort
    // key and the count would fall below 400.
    EXPECT_EQ(count_rows(locked.conn(), "SELECT count(DISTINCT sort_key) FROM folders"), 2 * kFoldersEach);
  }
}

}  // namespace
