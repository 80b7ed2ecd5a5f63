// Preloaded into the program by a check: notes on a file every JavaScript context made in
// the program's own process and every one finalized, with how many were alive after, so
// the check can tell whether two of the engine's virtual machines ever lived side by side.
// The file is named by PLAVO_JS_MACHINES_LOG.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <glib-object.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef struct _JSCContext JSCContext;
typedef struct _JSCVirtualMachine JSCVirtualMachine;

static atomic_int live;

static void note(const char* what, int alive) {
  const char* file = getenv("PLAVO_JS_MACHINES_LOG");
  if (!file) return;
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  int n = snprintf(line, sizeof line, "%s %d\n", what, alive);
  if (write(fd, line, (size_t)n) < 0) { /* nothing to tell */ }
  close(fd);
}

static void finalized(gpointer data, GObject* context) {
  (void)data;
  (void)context;
  note("gone", atomic_fetch_sub(&live, 1) - 1);
}

static JSCContext* noted(JSCContext* context) {
  if (!context) return context;
  g_object_weak_ref((GObject*)context, finalized, NULL);
  note("made", atomic_fetch_add(&live, 1) + 1);
  return context;
}

JSCContext* jsc_context_new(void) {
  static JSCContext* (*real)(void);
  if (!real) real = (JSCContext * (*)(void)) dlsym(RTLD_NEXT, "jsc_context_new");
  return noted(real());
}

JSCContext* jsc_context_new_with_virtual_machine(JSCVirtualMachine* machine) {
  static JSCContext* (*real)(JSCVirtualMachine*);
  if (!real) real = (JSCContext * (*)(JSCVirtualMachine*)) dlsym(RTLD_NEXT, "jsc_context_new_with_virtual_machine");
  return noted(real(machine));
}
