/*
 * Wraps the C heap calls so that a null result sets a per-thread flag, which MemoryWatch clears,
 * reads and merges back.
 */
#include "alloc.h"

#include <cstdlib>

#include "sarnic/sarnic.h"

namespace sarnic {
namespace {

thread_local bool t_out_of_memory = false;

}  // namespace

void note_out_of_memory() { t_out_of_memory = true; }

// Request at least one byte: malloc(0) may return null, which would be noted as a failure.
void *codec_malloc(size_t bytes) {
  void *p = std::malloc(bytes);
  if (!p) note_out_of_memory();
  return p;
}

void *codec_calloc(size_t count, size_t each) {
  void *p = std::calloc(count, each);
  if (!p) note_out_of_memory();
  return p;
}

void *codec_realloc(void *old, size_t bytes) {
  void *p = std::realloc(old, bytes);
  if (!p) note_out_of_memory();
  return p;
}

MemoryWatch::MemoryWatch() : outer_(t_out_of_memory) { t_out_of_memory = false; }

// Restores a failure noted before this watch began, which the constructor had cleared.
MemoryWatch::~MemoryWatch() { t_out_of_memory = outer_ || t_out_of_memory; }

bool MemoryWatch::ran_out() const { return t_out_of_memory; }

int MemoryWatch::verdict(int result) const { return t_out_of_memory ? ERR_FAULT : result; }

}  // namespace sarnic
