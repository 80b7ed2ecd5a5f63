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
// is kept beside it, so runs with different `err_file`s may overlap.
inline ToolRun run_tool(const std::string& args, const std::string& input, const std::filesystem::path& err_file) {
  auto in_file = err_file;
  in_file += ".in";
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

}  // namespace quembly_lib::testing
