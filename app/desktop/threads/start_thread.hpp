// Starting the program's own threads. A thread that cannot start stops the program at
// once: each of them carries part of what the program does (its configuration, the
// reminders, the mini window, sync), and running on without it would only fail later
// and without a word.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace quembly_lib::threads {

struct ThreadStart {
  // The name `ps` and debuggers show, at most 15 bytes; none keeps the process's name.
  const char* name = nullptr;
  // The line's text on the standard error stream when the thread cannot start.
  const char* failure = "";
  // None: the system's default size.
  std::size_t stack_bytes = 0;
};

// A started thread; its owner joins or detaches it exactly once.
class Thread {
 public:
  explicit Thread(pthread_t handle) : handle_(handle) {}
  // Waits for the body to return.
  void join();
  void detach();

 private:
  pthread_t handle_;
};

// Runs `body` on a new thread. When that thread cannot be started, "{failure}: {reason}"
// goes to the standard error stream and the process exits with 101, the code of a
// failed start-up.
Thread start_thread(const ThreadStart& start, std::move_only_function<void()> body);

}  // namespace quembly_lib::threads
