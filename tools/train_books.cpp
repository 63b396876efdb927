// Counts how often the encoder codes each entry of each built-in codebook,
// for gen_books to turn into trained codeword lengths. Usage:
//
//   train_books [options] -o COUNTS
//     --train DIR      training recordings (DIR/manifest.tsv lists them)
//     --heldout FILE   names in its first column are left out of --train
//     --open DIR       more material: the Ogg Vorbis files of DIR/manifest.tsv,
//                      decoded (first link)
//     --open-seconds S at most the first S seconds of each of those (30)
//     --jobs N         encodes running at once (4)
//     --no-managed     skip the bitrate-managed encodes
//     --no-resample    no stereo training recordings resampled to 22.05, 16,
//                      11.025 and 8 kHz
//     --revision TEXT  recorded in the counts file
//     --pairs FILE     also counts the stage books' vectors two at a time, as
//                      a book of twice the dimensions would code them
//
//   train_books --rates FILE.wav...
//     prints the bitrate of the audio packets (kbit/s) of each recording at
//     every integer quality -1..10, four encodes at a time: the measure of a
//     set of books.
//
// Every recording is encoded through the public calls at two points (the
// start and the middle) of every integer setting of the template it fits,
// stereo ones also as a mono downmix, and the 44.1 kHz stereo ones at the
// nominal bitrates of the three lowest settings under bitrate management,
// whose books are their own. The audio packets are then read back with the
// stream's own setup, counting every floor, classification and stage
// codeword. Which entry the encoder picks does not depend on the codeword
// lengths (thresholds, subclass ranges and nearest lattice points decide);
// only which packet level the bitrate manager keeps does, so the managed
// encodes count all fifteen levels alike, and only into the books that
// serve management alone. The counts are thus the same whatever lengths
// the books being trained had.
//
// The tool links the codec's objects directly, so that the books a stream's
// setup points at are the very records of the template tables.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec_setup.h"
#include "dsp.h"
#include "floors.h"
#include "framel/framel.h"
#include "residues.h"
#include "sarnic/sarnic.h"
#include "sarnic/sarnic_encode.h"
#include "templates/templates.h"
#include "bench/quality/pcm_tools.h"

