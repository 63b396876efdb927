// Where an encoded file's bits go: walks every audio packet of an Ogg
// Vorbis file with the decoder's own header tables and codebooks and counts
// the bits of each part (packet header, floors, residue class words, each
// residue stage) by block size and frequency region, the residue values as
// decoded (after all stages) and how often each partition class is used.
//
//   bench_bitsplit FILE.ogg ...
//   bench_bitsplit --check FILE.ogg ...   no report; fails unless every
//                                         packet walks to its last byte
//
// Prints Markdown tables. Only floor type 1 and residue types 1 and 2 are
// walked (what the encoder writes); a packet that cannot be walked is
// counted and skipped.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "backends.h"
#include "codebook.h"
#include "codec_setup.h"
#include "dsp.h"
#include "floors.h"
#include "framel/framel.h"
#include "residues.h"
#include "sarnic/sarnic.h"

namespace {

// Upper edges of the frequency regions, Hz; the last one takes the rest.
constexpr double kRegionEdges[] = {500, 1000, 2000, 4000, 8000, 12000, 16000, 1e12};
// Derived from the edge table, so it also sizes the name table and the per-region arrays. An edge
// added without a name would leave a null pointer in kRegionNames, which the report passes to
// printf.
constexpr int kRegions = sizeof(kRegionEdges) / sizeof(kRegionEdges[0]);
const char *const kRegionNames[kRegions] = {"0-0.5k", "0.5-1k", "1-2k", "2-4k",
                                            "4-8k",   "8-12k",  "12-16k", "16k+"};
// Stats::stage has this many slots and is indexed by the stage number of the residue walk, so it
// must cover the largest stage count a residue can have.
constexpr int kMaxStages = 8;
// Histogram buckets of |value|: 0, 1, 2, 3, 4-7, 8-15, 16-31, 32+.
constexpr int kValueBuckets = 8;
const char *const kBucketNames[kValueBuckets] = {"0", "1", "2", "3", "4-7", "8-15", "16-31", "32+"};

// The sign is dropped first, so -5 and 5 both land in bucket 4. The limits here must stay in step
// with kBucketNames.
int bucket_of(long v) {
  v = v < 0 ? -v : v;
  if (v < 4) return static_cast<int>(v);
  if (v < 8) return 4;
  if (v < 16) return 5;
  if (v < 32) return 6;
  return 7;
}

// The upper edge is exclusive: exactly 500 Hz belongs to region 1, not 0.
int region_of(double hz) {
  for (int r = 0; r < kRegions; r++)
    if (hz < kRegionEdges[r]) return r;
  return kRegions - 1;
}

// Bits per part, by block size [2] and region.
struct Split {
  // The first index is the block size as walk() derives it from the mode: 0 short, 1 long.
  double by_region[2][kRegions] = {};
  double total(int w) const {
    double t = 0;
    for (double v : by_region[w]) t += v;
    return t;
  }
};

struct ClassUse {
  // Raised once per partition, during stage 0, while vector_bits grows in every stage that codes
  // the partition. Their quotient is therefore the stage bits per partition, without the class
  // word.
  long partitions = 0;
  double vector_bits = 0;  // stage bits of the partitions of this class
};

// Totals for one input file. The walk adds to them as it goes and never rolls back, so a packet
// that fails halfway leaves the parts read up to then in the counts.
struct Stats {
  long packets = 0, headers = 0, skipped = 0, loose = 0, blocks[2] = {};
  double audio_bits = 0;   // whole packets, bytes x 8
  double header_bits[2] = {};
  Split floor_posts, floor_classes, res_classes;
  Split stage[kMaxStages];
  long floors_unused[2] = {}, floors_used[2] = {};
  // Residue values after all stages, per block size and role (0 magnitude or
  // a lone channel, 1 the other channels of a type 2 vector), in partitions
  // that some stage coded; and lines in partitions no stage coded.
  long values[2][2][kValueBuckets] = {};
  // For a type 2 vector these are interleaved positions, so one frequency line counts once per
  // channel.
  long uncoded_lines[2] = {};
  // Classes per residue number (and thus per block size).
  std::map<int, std::vector<ClassUse>> classes;
  // Per codebook: how often each entry was read, the bits spent, and what
  // the book codes (0 floor class, 1 floor post, 2 residue class, 3 stage).
  struct BookUse {
    int kind = -1;
    double bits = 0;
    std::map<long, long> entries;
  };
  // Keyed by the book's index in full_books. An entry is created on the first successful read, so
  // a book that is never read does not appear.
  std::map<long, BookUse> books;
};

// The values index kBookKindNames and the per-kind sums of the report, so the order must match the
// names and kBookKinds must stay last.
enum BookKind { kFloorClass, kFloorPost, kResidueClass, kStage, kBookKinds };
const char *const kBookKindNames[kBookKinds] = {"floor class words", "floor posts",
                                                "residue class words", "residue stages"};

struct BookValues {
  std::vector<long> position_of_entry;
};

// Repeats the decoder's reading order without synthesising sound. It borrows the info and the
// decoder state, which must outlive it, and keeps no state between packets except the value index
// in positions_.
class Walker {
 public:
  // Needs a decoder state that vorbis_synthesis_init has already set up, because the lookups and
  // the mode bit count come from its backend. Each book gets a slot in positions_, left empty
  // until its values are first wanted.
  Walker(vorbis_info *vi, vorbis_dsp_state *vd) : vi_(vi), vd_(vd) {
    ci_ = static_cast<codec_setup *>(vi->codec_setup);
    priv_ = static_cast<dsp_private *>(vd->backend);
    positions_.resize(static_cast<size_t>(ci_->book_count));
  }

