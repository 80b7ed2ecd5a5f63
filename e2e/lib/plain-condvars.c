// Loaded before libfaketime in a run at a faked instant (scripts/e2e.sh): hands the making,
// ending and timed waits of condition variables straight to the C library, each deadline
// read on the clock the condition variable waits on.
//
// libfaketime 0.9.10 (Debian 12) wraps pthread_cond_init and pthread_cond_destroy to keep a
// table of the condition variables that wait on the monotonic clock, under a read-write
// lock of its own. In a few starts of a thousand that lock is found held with no thread
// holding it, and the next pthread_cond_destroy waits on it for good: the program's main
// thread as Xlib opens the display, or a page process that has no other thread yet. So
// the table is never filled, and libfaketime's pthread_cond_timedwait, which reads every
// condition variable missing from it as a real-time one, would move a monotonic deadline
// by the whole offset: a 2 s wait would take 2 s plus the offset at an instant in the past,
// and none at one in the future. The waits are handled here instead, the clock taken from
// the condition variable itself. Our runs leave the monotonic clock real
// (FAKETIME_DONT_FAKE_MONOTONIC): a monotonic deadline goes to the C library as it is, a
// real-time one is moved from the faked clock to the true one.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

typedef int (*init_fn)(pthread_cond_t*, const pthread_condattr_t*);
typedef int (*destroy_fn)(pthread_cond_t*);
typedef int (*timedwait_fn)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
typedef int (*clockwait_fn)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
typedef int (*gettime_fn)(clockid_t, struct timespec*);

// The C library's own, found in it by name and version: the next definition after this one
// would be libfaketime's.
static void* libc_symbol(const char* name, const char* version) {
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  return libc ? dlvsym(libc, name, version) : NULL;
}

// The C library keeps a condition variable's clock in bit 1 of its __wrefs, set as it is
// made and never changed after (__PTHREAD_COND_CLOCK_MONOTONIC_MASK in glibc's
// pthread_cond_init.c); the bits above count waiters.
static clockid_t clock_of(pthread_cond_t* cond) {
  unsigned int wrefs = __atomic_load_n(&cond->__data.__wrefs, __ATOMIC_RELAXED);
  return (wrefs & 2) ? CLOCK_MONOTONIC : CLOCK_REALTIME;
}

// A deadline on the faked real-time clock, as the same moment on the true one: the faked
// clock read through libfaketime, the true one in the C library.
static struct timespec true_realtime(const struct timespec* faked) {
  static gettime_fn true_gettime;
  if (!true_gettime) true_gettime = (gettime_fn)libc_symbol("clock_gettime", "GLIBC_2.17");
  struct timespec fake_now, true_now;
  clock_gettime(CLOCK_REALTIME, &fake_now);
  if (!true_gettime || true_gettime(CLOCK_REALTIME, &true_now) != 0) return *faked;
  const int64_t second = 1000000000;
  int64_t at = (faked->tv_sec - fake_now.tv_sec + true_now.tv_sec) * second + faked->tv_nsec -
               fake_now.tv_nsec + true_now.tv_nsec;
  struct timespec result = {at / second, at % second};
  if (result.tv_nsec < 0) {
    result.tv_sec -= 1;
    result.tv_nsec += second;
  }
  return result;
}

// Under the versions programs link to (scripts/e2e.sh builds this with a version script
// that names them): a definition without one would lose to libfaketime's, which has it.
// pthread_cond_clockwait came in 2.30 and took 2.34 as it moved into libc.so.6; libfaketime
// leaves it alone, and a real-time deadline there would move by the offset as well.
__asm__(".symver plain_cond_init, pthread_cond_init@@GLIBC_2.3.2");
__asm__(".symver plain_cond_destroy, pthread_cond_destroy@@GLIBC_2.3.2");
__asm__(".symver plain_cond_timedwait, pthread_cond_timedwait@@GLIBC_2.3.2");
__asm__(".symver plain_cond_clockwait, pthread_cond_clockwait@@GLIBC_2.34");
__asm__(".symver plain_cond_clockwait, pthread_cond_clockwait@GLIBC_2.30");

int plain_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr) {
  static init_fn real;
  if (!real) real = (init_fn)libc_symbol("pthread_cond_init", "GLIBC_2.3.2");
  return real ? real(cond, attr) : -1;
}

int plain_cond_destroy(pthread_cond_t* cond) {
  static destroy_fn real;
  if (!real) real = (destroy_fn)libc_symbol("pthread_cond_destroy", "GLIBC_2.3.2");
  return real ? real(cond) : -1;
}

int plain_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline) {
  static timedwait_fn real;
  if (!real) real = (timedwait_fn)libc_symbol("pthread_cond_timedwait", "GLIBC_2.3.2");
  if (!real) return -1;
  if (!deadline || clock_of(cond) == CLOCK_MONOTONIC) return real(cond, mutex, deadline);
  struct timespec moved = true_realtime(deadline);
  return real(cond, mutex, &moved);
}

int plain_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                         const struct timespec* deadline) {
  static clockwait_fn real;
  if (!real) real = (clockwait_fn)libc_symbol("pthread_cond_clockwait", "GLIBC_2.34");
  if (!real) return -1;
  if (!deadline || clock != CLOCK_REALTIME) return real(cond, mutex, clock, deadline);
  struct timespec moved = true_realtime(deadline);
  return real(cond, mutex, clock, &moved);
}
