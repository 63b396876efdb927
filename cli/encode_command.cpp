// sarnic command-line tool: `sarnic encode`, WAV, AIFF or raw PCM to Ogg Vorbis.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
// The POSIX names map onto the Microsoft runtime's underscored ones, so run_jobs can test standard
// error for a terminal with a single spelling on both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "args.h"
#include "audio_input.h"
#include "commands.h"
#include "encode_tags.h"
#include "output_file.h"
#if SARNIC_ENCODER
#include "framel/framel.h"
#include "sarnic/sarnic.h"
#include "sarnic/sarnic_encode.h"
#endif

namespace cli {

namespace {

// run_job does not return this one. run_jobs derives it from the collected statuses when
// unreadable or refused inputs sit beside encoded ones.
constexpr int kExitFailed = 1;  // some inputs were encoded, others were not
// Ranks above the other statuses, and run_jobs relies on that: it reports the numeric maximum, so
// a failed write outweighs an unreadable input.
constexpr int kExitWrite = 3;   // an output could not be written

// The one table serves both parse_args and the option list in the help text. A null value name
// marks a plain flag, and 0 means there is no short letter. parse_settings and encode_main look
// options up by the long name as a string, so renaming an entry here means changing those lookups
// and possibly kTagOptions too.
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

// Filled once by parse_settings before a job starts, then passed by const reference to the jobs on
// all threads, which is why no lock guards it. The rates use -1 for "not given"; parsing accepts
// nothing below 1, so tests for "< 0" and "> 0" split the same two cases.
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

// In either field "-" stands for a standard stream instead of a path.
struct EncodeJob {
  std::string input;
  std::string output;
};

// Accepts the text only if all of it is one number within the range, ends included; *out keeps its
// old value on failure. "5x" stops at the x and is refused, and empty text leaves end at the
// start.
bool parse_number(const std::string &text, double low, double high, double *out) {
  const char *s = text.c_str();
  char *end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would look like a failure here.
  errno = 0;
  const double v = std::strtod(s, &end);
  // The isfinite test is needed for "nan", which strtod parses and which compares false against
  // both bounds, so the range checks alone would let it through.
  if (errno || end == s || *end != '\0' || !std::isfinite(v) || v < low || v > high) return false;
  *out = v;
  return true;
}

// The whole-number twin of parse_number, base 10 only, with the same rule that nothing may follow
// the digits: "10.5" stops at the dot and is refused. A value too large for long long shows up as
// a range error in errno.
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
  // The dot must come after the first character of the file name. "dir/song.wav" has base 4 and
  // dot 8 and gives "dir/song.ogg"; "a.b/song" has base 4 and dot 1, so the suffix is appended:
  // "a.b/song.ogg". ".hidden" has both at 0 and gives ".hidden.ogg".
  if (dot != std::string::npos && dot > base) return in.substr(0, dot) + ".ogg";
  return in + ".ogg";
}

// Messages from jobs running side by side, each on a line of its own.
std::mutex g_say;

// Takes the same lock as Progress, so a message is not mixed with a progress line or with another
// job's message.
void say(const std::string &message) {
  std::lock_guard<std::mutex> lock(g_say);
  std::fprintf(stderr, "sarnic encode: %s\n", message.c_str());
}

// Compares the files themselves, not the spelling of their paths, so a link or a relative path to
// the input is caught. This also covers an input already named song.ogg, whose default output is
// itself. An output that does not exist yet makes the comparison fail, which counts as no clash.
bool overwrites_input(const std::string &in, const std::string &out) {
  if (in == "-" || out == "-") return false;
  std::error_code ec;
  return std::filesystem::equivalent(in, out, ec) && !ec;
}

#if SARNIC_ENCODER
// The encoder's records, released together whatever way a job ends.
struct Encoder {
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_block vb;
  ogg_stream_state os;
  // Each flag is set right after its record is initialised, so the destructor clears just what was
  // set up, even when run_job returns halfway.
  bool info = false, comment = false, dsp = false, block = false, stream = false;

