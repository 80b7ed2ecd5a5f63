// plavo-invoke's --secret-store flag, on the real executable: the flag's values, and that
// the memory store keeps the data key in the process alone, never in the data folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frame/tool_testing.hpp"
#include "json/value.hpp"
#include "storage/storage_testing.hpp"

namespace {

using quembly_lib::testing::run_tool;
using vindrel_core::testing::read_bytes;
using vindrel_core::testing::TempDir;

// One plavo-invoke process spoken to a line at a time, for commands whose arguments come
// from an earlier answer.
class ToolSession {
 public:
  ToolSession(const std::string& data_dir, const std::filesystem::path& err_file) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      FILE* err = std::fopen(err_file.c_str(), "w");
      if (err) dup2(fileno(err), STDERR_FILENO);
      close(to_child[1]);
      close(from_child[0]);
      execl(PLAVO_INVOKE_PATH, PLAVO_INVOKE_PATH, "--data-dir", data_dir.c_str(), "--secret-store", "memory",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
  }

  ~ToolSession() { finish(); }

  // The answer line to one command line, without its newline.
  std::string ask(const std::string& name, const std::string& args) {
    if (!in_ || !out_) return "";
    std::fprintf(in_, "%s\t%s\n", name.c_str(), args.c_str());
    std::fflush(in_);
    std::string line;
    for (int c = std::fgetc(out_); c != EOF && c != '\n'; c = std::fgetc(out_)) line.push_back(static_cast<char>(c));
    return line;
  }

  // Closes the input and waits for the process; its exit code.
  int finish() {
    if (in_) std::fclose(in_);
    in_ = nullptr;
    if (out_) std::fclose(out_);
    out_ = nullptr;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

quembly_lib::json::Value answer_json(const std::string& line) {
  EXPECT_TRUE(line.starts_with("ok\t")) << line;
  auto value = quembly_lib::json::parse(line.starts_with("ok\t") ? line.substr(3) : "null");
  EXPECT_TRUE(value) << line;
  return value ? *value : quembly_lib::json::Value::null();
}

bool folder_holds(const std::filesystem::path& folder, const std::string& needle) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && read_bytes(entry.path()).find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(PlavoInvokeSecretStore, RefusesAFlagWithoutAKnownStoreBeforeOpeningTheFolder) {
  TempDir tmp;
  struct Case {
    const char* label;
    const char* flag;
  };
  for (const Case& c : {Case{"unknown store", "--secret-store disk"}, Case{"no value", "--secret-store"},
                        Case{"empty value", "--secret-store ''"}}) {
    SCOPED_TRACE(c.label);
    auto data = tmp.path() / "data";
    auto run = run_tool(fmt::format("--data-dir '{}' {}", data.string(), c.flag), "folders\n", tmp.path() / "err");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(read_bytes(tmp.path() / "err").starts_with("usage: plavo-invoke --data-dir DIR")) << c.flag;
    EXPECT_FALSE(std::filesystem::exists(data));
  }
  auto memory = run_tool(fmt::format("--data-dir '{}' --secret-store memory", (tmp.path() / "data").string()),
                         "folders\n", tmp.path() / "err");
  EXPECT_EQ(memory.exit_code, 0) << read_bytes(tmp.path() / "err");
  EXPECT_TRUE(memory.out.starts_with("ok\t")) << memory.out;
}

// Confirmed words put the data key into the store; with the memory store it must not
// outlive the process, and neither it nor the words may reach the data folder in clear.
TEST(PlavoInvokeSecretStore, MemoryStoreKeepsTheDataKeyInTheProcessOnly) {
  TempDir tmp;
  auto data = tmp.path() / "data";
  std::vector<std::string> words;
  {
    ToolSession tool(data.string(), tmp.path() / "err1");
    std::string issued = tool.ask("backup_words_new", "{}");
    auto answer = answer_json(issued);
    const auto* list = answer.find("words");
    const auto* check = answer.find("check");
    ASSERT_TRUE(list && check) << issued;
    for (const auto& word : list->as_array()) words.push_back(word.as_string());
    ASSERT_EQ(words.size(), 12u);
    std::string checks;
    for (const auto& position : check->as_array()) {
      if (!checks.empty()) checks += ",";
      checks += fmt::format(R"({{"position":{},"word":"{}"}})", position.as_uint(), words[position.as_uint() - 1]);
    }
    std::string confirmed = tool.ask("backup_words_confirm", "{\"checks\":[" + checks + "]}");
    ASSERT_TRUE(confirmed.starts_with("ok\t")) << confirmed;
    std::string status = tool.ask("backup_status", "{}");
    EXPECT_NE(status.find("\"keyOnDevice\":true"), std::string::npos) << status;
    EXPECT_EQ(tool.finish(), 0) << read_bytes(tmp.path() / "err1");
  }

  std::string phrase;
  for (const auto& word : words) phrase += (phrase.empty() ? "" : " ") + word;
  EXPECT_FALSE(folder_holds(data, phrase));

  // A new process finds the stored (wrapped) key but not the data key: nothing of the
  // first process's store was kept anywhere it could be read back from.
  ToolSession again(data.string(), tmp.path() / "err2");
  std::string status = again.ask("backup_status", "{}");
  EXPECT_NE(status.find("\"hasKey\":true"), std::string::npos) << status;
  EXPECT_NE(status.find("\"keyOnDevice\":false"), std::string::npos) << status;
}

}  // namespace
