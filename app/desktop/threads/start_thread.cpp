#include "threads/start_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace quembly_lib::threads {

namespace {

[[noreturn]] void stop(const ThreadStart& start, int error) {
  std::fprintf(stderr, "%s: %s\n", start.failure, std::strerror(error));
  std::exit(101);
}

}  // namespace

void Thread::join() { pthread_join(handle_, nullptr); }

void Thread::detach() { pthread_detach(handle_); }

Thread start_thread(const ThreadStart& start, std::move_only_function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (start.stack_bytes != 0) {
    if (const int rc = pthread_attr_setstacksize(&attr, start.stack_bytes); rc != 0) stop(start, rc);
  }
  // The thread names itself before its body runs: named from outside after the start,
  // the body could already be looking at (or logging) the process's name.
  struct Boxed {
    const char* name;
    std::move_only_function<void()> body;
  };
  auto boxed = std::make_unique<Boxed>(Boxed{start.name, std::move(body)});
  pthread_t handle;
  const int rc = pthread_create(
      &handle, &attr,
      [](void* raw) -> void* {
        std::unique_ptr<Boxed> run(static_cast<Boxed*>(raw));
        if (run->name) pthread_setname_np(pthread_self(), run->name);
        run->body();
        return nullptr;
      },
      boxed.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) stop(start, rc);
  (void)boxed.release();  // the thread owns it now
  return Thread(handle);
}

}  // namespace quembly_lib::threads