  // Clears in the reverse of the order in which run_job sets up. The block refers to the dsp state
  // and the dsp state to the info, so the info has to go last.
  ~Encoder() {
    if (stream) ogg_stream_clear(&os);
    if (block) vorbis_block_clear(&vb);
    if (dsp) vorbis_dsp_clear(&vd);
    if (comment) vorbis_comment_clear(&vc);
    if (info) vorbis_info_clear(&vi);
  }
};

// Chooses the encoder setup the settings ask for; false with the reason otherwise.
bool set_up(const EncodeSettings &s, int channels, long rate, vorbis_info *vi, std::string *error) {
  int r;
  std::string asked;
  // A quality applies when neither an average nor management is asked for. The library's scale is
  // a tenth of the command line's: -q 3 becomes 0.3 and -q -1 becomes -0.1.
  if (s.bitrate < 0 && !s.managed) {
    r = vorbis_encode_init_vbr(vi, channels, rate, static_cast<float>(s.quality / 10));
    char q[32];
    std::snprintf(q, sizeof q, "quality %g", s.quality);
    asked = q;
  } else {
    // The library takes bit/s, so -b 128 becomes 128000. A rate that was not given is passed on as
    // -1, which leaves that limit open.
    const long avg = s.bitrate > 0 ? s.bitrate * 1000 : -1;
    if (s.managed) {
      // The library expects the rates in the order maximum, average, minimum.
      r = vorbis_encode_init(vi, channels, rate, s.max_bitrate > 0 ? s.max_bitrate * 1000 : -1, avg,
                             s.min_bitrate > 0 ? s.min_bitrate * 1000 : -1);
    } else {
      // An average alone: the setting the bitrate maps to, encoded at a variable rate.
      r = vorbis_encode_setup_managed(vi, channels, rate, -1, avg, -1);
      // The request has to fall between choosing the setup and vorbis_encode_setup_init, which
      // fixes it; after that the rate mode can no longer be changed. Each step runs only if the
      // one before it returned 0.
      if (r == 0) r = vorbis_encode_ctl(vi, ENC_REQ_RATE_SET, nullptr);
      if (r == 0) r = vorbis_encode_setup_init(vi);
    }
    asked = "this bitrate";
  }
  if (r == 0) return true;
  *error = "the encoder has no setup for " + asked + " with " + std::to_string(channels) +
           (channels == 1 ? " channel at " : " channels at ") + std::to_string(rate) + " Hz";
  return false;
}

// An Ogg page comes as two separate pieces of memory, and the header must reach the file directly
// before its body. A short count on either gives false, which ends run_job's write loops.
bool write_page(std::FILE *out, const ogg_page &og) {
  return std::fwrite(og.header_data, 1, static_cast<size_t>(og.header_size), out) ==
             static_cast<size_t>(og.header_size) &&
         std::fwrite(og.body_data, 1, static_cast<size_t>(og.body_size), out) == static_cast<size_t>(og.body_size);
}

// A line on the terminal rewritten in place at most a few times a second.
class Progress {
 public:
  // The clock starts at construction, so build this right before the encode loop. A total of zero
  // or less means the length is unknown, and the line then shows the time encoded in place of a
  // percentage.
  Progress(bool on, int64_t total, long rate) : on_(on), total_(total), rate_(rate) {}

  void update(int64_t done) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call passes because shown_ is still false; last_ holds no useful time until then.
    if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    shown_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double audio = static_cast<double>(done) / static_cast<double>(rate_);
    const double speed = elapsed > 0 ? audio / elapsed : 0;
    char line[128];
    if (total_ > 0) {
      // Time left is the remaining audio divided by the speed so far. With 441000 frames at 44100
      // Hz and 110250 done after half a second, 2.5 s of audio gives 5.0x; the other 7.5 s need
      // 1.5 s, shown as 25.0% and 0:01 left.
      const double left = speed > 0 ? (static_cast<double>(total_ - done) / static_cast<double>(rate_)) / speed : 0;
      std::snprintf(line, sizeof line, "\r[%5.1f%%] %.1fx real time, %d:%02d left   ",
                    100.0 * static_cast<double>(done) / static_cast<double>(total_), speed,
                    static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    } else {
      // The trailing spaces cover the end of a slightly longer line printed before, since the
      // carriage return alone erases nothing.
      std::snprintf(line, sizeof line, "\r%d:%02d encoded, %.1fx real time   ", static_cast<int>(audio) / 60,
                    static_cast<int>(audio) % 60, speed);
    }
    std::lock_guard<std::mutex> lock(g_say);
    std::fputs(line, stderr);
  }

  // Clears the line so later messages start on a fresh one.
  void finish() {
    // Does nothing if no line is showing, so it can be called on each way out of the loop, and
    // calling it twice is harmless.
    if (!on_ || !shown_) return;
    std::lock_guard<std::mutex> lock(g_say);
    std::fprintf(stderr, "\r%60s\r", "");
    shown_ = false;
  }

