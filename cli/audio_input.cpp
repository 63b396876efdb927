// sarnic command-line tool: the PCM inputs of `sarnic encode`.

// Inputs over 2 GiB must open on 32-bit builds too; this has to come before any header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "audio_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "encode_tags.h"
#include "input_source.h"
#include "wav_writer.h"

namespace cli {

namespace {

// Opens WAV, RF64, AIFF, AIFF-C or headerless PCM and hands out its samples as floats, one array
// per channel. open looks at the first 12 bytes and picks a parser; the parser walks the chunks,
// fills in the layout and tags, and ends in finish_open, which settles where the audio starts and
// how long it is. After that, read decodes frame by frame with that layout. pos_ follows the byte
// position by hand and has to move with the reads and skips. Regular files can be searched past
// the audio, while streams are read strictly forward.
int seek_to(std::FILE *f, int64_t offset, int origin) {
#ifdef _WIN32
  return _fseeki64(f, offset, origin);
#else
  return fseeko(f, static_cast<off_t>(offset), origin);
#endif
}

int64_t tell_of(std::FILE *f) {
#ifdef _WIN32
  return _ftelli64(f);
#else
  return static_cast<int64_t>(ftello(f));
#endif
}

// The casts keep the shifts unsigned: a byte of 0x80 or more moved up by 24 would not fit a signed
// int.
uint32_t le32(const unsigned char *p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint32_t be32(const unsigned char *p) {
  return p[3] | static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[0]) << 24;
}
unsigned le16(const unsigned char *p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }
unsigned be16(const unsigned char *p) { return p[1] | static_cast<unsigned>(p[0]) << 8; }
uint64_t le64(const unsigned char *p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

const unsigned char *bytes_of(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

// Tells how a raw format name is decoded. unsigned8 marks samples centred on 128 instead of 0.
struct RawFormatDef {
  const char *name;
  int bytes;
  bool is_float;
  bool big_endian;
  bool unsigned8;
};

// raw_format_list spells these names out again for messages, so a new entry has to be added there
// too.
constexpr RawFormatDef kRawFormats[] = {
    {"s8", 1, false, false, false},    {"u8", 1, false, false, true},
    {"s16le", 2, false, false, false}, {"s16be", 2, false, true, false},
    {"s24le", 3, false, false, false}, {"s24be", 3, false, true, false},
    {"s32le", 4, false, false, false}, {"s32be", 4, false, true, false},
    {"f32le", 4, true, false, false},  {"f32be", 4, true, true, false},
    {"f64le", 8, true, false, false},  {"f64be", 8, true, true, false},
};

const RawFormatDef *find_raw_format(const std::string &name) {
  for (const RawFormatDef &def : kRawFormats)
    if (name == def.name) return &def;
  return nullptr;
}

// The tail shared by the sub-format identifiers of WAVE_FORMAT_EXTENSIBLE.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The WAV channel masks whose speakers, in mask bit order, are the Vorbis layout of their count
// in the order of wav_channel_order. Side speakers stand in for back ones in the 4- to
// 6-channel layouts, as many files label them.
bool mask_matches_vorbis_layout(int channels, uint32_t mask) {
  if (channels < 1 || channels > 8) return false;
  if (mask == wav_channel_mask(channels)) return true;
  // The bits 0x30 (back pair) give way to 0x600 (side pair): a mask of 0x3F becomes 0x60F. Other
  // channel counts must match exactly.
  if (channels >= 4 && channels <= 6) return mask == ((wav_channel_mask(channels) & ~0x30u) | 0x600u);
  return false;
}

// Text from a chunk: up to its first zero byte, trailing blanks dropped; bytes that are not
// UTF-8 are taken as Latin-1, the usual character set of such chunks.
std::string chunk_text(const char *p, size_t n) {
  const void *zero = std::memchr(p, 0, n);
  if (zero) n = static_cast<size_t>(static_cast<const char *>(zero) - p);
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n'))
    --n;
  std::string s(p, n);
  if (valid_utf8(s)) return s;
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A Latin-1 byte is its own code point and needs two bytes of UTF-8: 0xE9 gives 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// An 80-bit extended float, as AIFF gives its rate; NaN when unusable.
double extended_to_double(const unsigned char *p) {
  const int exponent = static_cast<int>(be16(p) & 0x7FFF);
  const bool negative = (p[0] & 0x80) != 0;
  uint64_t mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | p[2 + i];
  if (exponent == 0x7FFF) return NAN;
  // The mantissa has 64 bits with an explicit top bit, so it is scaled down by 63 besides the
  // bias. For 44100 the exponent field is 0x400E (16398) and the mantissa is 0xAC44 shifted up by
  // 48; the scale is 2 to the power -48, which gives 44100 back.
  const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return negative ? -v : v;
}

// NaN becomes silence and an infinity becomes full scale with its sign; other values are not
// clamped to -1..1.
float finite_sample(double v) {
  // A non-finite value would poison the encoder's analysis of every block it reaches.
  if (std::isnan(v)) return 0.0f;
  if (std::isinf(v)) return v > 0 ? 1.0f : -1.0f;
  return static_cast<float>(v);
}

}  // namespace

bool known_raw_format(const std::string &format) { return find_raw_format(format) != nullptr; }

const char *raw_format_list() {
  return "s8, u8, s16le, s16be, s24le, s24be, s32le, s32be, f32le, f32be, f64le, f64be";
}

// owns_file_ is set only for files opened by path, so standard input is left open.
AudioInput::~AudioInput() {
  if (file_ && owns_file_) std::fclose(file_);
}

std::string AudioInput::fail(const std::string &cause) const { return "'" + name_ + "': " + cause; }

// Call this right after the failed read, because it takes the cause from errno, which later calls
// may change.
std::string AudioInput::truncated() const {
  if (read_failed_) return fail(std::string("read error: ") + std::strerror(errno));
  return fail(std::string("truncated ") + kind_ + " file: it ends at byte " +
              std::to_string(pos_) + ", inside its header");
}

bool AudioInput::read_exact(void *buf, size_t n) {
  const size_t got = n ? std::fread(buf, 1, n, file_) : 0;
  // Counted even on a short read, so the message from truncated names the byte where the input
  // ended.
  pos_ += static_cast<int64_t>(got);
  if (got != n) read_failed_ = std::ferror(file_) != 0;
  return got == n;
}

// Seeks in regular files and reads the bytes away on streams. A count of zero or less does nothing
// and succeeds.
bool AudioInput::skip(int64_t n) {
  if (n <= 0) return true;
  if (seekable_) {
    // Seeking past the end of a file can succeed, so the size is compared first; otherwise a
    // truncated chunk would go unnoticed until the next read.
    if (file_size_ >= 0 && pos_ + n > file_size_) {
      seek_to(file_, 0, SEEK_END);
      pos_ = file_size_;
      return false;
    }
    if (seek_to(file_, pos_ + n, SEEK_SET) != 0) return false;
    pos_ += n;
    return true;
  }
  unsigned char scratch[4096];
  while (n > 0) {
    const size_t step = static_cast<size_t>(std::min<int64_t>(n, sizeof scratch));
    if (!read_exact(scratch, step)) return false;
    n -= static_cast<int64_t>(step);
  }
  return true;
}

// A chunk body of `size` bytes; one larger than `limit` is skipped and left empty.
bool AudioInput::read_body(uint64_t size, size_t limit, std::string *body) {
  body->clear();
  // The result is true if the skip works, so callers tell an oversized body from one that was read
  // by its length.
  if (size > limit) return skip(static_cast<int64_t>(size));
  body->resize(static_cast<size_t>(size));
  return read_exact(body->data(), body->size());
}

bool AudioInput::open(const std::string &path, const RawLayout *raw, std::string *error) {
  if (path == "-") {
#ifdef _WIN32
    // Text mode would translate line ends and stop at a 0x1A byte, both of which can occur in PCM
    // data.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    file_ = stdin;
    name_ = "standard input";
  } else {
    name_ = path;
    std::string why;
    file_ = open_for_reading(path, &why);
    if (!file_) {
      *error = "cannot open '" + path + "': " + why;
      return false;
    }
    owns_file_ = true;
    struct stat st;
    // Standard input does not come through here, so it is treated as a stream even when redirected
    // from a file.
    seekable_ = fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
    if (seekable_) {
      if (seek_to(file_, 0, SEEK_END) == 0) file_size_ = tell_of(file_);
      // The size and the flag stand or fall together: skip and finish_open compare against
      // file_size_ when seekable_ is set.
      if (file_size_ < 0 || seek_to(file_, 0, SEEK_SET) != 0) seekable_ = false, file_size_ = -1;
    }
  }
  // Raw input has no header, so it is opened before any byte is consumed; a stream could not give
  // them back.
  if (raw) return open_raw(*raw, error);
  unsigned char magic[12];
  const size_t got = std::fread(magic, 1, sizeof magic, file_);
  pos_ = static_cast<int64_t>(got);
  if (got == 0 && std::ferror(file_)) {
    *error = fail(std::string("read error: ") + std::strerror(errno));
    return false;
  }
  if (got == 0) {
    *error = fail("empty file");
    return false;
  }
  const bool riff = got >= 4 && std::memcmp(magic, "RIFF", 4) == 0;
  const bool rf64 = got >= 4 && (std::memcmp(magic, "RF64", 4) == 0 || std::memcmp(magic, "BW64", 4) == 0);
  const bool form = got >= 4 && std::memcmp(magic, "FORM", 4) == 0;
  if ((riff || rf64) && got == 12 && std::memcmp(magic + 8, "WAVE", 4) == 0) {
    kind_ = rf64 ? "RF64" : "WAV";
    return open_wav(rf64, le32(magic + 4), error);
  }
  if (form && got == 12 && (std::memcmp(magic + 8, "AIFF", 4) == 0 || std::memcmp(magic + 8, "AIFC", 4) == 0)) {
    const bool aifc = std::memcmp(magic + 8, "AIFC", 4) == 0;
    kind_ = aifc ? "AIFF-C" : "AIFF";
    return open_aiff(aifc, error);
  }
  // Tested before the two cases below, since a file cut inside its first 12 bytes has no form type
  // to judge.
  if ((riff || rf64 || form) && got < 12) {
    *error = fail(std::string("truncated ") + (form ? "AIFF" : "WAV") + " file: " +
                  std::to_string(got) + " bytes");
    return false;
  }
  if (riff || rf64) {
    *error = fail("a RIFF file that holds no WAVE audio");
    return false;
  }
  if (form) {
    *error = fail("an IFF file that holds no AIFF audio");
    return false;
  }
  if (got >= 4 && std::memcmp(magic, "OggS", 4) == 0) {
    *error = fail("already an Ogg file (encode takes WAV, AIFF or raw PCM)");
    return false;
  }
  *error = fail("not a WAV or AIFF file (for headerless PCM give --raw-rate and --raw-channels)");
  return false;
}

bool AudioInput::open_raw(const RawLayout &raw, std::string *error) {
  kind_ = "raw";
  const RawFormatDef *def = find_raw_format(raw.format);
  if (!def) {
    *error = fail("unknown raw sample format '" + raw.format + "' (one of " + raw_format_list() + ")");
    return false;
  }
  channels_ = raw.channels;
  rate_ = raw.rate;
  sample_bytes_ = def->bytes;
  float_ = def->is_float;
  big_endian_ = def->big_endian;
  unsigned8_ = def->unsigned8;
  // Needs sample_bytes_ and resets order_ to the identity, so it comes after the format and before
  // the WAV order is applied.
  if (!check_layout(error)) return false;
  int64_t bytes = -1;
  if (seekable_) {
    // Rounds down to whole frames: 1003 bytes in 4-byte frames give 1000, with 3 left out. On a
    // stream the count stays -1, for audio that runs to the end.
    bytes = file_size_ - file_size_ % frame_bytes_;
    if (file_size_ % frame_bytes_) note_ = "the last " + std::to_string(file_size_ % frame_bytes_) +
                                           " bytes form no whole frame and are left out";
  }
  // Headerless PCM comes in the channel order WAV files use, as `sarnic decode --raw` writes it.
  if (const int *wav = wav_channel_order(channels_))
    for (int c = 0; c < channels_; ++c) order_[static_cast<size_t>(c)] = wav[c];
  return finish_open(0, bytes, error);
}

// Channels, rate and sample size are usable; sets up the frame size and the order.
bool AudioInput::check_layout(std::string *error) {
  if (channels_ <= 0) {
    *error = fail("the header gives no channels");
    return false;
  }
  if (channels_ > 255) {
    *error = fail(std::to_string(channels_) + " channels; a Vorbis stream holds at most 255");
    return false;
  }
  if (rate_ <= 0) {
    *error = fail("the header gives a sample rate of 0");
    return false;
  }
  if (rate_ > kMaxInputRate) {
    *error = fail("sample rate " + std::to_string(rate_) + " Hz is beyond the " +
                  std::to_string(kMaxInputRate) + " Hz this encoder takes");
    return false;
  }
  // Set only once the channel count is known to be 1 to 255, so later divisions by frame_bytes_ do
  // not meet zero. With 8-byte samples the largest frame is 2040 bytes.
  frame_bytes_ = sample_bytes_ * channels_;
  order_.resize(static_cast<size_t>(channels_));
  for (int c = 0; c < channels_; ++c) order_[static_cast<size_t>(c)] = c;
  return true;
}

// Common end of the three openers. A negative data_bytes means the length is unknown, and then
// neither counter is set here. Otherwise both cover whole frames: 10 bytes in 4-byte frames give 2
// frames and 8 bytes.
bool AudioInput::finish_open(int64_t data_start, int64_t data_bytes, std::string *error) {
  if (data_bytes >= 0) {
    total_frames_ = data_bytes / frame_bytes_;
    remaining_bytes_ = total_frames_ * frame_bytes_;
  }
  // A stream already stands at its first audio byte, because its parser stopped there, so neither
  // the size check nor the seek applies.
  if (seekable_) {
    if (data_bytes >= 0 && data_start + data_bytes > file_size_) {
      *error = fail(std::string("truncated ") + kind_ + " file: the header promises " +
                    std::to_string(data_bytes) + " bytes of audio, the file holds " +
                    std::to_string(std::max<int64_t>(0, file_size_ - data_start)));
      return false;
    }
    if (seek_to(file_, data_start, SEEK_SET) != 0) {
      *error = fail(std::string("cannot seek: ") + std::strerror(errno));
      return false;
    }
    pos_ = data_start;
  }
  return true;
}

// Fills in the sample layout from a fmt chunk and settles the channel order. check_layout has to
// run before the order is set, since it sizes order_ and fills it with the identity.
bool AudioInput::parse_wav_fmt(const std::string &body, std::string *error) {
  if (body.size() < 16) {
    *error = fail("malformed WAV file: its fmt chunk is " + std::to_string(body.size()) + " bytes");
    return false;
  }
  const unsigned char *p = bytes_of(body);
  unsigned tag = le16(p);
  channels_ = static_cast<int>(le16(p + 2));
  const uint32_t rate = le32(p + 4);
  // Capped before the cast, as a 32-bit long cannot hold every uint32_t; the message below still
  // prints the rate from the file.
  rate_ = rate > static_cast<uint32_t>(kMaxInputRate) ? kMaxInputRate + 1 : static_cast<long>(rate);
  const unsigned block_align = le16(p + 12);
  unsigned bits = le16(p + 14);
  if (rate > static_cast<uint32_t>(kMaxInputRate)) {
    *error = fail("sample rate " + std::to_string(rate) + " Hz is beyond the " +
                  std::to_string(kMaxInputRate) + " Hz this encoder takes");
    return false;
  }
  if (tag == 0xFFFE) {
    // 16 fixed bytes, a 2-byte extension size and 22 bytes of extension make 40.
    if (body.size() < 40 || le16(p + 16) < 22) {
      *error = fail("malformed WAV file: a short WAVE_FORMAT_EXTENSIBLE fmt chunk");
      return false;
    }
    // The first two bytes of the sub-format are the real format tag; the other 14, from offset 26,
    // must be the common tail.
    if (std::memcmp(p + 26, kGuidTail, sizeof kGuidTail) != 0) {
      *error = fail("unsupported sample format: an unknown WAVE_FORMAT_EXTENSIBLE sub-format");
      return false;
    }
    const unsigned valid = le16(p + 18);
    // Fewer valid bits than the container has, such as 20 in 24, are accepted, and the sample is
    // decoded at its full container width.
    if (valid > bits) {
      *error = fail("malformed WAV file: " + std::to_string(valid) + " valid bits in " +
                    std::to_string(bits) + "-bit samples");
      return false;
    }
    channel_mask_ = le32(p + 20);
    have_mask_ = true;
    tag = le16(p + 24);
  }
  if (tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
    // WAV stores 8-bit integers unsigned and the wider ones signed.
    unsigned8_ = bits == 8;
  } else if (tag == 3 && (bits == 32 || bits == 64)) {
    float_ = true;
  } else if (tag == 1 || tag == 3) {
    *error = fail("unsupported sample format: " + std::to_string(bits) + "-bit " +
                  (tag == 3 ? "float" : "integer") + " samples");
    return false;
  } else {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", tag);
    *error = fail(std::string("unsupported sample format: WAV format tag ") + hex +
                  " (only integer and float PCM are taken)");
    return false;
  }
  sample_bytes_ = static_cast<int>(bits / 8);
  if (!check_layout(error)) return false;
  // The stored frame size has to agree, since read steps by sample_bytes_ alone: stereo 16-bit
  // must give 4.
  if (block_align != static_cast<unsigned>(frame_bytes_)) {
    *error = fail("malformed WAV file: frames of " + std::to_string(block_align) + " bytes for " +
                  std::to_string(channels_) + " channels of " + std::to_string(bits) + " bits");
    return false;
  }
  // A plain fmt chunk carries no mask, so the one wav_channel_mask gives for the count is assumed;
  // for up to 8 channels that matches by definition.
  const uint32_t mask = have_mask_ ? channel_mask_ : wav_channel_mask(channels_);
  if (mask_matches_vorbis_layout(channels_, mask)) {
    if (const int *wav = wav_channel_order(channels_))
      for (int c = 0; c < channels_; ++c) order_[static_cast<size_t>(c)] = wav[c];
  } else if (channels_ > 2 && mask != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", mask);
    note_ = std::string("channel mask ") + hex + " is no Vorbis layout; the channels keep the file's order";
  }
  return true;
}

// Turns the known entries of an INFO list into tags and ignores lists of other types. An entry
// that overruns the body ends the walk but keeps the tags found so far, so bad text does not fail
// the open.
void AudioInput::parse_wav_list(const std::string &body) {
  if (body.size() < 4 || body.compare(0, 4, "INFO") != 0) return;
  static const char *const kNames[][2] = {
      {"INAM", "TITLE"}, {"IART", "ARTIST"}, {"IPRD", "ALBUM"},     {"ICRD", "DATE"},
      {"IGNR", "GENRE"}, {"ICMT", "COMMENT"}, {"ICOP", "COPYRIGHT"}, {"ITRK", "TRACKNUMBER"},
      {"IPRT", "TRACKNUMBER"},
  };
  size_t at = 4;
  while (at + 8 <= body.size()) {
    const uint32_t size = le32(bytes_of(body) + at + 4);
    const std::string id = body.substr(at, 4);
    at += 8;
    // at lies within the body here, so the subtraction cannot wrap, while adding size to at could
    // on a 32-bit build.
    if (size > body.size() - at) break;
    for (const auto &name : kNames) {
      if (id == name[0]) {
        std::string text = chunk_text(body.data() + at, size);
        if (!text.empty()) tags_.emplace_back(name[1], std::move(text));
        break;
      }
    }
    // Entries are padded to an even length: a 5-byte text takes 6 bytes.
    at += size + (size & 1);
  }
}

// Walks the chunks until the audio is found and, in a regular file of known audio length, on to
// the end for tags behind it. Before the data chunk a missing header is an error; after it, it
// just ends the walk, because the audio can already be decoded. finish_open then returns to
// data_start.
bool AudioInput::open_wav(bool rf64, uint32_t riff_size, std::string *error) {
  uint64_t ds64_data = 0;
  bool have_ds64 = false, have_fmt = false;
  int64_t data_start = -1, data_bytes = -1;
  for (;;) {
    unsigned char h[8];
    if (!read_exact(h, 8)) {
      if (data_start >= 0) break;  // chunks after the audio were all read
      if (read_failed_) {
        *error = truncated();
      } else if (!have_fmt) {
        *error = fail(pos_ <= 12 ? "truncated WAV file: no chunks after the header"
                                 : "malformed WAV file: no fmt chunk");
      } else {
        *error = fail("malformed WAV file: no data chunk");
      }
      return false;
    }
    const std::string id(reinterpret_cast<const char *>(h), 4);
    const uint32_t size = le32(h + 4);
    if (id == "ds64") {
      std::string body;
      if (!read_body(size, 65536, &body) || body.size() < 24) {
        *error = body.empty() && size <= 65536 ? truncated() : fail("malformed RF64 file: a short ds64 chunk");
        return false;
      }
      // The body begins with the 64-bit RIFF size; the data size is the second field.
      ds64_data = le64(bytes_of(body) + 8);
      have_ds64 = true;
      if (size & 1) skip(1);
    } else if (id == "fmt ") {
      std::string body;
      if (!read_body(size, 65536, &body)) {
        *error = truncated();
        return false;
      }
      if (body.size() != size) {
        *error = fail("malformed WAV file: a fmt chunk of " + std::to_string(size) + " bytes");
        return false;
      }
      if (!parse_wav_fmt(body, error)) return false;
      have_fmt = true;
      if (size & 1) skip(1);
    } else if (id == "LIST") {
      std::string body;
      if (!read_body(size, 1 << 20, &body)) {
        if (data_start >= 0) break;
        *error = truncated();
        return false;
      }
      parse_wav_list(body);
      if (size & 1) skip(1);
    } else if (id == "data") {
      // Only the first data chunk is used; a later one is stepped over.
      if (data_start >= 0) {
        skip(size + (size & 1));
        continue;
      }
      if (!have_fmt) {
        *error = fail("malformed WAV file: the data chunk comes before the fmt chunk");
        return false;
      }
      data_start = pos_;
      if (rf64 && size == 0xFFFFFFFFu) {
        if (!have_ds64) {
          *error = fail("malformed RF64 file: no ds64 chunk gives the data size");
          return false;
        }
        data_bytes = ds64_data > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(ds64_data);
        if (data_bytes < 0) {
          *error = fail("malformed RF64 file: a data size beyond any file");
          return false;
        }
      } else if (size == 0xFFFFFFFFu ||
                 (size == 0 && (!seekable_ || riff_size == 0 || riff_size == 0xFFFFFFFFu))) {
        // A size of 0 counts as unknown only on a stream or when the RIFF size is unset too; in a
        // regular file with a real RIFF size it means no audio.
        data_bytes = -1;  // written by a stream that did not know its length: up to the end
      } else {
        data_bytes = size;
      }
      // A stream stops here; a file is looked through to its end for text chunks after the audio.
      if (!seekable_ || data_bytes < 0) break;
      if (data_start + data_bytes > file_size_) break;  // refused as truncated below
      // A missing pad byte after the last chunk fails this skip and simply ends the walk.
      if (!skip(data_bytes + (data_bytes & 1))) break;
    } else {
      if (!skip(size + (size & 1))) {
        if (data_start >= 0) break;
        *error = truncated();
        return false;
      }
    }
  }
  // frame_bytes_ is not zero here: the loop is left by break only after a data chunk, which needs
  // a checked fmt chunk.
  if (data_bytes >= 0 && data_bytes % frame_bytes_) {
    note_ = "the data chunk ends inside a frame; the part frame is left out";
  }
  return finish_open(data_start, data_bytes, error);
}

// COMM gives the layout and SSND the audio. In a regular file they may come in either order, so
// the loop runs on to the end and needs both. A stream stops at SSND, so text chunks behind it are
// not seen there.
bool AudioInput::open_aiff(bool aifc, std::string *error) {
  bool have_comm = false;
  int64_t data_start = -1;
  uint64_t ssnd_size = 0;
  uint32_t frames = 0;
  for (;;) {
    unsigned char h[8];
    if (!read_exact(h, 8)) {
      if (data_start >= 0 && have_comm) break;
      if (read_failed_) {
        *error = truncated();
      } else if (!have_comm) {
        *error = fail(std::string("malformed ") + kind_ + " file: no COMM chunk");
      } else {
        *error = fail(std::string("malformed ") + kind_ + " file: no SSND chunk");
      }
      return false;
    }
    const std::string id(reinterpret_cast<const char *>(h), 4);
    const uint32_t size = be32(h + 4);
    const uint32_t padded_size = size + (size & 1);
    if (id == "COMM") {
      std::string body;
      if (!read_body(size, 65536, &body)) {
        *error = truncated();
        return false;
      }
      if (body.size() < (aifc ? 22u : 18u)) {
        *error = fail(std::string("malformed ") + kind_ + " file: a COMM chunk of " +
                      std::to_string(size) + " bytes");
        return false;
      }
      const unsigned char *p = bytes_of(body);
      channels_ = static_cast<int>(be16(p));
      frames = be32(p + 2);
      const unsigned bits = be16(p + 6);
      const double rate = extended_to_double(p + 8);
      // Written as a negation because every comparison with NaN is false, so NaN is refused along
      // with negative rates.
      if (!(rate >= 0) || rate > static_cast<double>(kMaxInputRate)) {
        *error = fail(std::isnan(rate) ? std::string("malformed AIFF file: no usable sample rate")
                                       : "sample rate " + std::to_string(static_cast<long long>(rate)) +
                                             " Hz is beyond the " + std::to_string(kMaxInputRate) +
                                             " Hz this encoder takes");
        return false;
      }
      // A rate below 0.5 rounds to 0 here and is refused by check_layout.
      rate_ = std::lround(rate);
      std::string compression = aifc ? body.substr(18, 4) : "NONE";
      if (compression == "NONE" || compression == "twos" || compression == "sowt") {
        if (bits < 1 || bits > 32) {
          *error = fail("unsupported sample format: " + std::to_string(bits) + "-bit samples");
          return false;
        }
        // Samples narrower than their bytes sit in the high bits, as a wider sample would.
        sample_bytes_ = static_cast<int>((bits + 7) / 8);
        // sowt is twos spelled backwards, and its samples are little-endian inside an otherwise
        // big-endian file.
        big_endian_ = compression != "sowt";
      } else if (compression == "fl32" || compression == "FL32") {
        sample_bytes_ = 4, float_ = true, big_endian_ = true;
      } else if (compression == "fl64" || compression == "FL64") {
        sample_bytes_ = 8, float_ = true, big_endian_ = true;
      } else {
        std::string shown;
        for (char c : compression) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
        *error = fail("unsupported sample format: AIFF-C compression '" + shown + "'");
        return false;
      }
      if (!check_layout(error)) return false;
      have_comm = true;
      if (size & 1) skip(1);
    } else if (id == "SSND") {
      unsigned char head[8];
      if (size < 8 || !read_exact(head, 8)) {
        *error = size < 8 ? fail(std::string("malformed ") + kind_ + " file: a short SSND chunk") : truncated();
        return false;
      }
      const uint32_t offset = be32(head);
      // size is at least 8 here, so the subtraction does not wrap.
      if (offset > size - 8) {
        *error = fail(std::string("malformed ") + kind_ + " file: the SSND offset lies past the chunk");
        return false;
      }
      if (!skip(offset)) {
        *error = truncated();
        return false;
      }
      data_start = pos_;
      // What is left after the 8 header bytes and the offset: a size of 108 with an offset of 4
      // leaves 96 bytes of audio.
      ssnd_size = size - 8 - offset;
      // A stream reads the audio from here and so needs the layout first.
      if (!seekable_) {
        if (!have_comm) {
          *error = fail(std::string("the SSND chunk comes before the COMM chunk, which a stream cannot "
                                    "read back to"));
          return false;
        }
        break;
      }
      if (!skip(static_cast<int64_t>(padded_size) - 8 - offset)) {
        if (have_comm) break;  // refused as truncated below
        *error = truncated();
        return false;
      }
    } else if (id == "NAME" || id == "AUTH" || id == "ANNO" || id == "(c) ") {
      std::string body;
      if (!read_body(size, 1 << 20, &body)) {
        if (data_start >= 0 && have_comm) break;
        *error = truncated();
        return false;
      }
      // An oversized body arrives empty and so adds no tag.
      std::string text = chunk_text(body.data(), body.size());
      const char *tag = id == "NAME" ? "TITLE" : id == "AUTH" ? "ARTIST" : id == "ANNO" ? "COMMENT" : "COPYRIGHT";
      if (!text.empty()) tags_.emplace_back(tag, std::move(text));
      if (size & 1) skip(1);
    } else if (!skip(padded_size)) {
      if (data_start >= 0 && have_comm) break;
      *error = truncated();
      return false;
    }
  }
  const int64_t bytes = static_cast<int64_t>(frames) * frame_bytes_;
  // COMM decides the length: extra bytes in SSND are ignored, too few are an error.
  if (static_cast<uint64_t>(bytes) > ssnd_size) {
    *error = fail(std::string("malformed ") + kind_ + " file: the COMM chunk gives " +
                  std::to_string(frames) + " frames, the SSND chunk holds " +
                  std::to_string(ssnd_size / static_cast<uint64_t>(frame_bytes_)));
    return false;
  }
  return finish_open(data_start, bytes, error);
}

// Writes up to max_frames frames to the arrays in out and returns their number, 0 at the end, or
// -1 with *error set. Each of the channels_ arrays needs room for max_frames samples.
// remaining_bytes_ is positive while a known length is being read and 0 once it is used up; a
// negative value sets no limit.
long AudioInput::read(float *const *out, long max_frames, std::string *error) {
  if (max_frames <= 0 || remaining_bytes_ == 0) return 0;
  int64_t want = static_cast<int64_t>(max_frames) * frame_bytes_;
  if (remaining_bytes_ > 0) want = std::min(want, remaining_bytes_);
  buffer_.resize(static_cast<size_t>(want));
  size_t got = 0;
  while (got < buffer_.size()) {
    const size_t n = std::fread(buffer_.data() + got, 1, buffer_.size() - got, file_);
    if (n == 0) break;
    got += n;
  }
  pos_ += static_cast<int64_t>(got);
  if (got < buffer_.size()) {
    if (std::ferror(file_)) {
      *error = fail(std::string("read error: ") + std::strerror(errno));
      return -1;
    }
    // A known length must be met in full, so a short file is an error and not an early end.
    if (remaining_bytes_ > 0) {
      *error = fail(std::string("truncated ") + kind_ + " file: the audio stops at byte " +
                    std::to_string(pos_) + ", " + std::to_string(remaining_bytes_ - static_cast<int64_t>(got)) +
                    " bytes short of what the header promises");
      return -1;
    }
    // Reached only with an unknown length. An earlier note is kept.
    if (got % static_cast<size_t>(frame_bytes_) != 0 && note_.empty())
      note_ = "the input ends inside a frame; the part frame is left out";
  }
  const long frames = static_cast<long>(got / static_cast<size_t>(frame_bytes_));
  if (remaining_bytes_ > 0) remaining_bytes_ -= static_cast<int64_t>(frames) * frame_bytes_;
  const unsigned char *p = buffer_.data();
  const int bytes = sample_bytes_;
  // Used for one-byte samples alone, where it is 1/128.
  const double int_scale = 1.0 / std::ldexp(1.0, 8 * bytes - 1);
  for (long f = 0; f < frames; ++f) {
    for (int c = 0; c < channels_; ++c, p += bytes) {
      unsigned char s[8];
      // Puts the bytes in little-endian order, so one set of decoders serves both.
      if (big_endian_)
        for (int i = 0; i < bytes; ++i) s[i] = p[bytes - 1 - i];
      else
        std::memcpy(s, p, static_cast<size_t>(bytes));
      double v;
      if (float_ && bytes == 4) {
        v = std::bit_cast<float>(le32(s));
      } else if (float_) {
        v = std::bit_cast<double>(le64(s));
      } else if (bytes == 1) {
        // Unsigned 0, 128 and 255 give -1.0, 0.0 and 127/128.
        v = unsigned8_ ? (static_cast<int>(s[0]) - 128) * int_scale : static_cast<int8_t>(s[0]) * int_scale;
      } else {
        // Little-endian bytes into the top of a 32-bit word, then sign-extended by the shift.
        uint32_t word = 0;
        // Two bytes go to bits 16 and 24, three to 8, 16 and 24. The 16-bit sample 0xC000 becomes
        // 0xC0000000, which is -1073741824 and divides to -0.5, so these widths share one divisor.
        for (int i = 0; i < bytes; ++i) word |= static_cast<uint32_t>(s[i]) << (8 * (4 - bytes + i));
        v = static_cast<double>(static_cast<int32_t>(word)) / 2147483648.0;
      }
      // order_[c] is the output channel of file channel c: samples are read in file order and
      // sorted here.
      out[order_[static_cast<size_t>(c)]][f] = finite_sample(v);
    }
  }
  return frames;
}

}  // namespace cli
