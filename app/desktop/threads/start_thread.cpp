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
  auto boxed = std::make_unique<std::move_only_function<void()>>(std::move(body));
  pthread_t handle;
  const int rc = pthread_create(
      &handle, &attr,
      [](void* raw) -> void* {
        std::unique_ptr<std::move_only_function<void()>> run(static_cast<std::move_only_function<void()>*>(raw));
        (*run)();
        return nullptr;
      },
      boxed.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) stop(start, rc);
  (void)boxed.release();  // the thread owns it now
  if (start.name) pthread_setname_np(handle, start.name);
  return Thread(handle);
}

}  // namespace quembly_lib::threads