  void packet(ogg_packet *op, Stats &st) {
    oggpack_buffer b;
    oggpack_readinit(&b, op->data, static_cast<int>(op->size));
    // A header repeated within the stream is not audio.
    if (op->size > 0 && (op->data[0] & 1)) {
      st.headers++;
      return;
    }
    st.packets++;
    // Counted before the walk, so the packet's full size is included even when the walk fails.
    st.audio_bits += 8.0 * static_cast<double>(op->size);
    // Up to 7 bits may remain, since a packet is filled up to a whole byte. For 100 bytes, a walk
    // ending at bit 793 leaves 7 and passes; one ending at bit 792 leaves 8 and is loose.
    if (!walk(&b, st)) {
      st.skipped++;
    } else if (8 * op->size - oggpack_bits(&b) >= 8) {
      st.loose++;  // whole bytes the walk did not account for
    }
  }

  // What a book codes in this stream, for the report: "r1 c8 s2" for the
  // stage 2 book of class 8 of residue 1, "r1 classes", "floor 1 ...".
  std::string label(long book) const {
    std::string out;
    // Joins several uses with a comma, as one book may serve several classes or stages. A book
    // that matches nothing gives an empty string.
    auto add = [&](const std::string &s) { out += out.empty() ? s : ", " + s; };
    for (int r = 0; r < ci_->residue_count; r++) {
      const auto *look = static_cast<const residue_lookup *>(priv_->residue_looks[r]);
      if (!look) continue;
      // The lookup holds pointers into full_books, so a book number is compared as an address; the
      // floor setup below stores plain numbers instead.
      if (look->class_codebook == ci_->full_books + book) add("r" + std::to_string(r) + " classes");
      for (int c = 0; c < look->classifications; c++)
        for (int s = 0; s < look->stages; s++)
          if (look->stage_codebooks[c] && (look->params->cascade[c] >> s & 1) &&
              look->stage_codebooks[c][s] == ci_->full_books + book)
            add("r" + std::to_string(r) + " c" + std::to_string(c) + " s" + std::to_string(s));
    }
    for (int f = 0; f < ci_->floor_count; f++) {
      // The cast below is valid only for the type 1 parameter layout.
      if (ci_->floor_types[f] != 1) continue;
      const auto *info = static_cast<const floor1_params *>(ci_->floors[f]);
      for (int c = 0; c < 16; c++) {
        if (info->class_master_book[c] == book) add("floor " + std::to_string(f) + " class " + std::to_string(c));
        for (int k = 0; k < 8; k++)
          if (info->class_sub_books[c][k] == book)
            add("floor " + std::to_string(f) + " class " + std::to_string(c) + " sub " + std::to_string(k));
      }
    }
    return out;
  }
  const codebook *book(long number) const { return ci_->full_books + number; }

 private:
  double hz_of_line(long line, int w) const {
    return static_cast<double>(line) * vi_->rate / static_cast<double>(ci_->block_sizes[w]);
  }

