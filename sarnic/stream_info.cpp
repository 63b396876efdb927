// Stream info, codec setup and the three header packets; the comment list.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "alloc.h"
#include "backends.h"
#include "codec_setup.h"

namespace sarnic {
namespace {

constexpr char kVersion[] = "Quendrix libSarnic 1.3.5";
// Four U+26C4 (snowman without snow) close the vendor text, three UTF-8 bytes each.
constexpr char kVendor[] =
    "Quendrix libSarnic I 20150105 (\xE2\x9B\x84\xE2\x9B\x84\xE2\x9B\x84\xE2\x9B\x84)";
static_assert(sizeof(kVendor) - 1 == 44, "vendor text is 44 bytes");

// A hostile setup header can declare codebooks far larger than its own size:
// ordered length lists and lattice vectors cost a few bits however many
// entries they describe. Lengths coded per entry and explicit value lists
// cost at least one bit each, so they never exceed 8 per packet byte; on top
// of that, all codebooks of a setup share these fixed allowances, far above
// what any real encoder uses (a few tens of thousands of entries).
constexpr int64_t kBookEntryAllowance = int64_t{1} << 20;
constexpr int64_t kBookVectorValueAllowance = int64_t{1} << 22;

// Whether comment matches "tag=". The comparison stops at the first
// mismatch, so it never reads past a comment shorter than the tag.
bool tag_matches(const char *comment, const char *tag, int taglen) {
  return tagcompare(comment, tag, taglen) == 0 && comment[taglen] == '=';
}

// Floors, residues and mappings are each a count and a list of settings
// whose type picks the backend that reads, writes and frees them.
template <typename Backend, size_t N>
[[nodiscard]] bool unpack_typed(vorbis_info *vi, oggpack_buffer *opb,
                                const Backend *const *backends, int type_count, int *count,
                                int (&types)[N], void *(&settings)[N]) {
  // Six bits give at most 64 entries, the room of every list.
  static_assert(N >= 64);
  *count = static_cast<int>(oggpack_read(opb, 6) + 1);
  if (*count <= 0) return false;
  for (int i = 0; i < *count; ++i) {
    const long type = oggpack_read(opb, 16);
    types[i] = static_cast<int>(type);
    if (type < 0 || type >= type_count || !backends[type]->unpack) return false;
    settings[i] = backends[type]->unpack(vi, opb);
    if (!settings[i]) return false;
  }
  return true;
}

// A record cleared part way through reading may hold any count and types.
template <typename Backend, size_t N>
void free_typed(const Backend *const *backends, int type_count, int count, const int (&types)[N],
                void *const (&settings)[N]) {
  for (int i = 0; i < count && i < static_cast<int>(N); ++i) {
    const int type = types[i];
    if (settings[i] && type >= 0 && type < type_count && backends[type]->free_info)
      backends[type]->free_info(settings[i]);
  }
}

[[nodiscard]] bool unpack_books(vorbis_info *vi, codec_setup *ci, oggpack_buffer *opb) {
  const int64_t packet_bits = int64_t{8} * opb->capacity;

  ci->book_count = static_cast<int>(oggpack_read(opb, 8) + 1);
  if (ci->book_count <= 0) return false;
  int64_t total_entries = 0;
  int64_t total_values = 0;
  for (int i = 0; i < ci->book_count; ++i) {
    static_codebook *book = vorbis_staticbook_unpack(opb);
    ci->books[i] = book;
    if (!book) return false;
    total_entries += book->entries;
    if (book->map_type == 1 || book->map_type == 2)
      total_values += static_cast<int64_t>(book->entries) * book->dimensions;
    if (total_entries > kBookEntryAllowance + packet_bits) return false;
    if (total_values > kBookVectorValueAllowance + packet_bits) return false;
  }

  // Time-domain transforms were never defined; only zero placeholders pass.
  const long times = oggpack_read(opb, 6) + 1;
  if (times <= 0) return false;
  for (long i = 0; i < times; ++i)
    if (oggpack_read(opb, 16) != 0) return false;

  if (!unpack_typed(vi, opb, _floor_P, FLOOR_TYPES, &ci->floor_count, ci->floor_types,
                    ci->floors))
    return false;
  if (!unpack_typed(vi, opb, _residue_P, RESIDUE_TYPES, &ci->residue_count, ci->residue_types,
                    ci->residues))
    return false;
  if (!unpack_typed(vi, opb, _mapping_P, MAPPING_TYPES, &ci->mapping_count, ci->mapping_types,
                    ci->mappings))
    return false;

  ci->mode_count = static_cast<int>(oggpack_read(opb, 6) + 1);
  if (ci->mode_count <= 0) return false;
  for (int i = 0; i < ci->mode_count; ++i) {
    mode_params *m = static_cast<mode_params *>(sarnic::codec_calloc(1, sizeof(mode_params)));
    ci->modes[i] = m;
    if (!m) return false;
    m->block_flag = static_cast<int>(oggpack_read(opb, 1));
    m->window_type = static_cast<int>(oggpack_read(opb, 16));
    m->transform_type = static_cast<int>(oggpack_read(opb, 16));
    m->mapping = static_cast<int>(oggpack_read(opb, 8));
    if (m->window_type >= 1 || m->transform_type >= 1) return false;
    if (m->mapping >= ci->mapping_count || m->mapping < 0) return false;
  }

  return oggpack_read(opb, 1) == 1;
}

}  // namespace
}  // namespace sarnic