 private:
  bool on_;
  int64_t total_;
  long rate_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_;
};

// A random number keeps streams apart that are later chained or multiplexed into one Ogg file,
// where the serial tells them from each other.
uint32_t random_serial() {
  std::random_device device;
  return static_cast<uint32_t>(device());
}
#endif

// One input to one output; returns the exit status.
int run_job(const EncodeSettings &settings, const EncodeJob &job, bool progress) {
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
  constexpr long kBlock = 1024;
  const int in_channels = input.channels();
  // One buffer of kBlock samples per input channel. channels holds raw pointers into these
  // vectors, so they must not be resized while the reader uses them.
  std::vector<std::vector<float>> block(static_cast<size_t>(in_channels), std::vector<float>(kBlock));
  std::vector<float *> channels;
  for (auto &b : block) channels.push_back(b.data());
#if SARNIC_ENCODER
  const int out_channels = settings.downmix ? 1 : in_channels;
  Encoder enc;
  vorbis_info_init(&enc.vi);
  enc.info = true;
  if (!set_up(settings, out_channels, input.rate(), &enc.vi, &error)) {
    say("'" + shown + "': " + error);
    return kExitUsage;
  }
  vorbis_comment_init(&enc.vc);
  enc.comment = true;
  // Tags have to be in the comment record before vorbis_analysis_headerout, which builds the
  // second header packet from it.
  add_tags(tags, &enc.vc);
  if (vorbis_analysis_init(&enc.vd, &enc.vi) != 0) {
    say("'" + shown + "': the encoder could not start");
    return kExitWrite;
  }
  enc.dsp = true;
  vorbis_block_init(&enc.vd, &enc.vb);
  enc.block = true;
  ogg_stream_init(&enc.os, static_cast<int>(settings.serial_given ? settings.serial : random_serial()));
  enc.stream = true;

  OutputFile out;
  if (!out.open(job.output, &error)) {
    say(error);
    return kExitWrite;
  }
  bool written = true;
  ogg_page og;
  ogg_packet h0, h1, h2;
  if (vorbis_analysis_headerout(&enc.vd, &enc.vc, &h0, &h1, &h2) != 0) {
    say("'" + shown + "': the encoder could not write its headers");
    return kExitWrite;
  }
  // A Vorbis decoder needs the three headers first and in this order: identification, comment,
  // setup.
  ogg_stream_packetin(&enc.os, &h0);
  ogg_stream_packetin(&enc.os, &h1);
  ogg_stream_packetin(&enc.os, &h2);
  // The audio starts on a page of its own.
  while (written && ogg_stream_flush(&enc.os, &og) > 0) written = write_page(out.file(), og);

  Progress meter(progress, input.total_frames(), input.rate());
  int64_t done = 0;
  bool end = false;
  while (written && !end) {
    const long n = input.read(channels.data(), kBlock, &error);
    if (n < 0) {
      meter.finish();
      say(error);
      return kExitUnreadable;  // the output goes with `out`
    }
    if (n > 0) {
      // The encoder lends its own buffer for n more samples per channel; they count only once
      // vorbis_analysis_wrote reports the same n. At the end of the input no buffer is requested.
      float **buf = vorbis_analysis_buffer(&enc.vd, static_cast<int>(n));
      if (!buf) {
        meter.finish();
        say("'" + shown + "': out of memory");
        return kExitWrite;
      }
      if (settings.downmix && in_channels > 1) {
        // The mix is the plain mean of the channels, so it cannot exceed the loudest of them: 0.5
        // and 0.25 in stereo give 0.75 * 0.5 = 0.375. Mono input skips this and is copied as it
        // is.
        const float scale = 1.0f / static_cast<float>(in_channels);
        for (long i = 0; i < n; ++i) {
          float sum = 0;
          for (int c = 0; c < in_channels; ++c) sum += channels[static_cast<size_t>(c)][i];
          buf[0][i] = sum * scale;
        }
      } else {
        for (int c = 0; c < out_channels; ++c)
          std::copy(channels[static_cast<size_t>(c)], channels[static_cast<size_t>(c)] + n, buf[c]);
      }
    }
    // No samples marks the end of the stream.
    vorbis_analysis_wrote(&enc.vd, static_cast<int>(n));
    // The flag stops the outer loop only after this pass, because the blocks still held in the
    // encoder come out below once the end has been marked.
    end = n == 0;
    done += n;
    // One read may complete no block or several, so each stage is drained before more samples go
    // in. vorbis_analysis gets no packet pointer because packets are collected from the bitrate
    // layer instead, which may hold some back. ogg_stream_pageout releases a page when enough data
    // has gathered, and the flush after the outer loop sends whatever is left.
    while (written && vorbis_analysis_blockout(&enc.vd, &enc.vb) == 1) {
      vorbis_analysis(&enc.vb, nullptr);
      vorbis_bitrate_addblock(&enc.vb);
      ogg_packet op;
      while (written && vorbis_bitrate_flushpacket(&enc.vd, &op) == 1) {
        ogg_stream_packetin(&enc.os, &op);
        while (written && ogg_stream_pageout(&enc.os, &og) > 0) written = write_page(out.file(), og);
      }
    }
    meter.update(done);
  }
  while (written && ogg_stream_flush(&enc.os, &og) > 0) written = write_page(out.file(), og);
  meter.finish();
  if (!written || std::ferror(out.file())) {
    // errno may be 0 although a write fell short, and EIO then stands in so the message does not
    // end in a text for success.
    say("cannot write to " + out.name() + ": " + std::strerror(errno ? errno : EIO));
    return kExitWrite;
  }
  // The returns above leave without this call, so an output counts as complete only when all pages
  // were written and the stream shows no error.
  if (!out.commit(&error)) {
    say(error);
    return kExitWrite;
  }
  return kExitClean;
#else
  (void)progress;
  (void)tags;
  // The audio in blocks, as the encoder would take it; a stream's damage shows only here.
  for (long n; (n = input.read(channels.data(), kBlock, &error)) != 0;) {
    if (n < 0) {
      say(error);
      return kExitUnreadable;
    }
  }
  // Even an input that reads well to its end finishes with the write status, since the job
  // produced no output.
  say("'" + shown + "': this build of the codec library has no encoder; nothing written");
  return kExitWrite;
#endif
}

// Runs the jobs on up to `threads` threads; each job has its own reader and encoder, and the
// libraries are called from one thread per stream. The status is the worst of the jobs'.
int run_jobs(const EncodeSettings &settings, const std::vector<EncodeJob> &jobs, unsigned threads) {
  std::vector<int> status(jobs.size(), kExitClean);
  std::atomic<size_t> next{0};
  // Lines of jobs side by side would overwrite each other.
  const bool progress = settings.progress && jobs.size() == 1 && isatty(fileno(stderr));
  auto work = [&] {
    // fetch_add gives an index to one thread only, so each status slot has a single writer and
    // needs no lock. The slots are read after the joins.
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) status[i] = run_job(settings, jobs[i], progress);
  };
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));
  std::vector<std::thread> pool;
  // Counting starts at 1 because the calling thread works too: 3 jobs with 8 threads allowed gives
  // threads = 3, two of them started here.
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