  // The entry's value vector, as the decoder adds it.
  const float *values_of(codebook *book, long entry) {
    const long k = book - ci_->full_books;
    std::vector<long> &pos = positions_[static_cast<size_t>(k)];
    if (pos.empty()) {
      // Built once per book on first use. With decode_index {5, 2}, entry 5 gets position 0 and
      // entry 2 position 1; at 4 dimensions the values of entry 2 then start at value_list + 4.
      pos.assign(static_cast<size_t>(book->entries), -1);
      for (long i = 0; i < book->used_entries; i++) pos[static_cast<size_t>(book->decode_index[i])] = i;
    }
    const long p = pos[static_cast<size_t>(entry)];
    return book->value_list + p * book->dimensions;
  }

  // One codeword; its bits are added to `bits` and to the book's tally.
  long read_entry(codebook *book, oggpack_buffer *b, double &bits, int kind, Stats &st) {
    // The length is the distance the read position moves, so no table of codeword lengths is
    // needed. After a failed read `bits` still grows, but the book's tally does not, which keeps
    // its bits and entry counts consistent.
    const long before = oggpack_bits(b);
    const long e = vorbis_book_decode(book, b);
    const double used = static_cast<double>(oggpack_bits(b) - before);
    bits += used;
    if (e >= 0) {
      Stats::BookUse &u = st.books[book - ci_->full_books];
      u.kind = kind;
      u.bits += used;
      u.entries[e]++;
    }
    return e;
  }

  // Reads one channel's floor and sets `nonzero`, which later decides whether the channel has
  // residue. The post values are not kept, only their cost. False means the packet ended inside
  // the floor.
  bool floor1(oggpack_buffer *b, floor1_lookup *look, int w, Stats &st, int &nonzero) {
    const floor1_params *info = look->params;
    const long start = oggpack_bits(b);
    const long flag = oggpack_read(b, 1);
    if (flag < 0) return false;
    // A silent channel costs just this flag bit. It has no frequency of its own, so it is booked
    // in region 0.
    if (!flag) {
      nonzero = 0;
      st.floors_unused[w]++;
      st.floor_posts.by_region[w][0] += 1;
      return true;
    }
    nonzero = 1;
    st.floors_used[w]++;
    // The width of a raw post value: a range of 256 gives 8 bits, a range of 86 gives 7.
    const int ybits = ov_ilog(static_cast<uint32_t>(look->y_range - 1));
    oggpack_read(b, ybits);
    if (oggpack_read(b, ybits) < 0) return false;
    // The flag and the two end posts are booked together in region 0, although the second post
    // marks the upper end of the spectrum. With a range of 256 that is 1 + 8 + 8 = 17 bits.
    st.floor_posts.by_region[w][0] += static_cast<double>(oggpack_bits(b) - start);
    codebook *books = ci_->full_books;
    // Posts 0 and 1 were the two end posts read above, so the partitions' posts begin at
    // x_list[2]. j moves on by the class dimension after each partition.
    for (int i = 0, j = 2; i < info->partitions; i++) {
      const int cls = info->partition_class[i];
      const int cdim = info->class_dimensions[cls];
      const int csubbits = info->class_subclasses[cls];
      const int csub = (1 << csubbits) - 1;
      // Without subclasses no class word is in the stream, and the zero makes every post use
      // sub-book 0.
      long cval = 0;
      // A class word goes to the region of its first post.
      const int creg = region_of(hz_of_line(info->x_list[j], w));
      if (csubbits) {
        double bits = 0;
        cval = read_entry(books + info->class_master_book[cls], b, bits, kFloorClass, st);
        if (cval < 0) return false;
        st.floor_classes.by_region[w][creg] += bits;
      }
      for (int k = 0; k < cdim; k++) {
        // The low csubbits bits choose the book for this post and are then shifted out. With
        // csubbits = 2 and cval = 6, the first post uses sub-book 2, the second 1 and later ones
        // 0.
        const int book = info->class_sub_books[cls][cval & csub];
        cval >>= csubbits;
        // A negative number means the post has no codeword, so nothing may be read for it.
        if (book < 0) continue;
        double bits = 0;
        if (read_entry(books + book, b, bits, kFloorPost, st) < 0) return false;
        st.floor_posts.by_region[w][region_of(hz_of_line(info->x_list[j + k], w))] += bits;
      }
      j += cdim;
    }
    return true;
  }

