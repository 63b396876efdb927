// Differential check of the file reader on damaged input: builds mutated
// copies of real files (bit flips, byte changes with the page checksum
// recomputed, truncations, spliced pages, changed codebook fields in the
// setup header) and runs a fixed script of reader calls on each, printing
// one hash per input of every result code, position and PCM byte. The same
// program run against two builds of the libraries (LD_LIBRARY_PATH) must
// print the same lines; tools/diffcheck.sh does that.
//
//   diffcheck [--seed S] [--count N] [--shard I/N] [--trace ID] [--write ID OUT] [--nan-bits] FILE...
//
// Inputs 0..F-1 are the files as they are; inputs F..F+N-1 are mutated.
// Each input is built from (seed, id) alone, so one line can be rerun with
// --trace to see every call, or written out with --write. Float samples
// that are NaN count as one value unless --nan-bits is given.
#include <framel/framel.h>
#include <quillet/quillet.h>

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

bool g_nan_bits = false;  // --nan-bits: NaNs compared bit for bit too

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t next() {
    // splitmix64: every input's stream from its id alone.
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return n ? next() % n : 0; }
  bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
};

// ---- The trace: a running hash, printed in full with --trace. ----------

struct Trace {
  uint64_t h = 0xCBF29CE484222325ull;
  bool verbose = false;
  int open_rc = 1;
  long frames = 0, failures = 0;
  void bytes(const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  }
  void ev(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    bytes(line, std::strlen(line));
    bytes("\n", 1);
    if (verbose) std::printf("  %s\n", line);
  }
};

uint64_t fnv(const void *p, size_t n) {
  Trace t;
  t.bytes(p, n);
  return t.h;
}

// ---- Pages ------------------------------------------------------------

struct Chunk {
  bool page = false;
  Bytes bytes;
};

// Splits a file into pages and the bytes between them; a page whose
// lengths run past the end is left as plain bytes.
std::vector<Chunk> split_pages(const Bytes &f) {
  std::vector<Chunk> out;
  size_t i = 0, loose = 0;
  auto flush_loose = [&](size_t end) {
    if (end > loose) out.push_back(Chunk{false, Bytes(f.begin() + loose, f.begin() + end)});
  };
  while (i + 27 <= f.size()) {
    if (std::memcmp(&f[i], "OggS", 4) != 0) {
      ++i;
      continue;
    }
    size_t segs = f[i + 26];
    if (i + 27 + segs > f.size()) break;
    size_t body = 0;
    for (size_t k = 0; k < segs; ++k) body += f[i + 27 + k];
    size_t len = 27 + segs + body;
    if (i + len > f.size()) break;
    flush_loose(i);
    out.push_back(Chunk{true, Bytes(f.begin() + i, f.begin() + i + len)});
    i += len;
    loose = i;
  }
  flush_loose(f.size());
  return out;
}

Bytes join(const std::vector<Chunk> &cs) {
  Bytes out;
  for (const Chunk &c : cs) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  return out;
}

size_t header_len(const Bytes &p) { return 27 + p[26]; }

void set_crc(Bytes &p) {
  ogg_page og;
  const size_t h = header_len(p);
  og.header_data = p.data();
  og.header_size = static_cast<long>(h);
  og.body_data = p.data() + h;
  og.body_size = static_cast<long>(p.size() - h);
  ogg_page_checksum_set(&og);
}

uint32_t get32(const Bytes &p, size_t at) {
  return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}