// Checks the options both singly and against each other, and stops at the first problem with its
// reason in *error. *s may be partly filled by then, so the caller must not use it after false.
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
  // Pairs each option with the field it fills, so the three rates share one range check and one
  // message.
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
  // Management needs at least one rate to hold to. The checks from here on compare options with
  // each other, so they must follow the loop that reads all three rates.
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
  // Any one of the three raw options declares the input headerless. Rate and channel count are
  // then required, as nothing in such input tells them, while the format may stay at RawLayout's
  // default.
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
    // Set after the layout has passed its checks; run_job hands the layout to the reader only when
    // this is true.
    s->raw = true;
  }
  // Walks the options as given instead of looking them up by name, so repeated tags are all kept
  // and --title and --comment entries stay in the user's order.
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

// The stream is a parameter because the text goes to standard output when help was asked for and
// to standard error when the input is missing.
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

// Settles the whole command line before the first job starts, so a mistake in it is reported
// without any input being opened. The result is a settings record, a list of input and output
// pairs, and a thread count for run_jobs.
int encode_main(int argc, char **argv) {
  ParsedArgs args;
  std::string error;
  if (!parse_args(kEncodeOptions, argc, argv, 1, &args, &error)) {
    std::fprintf(stderr, "sarnic encode: %s\n(see 'sarnic encode --help')\n", error.c_str());
    return kExitUsage;
  }
  // Tested before the check for inputs, so --help works without naming a file.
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
  // With several inputs, one name would send all the jobs to the same output.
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
    // An explicit -o wins. Otherwise standard input, which has no name to derive one from, goes to
    // standard output, and a file gets its .ogg beside it.
    jobs.push_back({in, output ? *output : in == "-" ? std::string("-") : default_output(in)});
  }
  // The library may return 0 when it cannot tell the number of cores; the call at the end turns
  // that into 1.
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