extern "C" {

/* ---- Stream info --------------------------------------------------------- */

void vorbis_info_init(vorbis_info *vi) {
  std::memset(vi, 0, sizeof(*vi));
  // Without memory the record stays without a codec_setup, which every
  // header call reports as ERR_FAULT.
  vi->codec_setup = sarnic::codec_calloc(1, sizeof(codec_setup));
}

void vorbis_info_clear(vorbis_info *vi) {
  if (!vi) return;
  codec_setup *ci = setup_of(vi);
  if (ci) {
    for (int i = 0; i < ci->mode_count && i < MAX_MODES; ++i) std::free(ci->modes[i]);
    sarnic::free_typed(_mapping_P, MAPPING_TYPES, ci->mapping_count, ci->mapping_types,
                       ci->mappings);
    sarnic::free_typed(_floor_P, FLOOR_TYPES, ci->floor_count, ci->floor_types, ci->floors);
    sarnic::free_typed(_residue_P, RESIDUE_TYPES, ci->residue_count, ci->residue_types,
                       ci->residues);
    for (int i = 0; i < ci->book_count && i < MAX_BOOKS; ++i) {
      if (ci->books[i]) vorbis_staticbook_destroy(ci->books[i]);
      if (ci->full_books) vorbis_book_clear(ci->full_books + i);
    }
    std::free(ci->full_books);
    // A psychoacoustic setting owns nothing else, so releasing it needs no
    // encoder code (a decoder-only library never fills them).
    for (int i = 0; i < ci->psy_count && i < MAX_PSY; ++i) std::free(ci->psy_settings[i]);
    std::free(ci);
  }
  std::memset(vi, 0, sizeof(*vi));
}

long vorbis_info_blocksize(vorbis_info *vi, int index) {
  codec_setup *ci = setup_of(vi);
  if (!ci || index < 0 || index > 1) return -1;
  return ci->block_sizes[index];
}

const char *vorbis_version_string(void) { return sarnic::kVersion; }

double vorbis_granule_time(vorbis_dsp_state *v, int64_t granulepos) {
  if (granulepos == -1 || !v || !v->info) return -1.0;
  const double rate = static_cast<double>(v->info->rate);
  if (granulepos >= 0) return static_cast<double>(granulepos) / rate;
  // Any other negative position is an unsigned 64-bit count that wrapped.
  double g = static_cast<double>(granulepos);
  g += 2.0;
  g += 9223372036854775808.0;
  g += 9223372036854775808.0;
  return g / rate;
}

/* ---- Header bodies --------------------------------------------------------- */

void _v_readstring(oggpack_buffer *o, char *buf, int bytes) {
  int i = 0;
  // Header texts start on byte boundaries, so long comments (cover art runs
  // to megabytes) are copied in runs rather than read byte by byte.
  if (o->cursor && o->bit_pos == 0) {
    const long avail = o->capacity - o->byte_pos;
    while (i < bytes && i < avail) {
      const int run = static_cast<int>(std::min<long>({bytes - i, avail - i, 1L << 24}));
      std::memcpy(buf + i, o->cursor, static_cast<size_t>(run));
      oggpack_adv(o, run * 8);
      i += run;
    }
  }
  // Past the end of the packet every byte reads as 0xFF.
  for (; i < bytes; ++i) buf[i] = static_cast<char>(oggpack_read(o, 8));
}

void _v_writestring(oggpack_buffer *o, const char *s, int bytes) {
  for (int i = 0; i < bytes; ++i) oggpack_write(o, static_cast<unsigned char>(s[i]), 8);
}

int _vorbis_unpack_info(vorbis_info *vi, oggpack_buffer *opb) {
  codec_setup *ci = setup_of(vi);
  if (!ci) return ERR_FAULT;

  vi->version = static_cast<int>(oggpack_read(opb, 32));
  if (vi->version != 0) return ERR_VERSION;

  vi->channels = static_cast<int>(oggpack_read(opb, 8));
  vi->rate = oggpack_read(opb, 32);
  vi->bitrate_maximum = oggpack_read(opb, 32);
  vi->bitrate_nominal = oggpack_read(opb, 32);
  vi->bitrate_minimum = oggpack_read(opb, 32);
  // A failed exponent read leaves a size of 0, which the checks reject.
  const long short_exp = oggpack_read(opb, 4);
  const long long_exp = oggpack_read(opb, 4);
  ci->block_sizes[0] = short_exp >= 0 ? 1L << short_exp : 0;
  ci->block_sizes[1] = long_exp >= 0 ? 1L << long_exp : 0;

  if (vi->rate < 1 || vi->channels < 1 || ci->block_sizes[0] < 64 ||
      ci->block_sizes[1] < ci->block_sizes[0] || ci->block_sizes[1] > 8192 ||
      oggpack_read(opb, 1) != 1) {
    vorbis_info_clear(vi);
    return ERR_BAD_HEADER;
  }
  return 0;
}

int _vorbis_unpack_books(vorbis_info *vi, oggpack_buffer *opb) {
  codec_setup *ci = setup_of(vi);
  if (!ci) return ERR_FAULT;
  if (sarnic::unpack_books(vi, ci, opb)) return 0;
  vorbis_info_clear(vi);  // releases the partly read tables; counts were set first
  return ERR_BAD_HEADER;
}

/* ---- Header dispatch -------------------------------------------------------- */

int vorbis_synthesis_idheader(ogg_packet *op) {
  if (!op || !op->begins_stream || op->size < 0 || op->size > INT_MAX) return 0;
  oggpack_buffer opb;
  oggpack_readinit(&opb, op->data, static_cast<int>(op->size));
  if (oggpack_read(&opb, 8) != HEADER_TYPE_ID) return 0;
  char magic[6] = {};
  _v_readstring(&opb, magic, 6);
  return std::memcmp(magic, "vorbis", 6) == 0 ? 1 : 0;
}

}  // extern "C"

