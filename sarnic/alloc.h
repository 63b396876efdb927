// Heap allocation for the codec. A failed allocation is noted for the
// calling thread: many inner steps can only answer "absent", which would
// otherwise read as damaged input, so the public entry points check the
// note and report running out of memory as ERR_FAULT.
#ifndef SARNIC_ALLOC_H
#define SARNIC_ALLOC_H

#ifdef __cplusplus
#include <cstddef>

namespace sarnic {

void *codec_malloc(size_t bytes);
void *codec_calloc(size_t count, size_t each);
void *codec_realloc(void *old, size_t bytes);  // on failure `old` stays valid
void note_out_of_memory();

// Watches one public call for allocation failures. Watches nest: an outer
// call still sees what failed inside an inner one.
class MemoryWatch {
 public:
  MemoryWatch();
  ~MemoryWatch();
  MemoryWatch(const MemoryWatch &) = delete;
  MemoryWatch &operator=(const MemoryWatch &) = delete;
  // True when an allocation failed since the watch began.
  bool ran_out() const;
  // `result` unless an allocation failed, then ERR_FAULT.
  int verdict(int result) const;

 private:
  bool outer_;
};

}  // namespace sarnic
#endif

#endif