void put32(Bytes &p, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

std::vector<size_t> page_indices(const std::vector<Chunk> &cs) {
  std::vector<size_t> out;
  for (size_t i = 0; i < cs.size(); ++i)
    if (cs[i].page) out.push_back(i);
  return out;
}

// A page, most often one of the first few (headers and the first audio).
size_t pick_page(Rng &r, const std::vector<size_t> &pages) {
  if (r.chance(50)) return pages[r.below(std::min<size_t>(pages.size(), 4))];
  return pages[r.below(pages.size())];
}

// ---- Codebook fields of the setup header -------------------------------

struct Field {
  size_t bit;
  int width;
  char kind;  // D dims, E entries, O ordered, S sparse, F used flag, L length, M map type, Q quant bits, V value, N min/delta
};

uint64_t read_bits(const Bytes &p, size_t bit, int width) {
  uint64_t v = 0;
  for (int k = 0; k < width; ++k, ++bit)
    if (bit / 8 < p.size() && (p[bit / 8] >> (bit % 8)) & 1) v |= uint64_t{1} << k;
  return v;
}
void write_bits(Bytes &p, size_t bit, int width, uint64_t v) {
  for (int k = 0; k < width; ++k, ++bit) {
    if (bit / 8 >= p.size()) return;
    unsigned char m = static_cast<unsigned char>(1u << (bit % 8));
    if ((v >> k) & 1) p[bit / 8] |= m;
    else p[bit / 8] &= static_cast<unsigned char>(~m);
  }
}

int ilog(unsigned long v) {
  int n = 0;
  while (v) ++n, v >>= 1;
  return n;
}

long lookup1_values(long entries, long dims) {
  if (dims <= 0 || entries <= 0) return 0;
  long r = static_cast<long>(std::floor(std::exp(std::log(static_cast<double>(entries)) / dims)));
  for (;; ++r) {
    // Largest r with r^dims <= entries, counted without overflow.
    double acc = 1;
    for (long k = 0; k < dims && acc <= entries; ++k) acc *= static_cast<double>(r + 1);
    if (acc > entries) break;
  }
  while (r > 0) {
    double acc = 1;
    for (long k = 0; k < dims && acc <= entries; ++k) acc *= static_cast<double>(r);
    if (acc <= entries) break;
    --r;
  }
  return r;
}

// The fields of every codebook that parses, in bit positions of the packet.
std::vector<Field> codebook_fields(const Bytes &p) {
  std::vector<Field> out;
  if (p.size() < 8 || p[0] != 5) return out;
  size_t bit = 56;
  const size_t end = p.size() * 8;
  auto take = [&](int w, char kind) {
    if (kind) out.push_back(Field{bit, w, kind});
    uint64_t v = read_bits(p, bit, w);
    bit += static_cast<size_t>(w);
    return v;
  };
  long books = static_cast<long>(take(8, 0)) + 1;
  for (long b = 0; b < books && bit < end; ++b) {
    if (take(24, 0) != 0x564342) break;
    long dims = static_cast<long>(take(16, 'D'));
    long entries = static_cast<long>(take(24, 'E'));
    if (static_cast<size_t>(entries) > end) break;
    if (take(1, 'O')) {
      take(5, 'L');
      for (long e = 0; e < entries && bit < end;) {
        long n = static_cast<long>(take(ilog(static_cast<unsigned long>(entries - e)), 'L'));
        if (n <= 0) break;
        e += n;
      }
    } else {
      bool sparse = take(1, 'S');
      for (long e = 0; e < entries && bit < end; ++e)
        if (!sparse || take(1, 'F')) take(5, 'L');
    }
    unsigned long type = take(4, 'M');
    if (type == 0) continue;
    if (type > 2) break;
    take(32, 'N');
    take(32, 'N');
    int qbits = static_cast<int>(take(4, 'Q')) + 1;
    take(1, 0);
    int64_t values = type == 1 ? lookup1_values(entries, dims) : int64_t{entries} * dims;
    if (values <= 0 || static_cast<uint64_t>(values) * static_cast<uint64_t>(qbits) > end) break;
    for (int64_t v = 0; v < values && bit < end; ++v) take(qbits, 'V');
  }
  return out;
}

void mutate_codebook_field(Rng &r, Bytes &p, const std::vector<Field> &fields) {
  const Field &f = fields[r.below(fields.size())];
  // 64-bit throughout: the same inputs on every build.
  uint64_t old = read_bits(p, f.bit, f.width);
  uint64_t v;
  switch (f.kind) {
    case 'L':
      // Lengths decide the code's shape: over-full, under-full, longest.
      v = r.chance(30) ? 31 : r.chance(30) ? 0 : r.below(32);
      break;
    case 'D':
    case 'E': {
      const uint64_t picks[] = {0, 1, old + 1, old - 1, old * 2, old / 2, r.below(uint64_t{1} << f.width)};
      v = picks[r.below(7)];
      break;
    }
    default:
      v = r.chance(50) ? old ^ (uint64_t{1} << r.below(static_cast<uint64_t>(f.width))) : r.below(uint64_t{1} << std::min(f.width, 31));
  }
  write_bits(p, f.bit, f.width, v);
}

// ---- Header packets rewritten and repaged -----------------------------

// Takes the first stream's three header packets out of the file, lets
// `edit` change them, and writes them back on fresh pages; later pages of
// that stream are renumbered so no hole appears. False if the layout does
// not allow it (headers sharing a page with audio).
template <class Edit>
bool rewrite_headers(std::vector<Chunk> &cs, Edit edit) {
  std::vector<size_t> pages = page_indices(cs);
  if (pages.empty()) return false;
  const uint32_t serial = get32(cs[pages[0]].bytes, 14);
  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(serial));
  std::vector<Bytes> headers;
  size_t used = 0;  // pages of the headers, in `pages`
  uint32_t first_seq = get32(cs[pages[0]].bytes, 18);
  for (; used < pages.size() && headers.size() < 3; ++used) {
    Bytes &b = cs[pages[used]].bytes;
    if (get32(b, 14) != serial) break;
    ogg_page og{b.data(), static_cast<long>(header_len(b)), b.data() + header_len(b),
                static_cast<long>(b.size() - header_len(b))};
    if (ogg_stream_pagein(&os, &og) != 0) break;
    ogg_packet op;
    while (headers.size() < 3 && ogg_stream_packetout(&os, &op) == 1) headers.emplace_back(op.data, op.data + op.size);
  }
  // Audio data left in the stream after the third header means a shared page.
  ogg_packet rest;
  bool shared = ogg_stream_packetpeek(&os, &rest) != 0;
  ogg_stream_clear(&os);
  if (headers.size() < 3 || shared) return false;
  if (used < pages.size() && (cs[pages[used]].bytes[5] & 1)) return false;
  edit(headers);

  ogg_stream_init(&os, static_cast<int>(serial));
  std::vector<Chunk> fresh;
  for (size_t k = 0; k < headers.size(); ++k) {
    ogg_packet op{headers[k].data(), static_cast<long>(headers[k].size()), k == 0 ? 256 : 0, 0, 0,
                  static_cast<int64_t>(k)};
    ogg_stream_packetin(&os, &op);
  }
  ogg_page og;
  while (ogg_stream_flush(&os, &og) > 0) {
    Chunk c{true, Bytes(og.header_data, og.header_data + og.header_size)};
    c.bytes.insert(c.bytes.end(), og.body_data, og.body_data + og.body_size);
    fresh.push_back(std::move(c));
  }
  ogg_stream_clear(&os);
  uint32_t seq = first_seq;
  for (Chunk &c : fresh) {
    put32(c.bytes, 18, seq++);
    set_crc(c.bytes);
  }
  for (size_t k = used; k < pages.size(); ++k) {
    Bytes &b = cs[pages[k]].bytes;
    if (get32(b, 14) != serial) continue;
    if (get32(b, 18) != seq) {
      put32(b, 18, seq);
      set_crc(b);
    }
    ++seq;
  }
  std::vector<Chunk> out(cs.begin(), cs.begin() + static_cast<long>(pages[0]));
  out.insert(out.end(), fresh.begin(), fresh.end());
  out.insert(out.end(), cs.begin() + static_cast<long>(used < pages.size() ? pages[used] : cs.size()), cs.end());
  cs = std::move(out);
  return true;
}

