// The plavo-invoke executable itself: its start-up, line protocol and flushing.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ToolRun {
  int exit_code = -1;
  std::string out;
};

// Runs the tool with `input` on standard input; stderr goes to `err_file`.
ToolRun run_tool(const std::string& args, const std::string& input, const std::filesystem::path& err_file) {
  auto in_file = err_file.parent_path() / "stdin.txt";
  std::ofstream(in_file, std::ios::binary) << input;
  std::string cmd = std::string(PLAVO_INVOKE_PATH) + " " + args + " < '" + in_file.string() + "' 2> '" +
                    err_file.string() + "'";
  ToolRun r;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.out.append(buf.data(), n);
  int status = pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlavoInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("plavo-tool-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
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
  EXPECT_EQ(first.exit_code, 0) << slurp(dir_ / "err1");
  std::istringstream lines(first.out);
  std::string line;
  std::vector<std::string> answers;
  while (std::getline(lines, line)) answers.push_back(line);
  ASSERT_EQ(answers.size(), 4u) << first.out;
  EXPECT_TRUE(answers[0].starts_with("ok\t{\"id\":\"")) << answers[0];
  EXPECT_EQ(answers[1], "err\t\"Command nope not found\"");
  EXPECT_EQ(answers[2],
            "err\t\"invalid args `name` for command `folder_create`: command folder_create missing required key name\"");
  EXPECT_EQ(answers[3], "err\t{\"message\":\"неверные данные: ключ настройки не может быть пустым\"}");
  EXPECT_TRUE(std::filesystem::exists(data / "vindrel.db"));

  // A second run opens the same database.
  ToolRun second = run_tool("--data-dir '" + data.string() + "'", "folders\n", dir_ / "err2");
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_NE(second.out.find("\"name\":\"Дом\""), std::string::npos) << second.out;
}

TEST_F(PlavoInvoke, OpenFailureGoesToStandardErrorWithNonZeroExit) {
  auto blocker = dir_ / "file";
  std::ofstream(blocker) << "x";
  ToolRun r = run_tool("--data-dir '" + (blocker / "data").string() + "'", "folders\n", dir_ / "err");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(slurp(dir_ / "err").starts_with("не удалось обратиться к файлу ")) << slurp(dir_ / "err");

  ToolRun usage = run_tool("", "", dir_ / "err3");
  EXPECT_NE(usage.exit_code, 0);
}

}  // namespace
