// The allocation counter behind alloc_counter.h. Everything here runs inside
// malloc and free, so it allocates nothing and writes only with write(2).
#include "alloc_counter.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define HARDENING_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARDENING_ASAN 1
#endif
#endif

#ifdef HARDENING_ASAN
// From the sanitizer runtime (declared here: not every compiler ships the header).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *p);
}
#endif

namespace {

size_t g_current = 0;
size_t g_peak = 0;
size_t g_ceiling = 0;
int g_exit_code = 0;

void over_ceiling() {
  static const char msg[] = "alloc_counter: allocation ceiling crossed\n";
  ssize_t ignored = write(2, msg, sizeof msg - 1);
  (void)ignored;
  _exit(g_exit_code);
}

inline void add(size_t n) {
  g_current += n;
  if (g_current > g_peak) g_peak = g_current;
  if (g_ceiling && g_current > g_ceiling) over_ceiling();
}

inline void sub(size_t n) { g_current = n > g_current ? 0 : g_current - n; }

}  // namespace

namespace alloc_counter {

size_t current() { return g_current; }
size_t peak() { return g_peak; }
void reset_peak() { g_peak = g_current; }
void set_ceiling(size_t bytes, int exit_code) {
  g_ceiling = bytes;
  g_exit_code = exit_code;
}

}  // namespace alloc_counter

#ifdef HARDENING_ASAN

namespace {

void on_malloc(const volatile void *, size_t size) { add(size); }
void on_free(const volatile void *p) {
  if (p) sub(__sanitizer_get_allocated_size(p));
}

// Installed before main, so every allocation of the test run is seen.
struct InstallHooks {
  InstallHooks() { __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free); }
} g_install;

}  // namespace

bool alloc_counter::active() { return true; }

#else  // interpose the C allocator; the C++ one is built on it

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t n) noexcept {
  void *p = __libc_malloc(n);
  if (p) add(malloc_usable_size(p));
  return p;
}

void *calloc(size_t n, size_t each) noexcept {
  void *p = __libc_calloc(n, each);
  if (p) add(malloc_usable_size(p));
  return p;
}

void *realloc(void *old, size_t n) noexcept {
  const size_t before = old ? malloc_usable_size(old) : 0;
  void *p = __libc_realloc(old, n);
  if (p) {
    sub(before);
    add(malloc_usable_size(p));
  } else if (old && n == 0) {
    sub(before);  // released
  }
  return p;
}

void free(void *p) noexcept {
  if (p) sub(malloc_usable_size(p));
  __libc_free(p);
}

void *memalign(size_t align, size_t n) noexcept {
  void *p = __libc_memalign(align, n);
  if (p) add(malloc_usable_size(p));
  return p;
}

void *aligned_alloc(size_t align, size_t n) noexcept { return memalign(align, n); }

int posix_memalign(void **out, size_t align, size_t n) noexcept {
  void *p = memalign(align, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}

void *valloc(size_t n) noexcept { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), n); }
}

bool alloc_counter::active() { return true; }

#endif