// ---- Mutations --------------------------------------------------------

std::string mutate_once(Rng &r, Bytes &file, const std::vector<Bytes> &donors) {
  std::vector<Chunk> cs = split_pages(file);
  std::vector<size_t> pages = page_indices(cs);
  if (file.empty()) return "empty";
  // Offsets near the start are where every open and first read looks.
  auto offset = [&](size_t n) { return r.chance(60) ? r.below(std::min<size_t>(n, 16384)) : r.below(n); };
  const int kind = static_cast<int>(r.below(pages.empty() ? 2 : 11));
  char what[64];
  switch (kind) {
    case 0: {  // a bit flipped, checksum left: the page is lost
      size_t at = offset(file.size());
      file[at] ^= static_cast<unsigned char>(1u << r.below(8));
      std::snprintf(what, sizeof what, "flip@%zu", at);
      return what;
    }
    case 1: {
      size_t at = offset(file.size());
      file.resize(at);
      std::snprintf(what, sizeof what, "cut@%zu", at);
      return what;
    }
    case 2:
    case 3: {  // body bytes changed, checksum recomputed: reaches the decoder
      size_t pi = pick_page(r, pages);
      Bytes &b = cs[pi].bytes;
      size_t h = header_len(b);
      if (b.size() == h) return "nobody";
      int n = 1 + static_cast<int>(r.below(kind == 2 ? 1 : 8));
      size_t at = h + r.below(b.size() - h);
      for (int k = 0; k < n && at < b.size(); ++k, ++at)
        b[at] = kind == 2 ? static_cast<unsigned char>(b[at] ^ (1u << r.below(8))) : static_cast<unsigned char>(r.next());
      set_crc(b);
      std::snprintf(what, sizeof what, "body%d@p%zu+%zu", n, pi, at - h);
      break;
    }
    case 4: {  // page header fields, checksum recomputed
      size_t pi = pick_page(r, pages);
      Bytes &b = cs[pi].bytes;
      int field = static_cast<int>(r.below(5));
      if (field == 0) b[5] = static_cast<unsigned char>(r.below(8));
      if (field == 1) {
        int64_t g = r.chance(30) ? -1 : r.chance(50) ? static_cast<int64_t>(r.below(1u << 20)) : static_cast<int64_t>(r.next());
        for (int k = 0; k < 8; ++k) b[6 + k] = static_cast<unsigned char>(static_cast<uint64_t>(g) >> (8 * k));
      }
      if (field == 2) put32(b, 14, get32(b, 14) ^ 1);
      if (field == 3) put32(b, 18, get32(b, 18) + static_cast<uint32_t>(r.below(3)) - 1);
      if (field == 4 && b[26]) b[27 + r.below(b[26])] = static_cast<unsigned char>(r.next());
      set_crc(b);
      std::snprintf(what, sizeof what, "head%d@p%zu", field, pi);
      break;
    }
    case 5: {  // pages spliced: dropped, doubled, swapped
      size_t a = pick_page(r, pages), b = pages[r.below(pages.size())];
      int how = static_cast<int>(r.below(3));
      if (how == 0) cs.erase(cs.begin() + static_cast<long>(a));
      if (how == 1) cs.insert(cs.begin() + static_cast<long>(a), cs[a]);
      if (how == 2) std::swap(cs[a], cs[b]);
      std::snprintf(what, sizeof what, "splice%d@p%zu,p%zu", how, a, b);
      break;
    }
    case 6: {  // a page of another file, as it is or taken into this stream
      const Bytes &d = donors[r.below(donors.size())];
      std::vector<Chunk> dc = split_pages(d);
      std::vector<size_t> dp = page_indices(dc);
      if (dp.empty()) return "nodonor";
      Chunk c = dc[pick_page(r, dp)];
      bool adopt = r.chance(60);
      if (adopt) {
        const Bytes &here = cs[pages[0]].bytes;
        std::memcpy(&c.bytes[14], &here[14], 4);
        set_crc(c.bytes);
      }
      size_t at = pick_page(r, pages);
      cs.insert(cs.begin() + static_cast<long>(at), c);
      std::snprintf(what, sizeof what, "graft%d@p%zu", adopt, at);
      break;
    }
    case 7:
    case 8: {  // codebook fields of the setup header
      bool ok = rewrite_headers(cs, [&](std::vector<Bytes> &h) {
        std::vector<Field> f = codebook_fields(h[2]);
        if (f.empty()) return;
        int n = 1 + static_cast<int>(r.below(3));
        for (int k = 0; k < n; ++k) mutate_codebook_field(r, h[2], f);
      });
      std::snprintf(what, sizeof what, "book%s", ok ? "" : "-skipped");
      break;
    }
    case 9: {  // header packet bits, or a header cut short
      int which = 0;
      bool ok = rewrite_headers(cs, [&](std::vector<Bytes> &h) {
        which = r.chance(70) ? 2 : static_cast<int>(r.below(2));
        Bytes &p = h[static_cast<size_t>(which)];
        if (p.empty()) return;
        if (r.chance(25)) p.resize(r.below(p.size()));
        else p[r.below(p.size())] ^= static_cast<unsigned char>(1u << r.below(8));
      });
      std::snprintf(what, sizeof what, "hdr%d%s", which, ok ? "" : "-skipped");
      break;
    }
    default: {  // a page body cut, its lacing kept in step
      size_t pi = pick_page(r, pages);
      Bytes &b = cs[pi].bytes;
      size_t segs = b[26];
      if (!segs) return "nosegs";
      size_t keep = r.below(segs);
      size_t body = 0;
      for (size_t k = 0; k < keep; ++k) body += b[27 + k];
      Bytes nb(b.begin(), b.begin() + 27);
      nb[26] = static_cast<unsigned char>(keep);
      nb.insert(nb.end(), b.begin() + 27, b.begin() + 27 + static_cast<long>(keep));
      size_t h = header_len(b);
      nb.insert(nb.end(), b.begin() + static_cast<long>(h), b.begin() + static_cast<long>(h + body));
      set_crc(nb);
      b = std::move(nb);
      std::snprintf(what, sizeof what, "lace@p%zu:%zu", pi, keep);
    }
  }
  file = join(cs);
  return what;
}