namespace sarnic {
namespace {

int read_header(vorbis_info *vi, vorbis_comment *vc, ogg_packet *op) {
  if (!op || op->size < 0 || op->size > INT_MAX) return ERR_BAD_HEADER;
  if (!vi) return ERR_FAULT;
  oggpack_buffer opb;
  oggpack_readinit(&opb, op->data, static_cast<int>(op->size));
  const long type = oggpack_read(&opb, 8);
  char magic[6] = {};
  _v_readstring(&opb, magic, 6);
  if (std::memcmp(magic, "vorbis", 6) != 0) return ERR_NOT_VORBIS;

  switch (type) {
    case HEADER_TYPE_ID:
      if (!op->begins_stream || vi->rate != 0) return ERR_BAD_HEADER;
      return _vorbis_unpack_info(vi, &opb);
    case HEADER_TYPE_COMMENT:
      if (!vc) return ERR_FAULT;
      if (vi->rate == 0 || vc->vendor) return ERR_BAD_HEADER;
      return _vorbis_unpack_comment(vc, &opb);
    case HEADER_TYPE_SETUP: {
      if (!vc) return ERR_FAULT;
      if (vi->rate == 0 || !vc->vendor) return ERR_BAD_HEADER;
      codec_setup *ci = setup_of(vi);
      if (!ci) return ERR_FAULT;
      if (ci->book_count > 0) return ERR_BAD_HEADER;
      return _vorbis_unpack_books(vi, &opb);
    }
    default:
      return ERR_BAD_HEADER;
  }
}

}  // namespace
}  // namespace sarnic

