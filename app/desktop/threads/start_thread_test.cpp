#include "threads/start_thread.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quembly_lib::threads {
namespace {

struct Seen {
  std::string name;
  std::size_t stack_bytes = 0;
};

// What the body sees of its own thread; `join` has waited for it when this returns.
Seen run_and_look(const ThreadStart& start) {
  Seen seen;
  Thread thread = start_thread(start, [&seen] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.name = name;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen.stack_bytes);
    pthread_attr_destroy(&attr);
  });
  thread.join();
  return seen;
}

TEST(StartThread, NameAndStackAreTheThreadsOwn) {
  const Seen named = run_and_look({"reminders", "", 0});
  EXPECT_EQ(named.name, "reminders");
  const Seen large = run_and_look({"config", "", std::size_t{8} << 20});
  EXPECT_EQ(large.name, "config");
  EXPECT_GE(large.stack_bytes, std::size_t{8} << 20);
  // Without a name the thread keeps the process's.
  char process_name[16] = {};
  pthread_getname_np(pthread_self(), process_name, sizeof process_name);
  EXPECT_EQ(run_and_look({nullptr, "", 0}).name, process_name);
}

TEST(StartThreadDeathTest, AThreadThatCannotStartStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No machine maps a stack of 64 TiB.
  EXPECT_EXIT(start_thread({"huge", "поток проверки не запустился", std::size_t{1} << 46}, [] {}),
              ::testing::ExitedWithCode(101), "поток проверки не запустился: ");
}

}  // namespace
}  // namespace quembly_lib::threads
