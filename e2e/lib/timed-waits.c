// Times a 2 s wait of each kind a process of the run may use, on the true monotonic clock
// read straight from the kernel: a pthread condition variable on the monotonic clock and
// one on the real-time clock (pthread_cond_timedwait, and pthread_cond_clockwait on the
// real-time clock), GLib's g_cond_wait_until and a main-loop timeout. Under a faked clock
// (scripts/e2e.sh) each must still take 2 s: one that takes longer, or returns at once,
// would stretch or cut every timed wait of the program and its driver.
// Prints one line per wait; exits 1 when one took less than 1.9 s or more than 3 s, and
// when one is still waiting after 10 s.
#define _GNU_SOURCE
#include <glib.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { WAIT_SECONDS = 2 };

static double true_seconds(void) {
  struct timespec now;
  syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + now.tv_nsec / 1e9;
}

static struct timespec seconds_from_now(clockid_t clock, int seconds) {
  struct timespec at;
  clock_gettime(clock, &at);
  at.tv_sec += seconds;
  return at;
}

static void wait_on_condvar(clockid_t clock, int use_clockwait) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, clock);
  pthread_cond_t cond;
  pthread_cond_init(&cond, &attr);
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&mutex);
  struct timespec deadline = seconds_from_now(clock, WAIT_SECONDS);
  int result = 0;
  while (result == 0) {  // a wake with no signal waits on to the same deadline
    result = use_clockwait ? pthread_cond_clockwait(&cond, &mutex, clock, &deadline)
                           : pthread_cond_timedwait(&cond, &mutex, &deadline);
  }
  pthread_mutex_unlock(&mutex);
  pthread_cond_destroy(&cond);
}

static void monotonic_condvar(void) { wait_on_condvar(CLOCK_MONOTONIC, 0); }
static void realtime_condvar(void) { wait_on_condvar(CLOCK_REALTIME, 0); }
static void realtime_clockwait(void) { wait_on_condvar(CLOCK_REALTIME, 1); }

static void glib_cond(void) {
  GMutex mutex;
  GCond cond;
  g_mutex_init(&mutex);
  g_cond_init(&cond);
  g_mutex_lock(&mutex);
  gint64 end = g_get_monotonic_time() + WAIT_SECONDS * G_TIME_SPAN_SECOND;
  while (g_cond_wait_until(&cond, &mutex, end)) {
  }
  g_mutex_unlock(&mutex);
  g_cond_clear(&cond);
  g_mutex_clear(&mutex);
}

static gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

static void glib_timeout(void) {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GSource* timeout = g_timeout_source_new(WAIT_SECONDS * 1000);
  g_source_set_callback(timeout, quit_loop, loop, NULL);
  g_source_attach(timeout, context);
  g_main_loop_run(loop);
  g_source_unref(timeout);
  g_main_loop_unref(loop);
  g_main_context_unref(context);
}

struct timed_wait {
  const char* name;
  void (*wait)(void);
  double seconds;
  atomic_bool done;
};

static struct timed_wait waits[] = {
    {.name = "pthread_cond_timedwait, monotonic", .wait = monotonic_condvar},
    {.name = "pthread_cond_timedwait, real-time", .wait = realtime_condvar},
    {.name = "pthread_cond_clockwait, real-time", .wait = realtime_clockwait},
    {.name = "g_cond_wait_until", .wait = glib_cond},
    {.name = "main-loop timeout", .wait = glib_timeout},
};
enum { WAIT_COUNT = sizeof waits / sizeof waits[0] };

static void* run_wait(void* arg) {
  struct timed_wait* wait = arg;
  double start = true_seconds();
  wait->wait();
  wait->seconds = true_seconds() - start;
  atomic_store(&wait->done, 1);
  return NULL;
}

int main(void) {
  for (int i = 0; i < WAIT_COUNT; i++) {
    pthread_t thread;
    pthread_create(&thread, NULL, run_wait, &waits[i]);
    pthread_detach(thread);
  }
  // Polled on the kernel's monotonic clock, which no faked clock moves, so that a wait
  // that never ends is told as such.
  double start = true_seconds();
  int waiting = WAIT_COUNT;
  while (waiting > 0 && true_seconds() - start < 10) {
    struct timespec tick = {0, 50 * 1000 * 1000};
    syscall(SYS_nanosleep, &tick, NULL);
    waiting = 0;
    for (int i = 0; i < WAIT_COUNT; i++) waiting += !atomic_load(&waits[i].done);
  }
  int status = 0;
  for (int i = 0; i < WAIT_COUNT; i++) {
    if (!atomic_load(&waits[i].done)) {
      printf("%s: still waiting after 10 s\n", waits[i].name);
      status = 1;
      continue;
    }
    int right = waits[i].seconds >= WAIT_SECONDS - 0.1 && waits[i].seconds <= WAIT_SECONDS + 1.0;
    printf("%s: %.2f s%s\n", waits[i].name, waits[i].seconds, right ? "" : " (not 2 s)");
    if (!right) status = 1;
  }
  fflush(stdout);
  _exit(status);  // past the waits still running
}
