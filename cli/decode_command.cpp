// sarnic command-line tool: `sarnic decode`, Ogg Vorbis to WAV or raw PCM.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "args.h"
#include "commands.h"
#include "input_source.h"
#include "output_file.h"
#include "quillet/quillet.h"
#include "wav_writer.h"

namespace cli {

namespace {

constexpr int kExitDamaged = 1;  // written, but the input had gaps or damage
constexpr int kExitWrite = 3;    // the output could not be written

constexpr OptionDef kDecodeOptions[] = {
    {"output", 'o', "OUT", "output file, '-' for standard output (default: IN with .wav)"},
    {"float", 0, nullptr, "32-bit float samples instead of 16-bit integers"},
    {"raw", 0, nullptr, "headerless interleaved little-endian PCM, no WAV header"},
    {"start", 0, "POS", "begin at POS: seconds (1.5), or samples with 'smp' (66150smp)"},
    {"end", 0, "POS", "stop at POS, given as for --start"},
    {"split", 0, nullptr, "one output file per chain link (OUT-0.wav, OUT-1.wav, ...)"},
    {"quiet", 'q', nullptr, "no progress line"},
    {"help", 'h', nullptr, "show this help"},
};

// A position on the command line: seconds, or an exact sample count.
struct Position {
  bool given = false;
  bool in_samples = false;
  double seconds = 0;
  int64_t samples = 0;
};

bool parse_position(const std::string &text, Position *out, std::string *error) {
  const char *s = text.c_str();
  char *end = nullptr;
  errno = 0;
  size_t len = text.size();
  const char *suffix = "smp";
  if (len > 3 && text.compare(len - 3, 3, suffix) == 0) {
    const long long v = std::strtoll(s, &end, 10);
    if (errno || end != s + len - 3 || v < 0) {
      *error = "bad sample position '" + text + "'";
      return false;
    }
    out->given = true;
    out->in_samples = true;
    out->samples = v;
    return true;
  }
  const double v = std::strtod(s, &end);
  if (errno || end == s || *end != '\0' || !std::isfinite(v) || v < 0) {
    *error = "bad time '" + text + "' (seconds, or samples with 'smp')";
    return false;
  }
  out->given = true;
  out->seconds = v;
  return true;
}

const char *describe(int code) {
  switch (code) {
    case ERR_READ: return "read error";
    case ERR_FAULT: return "out of memory";  // the libraries report nothing else as a fault
    case ERR_NOT_VORBIS: return "not an Ogg Vorbis stream";
    case ERR_BAD_HEADER: return "damaged Vorbis headers";
    case ERR_VERSION: return "unsupported Vorbis version";
    case ERR_BAD_LINK: return "damaged chain link";
    case ERR_INVALID: return "invalid request";
    case ERR_NO_SEEK: return "input cannot seek";
    case ERR_HOLE: return "gap in the data";
    default: return "cannot decode";
  }
}

// Where a path's extension begins, or npos; a dot in a directory name is none.
size_t extension_dot(const std::string &path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot
                                                                                  : std::string::npos;
}

std::string split_name(const std::string &out, int link) {
  const size_t dot = extension_dot(out);
  const std::string ext = dot == std::string::npos ? std::string() : out.substr(dot);
  return out.substr(0, dot) + "-" + std::to_string(link) + ext;
}

std::string default_output(const std::string &in, bool raw) {
  std::string out = in.substr(0, extension_dot(in));
  out += raw ? ".raw" : ".wav";
  return out;
}

bool same_format(vorbis_info *a, vorbis_info *b) {
  return a && b && a->channels == b->channels && a->rate == b->rate;
}

class Progress {
 public:
  explicit Progress(bool enabled, double total) : enabled_(enabled), total_(total) {}
  // Redrawn at most ten times a second: decoding runs far faster than real time.
  // `position` gives the seconds done; it is called only when the line is
  // redrawn, as it walks the links of a chain.
  template <class Position>
  void update(Position position) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double seconds = position();
    if (total_ > 0)
      std::fprintf(stderr, "\rdecoding %.1f / %.1f s (%3.0f%%)", seconds, total_,
                   100.0 * seconds / total_);
    else
      std::fprintf(stderr, "\rdecoding %.1f s", seconds);
    std::fflush(stderr);
    shown_ = true;
  }
  void finish() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  double total_;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

struct DecodeJob {
  std::string input;
  std::string output;
  SampleFormat format = SampleFormat::kPcm16;
  bool raw = false;
  bool split = false;
  bool progress = false;
  Position start, end;
};

// Where the link being read lies on the time line, so that positions given in
// seconds become sample positions with that link's rate. A seekable input
// counts samples from the start of the stream; a pipe counts the samples
// decoded so far.
struct LinkClock {
  int link = -1;
  int64_t first_frame = 0;
  double first_second = 0;
  long rate = 0;

