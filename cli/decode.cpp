// sarnic command-line tool: `sarnic decode`, Ogg Vorbis to WAV or raw PCM.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "args.h"
#include "commands.h"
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
    case ERR_FAULT: return "internal fault";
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

// Output order of the channels, or null to keep the decoded order: WAV files
// order them by speaker position, Vorbis by its own layout per channel count.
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

int run_decode(const DecodeJob &job) {
  ov_file vf;
  std::FILE *in = nullptr;
  int rc;
  if (job.input == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    rc = ov_open_callbacks(stdin, &vf, nullptr, 0, OV_CALLBACKS_STREAMONLY_NOCLOSE);
  } else {
    in = std::fopen(job.input.c_str(), "rb");
    if (!in) {
      std::fprintf(stderr, "sarnic decode: cannot open '%s': %s\n", job.input.c_str(),
                   std::strerror(errno));
      return kExitUnreadable;
    }
    rc = ov_open_callbacks(in, &vf, nullptr, 0, OV_CALLBACKS_DEFAULT);
  }
  if (rc < 0) {
    if (in) std::fclose(in);
    std::fprintf(stderr, "sarnic decode: '%s': %s\n", job.input.c_str(), describe(rc));
    return kExitUnreadable;
  }
  if (!job.split && overwrites_input(job.input, job.output)) {
    ov_clear(&vf);
    return kExitUsage;
  }

  const bool seekable = ov_seekable(&vf) != 0;
  const long links = ov_streams(&vf);
  if (seekable && !job.split) {
    for (long i = 1; i < links; ++i) {
      vorbis_info *a = ov_info(&vf, 0), *b = ov_info(&vf, static_cast<int>(i));
      if (!same_format(a, b)) {
        std::fprintf(stderr,
                     "sarnic decode: '%s': chain link %ld is %d ch %ld Hz but link 0 is %d ch "
                     "%ld Hz; one output cannot hold both: use --split for one file per link\n",
                     job.input.c_str(), i, b ? b->channels : 0, b ? b->rate : 0L,
                     a ? a->channels : 0, a ? a->rate : 0L);
        ov_clear(&vf);
        return kExitUnreadable;
      }
    }
  }

  // Position the start; a pipe reaches it by decoding.
  if (job.start.given && seekable) {
    const int64_t target = seekable_frame_of(&vf, job.start);
    rc = target < 0 ? ERR_INVALID : ov_pcm_seek(&vf, target);
    if (rc < 0) {
      std::fprintf(stderr, "sarnic decode: '%s': cannot seek to the start position: %s\n",
                   job.input.c_str(), rc == ERR_INVALID ? "past the end" : describe(rc));
      ov_clear(&vf);
      return kExitUnreadable;
    }
  }

  double total = seekable ? ov_time_total(&vf, -1) : -1;
  if (total < 0) total = -1;
  Progress progress(job.progress, total);

  PcmWriter writer;
  bool writer_open = false;
  int writer_link = -1;
  vorbis_info writer_format{};
  int status = kExitClean;
  std::string error;
  std::vector<unsigned char> bytes(4096 * 8);
  std::vector<float> interleaved;
  LinkClock clock;
  int64_t done = 0;  // position after the last sample read

  for (;;) {
    int link = 0;
    long got;
    float **pcm = nullptr;
    vorbis_info *before = ov_info(&vf, -1);
    const int frame16 = 2 * (before && before->channels > 0 ? before->channels : 1);
    if (job.format == SampleFormat::kFloat32) {
      got = ov_read_float(&vf, &pcm, 4096, &link);
    } else {
      got = ov_read(&vf, reinterpret_cast<char *>(bytes.data()),
                    static_cast<int>(bytes.size() / frame16 * frame16), 0, 2, 1, &link);
    }
    if (got == ERR_HOLE) {
      std::fprintf(stderr, "%ssarnic decode: '%s': gap in the data near byte %lld; going on\n",
                   job.progress ? "\n" : "", job.input.c_str(),
                   static_cast<long long>(ov_raw_tell(&vf)));
      status = kExitDamaged;
      continue;
    }
    if (got < 0) {
      std::fprintf(stderr, "sarnic decode: '%s': %s\n", job.input.c_str(), describe(static_cast<int>(got)));
      status = kExitUnreadable;
      break;
    }
    if (got == 0) break;

    vorbis_info *vi = ov_info(&vf, -1);
    if (!vi || vi->channels <= 0) {
      status = kExitUnreadable;
      break;
    }
    const int64_t frames = job.format == SampleFormat::kFloat32 ? got : got / (2 * vi->channels);

    // Where these samples lie: the reader's position on a seekable input (it
    // steps over gaps), else the count so far.
    int64_t at = done;
    if (seekable) {
      const int64_t after = ov_pcm_tell(&vf);
      if (after >= frames) at = after - frames;
    }
    done = at + frames;
    if (link != clock.link) {
      if (seekable) {
        clock = seekable_clock(&vf, link);
      } else {
        if (clock.link >= 0 && clock.rate > 0)
          clock.first_second += static_cast<double>(at - clock.first_frame) / static_cast<double>(clock.rate);
        clock.link = link;
        clock.first_frame = at;
        clock.rate = vi->rate;
      }
    }
    const int64_t start_frame = job.start.given ? clock.frame_of(job.start) : 0;
    const int64_t end_frame = job.end.given ? clock.frame_of(job.end) : INT64_MAX;
    const int64_t from = std::max<int64_t>(at, start_frame) - at;
    const int64_t to = std::min<int64_t>(done, end_frame) - at;

    if (from < to) {
      // A new link, or the first data: open (or check) the output.
      if (!writer_open || (link != writer_link && !same_format(&writer_format, vi)) ||
          (job.split && link != writer_link)) {
        if (writer_open) {
          if (!job.split) {
            progress.finish();
            std::fprintf(stderr,
                         "sarnic decode: '%s': chain link %d is %d ch %ld Hz but the output is %d "
                         "ch %ld Hz: use --split for one file per link\n",
                         job.input.c_str(), link, vi->channels, vi->rate, writer_format.channels,
                         writer_format.rate);
            status = kExitUnreadable;
            break;
          }
          if (!writer.close(&error)) {
            std::fprintf(stderr, "sarnic decode: %s\n", error.c_str());
            status = kExitWrite;
            break;
          }
          writer_open = false;
        }
        int64_t expected = -1;
        if (seekable && !job.start.given && !job.end.given)
          expected = ov_pcm_total(&vf, job.split ? link : -1);
        const std::string path = job.split ? split_name(job.output, link) : job.output;
        progress.finish();
        if (overwrites_input(job.input, path)) {
          status = kExitUsage;
          break;
        }
        if (!writer.open(path, job.format, job.raw, vi->channels, vi->rate, expected, &error)) {
          std::fprintf(stderr, "sarnic decode: %s\n", error.c_str());
          status = kExitWrite;
          break;
        }
        writer_open = true;
        writer_format = *vi;
      }
      writer_link = link;

      bool ok;
      const int ch = vi->channels;
      if (job.format == SampleFormat::kFloat32) {
        const int *order = wav_channel_order(ch);
        interleaved.resize(static_cast<size_t>(to - from) * static_cast<size_t>(ch));
        size_t k = 0;
        for (int64_t i = from; i < to; ++i)
          for (int c = 0; c < ch; ++c) interleaved[k++] = pcm[order ? order[c] : c][i];
        // WAV float data is little-endian, like the host this tool is built for.
        ok = writer.write(interleaved.data(), interleaved.size() * sizeof(float), &error);
      } else {
        const size_t frame = 2 * static_cast<size_t>(ch);
        unsigned char *first = bytes.data() + static_cast<size_t>(from) * frame;
        reorder_frames(first, static_cast<size_t>(to - from), ch, 2);
        ok = writer.write(first, static_cast<size_t>(to - from) * frame, &error);
      }
      if (!ok) {
        progress.finish();
        std::fprintf(stderr, "sarnic decode: %s\n", error.c_str());
        status = kExitWrite;
        break;
      }
    }
    if (done >= end_frame) break;
    progress.update([&] { return ov_time_tell(&vf); });
  }
  progress.finish();

  if (!writer_open && status == kExitClean && !seekable && job.start.given &&
      clock.frame_of(job.start) > done) {
    // As for a file, where the seek is refused before any output exists.
    std::fprintf(stderr, "sarnic decode: '%s': cannot seek to the start position: past the end\n",
                 job.input.c_str());
    status = kExitUnreadable;
  }
  if (!writer_open && status == kExitClean) {
    // Nothing in range: still leave a valid, empty output.
    vorbis_info *vi = ov_info(&vf, -1);
    if (overwrites_input(job.input, job.output)) {
      status = kExitUsage;
    } else if (vi && writer.open(job.output, job.format, job.raw, vi->channels, vi->rate, 0, &error)) {
      writer_open = true;
    } else if (!vi) {
      status = kExitUnreadable;
    }
  }
  if (writer_open && !writer.close(&error)) {
    std::fprintf(stderr, "sarnic decode: %s\n", error.c_str());
    status = kExitWrite;
  }
  ov_clear(&vf);
  return status;
}

}  // namespace

void decode_usage(std::FILE *out) {
  std::fprintf(out,
               "usage: sarnic decode [OPTIONS] IN.ogg [-o OUT.wav]\n"
               "\n"
               "Decodes an Ogg Vorbis file ('-' reads standard input) to a WAV file: 16-bit\n"
               "PCM by default. A chained file whose links share channels and rate becomes one\n"
               "file; links of different formats need --split. More than two channels are\n"
               "written in the speaker order of WAV files, in raw output too.\n"
               "\n"
               "options:\n%s"
               "\n"
               "exit status: 0 done, 1 written but the input had gaps, 2 unreadable input or bad\n"
               "command line, 3 the output could not be written\n",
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