// ---- The reader script ------------------------------------------------

struct Mem {
  const Bytes *data;
  size_t pos;
  static size_t read(void *dst, size_t each, size_t count, void *src) {
    Mem *m = static_cast<Mem *>(src);
    size_t want = each * count;
    size_t n = std::min(want, m->data->size() - m->pos);
    if (n) std::memcpy(dst, m->data->data() + m->pos, n);
    m->pos += n;
    return each ? n / each : 0;
  }
  static int seek(void *src, int64_t off, int whence) {
    Mem *m = static_cast<Mem *>(src);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(m->pos) : static_cast<int64_t>(m->data->size());
    if (base + off < 0 || base + off > static_cast<int64_t>(m->data->size())) return -1;
    m->pos = static_cast<size_t>(base + off);
    return 0;
  }
  static long tell(void *src) { return static_cast<long>(static_cast<Mem *>(src)->pos); }
};

// Bit rates from 32-bit header fields past 31 bits come out by the width of
// long (wrapped, negative, or saturated); all such count as one value, the
// reader's error codes apart.
long narrow(long bitrate) {
  const bool code = bitrate >= ERR_NO_SEEK && bitrate <= ERR_READ;
  return bitrate >= 0x7FFFFFFFL || (bitrate < 0 && !code) ? 0x7FFFFFFFL : bitrate;
}

