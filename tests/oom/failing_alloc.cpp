/*
 * Wrappers around the four C allocation calls count each attempt, refuse the ones that arm
 * selected, and keep a running balance of live blocks, which arm leaves alone.
 */
#include "failing_alloc.h"

#include <cstddef>

extern "C" {
void *__real_malloc(size_t);
void *__real_calloc(size_t, size_t);
void *__real_realloc(void *, size_t);
void __real_free(void *);
}

namespace {

long g_fail_at = 0;
bool g_onwards = false;
long g_attempts = 0;
bool g_refused = false;
long g_held = 0;

bool refuse() {
  ++g_attempts;
  // With n = 3, attempt 3 alone is refused, or with onwards 3, 4, 5 and so on.
  const bool no = g_fail_at > 0 && (g_attempts == g_fail_at || (g_onwards && g_attempts > g_fail_at));
  if (no) g_refused = true;
  return no;
}

}  // namespace

namespace failing_alloc {

void arm(long n, bool onwards) {
  g_fail_at = n;
  g_onwards = onwards;
  g_attempts = 0;
  g_refused = false;
}
long attempts() { return g_attempts; }
bool refused() { return g_refused; }
long held() { return g_held; }

}  // namespace failing_alloc

extern "C" {

void *__wrap_malloc(size_t n) {
  if (refuse()) return nullptr;
  void *p = __real_malloc(n);
  if (p) ++g_held;
  return p;
}

void *__wrap_calloc(size_t n, size_t each) {
  if (refuse()) return nullptr;
  void *p = __real_calloc(n, each);
  if (p) ++g_held;
  return p;
}

void *__wrap_realloc(void *old, size_t n) {
  if (refuse()) return nullptr;
  void *p = __real_realloc(old, n);
  // Resizing an existing block leaves the balance as it was; only a realloc of null adds one.
  if (!old && p) ++g_held;
  if (old && !p && n == 0) --g_held;  // released
  return p;
}

void __wrap_free(void *p) {
  if (p) --g_held;
  __real_free(p);
}

}  // extern "C"
