// sarnic command-line tool: `sarnic decode`, Ogg Vorbis to WAV or raw PCM.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string split_name(const std::string &out, int link) {
  const size_t slash = out.find_last_of("/\\");
  const size_t dot = out.find_last_of('.');
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = has_ext ? out.substr(0, dot) : out;
  const std::string ext = has_ext ? out.substr(dot) : std::string();
  return stem + "-" + std::to_string(link) + ext;
}

std::string default_output(const std::string &in, bool raw) {
  const size_t slash = in.find_last_of("/\\");
  const size_t dot = in.find_last_of('.');
  std::string stem =
      (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? in.substr(0, dot)
                                                                               : in;
  return stem + (raw ? ".raw" : ".wav");
}

bool same_format(vorbis_info *a, vorbis_info *b) {
  return a && b && a->channels == b->channels && a->rate == b->rate;
}

class Progress {
 public:
  explicit Progress(bool enabled, double total) : enabled_(enabled), total_(total) {}
  // Redrawn at most ten times a second: decoding runs far faster than real time.
  void update(double seconds) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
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

// Samples of link `link` the range still allows from position `pos` (the
// link's own samples, counted from the start of the stream), or -1 for no limit.
int64_t samples_allowed(const DecodeJob &job, ov_file *vf, int64_t pos, double time_pos) {
  if (!job.end.given) return -1;
  if (job.end.in_samples) return job.end.samples > pos ? job.end.samples - pos : 0;
  vorbis_info *vi = ov_info(vf, -1);
  const double left = job.end.seconds - time_pos;
  if (!vi || left <= 0) return 0;
  return static_cast<int64_t>(std::floor(left * static_cast<double>(vi->rate) + 0.5));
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

  // Position the start.
  if (job.start.given) {
    if (seekable) {
      rc = job.start.in_samples ? ov_pcm_seek(&vf, job.start.samples)
                                : ov_time_seek(&vf, job.start.seconds);
      if (rc < 0) {
        std::fprintf(stderr, "sarnic decode: '%s': cannot seek to the start position: %s\n",
                     job.input.c_str(), rc == ERR_INVALID ? "past the end" : describe(rc));
        ov_clear(&vf);
        return kExitUnreadable;
      }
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
  bool skipping = job.start.given && !seekable;
  int64_t skip_left = 0;
  bool skip_known = false;

  for (;;) {
    const int64_t pos = ov_pcm_tell(&vf);
    const double tpos = ov_time_tell(&vf);
    if (skipping && !skip_known) {
      vorbis_info *vi = ov_info(&vf, -1);
      skip_left = job.start.in_samples
                      ? job.start.samples
                      : static_cast<int64_t>(std::floor(job.start.seconds * (vi ? vi->rate : 0) + 0.5));
      skip_known = true;
    }
    int64_t allowed = samples_allowed(job, &vf, pos, tpos);
    if (!skipping && allowed == 0) break;

    int link = 0;
    long got;
    float **pcm = nullptr;
    if (job.format == SampleFormat::kFloat32 || skipping) {
      int want = 4096;
      if (skipping && skip_left < want) want = static_cast<int>(skip_left);
      if (!skipping && allowed > 0 && allowed < want) want = static_cast<int>(allowed);
      got = ov_read_float(&vf, &pcm, want, &link);
    } else {
      vorbis_info *vi = ov_info(&vf, -1);
      const int frame = 2 * (vi ? vi->channels : 1);
      int64_t len = static_cast<int64_t>(bytes.size() / frame * frame);
      if (allowed > 0 && allowed * frame < len) len = allowed * frame;
      got = ov_read(&vf, reinterpret_cast<char *>(bytes.data()), static_cast<int>(len), 0, 2, 1,
                    &link);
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
    if (!vi) {
      status = kExitUnreadable;
      break;
    }
    if (skipping) {
      const int64_t frames = got;
      skip_left -= frames;
      if (skip_left <= 0) skipping = false;
      continue;
    }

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
      }
      int64_t expected = -1;
      if (seekable && !job.start.given && !job.end.given)
        expected = ov_pcm_total(&vf, job.split ? link : -1);
      const std::string path = job.split ? split_name(job.output, link) : job.output;
      if (!writer.open(path, job.format, job.raw, vi->channels, vi->rate, expected, &error)) {
        std::fprintf(stderr, "sarnic decode: %s\n", error.c_str());
        status = kExitWrite;
        break;
      }
      writer_open = true;
      writer_format = *vi;
      writer_link = link;
    }
    writer_link = link;

    bool ok;
    if (job.format == SampleFormat::kFloat32) {
      const int ch = vi->channels;
      interleaved.resize(static_cast<size_t>(got) * ch);
      for (long i = 0; i < got; ++i)
        for (int c = 0; c < ch; ++c) interleaved[static_cast<size_t>(i) * ch + c] = pcm[c][i];
      // WAV float data is little-endian, like the host this tool is built for.
      ok = writer.write(interleaved.data(), interleaved.size() * sizeof(float), &error);
    } else {
      ok = writer.write(bytes.data(), static_cast<size_t>(got), &error);
    }
    if (!ok) {
      progress.finish();
      std::fprintf(stderr, "sarnic decode: %s\n", error.c_str());
      status = kExitWrite;
      break;
    }
    progress.update(ov_time_tell(&vf));
  }
  progress.finish();

  if (!writer_open && status == kExitClean) {
    // Nothing in range: still leave a valid, empty output.
    vorbis_info *vi = ov_info(&vf, -1);
    if (vi && writer.open(job.output, job.format, job.raw, vi->channels, vi->rate, 0, &error))
      writer_open = true;
    else if (!vi)
      status = kExitUnreadable;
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
               "file; links of different formats need --split.\n"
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
    job.output = "-";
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