namespace {

using Pcm = std::vector<std::vector<float>>;  // [channel][frame]

struct Recording {
  std::string name;
  long rate = 0;
  Pcm pcm;
};

std::string read_file(const std::string &path) {
  std::string s;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}

std::vector<std::vector<std::string>> read_tsv(const std::string &path) {
  std::vector<std::vector<std::string>> rows;
  const std::string text = read_file(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    for (size_t c = 0;;) {
      const size_t tab = line.find('\t', c);
      cols.push_back(line.substr(c, tab == std::string::npos ? std::string::npos : tab - c));
      if (tab == std::string::npos) break;
      c = tab + 1;
    }
    rows.push_back(cols);
  }
  return rows;
}

// PCM WAV, 16 or 24 bits.
bool read_wav(const std::string &path, Recording &r) {
  const std::string d = read_file(path);
  auto u8 = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(d[at])); };
  auto u16 = [&](size_t at) { return u8(at) | u8(at + 1) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return false;
  int channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= d.size();) {
    const size_t size = u32(at + 4), body = at + 8;
    if (body + size > d.size()) return false;
    if (d.compare(at, 4, "fmt ") == 0 && size >= 16) {
      channels = static_cast<int>(u16(body + 2));
      r.rate = static_cast<long>(u32(body + 4));
      bits = static_cast<int>(u16(body + 14));
    } else if (d.compare(at, 4, "data") == 0) {
      if (channels <= 0 || (bits != 16 && bits != 24)) return false;
      const size_t ch = static_cast<size_t>(channels), bytes = static_cast<size_t>(bits / 8);
      const size_t frames = size / (bytes * ch);
      r.pcm.assign(ch, std::vector<float>(frames));
      for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < ch; ++c) {
          const size_t p = body + (i * ch + c) * bytes;
          const int32_t v = bits == 16 ? static_cast<int16_t>(u16(p))
                                       : static_cast<int32_t>((u16(p) | u8(p + 2) << 16) << 8) >> 8;
          r.pcm[c][i] = static_cast<float>(v) / (bits == 16 ? 32768.f : 8388608.f);
        }
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

// The first link of an Ogg Vorbis file, at most max_frames frames.
bool read_ogg(const std::string &path, long max_frames, Recording &r) {
  const std::string d = read_file(path);
  if (d.empty()) return false;
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  char *room = ogg_sync_buffer(&oy, static_cast<long>(d.size()));
  std::memcpy(room, d.data(), d.size());
  ogg_sync_wrote(&oy, static_cast<long>(d.size()));
  ogg_stream_state os{};
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd{};
  vorbis_block vb{};
  bool started = false, ok = true, done = false;
  int headers = 0;
  long serial = -1;
  ogg_page og;
  for (int got; !done && ok && (got = ogg_sync_pageout(&oy, &og)) != 0;) {
    if (got < 0) continue;  // bytes outside pages
    if (serial < 0) {
      serial = ogg_page_serialno(&og);
      ogg_stream_init(&os, static_cast<int>(serial));
    }
    if (ogg_page_serialno(&og) != serial) {
      if (headers >= 3) done = true;  // a chained link or another stream: the first one will do
      continue;
    }
    ogg_stream_pagein(&os, &og);
    ogg_packet op;
    for (int got; !done && ok && (got = ogg_stream_packetout(&os, &op)) != 0;) {
      if (got < 0) continue;
      if (headers < 3) {
        ok = vorbis_synthesis_headerin(&vi, &vc, &op) == 0;
        if (ok && ++headers == 3) {
          ok = vorbis_synthesis_init(&vd, &vi) == 0 && vorbis_block_init(&vd, &vb) == 0;
          started = ok;
          r.rate = vi.rate;
          r.pcm.assign(static_cast<size_t>(vi.channels), {});
        }
        continue;
      }
      if (vorbis_synthesis(&vb, &op) == 0) vorbis_synthesis_blockin(&vd, &vb);
      float **pcm;
      for (int n; (n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0;) {
        for (int c = 0; c < vi.channels; ++c) r.pcm[static_cast<size_t>(c)].insert(r.pcm[static_cast<size_t>(c)].end(), pcm[c], pcm[c] + n);
        vorbis_synthesis_read(&vd, n);
      }
      if (!r.pcm.empty() && static_cast<long>(r.pcm[0].size()) >= max_frames) done = true;
    }
  }
  if (started) {
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
  }
  if (serial >= 0) ogg_stream_clear(&os);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  ogg_sync_clear(&oy);
  if (!started || r.pcm.empty() || r.pcm[0].empty()) return false;
  for (auto &c : r.pcm)
    if (static_cast<long>(c.size()) > max_frames) c.resize(static_cast<size_t>(max_frames));
  return true;
}

Pcm downmix(const Pcm &in) {
  Pcm out(1, std::vector<float>(in[0].size()));
  for (size_t i = 0; i < in[0].size(); ++i) out[0][i] = (in[0][i] + in[1][i]) * 0.5f;
  return out;
}

// ---- The built-in books ----------------------------------------------------

enum Kind { kFloor, kClass, kStage };
const char *const kKindNames[3] = {"floor", "class", "stage"};

struct BookId {
  Kind kind;
  int index;
};

struct BookTable {
  std::vector<BookId> ids;                      // by global number
  std::vector<const static_codebook *> books;   // by global number
  std::map<const static_codebook *, int> number;
  std::vector<bool> managed_only;  // named only by set-ups for bitrate management
  BookTable() {
    const struct {
      Kind kind;
      const static_codebook *const *list;
      int count;
    } sets[3] = {{kFloor, template_floor_books, TEMPLATE_FLOOR_BOOKS},
                 {kClass, template_class_books, TEMPLATE_CLASS_BOOKS},
                 {kStage, template_stage_books, TEMPLATE_STAGE_BOOKS}};
    for (const auto &s : sets)
      for (int i = 0; i < s.count; ++i) {
        number[s.list[i]] = static_cast<int>(books.size());
        ids.push_back({s.kind, i});
        books.push_back(s.list[i]);
      }
    std::vector<bool> quality(books.size(), false), managed(books.size(), false);
    auto mark = [&](std::vector<bool> &v, const static_codebook *aux, const residue_book_block *blk) {
      v[static_cast<size_t>(number.at(aux))] = true;
      for (const auto &row : blk->books)
        for (const static_codebook *b : row)
          if (b) v[static_cast<size_t>(number.at(b))] = true;
    };
    for (const setup_template *const *t = setup_list; *t; ++t)
      for (int i = 0; i < (*t)->setting_count; ++i) {
        const mapres_entry &e = (*t)->mapres_template[i];
        int residues = 0;  // as many as the mappings in use name: one when the sizes are equal
        const int maps = (*t)->blocksize_short[i] == (*t)->blocksize_long[i] ? 1 : 2;
        for (int m = 0; m < maps; ++m)
          for (int j = 0; j < e.maps[m].submap_count; ++j)
            residues = std::max(residues, e.maps[m].submap_residue[j] + 1);
        for (int r = 0; r < residues; ++r) {
          mark(quality, e.residues[r].book_aux, e.residues[r].books_base);
          mark(managed, e.residues[r].book_aux_managed, e.residues[r].books_base_managed);
        }
      }
    for (size_t b = 0; b < books.size(); ++b) managed_only.push_back(managed[b] && !quality[b]);
  }
};

const BookTable &table() {
  static const BookTable t;
  return t;
}

using Counts = std::vector<std::vector<uint64_t>>;  // [global book][entry]

Counts empty_counts() {
  Counts c;
  for (const static_codebook *b : table().books) c.emplace_back(static_cast<size_t>(b->entries), 0);
  return c;
}

// For --pairs: the stage books whose vectors, taken two at a time, would
// still fit a book (at most 8 dimensions and 6561 entries).
Counts empty_pairs() {
  Counts c;
  for (size_t b = 0; b < table().books.size(); ++b) {
    const static_codebook *k = table().books[b];
    const bool fits = table().ids[b].kind == kStage && k->dimensions <= 4 && k->entries <= 81;
    c.emplace_back(fits ? static_cast<size_t>(k->entries * k->entries) : 0, 0);
  }
  return c;
}

// ---- Reading the audio packets back ------------------------------------------

class Walker {
 public:
  explicit Walker(const codec_setup *ci) : ci_(ci) {
    decode_.resize(static_cast<size_t>(ci->book_count));
    global_.resize(static_cast<size_t>(ci->book_count), -1);
    for (int k = 0; k < ci->book_count; ++k) {
      auto it = table().number.find(ci->books[k]);
      if (it == table().number.end()) fail("a setup book is not a built-in one");
      global_[static_cast<size_t>(k)] = it->second;
      if (vorbis_book_init_decode(&decode_[static_cast<size_t>(k)], ci->books[k]) != 0)
        fail("a built-in book does not expand");
    }
    mode_bits_ = ov_ilog(static_cast<uint32_t>(ci->mode_count - 1));
  }
  ~Walker() {
    for (codebook &b : decode_) vorbis_book_clear(&b);
  }
  Walker(const Walker &) = delete;
  Walker &operator=(const Walker &) = delete;

  // Counts only the books whose flag is set in `only`, when given.
  void packet(const unsigned char *data, long size, int channels, Counts &out,
              const std::vector<bool> *only = nullptr) {
    only_ = only;
    oggpack_buffer opb;
    oggpack_readinit(&opb, const_cast<unsigned char *>(data), static_cast<int>(size));
    if (oggpack_read(&opb, 1) != 0) fail("not an audio packet");
    const int mode = static_cast<int>(oggpack_read(&opb, mode_bits_));
    const mode_params *mp = ci_->modes[mode];
    const int flag = mp->block_flag;
    if (flag) oggpack_read(&opb, 2);
    const auto *map = static_cast<const mapping0_params *>(ci_->mappings[mp->mapping]);
    const long half = ci_->block_sizes[flag] / 2;
    std::vector<int> nonzero(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
      nonzero[static_cast<size_t>(c)] =
          floor(&opb, static_cast<const floor1_params *>(ci_->floors[map->submap_floor[map->channel_submap[c]]]), out);
    for (int i = 0; i < map->coupling_steps; ++i) {
      const size_t m = static_cast<size_t>(map->coupling_magnitude[i]), a = static_cast<size_t>(map->coupling_angle[i]);
      if (nonzero[m] || nonzero[a]) nonzero[m] = nonzero[a] = 1;
    }
    for (int s = 0; s < map->submap_count; ++s) {
      int count = 0, used = 0;
      for (int c = 0; c < channels; ++c)
        if (map->channel_submap[c] == s) {
          ++count;
          used += nonzero[static_cast<size_t>(c)];
        }
      const int r = map->submap_residue[s];
      const int type = ci_->residue_types[r];
      const auto *rp = static_cast<const residue_params *>(ci_->residues[r]);
      if (type == 2) {
        if (used) residue(&opb, rp, 1, half * count, out);
      } else if (type == 1) {
        if (used) residue(&opb, rp, used, half, out);
      } else {
        fail("residue type 0 in an encoder setup");
      }
    }
    if (oggpack_bytes(&opb) != size) fail("a packet did not read back to its end");
  }

 private:
  [[noreturn]] static void fail(const char *why) {
    std::fprintf(stderr, "train_books: %s\n", why);
    std::exit(1);
  }

  long decode(oggpack_buffer *opb, int book, Counts &out) {
    const long e = vorbis_book_decode(&decode_[static_cast<size_t>(book)], opb);
    if (e < 0) fail("a codeword did not decode");
    const size_t g = static_cast<size_t>(global_[static_cast<size_t>(book)]);
    if (!only_ || (*only_)[g]) ++out[g][static_cast<size_t>(e)];
    return e;
  }

  int floor(oggpack_buffer *opb, const floor1_params *f, Counts &out) {
    if (oggpack_read(opb, 1) != 1) return 0;
    static const int kRange[4] = {256, 128, 86, 64};
    const int ybits = ov_ilog(static_cast<uint32_t>(kRange[f->multiplier - 1] - 1));
    oggpack_read(opb, ybits);
    oggpack_read(opb, ybits);
    for (int i = 0; i < f->partitions; ++i) {
      const int cls = f->partition_class[i];
      const int bits = f->class_subclasses[cls];
      long cval = bits ? decode(opb, f->class_master_book[cls], out) : 0;
      for (int k = 0; k < f->class_dimensions[cls]; ++k) {
        const int book = f->class_sub_books[cls][cval & ((1 << bits) - 1)];
        cval >>= bits;
        if (book >= 0) decode(opb, book, out);
      }
    }
    return 1;
  }

  // `vectors` coded vectors of `limit` values each (type 2: one interleaved).
  void residue(oggpack_buffer *opb, const residue_params *p, int vectors, long limit, Counts &out) {
    const long end = p->end < limit ? p->end : limit;
    const long partitions = (end - p->begin) / p->partition_size;
    if (partitions <= 0) return;
    const codebook &cb = decode_[static_cast<size_t>(p->class_book)];
    const long per_word = cb.dimensions;
    int stages = 0;
    std::vector<std::vector<int>> books(static_cast<size_t>(p->classifications), std::vector<int>(8, -1));
    for (int j = 0, acc = 0; j < p->classifications; ++j) {
      const int n = ov_ilog(static_cast<uint32_t>(p->cascade[j]));
      stages = std::max(stages, n);
      for (int k = 0; k < n; ++k)
        if (p->cascade[j] & (1 << k)) books[static_cast<size_t>(j)][static_cast<size_t>(k)] = p->stage_books[acc++];
    }
    std::vector<std::vector<int>> cls(static_cast<size_t>(vectors), std::vector<int>(static_cast<size_t>(partitions)));
    for (int s = 0; s < stages; ++s)
      for (long i = 0; i < partitions;) {
        const long in_word = std::min(per_word, partitions - i);
        if (s == 0)
          for (int j = 0; j < vectors; ++j) {
            long e = decode(opb, p->class_book, out);
            // The first partition is the most significant digit.
            for (long k = per_word - 1; k >= 0; --k) {
              if (k < in_word) cls[static_cast<size_t>(j)][static_cast<size_t>(i + k)] = static_cast<int>(e % p->classifications);
              e /= p->classifications;
            }
          }
        for (const long word_end = i + in_word; i < word_end; ++i)
          for (int j = 0; j < vectors; ++j) {
            const int book = books[static_cast<size_t>(cls[static_cast<size_t>(j)][static_cast<size_t>(i)])][static_cast<size_t>(s)];
            if (book < 0) continue;
            const long dims = decode_[static_cast<size_t>(book)].dimensions;
            long first = -1;  // of a pair of vectors, for --pairs
            for (long v = 0; v < p->partition_size; v += dims) {
              const long e = decode(opb, book, out);
              std::vector<uint64_t> *pair = pairs_ ? &(*pairs_)[static_cast<size_t>(global_[static_cast<size_t>(book)])] : nullptr;
              if (!pair || pair->empty()) continue;
              if (first < 0) {
                first = e;
              } else {
                ++(*pair)[static_cast<size_t>(first + e * decode_[static_cast<size_t>(book)].entries)];
                first = -1;
              }
            }
          }
      }
  }

  const codec_setup *ci_;
  std::vector<codebook> decode_;
  std::vector<int> global_;
  const std::vector<bool> *only_ = nullptr;
  int mode_bits_ = 0;

 public:
  Counts *pairs_ = nullptr;  // when set: stage vectors counted in pairs too
};

// ---- Encoding ---------------------------------------------------------------

struct Job {
  const Recording *rec;
  bool mono;
  float quality;      // when not managed
  long bitrate = 0;   // managed when > 0
};

// Encodes and counts; returns the bytes of the audio packets, -1 on a
// refusal.
long run(const Job &job, Counts &out, Counts *pairs = nullptr) {
  const Pcm mono = job.mono ? downmix(job.rec->pcm) : Pcm();
  const Pcm &pcm = job.mono ? mono : job.rec->pcm;
  const int channels = static_cast<int>(pcm.size());
  vorbis_info vi;
  vorbis_info_init(&vi);
  const int setup = job.bitrate > 0 ? vorbis_encode_init(&vi, channels, job.rec->rate, -1, job.bitrate, -1)
                                    : vorbis_encode_init_vbr(&vi, channels, job.rec->rate, job.quality);
  if (setup != 0) return -1;
  vorbis_dsp_state vd;
  vorbis_block vb;
  if (vorbis_analysis_init(&vd, &vi) != 0) {
    vorbis_info_clear(&vi);
    return -1;
  }
  vorbis_block_init(&vd, &vb);
  Walker walker(setup_of(&vi));
  walker.pairs_ = pairs;
  long packets = 0;
  auto drain = [&] {
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      // Under management every level the manager could keep is counted,
      // each once, into the books that serve management alone: which
      // level it keeps depends on the lengths, the levels themselves not.
      if (job.bitrate > 0) {
        const auto *bi = static_cast<const block_internal *>(vb.internal);
        for (oggpack_buffer *level : bi->packet_blobs)
          walker.packet(oggpack_get_buffer(level), oggpack_bytes(level), channels, out,
                        &table().managed_only);
      }
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        if (job.bitrate <= 0) walker.packet(op.data, op.size, channels, out);
        packets += op.size;
      }
    }
  };
  const size_t frames = pcm[0].size();
  for (size_t at = 0; at < frames;) {
    const size_t n = std::min<size_t>(frames - at, 4096);
    float **room = vorbis_analysis_buffer(&vd, static_cast<int>(n));
    for (int c = 0; c < channels; ++c)
      std::memcpy(room[c], pcm[static_cast<size_t>(c)].data() + at, n * sizeof(float));
    vorbis_analysis_wrote(&vd, static_cast<int>(n));
    at += n;
    drain();
  }
  vorbis_analysis_wrote(&vd, 0);
  drain();
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_info_clear(&vi);
  return packets;
}

// The template a recording gets, read from a trial setup.
const setup_template *template_for(int channels, long rate) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  const setup_template *t = nullptr;
  if (vorbis_encode_setup_vbr(&vi, channels, rate, 0.f) == 0)
    t = setup_of(&vi)->highlevel.selected_template;
  vorbis_info_clear(&vi);
  return t;
}

