// The file reader over an in-memory file. Input layout: 8 control bytes,
// then the file.
//   byte 0: bit 0 seekable source, bit 1 hand the first bytes over as
//           initial bytes, bit 2 half rate, bits 3-4 output kind (16-bit
//           little-endian signed, 8-bit unsigned, 16-bit big-endian, float),
//           bits 5-7 number of seeks;
//   byte 1: reads between seeks (low nibble), bits 4-7 seek kinds, rotated;
//   bytes 2-7: seek targets, fractions of the length in 1/256 steps.
// Work is capped so that a long but valid stream cannot time the fuzzer out.
#ifndef FUZZ_READER_HARNESS_H
#define FUZZ_READER_HARNESS_H

#include <quillet/quillet.h>

#include <cerrno>

#include "harness_util.h"

namespace fuzzing {

constexpr int kReaderMaxCalls = 512;

// A file in memory behind the reader's callbacks.
struct MemoryFile {
  const unsigned char *data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  int closes = 0;

  static size_t read(void *dst, size_t each, size_t count, void *source) {
    auto *f = static_cast<MemoryFile *>(source);
    size_t want = each * count;
    size_t n = f->size - f->pos < want ? f->size - f->pos : want;
    if (n) std::memcpy(dst, f->data + f->pos, n);
    f->pos += n;
    return each ? n / each : 0;
  }
  static int seek(void *source, int64_t offset, int origin) {
    auto *f = static_cast<MemoryFile *>(source);
    int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(f->pos) : static_cast<int64_t>(f->size);
    if (origin < 0 || origin > 2) return -1;
    int64_t to = base + offset;
    if (to < 0 || to > static_cast<int64_t>(f->size)) return -1;
    f->pos = static_cast<size_t>(to);
    return 0;
  }
  static int close(void *source) {
    ++static_cast<MemoryFile *>(source)->closes;
    return 0;
  }
  static long tell(void *source) { return static_cast<long>(static_cast<MemoryFile *>(source)->pos); }

  ov_callbacks callbacks(bool seekable) const {
    ov_callbacks cb;
    cb.read = &MemoryFile::read;
    cb.seek = seekable ? &MemoryFile::seek : nullptr;
    cb.close = &MemoryFile::close;
    cb.tell = seekable ? &MemoryFile::tell : nullptr;
    return cb;
  }
};

namespace reader_detail {

inline bool handle_is_zero(const ov_file &vf) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(&vf);
  for (size_t i = 0; i < sizeof vf; ++i)
    if (p[i]) return false;
  return true;
}

inline void check_queries(Verdict &v, ov_file *vf) {
  long links = ov_streams(vf);
  if (!v.check(links >= 1, "open stream without links")) return;
  for (int i = -1; i < links && i < 4; ++i) {
    vorbis_info *vi = ov_info(vf, i);
    if (!v.check(vi != nullptr, "no info for a link")) return;
    v.check(vi->channels >= 1 && vi->channels <= 255, "link with impossible channel count");
    v.check(vi->rate >= 1, "link with impossible rate");
    vorbis_comment *vc = ov_comment(vf, i);
    if (v.check(vc != nullptr, "no comments for a link") && vc->vendor) touch(vc->vendor, std::strlen(vc->vendor));
    (void)ov_serialnumber(vf, i);
    (void)ov_bitrate(vf, i);
    int64_t pcm = ov_pcm_total(vf, i);
    int64_t raw = ov_raw_total(vf, i);
    if (ov_seekable(vf)) {
      v.check(pcm >= 0, "seekable link with negative length");
      v.check(raw >= 0, "seekable link with negative byte length");
    }
    (void)ov_time_total(vf, i);
  }
  v.check(ov_info(vf, static_cast<int>(links)) == nullptr || !ov_seekable(vf), "info past the last link");
}

// One read of the chosen kind; returns samples per channel, 0 at the end, or
// a negative code.
inline long read_some(Verdict &v, ov_file *vf, int kind, long links) {
  int link = -1;
  long got;
  long frame = 0;
  if (kind == 3) {
    float **pcm = nullptr;
    got = ov_read_float(vf, &pcm, 1024, &link);
    if (got > 0) {
      vorbis_info *vi = ov_info(vf, -1);
      if (!v.check(vi != nullptr && pcm != nullptr, "float samples without channels")) return -1;
      v.check(got <= 1024, "more float samples than asked for");
      for (int c = 0; c < vi->channels; ++c) touch(pcm[c], sizeof(float) * static_cast<size_t>(got));
    }
  } else {
    static char buf[4096 + 16];
    const int word = kind == 1 ? 1 : 2;
    const int len = 4096;
    std::memset(buf + len, 0x5A, 16);
    got = ov_read(vf, buf, len, kind == 2, word, kind != 1, &link);
    for (int i = 0; i < 16; ++i)
      if (!v.check(buf[len + i] == 0x5A, "read wrote past the buffer")) break;
    if (got > 0) {
      vorbis_info *vi = ov_info(vf, -1);
      if (!v.check(vi != nullptr, "samples without info")) return -1;
      frame = static_cast<long>(word) * vi->channels;
      v.check(got <= len, "read returned more bytes than the buffer holds");
      v.check(got % frame == 0, "read returned a partial sample frame");
      got /= frame;
    }
  }
  if (got > 0 && ov_seekable(vf)) v.check(link >= 0 && link < links, "read names a link that does not exist");
  return got;
}

inline int do_seek(ov_file *vf, int kind, unsigned fraction) {
  const double f = fraction / 256.0;
  switch (kind & 7) {
    case 0: return ov_raw_seek(vf, static_cast<int64_t>(f * static_cast<double>(ov_raw_total(vf, -1))));
    case 1: return ov_pcm_seek(vf, static_cast<int64_t>(f * static_cast<double>(ov_pcm_total(vf, -1))));
    case 2: return ov_pcm_seek_page(vf, static_cast<int64_t>(f * static_cast<double>(ov_pcm_total(vf, -1))));
    case 3: return ov_time_seek(vf, f * ov_time_total(vf, -1));
    case 4: return ov_time_seek_page(vf, f * ov_time_total(vf, -1));
    case 5: return ov_pcm_seek(vf, static_cast<int64_t>(fraction) * 997 - 5000);  // negative and past the end too
    case 6: return ov_raw_seek(vf, static_cast<int64_t>(fraction) * 131 - 1000);
    default: return ov_time_seek(vf, f * 1000.0 - 3.0);
  }
}

}  // namespace reader_detail