  // Seconds round to the nearest sample, the same way wherever they fall.
  int64_t frame_of(const Position &p) const {
    if (!p.given) return -1;
    if (p.in_samples) return p.samples;
    const double frames = std::floor((p.seconds - first_second) * static_cast<double>(rate) + 0.5);
    if (frames >= 9.0e18) return INT64_MAX;
    return first_frame + static_cast<int64_t>(frames);
  }
};

// The clock of a seekable input's link `link`, from the link map.
LinkClock seekable_clock(ov_file *vf, int link) {
  LinkClock c;
  c.link = link;
  for (int i = 0; i < link; ++i) {
    c.first_frame += ov_pcm_total(vf, i);
    c.first_second += ov_time_total(vf, i);
  }
  vorbis_info *vi = ov_info(vf, link);
  c.rate = vi ? vi->rate : 0;
  return c;
}

// Stream position of a time on a seekable input, or -1 past its end.
int64_t seekable_frame_of(ov_file *vf, const Position &p) {
  if (p.in_samples) return p.samples;
  const long links = ov_streams(vf);
  double start = 0;
  for (int i = 0; i < links; ++i) {
    const double duration = ov_time_total(vf, i);
    if (p.seconds < start + duration) return seekable_clock(vf, i).frame_of(p);
    start += duration;
  }
  return p.seconds == start ? ov_pcm_total(vf, -1) : -1;
}

// Puts interleaved frames of `word`-byte samples into WAV channel order, in place.
void reorder_frames(unsigned char *data, size_t frames, int channels, size_t word) {
  const int *order = wav_channel_order(channels);
  if (!order) return;
  unsigned char frame[8 * 4];
  const size_t frame_bytes = word * static_cast<size_t>(channels);
  for (size_t f = 0; f < frames; ++f, data += frame_bytes) {
    std::memcpy(frame, data, frame_bytes);
    for (int c = 0; c < channels; ++c)
      std::memcpy(data + word * static_cast<size_t>(c), frame + word * static_cast<size_t>(order[c]),
                  word);
  }
}

// True (after saying so) when `out` names the file the input already is:
// writing it would destroy the input while it is being read.
bool overwrites_input(const std::string &in, const std::string &out) {
  if (in == "-" || out == "-") return false;
  std::error_code ec;
  if (!std::filesystem::equivalent(in, out, ec) || ec) return false;
  std::fprintf(stderr, "sarnic decode: '%s' is the input; choose another output with -o\n",
               out.c_str());
  return true;
}

// One run of `sarnic decode`, step by step: open the input, check that the chain fits one output,
// seek to the start, then take the samples chunk by chunk, clip them to the range and write them,
// and at the end put the outputs in place (or, after a failure, drop them).
class DecodeRun {
 public:
  explicit DecodeRun(const DecodeJob &job) : job_(job) {}
  ~DecodeRun() {
    if (reader_open_) ov_clear(&vf_);
  }
  DecodeRun(const DecodeRun &) = delete;
  DecodeRun &operator=(const DecodeRun &) = delete;

  int run();

 private:
  bool open_input();
  bool check_chain_formats();
  bool seek_to_start();
  bool read_chunk();
  void place_chunk();
  bool write_frames(int64_t from, int64_t to);
  bool select_output();
  bool open_output(const std::string &path, const vorbis_info &vi, int64_t expected_frames);
  bool close_output();
  void finish();

