// sarnic command-line tool: `sarnic encode`, WAV, AIFF or raw PCM to Ogg Vorbis.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "args.h"
#include "audio_input.h"
#include "commands.h"
#include "encode_tags.h"

namespace cli {

namespace {

constexpr int kExitFailed = 1;  // some inputs were encoded, others were not
constexpr int kExitWrite = 3;   // an output could not be written

constexpr OptionDef kEncodeOptions[] = {
    {"output", 'o', "OUT", "output file, '-' for standard output (one input only; default: IN.ogg)"},
    {"quality", 'q', "Q", "quality from -1 to 10, fractions allowed (default 3)"},
    {"bitrate", 'b', "KBPS", "average bitrate in kbit/s instead of a quality"},
    {"managed", 0, nullptr, "hold the bitrate to -b, --min-bitrate and --max-bitrate"},
    {"min-bitrate", 0, "KBPS", "lowest bitrate of a managed stream"},
    {"max-bitrate", 0, "KBPS", "highest bitrate of a managed stream"},
    {"serial", 0, "N", "serial number of the logical stream (default: random)"},
    {"downmix", 0, nullptr, "mix down to one channel"},
    {"raw-rate", 0, "HZ", "the input is headerless PCM at this rate"},
    {"raw-channels", 0, "N", "channels of headerless PCM"},
    {"raw-format", 0, "FMT", "sample format of headerless PCM (default s16le)"},
    {"title", 't', "TEXT", "title tag"},
    {"artist", 'a', "TEXT", "artist tag"},
    {"album", 'l', "TEXT", "album tag"},
    {"tracknum", 'N', "N", "track number tag"},
    {"genre", 'G', "TEXT", "genre tag"},
    {"date", 'd', "DATE", "date tag"},
    {"comment", 'c', "TAG=VALUE", "any tag; repeatable"},
    {"jobs", 'j', "N", "encode up to N inputs at once (default: one per core)"},
    {"quiet", 'Q', nullptr, "no progress line"},
    {"help", 'h', nullptr, "show this help"},
};

// The options that name one tag each, with the tag they set.
constexpr const char *kTagOptions[][2] = {
    {"title", "TITLE"}, {"artist", "ARTIST"}, {"album", "ALBUM"},
    {"tracknum", "TRACKNUMBER"}, {"genre", "GENRE"}, {"date", "DATE"},
};

struct EncodeSettings {
  double quality = 3;        // on the -1..10 scale
  long bitrate = -1;         // kbit/s; -1 when a quality is asked for
  long min_bitrate = -1;
  long max_bitrate = -1;
  bool managed = false;
  bool serial_given = false;
  uint32_t serial = 0;
  bool downmix = false;
  bool raw = false;
  RawLayout raw_layout;
  TagList tags;  // from the command line, in its order
  bool progress = true;
};

struct EncodeJob {
  std::string input;
  std::string output;
};

bool parse_number(const std::string &text, double low, double high, double *out) {
  const char *s = text.c_str();
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(s, &end);
  if (errno || end == s || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
  *out = v;
  return true;
}

bool parse_integer(const std::string &text, long long low, long long high, long long *out) {
  const char *s = text.c_str();
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  if (errno || end == s || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

// IN.ogg beside IN, in place of its extension; a dot in a directory name or leading a file name
// starts none.
std::string default_output(const std::string &in) {
  const size_t slash = in.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = in.find_last_of('.');
  if (dot != std::string::npos && dot > base) return in.substr(0, dot) + ".ogg";
  return in + ".ogg";
}

// Messages from jobs running side by side, each on a line of its own.
std::mutex g_say;

void say(const std::string &message) {
  std::lock_guard<std::mutex> lock(g_say);
  std::fprintf(stderr, "sarnic encode: %s\n", message.c_str());
}

bool overwrites_input(const std::string &in, const std::string &out) {
  if (in == "-" || out == "-") return false;
  std::error_code ec;
  return std::filesystem::equivalent(in, out, ec) && !ec;
}

// One input to one output; returns the exit status.
int run_job(const EncodeSettings &settings, const EncodeJob &job) {
  if (overwrites_input(job.input, job.output)) {
    say("'" + job.output + "' is the input; choose another output with -o");
    return kExitUsage;
  }
  AudioInput input;
  std::string error;
  if (!input.open(job.input, settings.raw ? &settings.raw_layout : nullptr, &error)) {
    say(error);
    return kExitUnreadable;
  }
  const std::string shown = job.input == "-" ? "standard input" : job.input;
  if (!input.note().empty()) say("'" + shown + "': " + input.note());
  const TagList tags = merge_tags(input.tags(), settings.tags);
  (void)tags;
  // The audio in blocks, as the encoder will take it; a stream's damage shows only here.
  constexpr long kBlock = 4096;
  std::vector<std::vector<float>> block(static_cast<size_t>(input.channels()), std::vector<float>(kBlock));
  std::vector<float *> channels;
  for (auto &b : block) channels.push_back(b.data());
  for (long n; (n = input.read(channels.data(), kBlock, &error)) != 0;) {
    if (n < 0) {
      say(error);
      return kExitUnreadable;
    }
  }
  // The codec library's encoder is not part of this build yet: nothing is written.
  say("'" + shown + "': this build of the codec library cannot encode yet; nothing written");
  return kExitWrite;
}

// Runs the jobs on up to `threads` threads; each job has its own reader and encoder, and the
// libraries are called from one thread per stream. The status is the worst of the jobs'.
int run_jobs(const EncodeSettings &settings, const std::vector<EncodeJob> &jobs, unsigned threads) {
  std::vector<int> status(jobs.size(), kExitClean);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) status[i] = run_job(settings, jobs[i]);
  };
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread &t : pool) t.join();
  int worst = kExitClean;
  bool some_done = false;
  for (int s : status) {
    worst = std::max(worst, s);
    some_done = some_done || s == kExitClean;
  }
  // Inputs that could not be read beside others that were encoded.
  if (worst == kExitUnreadable && some_done) return kExitFailed;
  return worst;
}

bool parse_settings(const ParsedArgs &args, EncodeSettings *s, std::string *error) {
  double q;
  if (const std::string *v = args.value("quality")) {
    if (!parse_number(*v, -1, 10, &q)) {
      *error = "-q: '" + *v + "' is no quality from -1 to 10";
      return false;
    }
    s->quality = q;
  }
  long long n;
  struct {
    const char *name;
    long *out;
  } rates[] = {{"bitrate", &s->bitrate}, {"min-bitrate", &s->min_bitrate}, {"max-bitrate", &s->max_bitrate}};
  for (const auto &rate : rates) {
    if (const std::string *v = args.value(rate.name)) {
      // Kept to what kbit/s times 1000 fits in a 32-bit long.
      if (!parse_integer(*v, 1, 2000000, &n)) {
        *error = std::string("--") + rate.name + ": '" + *v + "' is no bitrate in kbit/s";
        return false;
      }
      *rate.out = static_cast<long>(n);
    }
  }
  s->managed = args.has("managed");
  if (s->bitrate < 0 && s->managed && s->min_bitrate < 0 && s->max_bitrate < 0) {
    *error = "--managed needs -b, --min-bitrate or --max-bitrate";
    return false;
  }
  if ((s->min_bitrate > 0 || s->max_bitrate > 0) && !s->managed) {
    *error = "--min-bitrate and --max-bitrate hold only with --managed";
    return false;
  }
  if (s->min_bitrate > 0 && s->max_bitrate > 0 && s->max_bitrate < s->min_bitrate) {
    *error = "--max-bitrate lies below --min-bitrate";
    return false;
  }
  if (s->bitrate > 0 && args.has("quality")) {
    *error = "give either -q or -b, not both";
    return false;
  }
  if (const std::string *v = args.value("serial")) {
    if (!parse_integer(*v, 0, 0xFFFFFFFFll, &n)) {
      *error = "--serial: '" + *v + "' is no number from 0 to 4294967295";
      return false;
    }
    s->serial_given = true;
    s->serial = static_cast<uint32_t>(n);
  }
  s->downmix = args.has("downmix");
  const std::string *raw_rate = args.value("raw-rate");
  const std::string *raw_channels = args.value("raw-channels");
  const std::string *raw_format = args.value("raw-format");
  if (raw_rate || raw_channels || raw_format) {
    if (!raw_rate || !raw_channels) {
      *error = "headerless input needs both --raw-rate and --raw-channels";
      return false;
    }
    if (!parse_integer(*raw_rate, 1, kMaxInputRate, &n)) {
      *error = "--raw-rate: '" + *raw_rate + "' is no rate from 1 to " + std::to_string(kMaxInputRate) + " Hz";
      return false;
    }
    s->raw_layout.rate = static_cast<long>(n);
    if (!parse_integer(*raw_channels, 1, 255, &n)) {
      *error = "--raw-channels: '" + *raw_channels + "' is no channel count from 1 to 255";
      return false;
    }
    s->raw_layout.channels = static_cast<int>(n);
    if (raw_format) {
      if (!known_raw_format(*raw_format)) {
        *error = "--raw-format: '" + *raw_format + "' is none of " + raw_format_list();
        return false;
      }
      s->raw_layout.format = *raw_format;
    }
    s->raw = true;
  }
  for (const auto &option : args.options) {
    for (const auto &tag : kTagOptions) {
      if (option.first == tag[0]) {
        if (!check_tag(std::string("--") + tag[0], tag[1], option.second, error)) return false;
        s->tags.emplace_back(tag[1], option.second);
      }
    }
    if (option.first == "comment") {
      std::pair<std::string, std::string> tag;
      if (!parse_tag_assignment(option.second, &tag, error)) return false;
      s->tags.push_back(std::move(tag));
    }
  }
  s->progress = !args.has("quiet");
  return true;
}

}  // namespace

void encode_usage(std::FILE *out) {
  std::fprintf(out,
               "usage: sarnic encode [OPTIONS] IN [-o OUT.ogg]\n"
               "       sarnic encode [OPTIONS] IN...\n"
               "\n"
               "Encodes WAV (integer or float, RF64 too), AIFF or AIFF-C files, or headerless\n"
               "PCM with --raw-rate and --raw-channels, to Ogg Vorbis; '-' reads standard\n"
               "input. Each input gets its output beside it (IN.ogg) unless -o names one. The\n"
               "input's own text chunks (title, artist, ...) become tags; tags given here take\n"
               "their place. An output appears only once it is complete: a failed or\n"
               "interrupted encode leaves no file, and never touches the input.\n"
               "\n"
               "options:\n%s"
               "\n"
               "raw sample formats: %s\n"
               "\n"
               "exit status: 0 done, 1 some inputs encoded and others not, 2 unreadable input\n"
               "or bad command line, 3 an output could not be written\n",
               describe_options(kEncodeOptions).c_str(), raw_format_list());
}

int encode_main(int argc, char **argv) {
  ParsedArgs args;
  std::string error;
  if (!parse_args(kEncodeOptions, argc, argv, 1, &args, &error)) {
    std::fprintf(stderr, "sarnic encode: %s\n(see 'sarnic encode --help')\n", error.c_str());
    return kExitUsage;
  }
  if (args.has("help")) {
    encode_usage(stdout);
    return kExitClean;
  }
  if (args.positional.empty()) {
    std::fprintf(stderr, "sarnic encode: give at least one input file\n\n");
    encode_usage(stderr);
    return kExitUsage;
  }
  EncodeSettings settings;
  if (!parse_settings(args, &settings, &error)) {
    std::fprintf(stderr, "sarnic encode: %s\n", error.c_str());
    return kExitUsage;
  }
  const std::string *output = args.value("output");
  if (output && args.positional.size() > 1) {
    std::fprintf(stderr, "sarnic encode: -o names the output of one input; give one input\n");
    return kExitUsage;
  }
  if (std::count(args.positional.begin(), args.positional.end(), "-") > 1) {
    std::fprintf(stderr, "sarnic encode: standard input can be read once only\n");
    return kExitUsage;
  }
  std::vector<EncodeJob> jobs;
  for (const std::string &in : args.positional) {
    jobs.push_back({in, output ? *output : in == "-" ? std::string("-") : default_output(in)});
  }
  unsigned threads = std::thread::hardware_concurrency();
  if (const std::string *v = args.value("jobs")) {
    long long n;
    if (!parse_integer(*v, 1, 1024, &n)) {
      std::fprintf(stderr, "sarnic encode: -j: '%s' is no count from 1 to 1024\n", v->c_str());
      return kExitUsage;
    }
    threads = static_cast<unsigned>(n);
  }
  return run_jobs(settings, jobs, threads == 0 ? 1 : threads);
}

}  // namespace cli