  // Residue types 1 and 2 over the given channels (all of the submap, with
  // their nonzero flags). Values land in `lines` (per channel, half a block).
  bool residue(oggpack_buffer *b, int number, int type, std::vector<int> chans,
               const std::vector<int> &nonzero, int w, Stats &st) {
    auto *look = static_cast<residue_lookup *>(priv_->residue_looks[number]);
    const residue_params *info = look->params;
    const long half = ci_->block_sizes[w] / 2;
    // Only type 1 uses this list for its vectors. For type 2 it merely tells whether any channel
    // is coded, since one coded channel brings in the whole interleaved vector.
    std::vector<int> coded;
    for (size_t i = 0; i < chans.size(); i++)
      if (nonzero[i]) coded.push_back(chans[i]);
    // Nothing is in the stream for this submap then, so returning true without reading keeps the
    // position right for the next one.
    if (coded.empty()) return true;
    // Type 1 walks the coded channels each with its own classes; type 2 one
    // interleaved vector of all the submap's channels.
    const int vectors = type == 2 ? 1 : static_cast<int>(coded.size());
    const int ch = type == 2 ? static_cast<int>(chans.size()) : 1;
    const long limit = half * ch;
    // The setup's range may reach past a short block, so it is cut to the positions this block
    // has: half a block per channel, times ch for an interleaved vector.
    const long end = info->end < limit ? info->end : limit;
    const long n = end - info->begin;
    const int psize = info->partition_size;
    const long per_word = look->class_codebook->dimensions;
    // An empty range is valid and has no bits; the test also keeps the division below from a zero
    // partition size.
    if (n <= 0 || per_word <= 0 || psize <= 0) return true;
    const long partitions = n / psize;
    if (!partitions) return true;

    // Classes are read only in stage 0, but every later stage needs them, so they are kept for the
    // whole vector.
    std::vector<std::vector<int>> cls(static_cast<size_t>(vectors),
                                      std::vector<int>(static_cast<size_t>(partitions), 0));
    // The stages refine each other, so their values are added up here and put into the histogram
    // only at the end. Index 0 is position info->begin.
    std::vector<std::vector<double>> sum(static_cast<size_t>(vectors),
                                         std::vector<double>(static_cast<size_t>(n), 0.0));
    std::vector<std::vector<char>> touched(static_cast<size_t>(vectors),
                                           std::vector<char>(static_cast<size_t>(partitions), 0));
    std::vector<ClassUse> &use = st.classes[number];
    // Classes are remainders modulo info->classifications, so this size covers every index used
    // below.
    if (use.size() < static_cast<size_t>(info->classifications))
      use.resize(static_cast<size_t>(info->classifications));

    auto region_of_part = [&](long i) {
      return region_of(hz_of_line((info->begin + i * psize) / ch, w));
    };
    bool ok = true;
    // The stream holds all partitions of stage 0 before those of stage 1, and so on. Swapping the
    // loops would read codewords with the wrong books.
    for (int s = 0; s < look->stages && ok; s++) {
      // No increment here: the inner loop advances i by one class word's worth of partitions.
      for (long i = 0; i < partitions && ok;) {
        // The last word may cover fewer partitions than it has digits. With 4 per word and 10
        // partitions, the words start at 0, 4 and 8 and cover 4, 4 and 2.
        const long in_word = per_word < partitions - i ? per_word : partitions - i;
        if (s == 0) {
          // The class words of all vectors come before the values of this group, so they need a
          // loop of their own.
          for (int v = 0; v < vectors; v++) {
            double bits = 0;
            long entry = read_entry(look->class_codebook, b, bits, kResidueClass, st);
            if (entry < 0 || entry >= look->class_vectors) {
              ok = false;
              break;
            }
            st.res_classes.by_region[w][region_of_part(i)] += bits;
            // The entry is a number in base `classifications` with the first partition as its
            // highest digit, so it is unpacked from the back. With 10 classes and 2 partitions per
            // word, entry 37 gives class 3, then 7. Digits past the last partition are divided out
            // but not stored.
            for (long k = per_word - 1; k >= 0; k--) {
              if (k < in_word) cls[static_cast<size_t>(v)][static_cast<size_t>(i + k)] =
                  static_cast<int>(entry % info->classifications);
              entry /= info->classifications;
            }
          }
          if (!ok) break;
        }
        // word_end is fixed before i moves. Within a partition the vectors take turns, as they do
        // in the stream.
        for (const long word_end = i + in_word; i < word_end && ok; i++) {
          for (int v = 0; v < vectors && ok; v++) {
            const int c = cls[static_cast<size_t>(v)][static_cast<size_t>(i)];
            if (s == 0) use[static_cast<size_t>(c)].partitions++;
            // Bit s of the cascade says whether this class is coded in stage s: a cascade of 5
            // means stages 0 and 2. Reading a codeword for an unset bit would lose the position.
            if (!(info->cascade[c] & (1 << s))) continue;
            codebook **books = look->stage_codebooks[c];
            if (!books || !books[s] || books[s]->used_entries <= 0) continue;
            codebook *book = books[s];
            const long dim = book->dimensions;
            // Set even if the first codeword fails, so such a partition counts as coded, with
            // zeros where nothing was decoded.
            touched[static_cast<size_t>(v)][static_cast<size_t>(i)] = 1;
            double bits = 0;
            for (long t = 0; t < psize; t += dim) {
              const long e = read_entry(book, b, bits, kStage, st);
              if (e < 0) {
                ok = false;
                break;
              }
              const float *val = values_of(book, e);
              for (long d = 0; d < dim; d++) {
                const long at = i * psize + t + d;
                // A book whose dimension does not divide the partition size reaches past the
                // partition's end; in the last partition that could also pass the end of the
                // vector.
                if (at < n) sum[static_cast<size_t>(v)][static_cast<size_t>(at)] += val[d];
              }
            }
            // Also reached after a failed codeword, so the bits read until then are still booked.
            st.stage[s].by_region[w][region_of_part(i)] += bits;
            use[static_cast<size_t>(c)].vector_bits += bits;
          }
        }
      }
    }
    // Tally whatever was decoded, also when the packet ended early.
    for (int v = 0; v < vectors; v++) {
      for (long i = 0; i < partitions; i++) {
        if (!touched[static_cast<size_t>(v)][static_cast<size_t>(i)]) {
          st.uncoded_lines[w] += psize;
          continue;
        }
        for (long t = 0; t < psize; t++) {
          const long at = i * psize + t;
          // The channel follows from the absolute position, so begin must be added back before
          // taking the remainder. In stereo, even positions are the magnitude and odd ones the
          // angle.
          const int role = type == 2 && ((info->begin + at) % ch) != 0 ? 1 : 0;
          const long q = std::lround(sum[static_cast<size_t>(v)][static_cast<size_t>(at)]);
          st.values[w][role][bucket_of(q)]++;
        }
      }
    }
    return ok;
  }