void positions(Trace &t, ov_file *vf) {
  t.ev("tell pcm=%" PRId64 " raw=%" PRId64 " time=%a", ov_pcm_tell(vf), ov_raw_tell(vf), ov_time_tell(vf));
}

void queries(Trace &t, ov_file *vf) {
  long links = ov_streams(vf);
  t.ev("streams=%ld seekable=%ld halfrate=%d", links, ov_seekable(vf), ov_halfrate_p(vf));
  for (int i = -1; i < links && i < 4; ++i) {
    vorbis_info *vi = ov_info(vf, i);
    if (vi)
      // 32-bit header fields held in a platform long: their bits, the same on every build.
      t.ev("info %d: v=%d ch=%d rate=%" PRIu32 " br=%" PRIu32 "/%" PRIu32 "/%" PRIu32, i, vi->version, vi->channels,
           static_cast<uint32_t>(vi->rate), static_cast<uint32_t>(vi->bitrate_maximum),
           static_cast<uint32_t>(vi->bitrate_nominal), static_cast<uint32_t>(vi->bitrate_minimum));
    else
      t.ev("info %d: none", i);
    vorbis_comment *vc = ov_comment(vf, i);
    if (vc) {
      uint64_t h = vc->vendor ? fnv(vc->vendor, std::strlen(vc->vendor)) : 0;
      for (int k = 0; k < vc->comment_count; ++k) h ^= fnv(vc->user_comments[k], static_cast<size_t>(vc->comment_lengths[k])) + static_cast<uint64_t>(k);
      t.ev("comment %d: n=%d h=%016" PRIx64, i, vc->comment_count, h);
    }
    t.ev("link %d: serial=%" PRIu32 " br=%ld pcm=%" PRId64 " raw=%" PRId64 " time=%a", i,
         static_cast<uint32_t>(ov_serialnumber(vf, i)), narrow(ov_bitrate(vf, i)),
         ov_pcm_total(vf, i), ov_raw_total(vf, i), ov_time_total(vf, i));
  }
  t.ev("info %ld: %s", links, ov_info(vf, static_cast<int>(links)) ? "some" : "none");
}