extern "C" {

int vorbis_synthesis_headerin(vorbis_info *vi, vorbis_comment *vc, ogg_packet *op) {
  // A header refused for want of memory is not a damaged header.
  const sarnic::MemoryWatch watch;
  const int ret = sarnic::read_header(vi, vc, op);
  return ret < 0 ? watch.verdict(ret) : ret;
}

/* ---- Comments ---------------------------------------------------------------- */

// Byte-wise match of a comment's tag name, case folded for ASCII letters only.
int tagcompare(const char *s1, const char *s2, int n) {
  for (int c = 0; c < n; ++c) {
    unsigned char a = static_cast<unsigned char>(s1[c]);
    unsigned char b = static_cast<unsigned char>(s2[c]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
    if (a != b) return 1;
  }
  return 0;
}

void vorbis_comment_init(vorbis_comment *vc) { std::memset(vc, 0, sizeof(*vc)); }

void vorbis_comment_add(vorbis_comment *vc, const char *comment) {
  if (!vc || !comment) return;
  const size_t len = std::strlen(comment);
  const int count = vc->comment_count;
  if (len > INT_MAX || count >= INT_MAX - 2) return;
  // Out of memory the comment is dropped and the record stays as it was.
  char **comments = static_cast<char **>(
      sarnic::codec_realloc(vc->user_comments, sizeof(char *) * (static_cast<size_t>(count) + 2)));
  if (!comments) return;
  vc->user_comments = comments;
  comments[count] = nullptr;
  int *lengths = static_cast<int *>(
      sarnic::codec_realloc(vc->comment_lengths, sizeof(int) * (static_cast<size_t>(count) + 2)));
  if (!lengths) return;
  vc->comment_lengths = lengths;
  char *copy = static_cast<char *>(sarnic::codec_malloc(len + 1));
  if (!copy) return;
  std::memcpy(copy, comment, len + 1);
  comments[count] = copy;
  lengths[count] = static_cast<int>(len);
  vc->comment_count = count + 1;
  comments[count + 1] = nullptr;
}

void vorbis_comment_add_tag(vorbis_comment *vc, const char *tag, const char *contents) {
  if (!tag || !contents) return;
  const size_t tag_len = std::strlen(tag);
  const size_t value_len = std::strlen(contents);
  char *text = static_cast<char *>(sarnic::codec_malloc(tag_len + value_len + 2));
  if (!text) return;
  std::memcpy(text, tag, tag_len);
  text[tag_len] = '=';
  std::memcpy(text + tag_len + 1, contents, value_len + 1);
  vorbis_comment_add(vc, text);
  std::free(text);
}

char *vorbis_comment_query(vorbis_comment *vc, const char *tag, int count) {
  if (!vc || !tag || !vc->user_comments) return nullptr;
  const size_t len = std::strlen(tag);
  if (len >= INT_MAX) return nullptr;
  const int taglen = static_cast<int>(len);
  int found = 0;
  for (int i = 0; i < vc->comment_count; ++i) {
    char *comment = vc->user_comments[i];
    if (!comment || !sarnic::tag_matches(comment, tag, taglen)) continue;
    if (found == count) return comment + taglen + 1;
    ++found;
  }
  return nullptr;
}

int vorbis_comment_query_count(vorbis_comment *vc, const char *tag) {
  if (!vc || !tag || !vc->user_comments) return 0;
  const size_t len = std::strlen(tag);
  if (len >= INT_MAX) return 0;
  const int taglen = static_cast<int>(len);
  int found = 0;
  for (int i = 0; i < vc->comment_count; ++i) {
    const char *comment = vc->user_comments[i];
    if (comment && sarnic::tag_matches(comment, tag, taglen)) ++found;
  }
  return found;
}

void vorbis_comment_clear(vorbis_comment *vc) {
  if (!vc) return;
  if (vc->user_comments) {
    for (int i = 0; i < vc->comment_count; ++i) std::free(vc->user_comments[i]);
    std::free(vc->user_comments);
  }
  std::free(vc->comment_lengths);
  std::free(vc->vendor);
  std::memset(vc, 0, sizeof(*vc));
}

int _vorbis_unpack_comment(vorbis_comment *vc, oggpack_buffer *opb) {
  const long storage = opb->capacity;
  bool ok = false;
  do {
    const int vendor_len = static_cast<int32_t>(oggpack_read(opb, 32));
    if (vendor_len < 0 || vendor_len > storage - 8) break;
    vc->vendor = static_cast<char *>(sarnic::codec_calloc(static_cast<size_t>(vendor_len) + 1, 1));
    if (!vc->vendor) break;
    _v_readstring(opb, vc->vendor, vendor_len);

    // Every comment needs at least its 4-byte length, which bounds the count.
    const int count = static_cast<int32_t>(oggpack_read(opb, 32));
    if (count < 0 || count > (storage - oggpack_bytes(opb)) / 4) break;
    vc->comment_count = count;
    vc->user_comments =
        static_cast<char **>(sarnic::codec_calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    vc->comment_lengths =
        static_cast<int *>(sarnic::codec_calloc(static_cast<size_t>(count) + 1, sizeof(int)));
    if (!vc->user_comments || !vc->comment_lengths) break;

    int i = 0;
    for (; i < count; ++i) {
      const int len = static_cast<int32_t>(oggpack_read(opb, 32));
      if (len < 0 || len > storage - oggpack_bytes(opb)) break;
      vc->comment_lengths[i] = len;
      vc->user_comments[i] = static_cast<char *>(sarnic::codec_calloc(static_cast<size_t>(len) + 1, 1));
      if (!vc->user_comments[i]) break;
      _v_readstring(opb, vc->user_comments[i], len);
    }
    if (i < count) break;
    ok = oggpack_read(opb, 1) == 1;
  } while (false);
  if (ok) return 0;
  vorbis_comment_clear(vc);
  return ERR_BAD_HEADER;
}

int _vorbis_pack_comment(oggpack_buffer *opb, vorbis_comment *vc) {
  const int vendor_len = static_cast<int>(sizeof(sarnic::kVendor) - 1);
  _v_writemagic(opb, HEADER_TYPE_COMMENT);
  oggpack_write(opb, static_cast<unsigned long>(vendor_len), 32);
  _v_writestring(opb, sarnic::kVendor, vendor_len);

  oggpack_write(opb, static_cast<unsigned long>(vc->comment_count), 32);
  for (int i = 0; i < vc->comment_count; ++i) {
    const char *text = vc->user_comments ? vc->user_comments[i] : nullptr;
    if (text && vc->comment_lengths) {
      oggpack_write(opb, static_cast<unsigned long>(vc->comment_lengths[i]), 32);
      _v_writestring(opb, text, vc->comment_lengths[i]);
    } else {
      oggpack_write(opb, 0, 32);
    }
  }
  oggpack_write(opb, 1, 1);
  return 0;
}

int vorbis_commentheader_out(vorbis_comment *vc, ogg_packet *op) {
  std::memset(op, 0, sizeof(*op));
  oggpack_buffer opb;
  oggpack_writeinit(&opb);
  // The packer and the copy can fail only for want of memory.
  int ret = ERR_FAULT;
  if (_vorbis_pack_comment(&opb, vc) == 0 && oggpack_writecheck(&opb) == 0) {
    const long bytes = oggpack_bytes(&opb);
    unsigned char *data = static_cast<unsigned char *>(sarnic::codec_malloc(static_cast<size_t>(bytes)));
    if (data) {
      std::memcpy(data, oggpack_get_buffer(&opb), static_cast<size_t>(bytes));
      op->data = data;
      op->size = bytes;
      op->packet_number = 1;
      ret = 0;
    }
  }
  oggpack_writeclear(&opb);
  return ret;
}

}  // extern "C"
