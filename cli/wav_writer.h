// sarnic command-line tool: RIFF/WAVE and headerless PCM output.
#ifndef SARNIC_CLI_WAV_WRITER_H
#define SARNIC_CLI_WAV_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

enum class SampleFormat { kPcm16, kFloat32 };

// WAV order of the channels of a Vorbis layout, or null when it is the same: WAV files order
// them by speaker position, Vorbis by its own layout per channel count. Channel c of a WAV file
// is channel order[c] of the Vorbis stream.
const int *wav_channel_order(int channels);

// The speaker positions of the Vorbis layout of `channels`, as a WAV channel mask (0 beyond 8).
uint32_t wav_channel_mask(int channels);

// Writes interleaved samples to an open file, behind a WAV header unless raw.
// The header's sizes come from the expected frame count when known; on a seekable output they
// are rewritten with the real count at the end, so a short or unknown count is still right.
// The file stays the caller's: it is neither flushed nor closed here.
class PcmWriter {
 public:
  // `name` is the file's name in messages. expected_frames < 0 when unknown.
  bool start(std::FILE *file, const std::string &name, SampleFormat format, bool raw,
             int channels, long rate, int64_t expected_frames, std::string *error);
  bool write(const void *bytes, size_t size, std::string *error);
  // Completes the data and the header.
  bool finish(std::string *error);

  int64_t frames_written() const { return data_bytes_ / frame_bytes_; }
  int frame_bytes() const { return frame_bytes_; }

 private:
  bool write_header(int64_t data_bytes, std::string *error);

  std::FILE *file_ = nullptr;
  bool raw_ = false;
  SampleFormat format_ = SampleFormat::kPcm16;
  int channels_ = 0;
  long rate_ = 0;
  int frame_bytes_ = 1;
  int64_t data_bytes_ = 0;
  int64_t header_data_bytes_ = 0;
  std::string path_;
};

}  // namespace cli

#endif  // SARNIC_CLI_WAV_WRITER_H