struct ReadKind {
  bool as_float;
  int word, is_signed, big_endian, length;
};

// Reads until the end, a failure other than a hole, or `calls` calls.
void reads(Trace &t, ov_file *vf, const ReadKind &k, int calls) {
  static char buf[8192];
  int holes = 0;
  for (int c = 0; c < calls; ++c) {
    int link = -7;
    long got;
    uint64_t h = 0;
    if (k.as_float) {
      float **pcm = nullptr;
      got = ov_read_float(vf, &pcm, k.length, &link);
      if (got > 0) {
        vorbis_info *vi = ov_info(vf, -1);
        Trace ph;
        for (int ch = 0; vi && ch < vi->channels; ++ch)
          for (long i = 0; i < got; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &pcm[ch][i], 4);
            // A NaN's sign and payload depend on the order of operations
            // the vector forms are free to choose; that it is a NaN does not.
            if (!g_nan_bits && std::isnan(pcm[ch][i])) bits = 0x7FC00000u;
            ph.bytes(&bits, 4);
          }
        h = ph.h;
      }
    } else {
      got = ov_read(vf, buf, k.length, k.big_endian, k.word, k.is_signed, &link);
      if (got > 0) h = fnv(buf, static_cast<size_t>(got));
    }
    t.ev("read=%ld link=%d pcm=%016" PRIx64 " at=%" PRId64, got, link, h, ov_pcm_tell(vf));
    if (got > 0) t.frames += k.as_float ? got : got / (k.word * std::max(1, ov_info(vf, -1) ? ov_info(vf, -1)->channels : 1));
    if (got < 0) ++t.failures;
    if (got == ERR_HOLE && ++holes < 64) continue;
    if (got <= 0) break;
  }
  positions(t, vf);
  t.ev("bitrate_instant=%ld", narrow(ov_bitrate_instant(vf)));
}

int seek(Rng &r, Trace &t, ov_file *vf) {
  const double f = static_cast<double>(r.below(1025)) / 1024.0;
  const int kind = static_cast<int>(r.below(12));
  int64_t pcm = static_cast<int64_t>(f * static_cast<double>(ov_pcm_total(vf, -1)));
  int64_t raw = static_cast<int64_t>(f * static_cast<double>(ov_raw_total(vf, -1)));
  double sec = f * ov_time_total(vf, -1);
  int rc;
  switch (kind) {
    case 0: rc = ov_raw_seek(vf, raw); break;
    case 1: rc = ov_pcm_seek(vf, pcm); break;
    case 2: rc = ov_pcm_seek_page(vf, pcm); break;
    case 3: rc = ov_time_seek(vf, sec); break;
    case 4: rc = ov_time_seek_page(vf, sec); break;
    case 5: rc = ov_pcm_seek(vf, static_cast<int64_t>(r.below(1u << 22)) - 100000); break;  // past both ends too
    case 6: rc = ov_raw_seek(vf, static_cast<int64_t>(r.below(1u << 20)) - 1000); break;
    case 7: rc = ov_pcm_seek_lap(vf, pcm); break;
    case 8: rc = ov_raw_seek_lap(vf, raw); break;
    case 9: rc = ov_time_seek_page_lap(vf, sec); break;
    case 10: rc = ov_pcm_seek_page_lap(vf, pcm); break;
    default: rc = ov_time_seek(vf, f * 1000.0 - 3.0);
  }
  t.ev("seek%d(%a)=%d", kind, f, rc);
  positions(t, vf);
  return rc;
}