void add_jobs(const Recording &rec, bool managed, std::vector<Job> &jobs) {
  for (int mono = 0; mono < (rec.pcm.size() == 2 ? 2 : 1); ++mono) {
    const setup_template *t = template_for(mono ? 1 : static_cast<int>(rec.pcm.size()), rec.rate);
    if (!t) continue;
    const double *q = t->quality_mapping;
    for (int i = 0; i < t->setting_count; ++i)
      for (int half = 0; half < 2; ++half)
        jobs.push_back({&rec, mono != 0, static_cast<float>(half ? (q[i] + q[i + 1]) * 0.5 : q[i])});
    // The lowest settings of the 44.1 kHz stereo template have books for
    // bitrate management of their own.
    if (managed && !mono && t == &ve_setup_44_stereo)
      for (int i = 0; i < 3; ++i)
        for (int half = 0; half < 2; ++half) {
          const double *r = t->rate_mapping;
          const double per_channel = half ? (r[i] + r[i + 1]) * 0.5 : r[i];
          jobs.push_back({&rec, false, 0.f, static_cast<long>(per_channel * 2)});
        }
  }
}

void write_counts(FILE *f, const Counts &c) {
  const BookTable &t = table();
  for (size_t b = 0; b < c.size(); ++b) {
    uint64_t total = 0;
    for (uint64_t x : c[b]) total += x;
    if (!total) continue;
    std::fprintf(f, "%s %d %zu :", kKindNames[t.ids[b].kind], t.ids[b].index, c[b].size());
    for (size_t e = 0; e < c[b].size();) {
      size_t run = 0;
      while (e + run < c[b].size() && c[b][e + run] == 0) ++run;
      if (run > 1) {
        std::fprintf(f, " z%zu", run);
        e += run;
      } else {
        std::fprintf(f, " %" PRIu64, c[b][e]);
        ++e;
      }
    }
    std::fputc('\n', f);
  }
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: train_books [--train DIR] [--heldout FILE] [--open DIR] [--open-seconds S]\n"
               "                   [--jobs N] [--no-managed] [--revision TEXT] -o COUNTS\n");
  std::exit(2);
}

}  // namespace

