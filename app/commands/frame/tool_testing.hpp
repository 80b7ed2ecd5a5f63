// Test helper: runs the real plavo-invoke executable (PLAVO_INVOKE_PATH) on a given
// standard input and collects its standard output and exit code.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace quembly_lib::testing {

struct ToolRun {
  int exit_code = -1;
  std::string out;
};

// Runs the tool with `input` on standard input; stderr goes to `err_file`, and the input
// is kept beside it, so runs with different `err_file`s may overlap. With a time limit, a
// run that has not ended by then is killed (exit code 124), for inputs that might hang it.
inline ToolRun run_tool(const std::string& args, const std::string& input, const std::filesystem::path& err_file,
                        int time_limit_s = 0) {
  auto in_file = err_file;
  in_file += ".in";
  std::ofstream(in_file, std::ios::binary) << input;
  const std::string limit = time_limit_s > 0 ? "timeout -k 5 " + std::to_string(time_limit_s) + " " : "";
  std::string cmd = limit + std::string(PLAVO_INVOKE_PATH) + " " + args + " < '" + in_file.string() + "' 2> '" +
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

}  // namespace quembly_lib::testing