Trace run(Rng &r, const Bytes &file, bool whole, bool verbose) {
  Trace t;
  t.verbose = verbose;
  const bool seekable = r.chance(75);
  const size_t initial = r.chance(20) ? std::min<size_t>(file.size(), r.below(400)) : 0;
  Mem m{&file, initial};
  ov_callbacks cb{&Mem::read, seekable ? &Mem::seek : nullptr, nullptr, seekable ? &Mem::tell : nullptr};
  ov_file vf;
  int rc = ov_open_callbacks(&m, &vf, initial ? reinterpret_cast<const char *>(file.data()) : nullptr,
                             static_cast<long>(initial), cb);
  t.ev("open(seekable=%d initial=%zu)=%d", seekable, initial, rc);
  t.open_rc = rc;
  if (rc == 0) {
    queries(t, &vf);
    if (r.chance(15)) t.ev("halfrate=%d", ov_halfrate(&vf, 1));
    ReadKind k;
    k.as_float = r.chance(25);
    k.word = r.chance(80) ? 2 : 1;
    k.is_signed = r.chance(80);
    k.big_endian = r.chance(20);
    const int lengths[] = {4096, 8192, 1000, 37, 1, 2048};
    k.length = k.as_float ? 1 + static_cast<int>(r.below(2048)) : lengths[r.below(whole ? 3 : 6)];
    positions(t, &vf);
    reads(t, &vf, k, whole ? 1 << 30 : 24 + static_cast<int>(r.below(200)));
    if (seekable) {
      const int seeks = static_cast<int>(r.below(5));
      for (int s = 0; s < seeks; ++s) {
        seek(r, t, &vf);
        reads(t, &vf, k, 1 + static_cast<int>(r.below(24)));
      }
    }
  }
  ov_clear(&vf);
  t.ev("closed");
  return t;
}

struct Input {
  Bytes bytes;
  std::string what;
  size_t source;
};

Input make_input(uint64_t seed, size_t id, const std::vector<Bytes> &files, Rng &r) {
  Input in;
  if (id < files.size()) {
    in.bytes = files[id];
    in.what = "asis";
    in.source = id;
    return in;
  }
  in.source = r.below(files.size());
  in.bytes = files[in.source];
  const int n = 1 + static_cast<int>(r.below(r.chance(70) ? 1 : 3));
  for (int k = 0; k < n; ++k) {
    if (k) in.what += ',';
    in.what += mutate_once(r, in.bytes, files);
  }
  (void)seed;
  return in;
}

bool read_file(const char *path, Bytes &out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  uint64_t seed = 1;
  size_t count = 1000, shard = 0, shards = 1;
  long trace = -1, write_id = -1;
  const char *write_to = nullptr;
  std::vector<const char *> paths;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--count" && i + 1 < argc) count = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--shard" && i + 1 < argc) std::sscanf(argv[++i], "%zu/%zu", &shard, &shards);
    else if (a == "--nan-bits") g_nan_bits = true;
    else if (a == "--trace" && i + 1 < argc) trace = std::strtol(argv[++i], nullptr, 10);
    else if (a == "--write" && i + 2 < argc) write_id = std::strtol(argv[++i], nullptr, 10), write_to = argv[++i];
    else paths.push_back(argv[i]);
  }
  std::vector<Bytes> files(paths.size());
  for (size_t i = 0; i < paths.size(); ++i)
    if (!read_file(paths[i], files[i])) {
      std::fprintf(stderr, "diffcheck: cannot read %s\n", paths[i]);
      return 2;
    }
  if (files.empty() || shards == 0) {
    std::fprintf(stderr, "usage: diffcheck [--seed S] [--count N] [--shard I/N] [--trace ID] [--write ID OUT] [--nan-bits] FILE...\n");
    return 2;
  }
  const size_t total = files.size() + count;
  for (size_t id = 0; id < total; ++id) {
    if (trace >= 0 && id != static_cast<size_t>(trace)) continue;
    if (write_id >= 0 && id != static_cast<size_t>(write_id)) continue;
    if (trace < 0 && write_id < 0 && id % shards != shard) continue;
    Rng r(seed * 0x100000001ull + id);
    Input in = make_input(seed, id, files, r);
    if (write_to) {
      FILE *f = std::fopen(write_to, "wb");
      if (!f || std::fwrite(in.bytes.data(), 1, in.bytes.size(), f) != in.bytes.size()) return 2;
      std::fclose(f);
      std::printf("%zu %s %s\n", id, paths[in.source], in.what.c_str());
      return 0;
    }
    if (trace >= 0) std::printf("%zu %s %s\n", id, paths[in.source], in.what.c_str());
    Trace t = run(r, in.bytes, id < files.size(), trace >= 0);
    std::printf("%zu %016" PRIx64 " open=%d frames=%ld failures=%ld %s %s\n", id, t.h, t.open_rc, t.frames, t.failures, in.what.c_str(), std::strrchr(paths[in.source], '/') ? std::strrchr(paths[in.source], '/') + 1 : paths[in.source]);
    std::fflush(stdout);
  }
  return 0;
}
