// Loaded before libfaketime in a run at a faked instant (scripts/e2e.sh): hands the making
// and ending of condition variables straight to the C library.
//
// libfaketime 0.9.10 (Debian 12) wraps pthread_cond_init and pthread_cond_destroy to keep a
// table of the condition variables that wait on the monotonic clock, under a read-write
// lock of its own. In a few starts of a thousand that lock is found held with no thread
// holding it, and the next pthread_cond_destroy waits on it for good: the program's main
// thread as Xlib opens the display, or a page process that has no other thread yet. Our
// runs leave the monotonic clock real (FAKETIME_DONT_FAKE_MONOTONIC), and libfaketime's
// pthread_cond_timedwait gives a monotonic wait no time with or without that table; without
// it the lock is only ever read there, and the deadlines of the real-time waits still move.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>

typedef int (*init_fn)(pthread_cond_t*, const pthread_condattr_t*);
typedef int (*destroy_fn)(pthread_cond_t*);

// The C library's own, found in it by name and version: the next definition after this one
// would be libfaketime's.
static void* libc_symbol(const char* name) {
  void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  return libc ? dlvsym(libc, name, "GLIBC_2.3.2") : NULL;
}

// Under the version programs link to (scripts/e2e.sh builds this with a version script that
// names it): a definition without it would lose to libfaketime's, which has it.
__asm__(".symver plain_cond_init, pthread_cond_init@@GLIBC_2.3.2");
__asm__(".symver plain_cond_destroy, pthread_cond_destroy@@GLIBC_2.3.2");

int plain_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr) {
  static init_fn real;
  if (!real) real = (init_fn)libc_symbol("pthread_cond_init");
  return real ? real(cond, attr) : -1;
}

int plain_cond_destroy(pthread_cond_t* cond) {
  static destroy_fn real;
  if (!real) real = (destroy_fn)libc_symbol("pthread_cond_destroy");
  return real ? real(cond) : -1;
}