// The bitrate table of --rates.
int rates(int argc, char **argv) {
  std::printf("recording");
  for (int q = -1; q <= 10; ++q) std::printf("\tq%d", q);
  std::printf("\n");
  for (int i = 2; i < argc; ++i) {
    Recording r;
    const std::string path = argv[i];
    if (!read_wav(path, r)) {
      std::fprintf(stderr, "train_books: cannot read %s\n", path.c_str());
      return 1;
    }
    r.name = path.substr(path.rfind('/') + 1);
    std::vector<long> bytes(12);
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
      pool.emplace_back([&] {
        for (int k; (k = next++) < 12;) {
          Counts c = empty_counts();
          bytes[static_cast<size_t>(k)] = run({&r, false, static_cast<float>(k - 1) / 10.f}, c);
        }
      });
    for (std::thread &t : pool) t.join();
    const double seconds = static_cast<double>(r.pcm[0].size()) / static_cast<double>(r.rate);
    std::printf("%s", r.name.c_str());
    for (long b : bytes) std::printf("\t%.1f", static_cast<double>(b) * 8 / seconds / 1000);
    std::printf("\n");
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--rates") == 0) return rates(argc, argv);
  std::string train, heldout, open, output, pairs_path, revision = "unknown";
  double open_seconds = 30;
  int jobs_at_once = 4;
  bool managed = true, resample = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--train") train = value();
    else if (a == "--heldout") heldout = value();
    else if (a == "--open") open = value();
    else if (a == "--open-seconds") open_seconds = std::atof(value().c_str());
    else if (a == "--jobs") jobs_at_once = std::max(1, std::atoi(value().c_str()));
    else if (a == "--no-managed") managed = false;
    else if (a == "--no-resample") resample = false;
    else if (a == "--revision") revision = value();
    else if (a == "--pairs") pairs_path = value();
    else if (a == "-o") output = value();
    else usage();
  }
  if (output.empty() || (train.empty() && open.empty())) usage();

  std::vector<std::string> left_out;
  if (!heldout.empty()) {
    const auto rows = read_tsv(heldout);
    if (rows.empty()) {
      std::fprintf(stderr, "train_books: cannot read %s\n", heldout.c_str());
      return 1;
    }
    for (const auto &r : rows) left_out.push_back(r[0]);
  }
  std::vector<Recording> recs;
  if (!train.empty()) {
    const auto rows = read_tsv(train + "/manifest.tsv");
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::string &name = rows[i][0];
      if (std::find(left_out.begin(), left_out.end(), name) != left_out.end()) continue;
      Recording r;
      r.name = name;
      if (!read_wav(train + "/" + name, r)) {
        std::fprintf(stderr, "train_books: cannot read %s/%s\n", train.c_str(), name.c_str());
        return 1;
      }
      recs.push_back(std::move(r));
    }
    // The middle and narrow templates have little material of their own:
    // the stereo recordings resampled down to their rates serve them too.
    if (resample) {
      const size_t recorded = recs.size();
      for (size_t i = 0; i < recorded; ++i) {
        if (recs[i].pcm.size() != 2) continue;
        for (long to : {22050L, 16000L, 11025L, 8000L}) {
          if (recs[i].rate <= to) continue;
          quality::Audio a;
          a.channels = 2;
          a.rate = recs[i].rate;
          a.pcm = recs[i].pcm;
          a = quality::resample(a, to);
          Recording r;
          r.name = recs[i].name + "@" + std::to_string(to);
          r.rate = to;
          r.pcm = std::move(a.pcm);
          recs.push_back(std::move(r));
        }
      }
    }
  }
  if (!open.empty()) {
    const auto rows = read_tsv(open + "/manifest.tsv");
    size_t codecs = 0;
    if (!rows.empty())
      for (size_t c = 0; c < rows[0].size(); ++c)
        if (rows[0][c] == "codecs") codecs = c;
    for (size_t i = 1; i < rows.size(); ++i) {
      if (codecs == 0 || rows[i].size() <= codecs || rows[i][codecs] != "vorbis") continue;
      Recording r;
      r.name = rows[i][0];
      if (!read_ogg(open + "/" + r.name, LONG_MAX, r)) {
        std::fprintf(stderr, "train_books: cannot decode %s, left out\n", r.name.c_str());
        continue;
      }
      const long keep = static_cast<long>(open_seconds * static_cast<double>(r.rate));
      for (auto &c : r.pcm)
        if (static_cast<long>(c.size()) > keep) c.resize(static_cast<size_t>(keep));
      recs.push_back(std::move(r));
    }
  }
  if (recs.empty()) {
    std::fprintf(stderr, "train_books: no material\n");
    return 1;
  }

  std::vector<Job> jobs;
  for (const Recording &r : recs) add_jobs(r, managed, jobs);
  Counts total = empty_counts(), total_pairs = empty_pairs();
  std::mutex lock;
  std::atomic<size_t> next{0};
  std::atomic<long> refused{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < jobs_at_once; ++t)
    pool.emplace_back([&] {
      for (size_t j; (j = next++) < jobs.size();) {
        Counts c = empty_counts(), pc = pairs_path.empty() ? Counts() : empty_pairs();
        if (run(jobs[j], c, pairs_path.empty() ? nullptr : &pc) < 0) {
          ++refused;
          continue;
        }
        std::lock_guard<std::mutex> g(lock);
        for (size_t b = 0; b < c.size(); ++b)
          for (size_t e = 0; e < c[b].size(); ++e) total[b][e] += c[b][e];
        for (size_t b = 0; b < pc.size(); ++b)
          for (size_t e = 0; e < pc[b].size(); ++e) total_pairs[b][e] += pc[b][e];
      }
    });
  for (std::thread &t : pool) t.join();
  if (refused) {
    std::fprintf(stderr, "train_books: %ld encodes refused\n", refused.load());
    return 1;
  }

  FILE *f = std::fopen(output.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "train_books: cannot write %s\n", output.c_str());
    return 1;
  }
  std::fprintf(f, "# Codeword counts of the built-in books, written by tools/train_books.\n");
  std::fprintf(f, "# revision %s; %zu encodes%s; open files cut at %g s\n", revision.c_str(),
               jobs.size(), managed ? "" : " (no managed ones)", open_seconds);
  std::fprintf(f, "# command: train_books");
  for (int i = 1; i < argc; ++i) std::fprintf(f, " %s", argv[i]);
  std::fprintf(f, "\n# material:");
  for (const Recording &r : recs) std::fprintf(f, " %s", r.name.c_str());
  std::fprintf(f, "\n");
  write_counts(f, total);
  if (std::fclose(f) != 0) {
    std::fprintf(stderr, "train_books: cannot write %s\n", output.c_str());
    return 1;
  }
  if (!pairs_path.empty()) {
    FILE *p = std::fopen(pairs_path.c_str(), "wb");
    if (!p) {
      std::fprintf(stderr, "train_books: cannot write %s\n", pairs_path.c_str());
      return 1;
    }
    std::fprintf(p, "# Stage vectors counted in pairs (first vector the low digits), same material.\n");
    write_counts(p, total_pairs);
    std::fclose(p);
  }
  std::fprintf(stderr, "train_books: %zu recordings, %zu encodes\n", recs.size(), jobs.size());
  return 0;
}
