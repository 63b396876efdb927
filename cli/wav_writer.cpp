// sarnic command-line tool: RIFF/WAVE and headerless PCM output.
#include "wav_writer.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace cli {

namespace {

// Sizes in a RIFF header are 32 bits; a stream too long for them gets the
// conventional "unknown" value, which readers take as "until the end".
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

void put16(unsigned char *p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The data size, if the whole RIFF chunk around it (header bytes plus a pad
// byte) still fits in 32 bits.
uint32_t riff_size(int64_t v, uint32_t header_bytes) {
  return (v < 0 || v > int64_t{kUnknownSize} - 1 - header_bytes) ? kUnknownSize
                                                                  : static_cast<uint32_t>(v);
}

std::string io_error(const std::string &what, const std::string &path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

}  // namespace

const int *wav_channel_order(int channels) {
  static const int kOrders[9][8] = {
      {},
      {},
      {},
      {0, 2, 1},                 // L C R -> L R C
      {},                        // L R BL BR: the same
      {0, 2, 1, 3, 4},           // L C R BL BR -> L R C BL BR
      {0, 2, 1, 5, 3, 4},        // L C R BL BR LFE -> L R C LFE BL BR
      {0, 2, 1, 6, 5, 3, 4},     // L C R SL SR BC LFE -> L R C LFE BC SL SR
      {0, 2, 1, 7, 5, 6, 3, 4},  // L C R SL SR BL BR LFE -> L R C LFE BL BR SL SR
  };
  if (channels == 3 || (channels >= 5 && channels <= 8)) return kOrders[channels];
  return nullptr;
}

uint32_t wav_channel_mask(int channels) {
  static const uint32_t kMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
  return channels >= 0 && channels <= 8 ? kMasks[channels] : 0;
}

bool PcmWriter::start(std::FILE *file, const std::string &name, SampleFormat format, bool raw,
                      int channels, long rate, int64_t expected_frames, std::string *error) {
  file_ = file;
  path_ = name;
  format_ = format;
  raw_ = raw;
  channels_ = channels;
  rate_ = rate;
  frame_bytes_ = channels * (format == SampleFormat::kPcm16 ? 2 : 4);
  data_bytes_ = 0;
  if (raw_) return true;
  // A count claimed by damaged granule positions may be beyond any size.
  header_data_bytes_ =
      expected_frames < 0 || expected_frames > INT64_MAX / frame_bytes_ ? -1 : expected_frames * frame_bytes_;
  return write_header(header_data_bytes_, error);
}

bool PcmWriter::write_header(int64_t data_bytes, std::string *error) {
  // WAVE_FORMAT_EXTENSIBLE for more than two channels, so players know the layout.
  const bool extensible = channels_ > 2;
  const unsigned tag = format_ == SampleFormat::kPcm16 ? 1 : 3;
  const unsigned bits = format_ == SampleFormat::kPcm16 ? 16 : 32;
  const uint32_t fmt_size = extensible ? 40 : (format_ == SampleFormat::kFloat32 ? 18 : 16);
  const bool fact = format_ == SampleFormat::kFloat32;
  unsigned char h[80];
  size_t n = 0;
  std::memcpy(h + n, "RIFF", 4);
  const uint32_t header_body = 4 + 8 + fmt_size + (fact ? 12 : 0) + 8;
  const uint32_t data_size = riff_size(data_bytes, header_body);
  const uint32_t body = header_body + (data_size == kUnknownSize ? 0 : data_size);
  put32(h + 4, data_size == kUnknownSize ? kUnknownSize : body + (data_size & 1));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, fmt_size);
  put16(h + 20, extensible ? 0xFFFE : tag);
  put16(h + 22, static_cast<unsigned>(channels_));
  put32(h + 24, static_cast<uint32_t>(rate_));
  put32(h + 28, static_cast<uint32_t>(rate_) * static_cast<uint32_t>(frame_bytes_));
  put16(h + 32, static_cast<unsigned>(frame_bytes_));
  put16(h + 34, bits);
  n = 36;
  if (extensible) {
    put16(h + n, 22);
    put16(h + n + 2, bits);
    // Speaker positions of the Vorbis layouts, whose samples the caller hands over
    // in WAV order; other counts leave them unassigned.
    put32(h + n + 4, wav_channel_mask(channels_));
    static const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    put16(h + n + 8, tag);
    std::memcpy(h + n + 10, kGuidTail, sizeof kGuidTail);
    n += 24;
  } else if (format_ == SampleFormat::kFloat32) {
    put16(h + n, 0);
    n += 2;
  }
  if (fact) {
    std::memcpy(h + n, "fact", 4);
    put32(h + n + 4, 4);
    put32(h + n + 8, data_size == kUnknownSize ? kUnknownSize
                                               : static_cast<uint32_t>(data_bytes / frame_bytes_));
    n += 12;
  }
  std::memcpy(h + n, "data", 4);
  put32(h + n + 4, data_size);
  n += 8;
  if (std::fwrite(h, 1, n, file_) != n) {
    *error = io_error("cannot write to", path_);
    return false;
  }
  return true;
}

bool PcmWriter::write(const void *bytes, size_t size, std::string *error) {
  if (size && std::fwrite(bytes, 1, size, file_) != size) {
    *error = io_error("cannot write to", path_);
    return false;
  }
  data_bytes_ += static_cast<int64_t>(size);
  return true;
}

bool PcmWriter::finish(std::string *error) {
  if (!file_) return true;
  bool ok = true;
  if (!raw_) {
    if (data_bytes_ & 1) {
      const unsigned char pad = 0;
      ok = write(&pad, 1, error);
      data_bytes_ -= 1;
    }
    // Rewrite the header when the guess was wrong and the output can seek.
    if (ok && data_bytes_ != header_data_bytes_ && std::fseek(file_, 0, SEEK_SET) == 0)
      ok = write_header(data_bytes_, error);
  }
  file_ = nullptr;
  return ok;
}

}  // namespace cli
