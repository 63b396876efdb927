// sarnic command-line tool: the PCM inputs of `sarnic encode` (WAV, RF64, AIFF, AIFF-C, raw).
#ifndef SARNIC_CLI_AUDIO_INPUT_H
#define SARNIC_CLI_AUDIO_INPUT_H

#include <stdint.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// How a headerless input is laid out; rate and channels 0 when not given.
struct RawLayout {
  long rate = 0;
  int channels = 0;
  std::string format = "s16le";  // s8 u8 s16le s16be s24le s24be s32le s32be f32le f32be f64le f64be
};

// True when `format` names a raw sample format; the list for messages otherwise.
bool known_raw_format(const std::string &format);
const char *raw_format_list();

// Highest sample rate taken; beyond it an input is far more likely damaged than real.
inline constexpr long kMaxInputRate = 200000;

// One input file or standard input ("-"), read as blocks of float samples per channel in
// Vorbis channel order (WAV speaker order is converted; other inputs keep the file's order).
class AudioInput {
 public:
  AudioInput() = default;
  ~AudioInput();
  AudioInput(const AudioInput &) = delete;
  AudioInput &operator=(const AudioInput &) = delete;

  // Reads the header. `raw` given: the input is headerless PCM laid out so. Every message
  // names the file and the cause.
  bool open(const std::string &path, const RawLayout *raw, std::string *error);

  int channels() const { return channels_; }
  long rate() const { return rate_; }
  // Frames in the input, or -1 when it runs until the end of a stream.
  int64_t total_frames() const { return total_frames_; }
  // "WAV", "RF64", "AIFF", "AIFF-C" or "raw".
  const char *kind() const { return kind_; }
  // The input's own text chunks as Vorbis comment tags (TITLE, ARTIST, ...), in file order.
  const std::vector<std::pair<std::string, std::string>> &tags() const { return tags_; }
  // A remark about the input worth showing (channel layout kept as it is), or empty.
  const std::string &note() const { return note_; }

  // Up to `max_frames` frames into out[c][0..]; returns the count, 0 at the end, -1 on a
  // failure (a read error, or fewer bytes than the header promised).
  long read(float *const *out, long max_frames, std::string *error);

 private:
  // `riff_size`: the size the file's first chunk claims (an empty data chunk in a file that
  // claims no size is one of unknown length).
  bool open_wav(bool rf64, uint32_t riff_size, std::string *error);
  bool open_aiff(bool aifc, std::string *error);
  bool open_raw(const RawLayout &raw, std::string *error);
  bool parse_wav_fmt(const std::string &body, std::string *error);
  void parse_wav_list(const std::string &body);
  bool check_layout(std::string *error);
  bool finish_open(int64_t data_start, int64_t data_bytes, std::string *error);

  bool read_exact(void *buf, size_t n);
  bool skip(int64_t n);
  bool read_body(uint64_t size, size_t limit, std::string *body);
  std::string fail(const std::string &cause) const;
  std::string truncated() const;

  std::FILE *file_ = nullptr;
  bool owns_file_ = false;
  bool seekable_ = false;
  bool read_failed_ = false;  // the last short read was an I/O error, not the end
  int64_t pos_ = 0;           // bytes consumed from the start
  int64_t file_size_ = -1;    // seekable inputs only
  std::string name_;

  const char *kind_ = "";
  int channels_ = 0;
  long rate_ = 0;
  int sample_bytes_ = 0;
  bool float_ = false;
  bool big_endian_ = false;
  bool unsigned8_ = false;
  int frame_bytes_ = 0;
  int64_t total_frames_ = -1;
  int64_t remaining_bytes_ = -1;  // data left, -1 until the end
  std::vector<int> order_;        // order_[file channel] = Vorbis channel
  std::vector<unsigned char> buffer_;
  std::vector<std::pair<std::string, std::string>> tags_;
  std::string note_;
  uint32_t channel_mask_ = 0;
  bool have_mask_ = false;
};

}  // namespace cli

#endif  // SARNIC_CLI_AUDIO_INPUT_H
