// A whole file held in memory, read through the reader's callbacks: the
// reader benchmarks time decoding, not the disk.
#pragma once

#include <quillet/quillet.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench_support {

using Bytes = std::vector<unsigned char>;

// Serves a byte vector to the reader through C-style callbacks, with pos as the shared position. A
// read is cut at the end of the data and then yields 0; a seek outside 0..size fails and leaves
// pos alone. The vector is borrowed, so it must outlive the reader.
struct Memory {
  const Bytes *data = nullptr;
  size_t pos = 0;
  static size_t read(void *dst, size_t each, size_t count, void *source) {
    auto *m = static_cast<Memory *>(source);
    size_t n = std::min(each * count, m->data->size() - m->pos);
    std::memcpy(dst, m->data->data() + m->pos, n);
    m->pos += n;
    return n;
  }
  static int seek(void *source, int64_t offset, int origin) {
    auto *m = static_cast<Memory *>(source);
    int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<int64_t>(m->pos)
                                                               : static_cast<int64_t>(m->data->size());
    if (base + offset < 0 || base + offset > static_cast<int64_t>(m->data->size())) return -1;
    m->pos = static_cast<size_t>(base + offset);
    return 0;
  }
  static long tell(void *source) { return static_cast<long>(static_cast<Memory *>(source)->pos); }
};

// The close callback is null because there is nothing to release.
inline const ov_callbacks kMemory = {Memory::read, Memory::seek, nullptr, Memory::tell};

}  // namespace bench_support