  // The order is fixed by the format: header, one floor per channel, then the residue of each
  // submap. No part stores its length, so any failure makes the rest unreadable and ends the walk.
  bool walk(oggpack_buffer *b, Stats &st) {
    if (oggpack_read(b, 1) != 0) return false;
    const long mode = oggpack_read(b, priv_->mode_bits);
    if (mode < 0 || mode >= ci_->mode_count) return false;
    const int w = ci_->modes[mode]->block_flag ? 1 : 0;
    // Long blocks carry two more flags for the window shapes of their neighbours. Their values do
    // not matter here, but the bits must be consumed.
    if (w) {
      oggpack_read(b, 1);
      oggpack_read(b, 1);
    }
    st.blocks[w]++;
    // The position counts from the packet's start, so it is the header's size: with one mode bit,
    // 2 bits for a short block and 4 for a long one.
    st.header_bits[w] += static_cast<double>(oggpack_bits(b));
    const auto *map = static_cast<const mapping0_params *>(ci_->mappings[ci_->modes[mode]->mapping]);
    const int channels = vi_->channels;
    std::vector<int> nonzero(static_cast<size_t>(channels), 0);
    for (int c = 0; c < channels; c++) {
      const int floor = map->submap_floor[map->channel_submap[c]];
      if (ci_->floor_types[floor] != 1) return false;
      if (!floor1(b, static_cast<floor1_lookup *>(priv_->floor_looks[floor]), w, st,
                  nonzero[static_cast<size_t>(c)]))
        return false;
    }
    // Coupled channels share their residue, so if either has a floor both are coded. Skipping this
    // would leave out a vector that the stream contains.
    for (int s = 0; s < map->coupling_steps; s++) {
      const int m = map->coupling_magnitude[s], a = map->coupling_angle[s];
      if (nonzero[static_cast<size_t>(m)] || nonzero[static_cast<size_t>(a)])
        nonzero[static_cast<size_t>(m)] = nonzero[static_cast<size_t>(a)] = 1;
    }
    for (int i = 0; i < map->submap_count; i++) {
      std::vector<int> chans, nz;
      for (int c = 0; c < channels; c++) {
        // chans and nz are filled in parallel, so residue() can match a channel with its flag by
        // index.
        if (map->channel_submap[c] != i) continue;
        chans.push_back(c);
        nz.push_back(nonzero[static_cast<size_t>(c)]);
      }
      const int r = map->submap_residue[i];
      const int type = ci_->residue_types[r];
      if (type != 1 && type != 2) return false;
      if (!residue(b, r, type, chans, nz, w, st)) return false;
    }
    return true;
  }