  // A message after "sarnic decode: ", on a line of its own.
  void say(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void fail(int status, const std::string &message) {
    say("%s", message.c_str());
    status_ = status;
  }
  std::string reader_failure(long code) const;
  const char *input_name() const { return job_.input.c_str(); }

  const DecodeJob &job_;
  InputSource input_;
  ov_file vf_{};
  bool reader_open_ = false;
  bool seekable_ = false;
  Progress progress_{false, -1};
  int status_ = kExitClean;

  // The chunk just read: `frames_` samples of link `link_`, at `at_` on the clock.
  std::vector<unsigned char> bytes_ = std::vector<unsigned char>(4096 * 8);
  float **pcm_ = nullptr;
  int link_ = 0;
  vorbis_info *vi_ = nullptr;
  int64_t frames_ = 0;
  int64_t at_ = 0;
  int64_t done_ = 0;  // position after the last sample read
  LinkClock clock_;
  bool reached_end_ = false;

  // Outputs, in the order opened; the last one is being written while output_open_.
  std::vector<std::unique_ptr<OutputFile>> outputs_;
  PcmWriter writer_;
  bool output_open_ = false;
  int output_link_ = -1;
  vorbis_info output_format_{};
  std::vector<float> interleaved_;
};

void DecodeRun::say(const char *format, ...) {
  progress_.finish();
  std::fputs("sarnic decode: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

std::string DecodeRun::reader_failure(long code) const {
  if (code == ERR_READ && input_.read_errno() != 0)
    return std::string("read error: ") + std::strerror(input_.read_errno());
  return describe(static_cast<int>(code));
}

int DecodeRun::run() {
  if (!open_input() || !check_chain_formats() || !seek_to_start()) return status_;
  double total = seekable_ ? ov_time_total(&vf_, -1) : -1;
  progress_ = Progress(job_.progress, total < 0 ? -1 : total);
  while (read_chunk()) {
    place_chunk();
    const int64_t start_frame = job_.start.given ? clock_.frame_of(job_.start) : 0;
    const int64_t end_frame = job_.end.given ? clock_.frame_of(job_.end) : INT64_MAX;
    const int64_t from = std::max<int64_t>(at_, start_frame) - at_;
    const int64_t to = std::min<int64_t>(done_, end_frame) - at_;
    if (from < to && !write_frames(from, to)) break;
    if (done_ >= end_frame) break;
    progress_.update([&] { return ov_time_tell(&vf_); });
  }
  progress_.finish();
  finish();
  return status_;
}

bool DecodeRun::open_input() {
  std::string error;
  if (!input_.open(job_.input, &error)) {
    fail(kExitUnreadable, "cannot open '" + job_.input + "': " + error);
    return false;
  }
  const int rc = input_.open_reader(&vf_);
  if (rc < 0) {
    std::string why = rc == ERR_NOT_VORBIS ? input_.why_not_vorbis() : std::string();
    if (why.empty()) why = reader_failure(rc);
    fail(kExitUnreadable, "'" + job_.input + "': " + why);
    return false;
  }
  reader_open_ = true;
  seekable_ = ov_seekable(&vf_) != 0;
  if (!job_.split && overwrites_input(job_.input, job_.output)) {
    status_ = kExitUsage;
    return false;
  }
  return true;
}

// A file's links are known up front: refuse a chain that one output cannot hold before
// writing anything. A pipe finds out when the next link begins.
bool DecodeRun::check_chain_formats() {
  if (!seekable_ || job_.split) return true;
  const long links = ov_streams(&vf_);
  vorbis_info *a = ov_info(&vf_, 0);
  for (long i = 1; i < links; ++i) {
    vorbis_info *b = ov_info(&vf_, static_cast<int>(i));
    if (!same_format(a, b)) {
      say("'%s': chain link %ld is %d ch %ld Hz but link 0 is %d ch %ld Hz; one output cannot "
          "hold both: use --split for one file per link",
          input_name(), i, b ? b->channels : 0, b ? b->rate : 0L, a ? a->channels : 0,
          a ? a->rate : 0L);
      status_ = kExitUnreadable;
      return false;
    }
  }
  return true;
}

// A file seeks to the start; a pipe reaches it by decoding.
bool DecodeRun::seek_to_start() {
  if (!job_.start.given || !seekable_) return true;
  const int64_t target = seekable_frame_of(&vf_, job_.start);
  const int rc = target < 0 ? ERR_INVALID : ov_pcm_seek(&vf_, target);
  if (rc < 0) {
    say("'%s': cannot seek to the start position: %s", input_name(),
        rc == ERR_INVALID ? "past the end" : reader_failure(rc).c_str());
    status_ = kExitUnreadable;
    return false;
  }
  return true;
}

// The next samples from the reader; false at the end of the stream or on a failure. A gap is
// reported and stepped over.
bool DecodeRun::read_chunk() {
  for (;;) {
    long got;
    pcm_ = nullptr;
    link_ = 0;
    if (job_.format == SampleFormat::kFloat32) {
      got = ov_read_float(&vf_, &pcm_, 4096, &link_);
    } else {
      vorbis_info *before = ov_info(&vf_, -1);
      const int frame = 2 * (before && before->channels > 0 ? before->channels : 1);
      got = ov_read(&vf_, reinterpret_cast<char *>(bytes_.data()),
                    static_cast<int>(bytes_.size() / frame * frame), 0, 2, 1, &link_);
    }
    if (got == ERR_HOLE) {
      say("'%s': gap in the data near byte %lld; going on", input_name(),
          static_cast<long long>(ov_raw_tell(&vf_)));
      status_ = kExitDamaged;
      continue;
    }
    if (got == 0) {
      reached_end_ = true;
      return false;
    }
    if (got < 0) {
      fail(kExitUnreadable, "'" + job_.input + "': " + reader_failure(got));
      return false;
    }
    vi_ = ov_info(&vf_, -1);
    if (!vi_ || vi_->channels <= 0) {
      status_ = kExitUnreadable;
      return false;
    }
    frames_ = job_.format == SampleFormat::kFloat32 ? got : got / (2 * vi_->channels);
    return true;
  }
}

// Where the chunk lies: the reader's position on a seekable input (it steps over gaps), else
// the count so far; and the clock of its link.
void DecodeRun::place_chunk() {
  at_ = done_;
  if (seekable_) {
    const int64_t after = ov_pcm_tell(&vf_);
    if (after >= frames_) at_ = after - frames_;
  }
  done_ = at_ + frames_;
  if (link_ == clock_.link) return;
  if (seekable_) {
    clock_ = seekable_clock(&vf_, link_);
    return;
  }
  if (clock_.link >= 0 && clock_.rate > 0)
    clock_.first_second +=
        static_cast<double>(at_ - clock_.first_frame) / static_cast<double>(clock_.rate);
  clock_.link = link_;
  clock_.first_frame = at_;
  clock_.rate = vi_->rate;
}

// Writes frames [from, to) of the chunk, in WAV channel order.
bool DecodeRun::write_frames(int64_t from, int64_t to) {
  if (!select_output()) return false;
  const int ch = vi_->channels;
  const size_t frames = static_cast<size_t>(to - from);
  std::string error;
  bool ok;
  if (job_.format == SampleFormat::kFloat32) {
    const int *order = wav_channel_order(ch);
    interleaved_.resize(frames * static_cast<size_t>(ch));
    size_t k = 0;
    for (int64_t i = from; i < to; ++i)
      for (int c = 0; c < ch; ++c) interleaved_[k++] = pcm_[order ? order[c] : c][i];
    // WAV float data is little-endian, like the host this tool is built for.
    ok = writer_.write(interleaved_.data(), interleaved_.size() * sizeof(float), &error);
  } else {
    const size_t frame = 2 * static_cast<size_t>(ch);
    unsigned char *first = bytes_.data() + static_cast<size_t>(from) * frame;
    reorder_frames(first, frames, ch, 2);
    ok = writer_.write(first, frames * frame, &error);
  }
  if (!ok) fail(kExitWrite, error);
  return ok;
}

// The output for the chunk's link: the one open, the next of a split, or the first.
bool DecodeRun::select_output() {
  if (output_open_ && link_ != output_link_) {
    if (job_.split) {
      if (!close_output()) return false;
    } else if (!same_format(&output_format_, vi_)) {
      say("'%s': chain link %d is %d ch %ld Hz but the output is %d ch %ld Hz: use --split for "
          "one file per link",
          input_name(), link_, vi_->channels, vi_->rate, output_format_.channels,
          output_format_.rate);
      status_ = kExitUnreadable;
      return false;
    }
  }
  if (!output_open_) {
    int64_t expected = -1;
    if (seekable_ && !job_.start.given && !job_.end.given)
      expected = ov_pcm_total(&vf_, job_.split ? link_ : -1);
    const std::string path = job_.split ? split_name(job_.output, link_) : job_.output;
    if (!open_output(path, *vi_, expected)) return false;
  }
  output_link_ = link_;
  return true;
}

bool DecodeRun::open_output(const std::string &path, const vorbis_info &vi,
                            int64_t expected_frames) {
  progress_.finish();
  if (overwrites_input(job_.input, path)) {
    status_ = kExitUsage;
    return false;
  }
  auto out = std::make_unique<OutputFile>();
  std::string error;
  if (!out->open(path, &error) || !writer_.start(out->file(), out->name(), job_.format, job_.raw,
                                                 vi.channels, vi.rate, expected_frames, &error)) {
    fail(kExitWrite, error);
    return false;
  }
  outputs_.push_back(std::move(out));
  output_open_ = true;
  output_format_ = vi;
  return true;
}

// Completes the output being written; it is put in place with the others at the end.
bool DecodeRun::close_output() {
  output_open_ = false;
  std::string error;
  if (!writer_.finish(&error) || !outputs_.back()->finish(&error)) {
    fail(kExitWrite, error);
    return false;
  }
  return true;
}

void DecodeRun::finish() {
  const bool written = status_ == kExitClean || status_ == kExitDamaged;
  if (written && outputs_.empty() && !seekable_ && job_.start.given &&
      clock_.frame_of(job_.start) > done_) {
    // As for a file, where the seek is refused before any output exists.
    say("'%s': cannot seek to the start position: past the end", input_name());
    status_ = kExitUnreadable;
  }
  if (status_ == kExitClean && outputs_.empty()) {
    // Nothing in range: still leave a valid, empty output.
    vorbis_info *vi = ov_info(&vf_, -1);
    if (!vi)
      status_ = kExitUnreadable;
    else
      open_output(job_.output, *vi, 0);
  }
  if ((status_ == kExitClean || status_ == kExitDamaged) && reached_end_ &&
      input_.unfinished_tail() > 0) {
    say("'%s': the file ends inside a page (%lld bytes); the audio stops before it",
        input_name(), static_cast<long long>(input_.unfinished_tail()));
    status_ = kExitDamaged;
  }
  if (output_open_ && (status_ == kExitClean || status_ == kExitDamaged)) close_output();
  if (status_ != kExitClean && status_ != kExitDamaged) {
    outputs_.clear();  // each one removes what it wrote
    return;
  }
  std::string error;
  for (const auto &out : outputs_) {
    if (!out->commit(&error)) {
      fail(kExitWrite, error);
      break;
    }
  }
  outputs_.clear();
}

int run_decode(const DecodeJob &job) { return DecodeRun(job).run(); }

}  // namespace

void decode_usage(std::FILE *out) {
  std::fprintf(out,
               "usage: sarnic decode [OPTIONS] IN.ogg [-o OUT.wav]\n"
               "\n"
               "Decodes an Ogg Vorbis file ('-' reads standard input) to a WAV file: 16-bit\n"
               "PCM by default. A chained file whose links share channels and rate becomes one\n"
               "file; links of different formats need --split. More than two channels are\n"
               "written in the speaker order of WAV files, in raw output too. An output file\n"
               "takes the place of an existing one only once the decode is done (exit status 0\n"
               "or 1); a failed or interrupted decode leaves it as it was.\n"
               "\n"
               "options:\n%s"
               "\n"
               "exit status: 0 done, 1 written but the input had gaps or ends inside a page,\n"
               "2 unreadable input or bad command line, 3 the output could not be written\n",
               describe_options(kDecodeOptions).c_str());
}

int decode_main(int argc, char **argv) {
  ParsedArgs args;
  std::string error;
  if (!parse_args(kDecodeOptions, argc, argv, 1, &args, &error)) {
    std::fprintf(stderr, "sarnic decode: %s\n(see 'sarnic decode --help')\n", error.c_str());
    return kExitUsage;
  }
  if (args.has("help")) {
    decode_usage(stdout);
    return kExitClean;
  }
  if (args.positional.size() != 1) {
    std::fprintf(stderr, "sarnic decode: give exactly one input file\n\n");
    decode_usage(stderr);
    return kExitUsage;
  }
  DecodeJob job;
  job.input = args.positional[0];
  job.format = args.has("float") ? SampleFormat::kFloat32 : SampleFormat::kPcm16;
  job.raw = args.has("raw");
  job.split = args.has("split");
  if (const std::string *o = args.value("output"))
    job.output = *o;
  else if (job.input == "-")
    job.output = job.input;
  else
    job.output = default_output(job.input, job.raw);
  if (job.split && job.output == "-") {
    std::fprintf(stderr, "sarnic decode: --split needs an output file name, not '-'\n");
    return kExitUsage;
  }
  for (const char *name : {"start", "end"}) {
    if (const std::string *v = args.value(name)) {
      if (!parse_position(*v, name[0] == 's' ? &job.start : &job.end, &error)) {
        std::fprintf(stderr, "sarnic decode: --%s: %s\n", name, error.c_str());
        return kExitUsage;
      }
    }
  }
  if (job.start.given && job.end.given && job.start.in_samples == job.end.in_samples &&
      (job.start.in_samples ? job.end.samples < job.start.samples
                            : job.end.seconds < job.start.seconds)) {
    std::fprintf(stderr, "sarnic decode: --end lies before --start\n");
    return kExitUsage;
  }
  job.progress = !args.has("quiet") && isatty(fileno(stderr));
  return run_decode(job);
}

}  // namespace cli
