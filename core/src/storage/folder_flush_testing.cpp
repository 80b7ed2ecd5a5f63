#include "storage/folder_flush_testing.hpp"

#include <dlfcn.h>
#include <unistd.h>

namespace vindrel_core::testing {

FolderFlushes g_folder_flushes;

}  // namespace vindrel_core::testing

// The static libraries' calls resolve to the executable's own definition before libc's.
extern "C" int fsync(int fd) {
  using vindrel_core::testing::g_folder_flushes;
  static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ++g_folder_flushes.count;
    g_folder_flushes.last = st;
    if (g_folder_flushes.fail_with != 0) {
      errno = g_folder_flushes.fail_with;
      return -1;
    }
  }
  return real(fd);
}