  vorbis_info *vi_;
  vorbis_dsp_state *vd_;
  codec_setup *ci_;
  dsp_private *priv_;
  // Indexed by book number, then by entry; an empty inner vector means not built yet.
  std::vector<std::vector<long>> positions_;
};

// Zero seconds gives 0 rather than a division by zero. For example, 1,280,000 bits in 10 s are 128
// kbit/s.
double kbps(double bits, double seconds) { return seconds > 0 ? bits / seconds / 1000.0 : 0.0; }

void print_report(const char *path, vorbis_info *vi, const Stats &st, double seconds, const Walker &walker) {
  const codec_setup *ci = static_cast<const codec_setup *>(vi->codec_setup);
  std::printf("## %s\n\n", path);
  std::printf("%ld Hz, %d channels, %.2f s, %ld audio packets (%ld short, %ld long blocks of %ld and "
              "%ld)%s%s; audio %.1f kbit/s\n\n",
              vi->rate, vi->channels, seconds, st.packets, st.blocks[0], st.blocks[1], ci->block_sizes[0],
              ci->block_sizes[1], st.skipped || st.loose ? " (some packets could not be walked to the end)" : "",
              st.headers ? " (headers repeated within the stream skipped)" : "", kbps(st.audio_bits, seconds));

  // Sums every bit booked to a part; what is missing from audio_bits becomes the padding row.
  double read = 0;
  for (int w = 0; w < 2; w++) {
    read += st.header_bits[w] + st.floor_posts.total(w) + st.floor_classes.total(w) +
            st.res_classes.total(w);
    for (const Split &s : st.stage) read += s.total(w);
  }
  // One past the highest stage that has bits, so a lower stage without any still gets its row.
  int stages = 0;
  for (int s = 0; s < kMaxStages; s++)
    if (st.stage[s].total(0) + st.stage[s].total(1) > 0) stages = s + 1;

  std::printf("| part | short kbit/s | long kbit/s | total kbit/s | share |\n|---|---:|---:|---:|---:|\n");
  auto row = [&](const char *name, double s, double l) {
    std::printf("| %s | %.2f | %.2f | %.2f | %.1f %% |\n", name, kbps(s, seconds), kbps(l, seconds),
                kbps(s + l, seconds), st.audio_bits > 0 ? 100.0 * (s + l) / st.audio_bits : 0.0);
  };
  row("packet header", st.header_bits[0], st.header_bits[1]);
  row("floor posts", st.floor_posts.total(0), st.floor_posts.total(1));
  row("floor class words", st.floor_classes.total(0), st.floor_classes.total(1));
  row("residue class words", st.res_classes.total(0), st.res_classes.total(1));
  for (int s = 0; s < stages; s++) {
    char name[32];
    std::snprintf(name, sizeof name, "residue stage %d", s);
    row(name, st.stage[s].total(0), st.stage[s].total(1));
  }
  // The remainder is not split by block size and stands in the short column. It also takes in the
  // unread rest of skipped packets and loose bytes, so it is pure padding only when both counts
  // are 0.
  row("byte padding", st.audio_bits - read, 0);
  std::printf("\nFloors coded / silent: short %ld / %ld, long %ld / %ld.\n\n", st.floors_used[0],
              st.floors_unused[0], st.floors_used[1], st.floors_unused[1]);

  // By region, short and long blocks together.
  std::printf("By frequency region (kbit/s, both block sizes):\n\n| part |");
  for (const char *r : kRegionNames) std::printf(" %s |", r);
  std::printf("\n|---|");
  for (int r = 0; r < kRegions; r++) std::printf("---:|");
  std::printf("\n");
  auto region_row = [&](const char *name, const Split &s) {
    std::printf("| %s |", name);
    for (int r = 0; r < kRegions; r++)
      std::printf(" %.2f |", kbps(s.by_region[0][r] + s.by_region[1][r], seconds));
    std::printf("\n");
  };
  region_row("floor posts", st.floor_posts);
  region_row("floor class words", st.floor_classes);
  region_row("residue class words", st.res_classes);
  for (int s = 0; s < stages; s++) {
    char name[32];
    std::snprintf(name, sizeof name, "residue stage %d", s);
    region_row(name, st.stage[s]);
  }

  std::printf("\nResidue values after all stages, in coded partitions (share of lines):\n\n"
              "| block, channel | lines |");
  for (const char *b : kBucketNames) std::printf(" %s |", b);
  std::printf("\n|---|---:|");
  for (int k = 0; k < kValueBuckets; k++) std::printf("---:|");
  std::printf("\n");
  for (int w = 0; w < 2; w++) {
    for (int role = 0; role < 2; role++) {
      long total = 0;
      for (long v : st.values[w][role]) total += v;
      // A row without lines is left out, which also avoids dividing by zero below.
      if (!total) continue;
      std::printf("| %s, %s | %ld |", w ? "long" : "short", role ? "angle" : "magnitude/single", total);
      for (long v : st.values[w][role]) std::printf(" %.2f %% |", 100.0 * static_cast<double>(v) / total);
      std::printf("\n");
    }
  }
  std::printf("\nLines in partitions no stage codes: short %ld, long %ld.\n", st.uncoded_lines[0],
              st.uncoded_lines[1]);

  std::printf("\nPartition classes per residue (share of partitions; stage bits per partition):\n\n");
  for (const auto &[number, use] : st.classes) {
    long total = 0;
    for (const ClassUse &u : use) total += u.partitions;
    std::printf("residue %d:", number);
    for (size_t c = 0; c < use.size(); c++) {
      const ClassUse &u = use[c];
      std::printf(" c%zu %.1f%%/%.1fb", c, total ? 100.0 * static_cast<double>(u.partitions) / total : 0.0,
                  u.partitions ? u.vector_bits / static_cast<double>(u.partitions) : 0.0);
    }
    std::printf("\n");
  }
  std::printf("\n");

  // What codebooks fitted to this very file could save: each book's
  // entries coded at their zeroth-order entropy. A lower bound for books
  // trained on other material, which must also serve other files.
  double actual[kBookKinds] = {}, ideal[kBookKinds] = {};
  struct Excess {
    long number, codewords;
    double spent, entropy;
  };
  std::vector<Excess> excess;
  for (const auto &[number, u] : st.books) {
    if (u.kind < 0) continue;
    long total = 0;
    for (const auto &[e, count] : u.entries) total += count;
    // Total entropy in bits, not per codeword. Two entries read 3 times and once give 3 x 0.415 +
    // 1 x 2, about 3.25 bits, against at least 4 bits with one-bit codewords.
    double h = 0;
    for (const auto &[e, count] : u.entries)
      h -= static_cast<double>(count) * std::log2(static_cast<double>(count) / static_cast<double>(total));
    actual[u.kind] += u.bits;
    ideal[u.kind] += h;
    excess.push_back({number, total, u.bits, h});
  }
  // Sorted by bits lost, not by ratio, so a heavily used book with a small loss per codeword can
  // come first.
  std::sort(excess.begin(), excess.end(),
            [](const Excess &a, const Excess &b) { return a.spent - a.entropy > b.spent - b.entropy; });
  std::printf("Codebook cost against each book's entropy on this file (kbit/s):\n\n"
              "| books | spent | entropy | excess |\n|---|---:|---:|---:|\n");
  for (int k = 0; k < kBookKinds; k++)
    std::printf("| %s | %.2f | %.2f | %.1f %% |\n", kBookKindNames[k], kbps(actual[k], seconds),
                kbps(ideal[k], seconds), ideal[k] > 0 ? 100.0 * (actual[k] / ideal[k] - 1) : 0.0);
  std::printf("\nThe books that lose most against their entropy (kbit/s):\n\n"
              "| book | codes | entries x dim | codewords | spent | entropy | bits per codeword |\n"
              "|---:|---|---|---:|---:|---:|---|\n");
  for (size_t i = 0; i < excess.size() && i < 10; i++) {
    // Each book listed was read at least once, so codewords is never 0 in the divisions below.
    const Excess &e = excess[i];
    const codebook *b = walker.book(e.number);
    std::printf("| %ld | %s | %ld x %ld | %ld | %.2f | %.2f | %.2f vs %.2f |\n", e.number,
                walker.label(e.number).c_str(), b->entries, b->dimensions, e.codewords, kbps(e.spent, seconds),
                kbps(e.entropy, seconds), e.spent / static_cast<double>(e.codewords),
                e.entropy / static_cast<double>(e.codewords));
  }
  std::printf("\n");
}

// Walks one file and returns 0 or 1. The flags `stream` and `dsp` and the walker pointer record
// what has been set up, so the common cleanup at the end releases only that.
int run(const char *path, bool check) {
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "bitsplit: cannot open %s\n", path);
    return 1;
  }
  ogg_sync_state oy;
  ogg_stream_state os;
  ogg_sync_init(&oy);
  bool stream = false;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  int headers = 0;
  bool dsp = false;
  Walker *walker = nullptr;
  Stats st;
  int64_t last_granule = 0;
  int rc = 0;
  bool done = false;
  while (!done) {
    char *buf = ogg_sync_buffer(&oy, 65536);
    const size_t got = std::fread(buf, 1, 65536, f);
    ogg_sync_wrote(&oy, static_cast<long>(got));
    // The end of the file only stops the outer loop after this round; pages still in the buffer
    // are taken out first.
    if (!got) done = true;
    ogg_page og;
    while (ogg_sync_pageout(&oy, &og) == 1) {
      if (!stream) {
        ogg_stream_init(&os, ogg_page_serialno(&og));
        stream = true;
      }
      if (ogg_page_serialno(&og) != os.serial) continue;  // first logical stream only
      ogg_stream_pagein(&os, &og);
      ogg_packet op;
      while (ogg_stream_packetout(&os, &op) == 1) {
        // The first three packets set up the codebooks and modes, so they go to the decoder's
        // header parser and are not counted as audio.
        if (headers < 3) {
          if (vorbis_synthesis_headerin(&vi, &vc, &op) != 0) {
            std::fprintf(stderr, "bitsplit: %s: not a Vorbis stream\n", path);
            rc = 1;
            done = true;
            break;
          }
          if (++headers == 3) {
            if (vorbis_synthesis_init(&vd, &vi) != 0) {
              rc = 1;
              done = true;
              break;
            }
            dsp = true;
            // Only possible now, since the constructor reads tables that the initialisation has
            // just built.
            walker = new Walker(&vi, &vd);
          }
          continue;
        }
        walker->packet(&op, st);
        // Packets that do not finish a page carry -1, so the last positive value is kept. It is
        // the end position in samples, from which the report gets the duration.
        if (op.granule_position > 0) last_granule = op.granule_position;
      }
    }
  }
  std::fclose(f);
  if (!rc && walker && check) {
    // A stream without any audio packet fails the check too, so an empty result cannot pass.
    if (st.skipped || st.loose || !st.packets) {
      std::fprintf(stderr, "bitsplit: %s: %ld of %ld packets not walked, %ld with bytes left over\n", path,
                   st.skipped, st.packets, st.loose);
      rc = 1;
    }
  } else if (!rc && walker) {
    print_report(path, &vi, st, vi.rate > 0 ? static_cast<double>(last_granule) / vi.rate : 0, *walker);
  }
  // Covers a file that ends before its three headers are complete, where no earlier error was set.
  if (!walker) rc = 1;
  // The walker points into the decoder state, and that state refers to the info, so they are
  // released in this order.
  delete walker;
  if (dsp) vorbis_dsp_clear(&vd);
  if (stream) ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return rc;
}

}  // namespace

int main(int argc, char **argv) {
  // Used as a number below: true shifts the first file argument by one.
  const bool check = argc > 1 && !std::strcmp(argv[1], "--check");
  if (argc < 2 + check) {
    std::fprintf(stderr, "usage: bench_bitsplit [--check] FILE.ogg ...\n");
    return 2;
  }
  int rc = 0;
  // A failing file does not stop the others, but it makes the exit status 1.
  for (int i = 1 + check; i < argc; i++) rc |= run(argv[i], check);
  return rc;
}
