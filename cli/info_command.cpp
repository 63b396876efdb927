// sarnic command-line tool: `sarnic info`, the streams, chain links and damage of Ogg files,
// as text or as one JSON object per file.

// Files over 2 GiB must open on 32-bit builds too; this has to come before any header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "args.h"
#include "commands.h"
#include "input_source.h"
#include "json_writer.h"
#include "ogg_scan.h"
#include "text_escape.h"

namespace cli {

namespace {

// Runs `sarnic info`, which reports on Ogg files as text or JSON and signals through its exit
// status how they fared. For each path info_file opens the input, lets scan_ogg fill a FileReport
// and passes that to one of two printers that only read it. The JSON side is built from small
// field helpers that write a key together with its value, with array_field applying an element
// writer to a list; the text side prints straight to a stream. info_main sets up standard input
// before the first file and keeps the highest status it sees.
constexpr OptionDef kInfoOptions[] = {
    {"json", 'j', nullptr, "one JSON object per file, one per line"},
    {"help", 'h', nullptr, "show this help"},
};

constexpr size_t kShownTextBytes = 200;  // of each vendor or comment text in text output

// Compares each stream's link with the one before it, which finds shared links only while the list
// is grouped by link. With links 0, 1, 1 the second comparison matches and, as there are two
// links, the answer is chained+multiplexed; links 0, 0 alone give multiplexed.
const char *structure_name(const FileReport &report) {
  bool multiplexed = false;
  for (size_t i = 1; i < report.streams.size(); ++i)
    if (report.streams[i].link == report.streams[i - 1].link) multiplexed = true;
  const bool chained = report.links > 1;
  if (chained && multiplexed) return "chained+multiplexed";
  if (chained) return "chained";
  if (multiplexed) return "multiplexed";
  return "single";
}

// Samples per second of the stream's granule positions, or 0 when unknown.
double granule_rate(const StreamReport &s) {
  // Zero doubles as "no rate": text and JSON both leave the seconds out then, which also keeps
  // them from dividing by zero.
  if (s.has_vorbis) return double(s.vorbis.rate);
  if (s.has_opus) return 48000.0;  // Opus granules always count 48 kHz samples
  return 0.0;
}

// How the exact duration came about: which of the decoder's cuts took samples off.
const char *duration_rule(const VorbisDuration &d) {
  // The values are part of the JSON output, so changing one changes what consumers see. Both cuts
  // are tested together before either alone; otherwise a stream cut at both ends would be reported
  // as front_trim.
  if (!d.known) return "unknown";
  if (d.trimmed_front > 0 && d.trimmed_end > 0) return "front_and_end_trim";
  if (d.trimmed_front > 0) return "front_trim";
  if (d.trimmed_end > 0) return "end_trim";
  return "untrimmed";
}

// ---- JSON ---------------------------------------------------------------

// One member of the open object.
void number_field(JsonWriter &w, const char *name, int64_t value) {
  w.key(name);
  w.number(value);
}

// Counters go through here and not through number_field, whose int64_t would turn values from 2^63
// up into negative ones.
void unsigned_field(JsonWriter &w, const char *name, uint64_t value) {
  w.key(name);
  w.unsigned_number(value);
}

// A string_view cannot be made from a null pointer, so callers holding a C string that may be null
// must test it first, as json_problem does with detail.
void string_field(JsonWriter &w, const char *name, std::string_view value) {
  w.key(name);
  w.string(value);
}

void bool_field(JsonWriter &w, const char *name, bool value) {
  w.key(name);
  w.boolean(value);
}

void fixed_field(JsonWriter &w, const char *name, double value, int decimals) {
  w.key(name);
  w.fixed(value, decimals);
}

// A value that may be unknown: null then.
void number_or_null_field(JsonWriter &w, const char *name, bool known, int64_t value) {
  // The key is written either way; only the value changes. Consumers can count on the member being
  // there, and a real 0 is not mistaken for a missing value.
  w.key(name);
  if (known) {
    w.number(value);
  } else {
    w.null();
  }
}

// An array member, one element written by `write` per item.
template <typename Items, typename Write>
void array_field(JsonWriter &w, const char *name, const Items &items, Write write) {
  // The writer is called as write(w, item) and must emit exactly one value per call, be it a
  // string or a whole object. That is why json_stream and json_problem can be passed by name. An
  // empty list gives an empty array, not a missing member.
  w.key(name);
  w.begin_array();
  for (const auto &item : items) write(w, item);
  w.end_array();
}

void json_comments(JsonWriter &w, const CommentList &c) {
  string_field(w, "vendor", c.vendor);
  // Taken from the record and not from the size of the array that follows, so it may be larger
  // than the number of strings when the list was cut short.
  unsigned_field(w, "comment_count", c.count);
  array_field(w, "comments", c.comments,
              [](JsonWriter &out, const std::string &text) { out.string(text); });
  bool_field(w, "comments_truncated", c.truncated);
}

// Common members come first and appear for every stream; codec details, duration, setup size and
// comments follow only if the scan has them. The order of the calls is the order of the members in
// the output.
void json_stream(JsonWriter &w, const StreamReport &s) {
  w.begin_object();
  unsigned_field(w, "serial", s.serial);
  number_field(w, "link", s.link);
  string_field(w, "codec", codec_name(s.codec));
  number_field(w, "offset", s.first_page_offset);
  unsigned_field(w, "pages", s.pages);
  unsigned_field(w, "packets", s.packets);
  number_or_null_field(w, "first_granule", s.has_first_granule, s.first_granule);
  number_or_null_field(w, "last_granule", s.has_last_granule, s.last_granule);
  bool_field(w, "bos", s.bos);
  bool_field(w, "eos", s.eos);
  // At most one of the two codec flags should be set, because both blocks write channels and rate
  // into the same object.
  if (s.has_vorbis) {
    const VorbisIdHeader &v = s.vorbis;
    number_field(w, "channels", v.channels);
    unsigned_field(w, "rate", v.rate);
    number_field(w, "bitrate_nominal", v.bitrate_nominal);
    number_field(w, "bitrate_max", v.bitrate_max);
    number_field(w, "bitrate_min", v.bitrate_min);
    number_field(w, "blocksize_short", v.blocksize_short);
    number_field(w, "blocksize_long", v.blocksize_long);
  }
  if (s.has_opus) {
    const OpusHead &o = s.opus;
    number_field(w, "channels", o.channels);
    // Matches the unit of the granules, so a reader can divide last_granule by rate for either
    // codec. The sample rate recorded in the Opus header is the separate input_rate.
    number_field(w, "rate", 48000);
    unsigned_field(w, "input_rate", o.input_rate);
    number_field(w, "pre_skip", o.pre_skip);
    number_field(w, "output_gain", o.output_gain);
    number_field(w, "mapping_family", o.mapping_family);
  }
  const double rate = granule_rate(s);
  // A duration record, even one marked unknown, shuts out the estimate from the last granule, so
  // duration_rule is present exactly when the scan worked on an exact figure. For 66150 samples at
  // 44100 Hz, duration_s is 1.500000 and both cuts at zero make the rule untrimmed.
  if (s.has_duration) {
    const VorbisDuration &d = s.duration;
    number_or_null_field(w, "duration_samples", d.known, d.samples);
    if (d.known && rate > 0) fixed_field(w, "duration_s", double(d.samples) / rate, 6);
    string_field(w, "duration_rule", duration_rule(d));
  } else if (rate > 0 && s.has_last_granule) {
    // The last granule is divided as it stands, with nothing taken off for a later start or for
    // pre-skip.
    fixed_field(w, "duration_s", double(s.last_granule) / rate, 6);
  }
  if (s.has_setup) unsigned_field(w, "setup_bytes", s.setup_size);
  if (s.has_comments) json_comments(w, s.comments);
  w.end_object();
}

// Writes the kind and offset for every problem and the rest only where it applies. A negative
// length, page or expected_page stands for "not given", so the tests are >= 0 and the first page
// of a stream, number 0, is not lost.
void json_problem(JsonWriter &w, const Problem &p) {
  w.begin_object();
  string_field(w, "kind", problem_name(p.kind));
  number_field(w, "offset", p.offset);
  if (p.length >= 0) number_field(w, "length", p.length);
  if (p.has_serial) unsigned_field(w, "serial", p.serial);
  if (p.page >= 0) number_field(w, "page", p.page);
  if (p.expected_page >= 0) number_field(w, "expected_page", p.expected_page);
  if (p.has_granule) {
    number_field(w, "granule", p.granule);
    // Other kinds may carry a granule as well, but only a decrease has an earlier position to set
    // against it.
    if (p.kind == ProblemKind::kGranuleDecrease)
      number_field(w, "previous_granule", p.previous_granule);
  }
  if (p.detail) string_field(w, "detail", p.detail);
  w.end_object();
}

// The lists may be shorter than what the scan met, which is why the runs outside pages and the
// problems each have an omitted member beside them. The finished text is returned without a line
// end; info_file adds it.
std::string json_report(const std::string &path, const FileReport &r) {
  JsonWriter w;
  w.begin_object();
  string_field(w, "file", path);
  number_field(w, "size", r.size);
  string_field(w, "structure", structure_name(r));
  number_field(w, "links", r.links);
  array_field(w, "streams", r.streams, json_stream);
  unsigned_field(w, "untracked_pages", r.untracked_pages);
  array_field(w, "non_ogg_bytes", r.non_ogg, [](JsonWriter &out, const ByteRun &run) {
    out.begin_object();
    number_field(out, "offset", run.offset);
    number_field(out, "length", run.length);
    out.end_object();
  });
  unsigned_field(w, "non_ogg_bytes_omitted", r.non_ogg_omitted);
  array_field(w, "problems", r.problems, json_problem);
  unsigned_field(w, "problems_omitted", r.problems_omitted);
  w.key("problem_counts");
  w.begin_object();
  // Walks the counts by index, so the enumerators must be numbered from 0 upward without gaps. A
  // kind that is missing from this object occurred zero times.
  for (int k = 0; k < kProblemKinds; ++k) {
    if (r.problem_counts[k] == 0) continue;
    unsigned_field(w, problem_name(ProblemKind(k)), r.problem_counts[k]);
  }
  w.end_object();
  w.end_object();
  return w.text();
}

// A failed input gives an object with only file and error, so the error member is what marks it.
// message must not be null.
std::string json_error(const std::string &path, const char *message) {
  JsonWriter w;
  w.begin_object();
  string_field(w, "file", path);
  string_field(w, "error", message);
  w.end_object();
  return w.text();
}

// ---- Text ---------------------------------------------------------------

const char *plural(uint64_t n, const char *one, const char *many) { return n == 1 ? one : many; }

// Shortens and escapes through append_printable. It serves vendor strings, comments and paths
// alike, since any of them may hold bytes unfit for a terminal; JSON gets the full strings from
// the report instead.
std::string printable(std::string_view bytes) {
  std::string out;
  append_printable(&out, bytes, kShownTextBytes);
  return out;
}

// Gives the wording for one problem, starting with the same kind name that JSON uses, so the two
// outputs can be matched. A new ProblemKind needs a case here because only the cases write to buf.
// The returned string is a copy, so the local buffer may go out of scope.
std::string describe(const Problem &p) {
  char buf[256];
  const char *kind = problem_name(p.kind);
  switch (p.kind) {
    case ProblemKind::kChecksum:
      std::snprintf(buf, sizeof buf,
                    "%s: page of %" PRId64 " bytes fails its checksum (header names stream %" PRIu32
                    ", page %" PRId64 ")",
                    kind, p.length, p.serial, p.page);
      break;
    case ProblemKind::kLostSync:
      std::snprintf(buf, sizeof buf, "%s: %" PRId64 " bytes between pages belong to no page", kind,
                    p.length);
      break;
    case ProblemKind::kTruncatedTail:
      std::snprintf(buf, sizeof buf, "%s: the file ends inside a page (%" PRId64 " bytes)", kind,
                    p.length);
      break;
    case ProblemKind::kPageGap:
      std::snprintf(buf, sizeof buf,
                    "%s: stream %" PRIu32 " page %" PRId64 " where %" PRId64 " was expected", kind,
                    p.serial, p.page, p.expected_page);
      break;
    case ProblemKind::kAfterEos:
      std::snprintf(buf, sizeof buf, "%s: stream %" PRIu32 " has a page after its end", kind,
                    p.serial);
      break;
    case ProblemKind::kNoEos:
      // The offset in front, added by text_report, is that of the last page the message speaks of.
      std::snprintf(buf, sizeof buf, "%s: stream %" PRIu32 " never ends (its last page is here)",
                    kind, p.serial);
      break;
    case ProblemKind::kNoBos:
      std::snprintf(buf, sizeof buf,
                    "%s: stream %" PRIu32 " starts without a beginning-of-stream page", kind,
                    p.serial);
      break;
    case ProblemKind::kDuplicateBos:
      std::snprintf(buf, sizeof buf, "%s: a second beginning-of-stream page for stream %" PRIu32,
                    kind, p.serial);
      break;
    case ProblemKind::kContinuationMismatch:
      std::snprintf(buf, sizeof buf,
                    "%s: stream %" PRIu32
                    " page's continuation flag disagrees with the page before",
                    kind, p.serial);
      break;
    case ProblemKind::kUnfinishedLastPacket:
      std::snprintf(buf, sizeof buf, "%s: stream %" PRIu32 " ends inside a packet", kind, p.serial);
      break;
    case ProblemKind::kGranuleDecrease:
      std::snprintf(buf, sizeof buf, "%s: stream %" PRIu32 " granule %" PRId64 " after %" PRId64,
                    kind, p.serial, p.granule, p.previous_granule);
      break;
    case ProblemKind::kNegativeGranule:
      std::snprintf(buf, sizeof buf, "%s: stream %" PRIu32 " granule %" PRId64, kind, p.serial,
                    p.granule);
      break;
    case ProblemKind::kPageVersion:
      std::snprintf(buf, sizeof buf, "%s: stream %" PRIu32 " page of an unknown format version",
                    kind, p.serial);
      break;
    case ProblemKind::kBadHeader:
      // detail may be null, and passing null to %s is undefined, so a plain word takes its place.
      std::snprintf(buf, sizeof buf, "%s: stream %" PRIu32 " %s", kind, p.serial,
                    p.detail ? p.detail : "header");
      break;
    case ProblemKind::kMissingHeaders:
      std::snprintf(buf, sizeof buf, "%s: stream %" PRIu32 " ends before its headers are complete",
                    kind, p.serial);
      break;
    case ProblemKind::kTooManyStreams:
      std::snprintf(buf, sizeof buf,
                    "%s: more than %zu logical streams; stream %" PRIu32
                    " and later new ones are not tracked",
                    kind, FileReport::kMaxStreams, p.serial);
      break;
  }
  return buf;
}

// The caller passes a rate of 0 when it has none, and the seconds are then skipped while the
// sample count still prints. For 44000 samples at 44100 Hz with 100 cut at the end, the line ends
// in "0.997732 s (100 cut at the end)".
void text_duration(std::FILE *out, const VorbisDuration &d, double rate) {
  if (!d.known) {
    std::fprintf(out, "      duration unknown: %s\n", d.unknown_why ? d.unknown_why : "-");
    return;
  }
  std::fprintf(out, "      duration %" PRId64 " %s", d.samples,
               plural(uint64_t(d.samples), "sample", "samples"));
  if (rate > 0) std::fprintf(out, ", %.6f s", double(d.samples) / rate);
  if (d.trimmed_front > 0 && d.trimmed_end > 0) {
    std::fprintf(out, " (%" PRId64 " cut at the start, %" PRId64 " at the end)\n", d.trimmed_front,
                 d.trimmed_end);
  } else if (d.trimmed_front > 0) {
    std::fprintf(out, " (%" PRId64 " cut at the start)\n", d.trimmed_front);
  } else if (d.trimmed_end > 0) {
    std::fprintf(out, " (%" PRId64 " cut at the end)\n", d.trimmed_end);
  } else {
    std::fprintf(out, " (whole blocks)\n");
  }
}

// A granule position, or "-" when the stream has none.
void text_granule(std::FILE *out, bool known, int64_t granule) {
  if (known) {
    std::fprintf(out, "%" PRId64, granule);
  } else {
    std::fprintf(out, "-");
  }
}

// Writes several lines for one stream, the first indented below its link. The granule line is put
// together from four calls, with text_granule adding only the number or dash, so the spacing and
// line end belong to this function.
void text_stream(std::FILE *out, const StreamReport &s) {
  std::fprintf(out,
               "    stream %" PRIu32 ": %s, %" PRIu64 " %s, %" PRIu64 " %s, first page at %" PRId64
               "\n",
               s.serial, codec_name(s.codec), s.pages, plural(s.pages, "page", "pages"), s.packets,
               plural(s.packets, "packet", "packets"), s.first_page_offset);
  std::fprintf(out, "      granules ");
  text_granule(out, s.has_first_granule, s.first_granule);
  std::fprintf(out, " to ");
  text_granule(out, s.has_last_granule, s.last_granule);
  std::fprintf(out, "; %s, %s\n", s.bos ? "begins" : "no beginning page",
               s.eos ? "ends" : "no end page");
  const double rate = granule_rate(s);
  if (s.has_vorbis) {
    const VorbisIdHeader &v = s.vorbis;
    std::fprintf(out,
                 "      %d %s, %" PRIu32 " Hz, blocks %d/%d, bitrate nominal %" PRId32
                 " max %" PRId32 " min %" PRId32 "\n",
                 v.channels, plural(uint64_t(v.channels), "channel", "channels"), v.rate,
                 v.blocksize_short, v.blocksize_long, v.bitrate_nominal, v.bitrate_max,
                 v.bitrate_min);
  }
  if (s.has_opus) {
    const OpusHead &o = s.opus;
    // The gain is shown as the stored integer over 256, so -512 prints as -512/256 dB, which is -2
    // dB.
    std::fprintf(out,
                 "      %d %s, 48000 Hz granules (input %" PRIu32
                 " Hz), pre-skip %d, gain %d/256 dB, mapping family %d\n",
                 o.channels, plural(uint64_t(o.channels), "channel", "channels"), o.input_rate,
                 o.pre_skip, o.output_gain, o.mapping_family);
  }
  if (s.has_duration) {
    // text_duration takes the whole line over, including the unknown case, so the estimate below
    // is reached only for streams without a duration record.
    text_duration(out, s.duration, rate);
  } else if (rate > 0 && s.has_last_granule) {
    std::fprintf(out, "      %.3f s by the last granule\n", double(s.last_granule) / rate);
  }
  if (s.has_setup) std::fprintf(out, "      setup header %" PRIu64 " bytes\n", s.setup_size);
  if (s.has_comments) {
    const CommentList &c = s.comments;
    std::fprintf(out, "      vendor \"%s\", %" PRIu64 " %s%s\n", printable(c.vendor).c_str(),
                 c.count, plural(c.count, "comment", "comments"),
                 c.truncated ? " (not all shown)" : "");
    for (const std::string &text : c.comments)
      std::fprintf(out, "        %s\n", printable(text).c_str());
  }
}

void text_report(std::FILE *out, const std::string &path, const FileReport &r) {
  std::fprintf(out, "%s: %" PRId64 " bytes, %s, %d %s, %zu %s\n", printable(path).c_str(), r.size,
               structure_name(r), r.links, plural(uint64_t(r.links), "link", "links"),
               r.streams.size(), plural(r.streams.size(), "stream", "streams"));
  // Links are numbered from 0, and the inner loop picks out the streams of the current one. A link
  // without listed streams still gets its heading.
  for (int link = 0; link < r.links; ++link) {
    std::fprintf(out, "  link %d\n", link);
    for (const StreamReport &s : r.streams)
      if (s.link == link) text_stream(out, s);
  }
  if (r.untracked_pages > 0)
    std::fprintf(out, "  %" PRIu64 " pages of untracked streams\n", r.untracked_pages);
  if (!r.non_ogg.empty()) {
    std::fprintf(out, "  bytes outside pages:");
    // Each run prints as length, then offset, with a comma ahead of all but the first. The count
    // of further runs is appended to the same line, so it shows only if at least one run is
    // listed.
    for (size_t i = 0; i < r.non_ogg.size(); ++i)
      std::fprintf(out, "%s %" PRId64 " at %" PRId64, i ? "," : "", r.non_ogg[i].length,
                   r.non_ogg[i].offset);
    if (r.non_ogg_omitted > 0) std::fprintf(out, ", %" PRIu64 " more runs", r.non_ogg_omitted);
    std::fprintf(out, "\n");
  }
  const uint64_t total = r.problem_total();
  // This early return means "no problems" is always the last line of a clean report, and the
  // heading below never has to deal with a zero count.
  if (total == 0) {
    std::fprintf(out, "  no problems\n");
    return;
  }
  std::fprintf(out, "  %" PRIu64 " %s:\n", total, plural(total, "problem", "problems"));
  for (const Problem &p : r.problems)
    std::fprintf(out, "    at %" PRId64 ": %s\n", p.offset, describe(p).c_str());
  if (r.problems_omitted > 0)
    std::fprintf(out, "    ... and %" PRIu64 " more\n", r.problems_omitted);
}

// ---- Per file -----------------------------------------------------------

int fail(const std::string &path, bool json, const char *message) {
  // The JSON line keeps standard output at one object per input even when a file fails. The
  // message on standard error escapes the path through printable, while JSON receives it
  // unchanged.
  if (json) std::printf("%s\n", json_error(path, message).c_str());
  std::fprintf(stderr, "sarnic info: %s: %s\n", printable(path).c_str(), message);
  return kExitUnreadable;
}

// Returns kExitUnreadable through fail, kExitProblems or kExitClean, and prints only after the
// scan has ended. The name "-" always means standard input, so a file of that name has to be given
// as ./-.
int info_file(const std::string &path, bool json) {
  const bool from_stdin = path == "-";
  std::string error;
  // error is shared by opening and scanning; each failure returns at once, so the message printed
  // is the one from the step that failed.
  std::FILE *file = from_stdin ? stdin : open_for_reading(path, &error);
  if (!file) return fail(path, json, error.c_str());
  FileReport report;
  const bool read = scan_ogg(file, &report, &error);
  // Closing comes before the test of read so that success and failure share it. Printing
  // afterwards needs only the report.
  if (!from_stdin) std::fclose(file);
  if (!read) return fail(path, json, error.c_str());
  // A scan can succeed and still find nothing to report on. Such input counts as unreadable, not
  // as clean, and an empty file gets its own wording because there was no data to search.
  if (!report.looks_like_ogg())
    return fail(path, json, report.size == 0 ? "empty file" : "no Ogg pages found");
  if (json) {
    std::printf("%s\n", json_report(path, report).c_str());
  } else {
    text_report(stdout, path, report);
  }
  return report.problem_total() > 0 ? kExitProblems : kExitClean;
}

}  // namespace

// Prints the help text to the given stream. The exit codes it lists are what scripts depend on, so
// the text and the returned statuses have to change together.
void info_usage(std::FILE *out) {
  std::fprintf(out,
               "usage: sarnic info [--json] FILE...\n"
               "\n"
               "Lists every logical stream of each Ogg file (serial number, codec, pages,\n"
               "packets, granule positions, chain link) and every problem found, with its\n"
               "byte offset. FILE '-' reads standard input.\n"
               "\n"
               "A Vorbis stream's duration is exact: the samples a decoder hands out, from the\n"
               "packets' block sizes and the granule positions that trim the first and last\n"
               "blocks. Other streams' durations go by their last granule position.\n"
               "\n"
               "options:\n%s"
               "\n"
               "exit status: 0 nothing wrong, 1 problems found, 2 a file could not be read\n"
               "or holds no Ogg pages.\n",
               describe_options(kInfoOptions).c_str());
}

// Settles everything about the command line before touching a file: bad options and an empty file
// list return kExitUsage, and help ends the run with success even if files were named.
int info_main(int argc, char **argv) {
  ParsedArgs args;
  std::string error;
  if (!parse_args(kInfoOptions, argc, argv, 1, &args, &error)) {
    std::fprintf(stderr, "sarnic info: %s\n(see 'sarnic info --help')\n", error.c_str());
    return kExitUsage;
  }
  if (args.has("help")) {
    info_usage(stdout);
    return kExitClean;
  }
  if (args.positional.empty()) {
    std::fprintf(stderr, "sarnic info: no files given\n\n");
    info_usage(stderr);
    return kExitUsage;
  }
#ifdef _WIN32
  // In Windows text mode, CR LF pairs in the data would lose a byte and checksums and offsets
  // would no longer fit. Files opened by path are not affected by this call.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  const bool json = args.has("json");
  int status = kExitClean;
  for (const std::string &path : args.positional) {
    const int result = info_file(path, json);
    // Keeps the maximum, so the codes must stay ordered from clean over problems to unreadable.
    // With the documented values, files ending in 0, 2, 1 give 2, and the loop still reaches the
    // last file.
    if (result > status) status = result;
    // Pushes out each report before the next file starts, so that messages on standard error fall
    // between the right reports and a reader on a pipe sees progress.
    std::fflush(stdout);
  }
  return status;
}

}  // namespace cli