inline const char *run_reader(const uint8_t *data, size_t size) {
  using namespace reader_detail;
  Verdict v;
  ByteReader in(data, size);
  Bytes ctl = in.take(kReaderControlBytes);
  ctl.resize(kReaderControlBytes, 0);
  Bytes file = in.rest();
  const bool seekable = ctl[0] & 1;
  const bool initial = ctl[0] & 2;
  const bool halfrate = ctl[0] & 4;
  const int kind = (ctl[0] >> 3) & 3;
  const int seeks = ctl[0] >> 5;
  const int reads_between = 1 + (ctl[1] & 15);

  MemoryFile mf;
  mf.data = file.data();
  mf.size = file.size();
  size_t initial_size = initial ? std::min<size_t>(file.size(), 300) : 0;
  mf.pos = initial_size;
  ov_file vf;
  int r = ov_open_callbacks(&mf, &vf, initial_size ? reinterpret_cast<const char *>(file.data()) : nullptr,
                            static_cast<long>(initial_size), mf.callbacks(seekable));
  if (r != 0) {
    v.check(r < 0, "open failed with a non-negative code");
    v.check(mf.closes == 0, "failed open closed the caller's source");
    v.check(handle_is_zero(vf), "failed open left a non-zero handle");
    ov_clear(&vf);
    v.check(mf.closes == 0, "clear after a failed open closed the source");
    return v.failure;
  }
  check_queries(v, &vf);
  if (halfrate) (void)ov_halfrate(&vf, 1);
  const long links = ov_streams(&vf);
  int calls = 0;
  for (int s = 0; s <= seeks && v.ok(); ++s) {
    if (s > 0) {
      int sk = do_seek(&vf, (ctl[1] >> 4) + s, ctl[2 + (s - 1) % 6]);
      if (!seekable) v.check(sk == ERR_NO_SEEK || sk == ERR_INVALID, "seek on a stream-only source");
      if (sk == 0) v.check(ov_pcm_tell(&vf) >= -1, "impossible position after a seek");
      (void)ov_time_tell(&vf);
      (void)ov_raw_tell(&vf);
      (void)ov_bitrate_instant(&vf);
    }
    const int limit = s == seeks ? kReaderMaxCalls : reads_between;
    // Every hole stands for at least one lost page, so a stream cannot report
    // more of them than it has room for pages; other failures end the pass,
    // as they would for an application.
    size_t holes = 0;
    for (int k = 0; k < limit && calls < kReaderMaxCalls && v.ok(); ++k, ++calls) {
      long got = read_some(v, &vf, kind, links);
      if (got == ERR_HOLE) {
        v.check(++holes <= file.size() / 27 + 1, "more holes than the file has pages");
        continue;
      }
      if (got <= 0) break;
    }
  }
  ov_clear(&vf);
  v.check(mf.closes == 1, "source not closed exactly once");
  return v.failure;
}

}  // namespace fuzzing

#endif  // FUZZ_READER_HARNESS_H
