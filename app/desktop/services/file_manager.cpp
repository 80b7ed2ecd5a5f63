/*
 * Starts xdg-open with the folder as its one argument and reports only a failure to start; the
 * opener's own exit status is collected by the detached thread and dropped.
 */
#include "services/file_manager.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace quembly_lib::file_manager {

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  static constexpr const char* kOpener = "xdg-open";
  std::string folder_text = folder.string();
  char* argv[] = {const_cast<char*>(kOpener), folder_text.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ);
  // posix_spawnp returns the error number itself instead of setting errno, so rc goes to strerror.
  if (rc != 0) return std::unexpected(fmt::format("не удалось открыть папку: {}", std::strerror(rc)));
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace quembly_lib::file_manager
