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

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "args.h"
#include "commands.h"
#include "json_writer.h"
#include "ogg_scan.h"
#include "text_escape.h"

namespace cli {

namespace {

// Implements `sarnic info`: each named file is scanned into a FileReport, which is then printed as
// indented text or as one JSON object. info_main parses the options and calls info_file for each
// path; info_file opens and scans the file and passes the report to json_report or text_report,
// which walk its streams and problems. Both forms take the structure name and the granule rate
// from the same helpers, so they agree on those. Failures to open, read or recognise a file go
// through fail, and the largest status of the run becomes the exit status.
constexpr OptionDef kInfoOptions[] = {
    {"json", 'j', nullptr, "one JSON object per file, one per line"},
    {"help", 'h', nullptr, "show this help"},
};

constexpr size_t kShownTextBytes = 200;  // of each vendor or comment text in text output

// Two neighbours in the list with the same link make the file multiplexed, so this relies on the
// streams of one link standing next to each other. Links 0, 0, 1 give chained+multiplexed, links
// 0, 1 give chained, and a lone stream gives single. An empty list is fine too, since the loop
// starts at 1.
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
  // A Vorbis granule counts samples at the stream's own rate. Callers test the result for being
  // above 0 before dividing, which covers both an unknown codec and a Vorbis header with rate 0.
  if (s.has_vorbis) return double(s.vorbis.rate);
  if (s.has_opus) return 48000.0;  // Opus granules always count 48 kHz samples
  return 0.0;
}

// How the exact duration came about: which of the decoder's cuts took samples off.
const char *duration_rule(const VorbisDuration &d) {
  // The unknown case must come first, as the trim counts are only looked at for a known duration.
  // A front cut of 0 and an end cut of 300 give end_trim; two zeros give untrimmed.
  if (!d.known) return "unknown";
  if (d.trimmed_front > 0 && d.trimmed_end > 0) return "front_and_end_trim";
  if (d.trimmed_front > 0) return "front_trim";
  if (d.trimmed_end > 0) return "end_trim";
  return "untrimmed";
}

// ---- JSON ---------------------------------------------------------------

void json_comments(JsonWriter &w, const CommentList &c) {
  w.key("vendor");
  w.string(c.vendor);
  w.key("comment_count");
  // This is the count kept in the list record, not the number of strings written below, so the two
  // can differ; comments_truncated tells a reader whether the array is complete.
  w.unsigned_number(c.count);
  w.key("comments");
  w.begin_array();
  for (const std::string &text : c.comments) w.string(text);
  w.end_array();
  w.key("comments_truncated");
  w.boolean(c.truncated);
}

// Writes one stream as an object, with each key followed at once by its value. The keys from
// serial to eos are present for every stream; the later ones depend on what the scan found, so
// consumers must expect them to be absent.
void json_stream(JsonWriter &w, const StreamReport &s) {
  w.begin_object();
  w.key("serial");
  w.unsigned_number(s.serial);
  w.key("link");
  w.number(s.link);
  w.key("codec");
  w.string(codec_name(s.codec));
  w.key("offset");
  w.number(s.first_page_offset);
  w.key("pages");
  w.unsigned_number(s.pages);
  w.key("packets");
  w.unsigned_number(s.packets);
  w.key("first_granule");
  // The flag decides, not the number: 0 is a real granule position and must stay distinct from a
  // stream that has none, which is written as null.
  if (s.has_first_granule) {
    w.number(s.first_granule);
  } else {
    w.null();
  }
  w.key("last_granule");
  if (s.has_last_granule) {
    w.number(s.last_granule);
  } else {
    w.null();
  }
  w.key("bos");
  w.boolean(s.bos);
  w.key("eos");
  w.boolean(s.eos);
  // This block and the Opus one both write channels and rate, so a report with both flags set
  // would repeat those keys in one object.
  if (s.has_vorbis) {
    const VorbisIdHeader &v = s.vorbis;
    w.key("channels");
    w.number(v.channels);
    w.key("rate");
    w.unsigned_number(v.rate);
    w.key("bitrate_nominal");
    w.number(v.bitrate_nominal);
    w.key("bitrate_max");
    w.number(v.bitrate_max);
    w.key("bitrate_min");
    w.number(v.bitrate_min);
    w.key("blocksize_short");
    w.number(v.blocksize_short);
    w.key("blocksize_long");
    w.number(v.blocksize_long);
  }
  if (s.has_opus) {
    const OpusHead &o = s.opus;
    w.key("channels");
    w.number(o.channels);
    w.key("rate");
    // The rate written for Opus is the granule rate, the same 48000 that granule_rate returns. The
    // rate named in the header goes out separately as input_rate, so a file made from 44100 Hz
    // input shows both numbers.
    w.number(48000);
    w.key("input_rate");
    w.unsigned_number(o.input_rate);
    w.key("pre_skip");
    w.number(o.pre_skip);
    w.key("output_gain");
    w.number(o.output_gain);
    w.key("mapping_family");
    w.number(o.mapping_family);
  }
  const double rate = granule_rate(s);
  // An exact duration wins over the estimate. If the scan has a duration record but could not
  // settle it, duration_samples is null, duration_s is left out and the rule reads unknown; there
  // is no falling back to the last granule. Without a record, a last granule of 96000 at 48000 per
  // second gives 2.000000.
  if (s.has_duration) {
    const VorbisDuration &d = s.duration;
    w.key("duration_samples");
    if (d.known) {
      w.number(d.samples);
    } else {
      w.null();
    }
    if (d.known && rate > 0) {
      w.key("duration_s");
      w.fixed(double(d.samples) / rate, 6);
    }
    w.key("duration_rule");
    w.string(duration_rule(d));
  } else if (rate > 0 && s.has_last_granule) {
    w.key("duration_s");
    w.fixed(double(s.last_granule) / rate, 6);
  }
  if (s.has_setup) {
    w.key("setup_bytes");
    w.unsigned_number(s.setup_size);
  }
  if (s.has_comments) json_comments(w, s.comments);
  w.end_object();
}

// Optional members are left out instead of being written as null. For length, page and
// expected_page a negative number means absent, so page 0 is still written; serial and granule
// have flags of their own because neither has a value to spare for that.
void json_problem(JsonWriter &w, const Problem &p) {
  w.begin_object();
  w.key("kind");
  w.string(problem_name(p.kind));
  w.key("offset");
  w.number(p.offset);
  if (p.length >= 0) {
    w.key("length");
    w.number(p.length);
  }
  if (p.has_serial) {
    w.key("serial");
    w.unsigned_number(p.serial);
  }
  if (p.page >= 0) {
    w.key("page");
    w.number(p.page);
  }
  if (p.expected_page >= 0) {
    w.key("expected_page");
    w.number(p.expected_page);
  }
  if (p.has_granule) {
    w.key("granule");
    w.number(p.granule);
    // previous_granule goes out only for this kind, the one whose report compares two positions.
    if (p.kind == ProblemKind::kGranuleDecrease) {
      w.key("previous_granule");
      w.number(p.previous_granule);
    }
  }
  if (p.detail) {
    w.key("detail");
    w.string(p.detail);
  }
  w.end_object();
}

// Builds the whole object in memory and returns it, so the caller prints a finished text or
// nothing. Capped lists are followed by their own omitted count, which lets a reader tell a short
// list from a shortened one.
std::string json_report(const std::string &path, const FileReport &r) {
  JsonWriter w;
  w.begin_object();
  w.key("file");
  w.string(path);
  w.key("size");
  w.number(r.size);
  w.key("structure");
  w.string(structure_name(r));
  w.key("links");
  w.number(r.links);
  w.key("streams");
  w.begin_array();
  for (const StreamReport &s : r.streams) json_stream(w, s);
  w.end_array();
  w.key("untracked_pages");
  w.unsigned_number(r.untracked_pages);
  w.key("non_ogg_bytes");
  w.begin_array();
  for (const ByteRun &run : r.non_ogg) {
    w.begin_object();
    w.key("offset");
    w.number(run.offset);
    w.key("length");
    w.number(run.length);
    w.end_object();
  }
  w.end_array();
  w.key("non_ogg_bytes_omitted");
  w.unsigned_number(r.non_ogg_omitted);
  w.key("problems");
  w.begin_array();
  for (const Problem &p : r.problems) json_problem(w, p);
  w.end_array();
  w.key("problems_omitted");
  w.unsigned_number(r.problems_omitted);
  w.key("problem_counts");
  w.begin_object();
  // The cast turns each index back into a kind, so ProblemKind has to run from 0 without holes up
  // to kProblemKinds. Kinds that did not occur are skipped, and a file without problems gets an
  // empty object.
  for (int k = 0; k < kProblemKinds; ++k) {
    if (r.problem_counts[k] == 0) continue;
    w.key(problem_name(ProblemKind(k)));
    w.unsigned_number(r.problem_counts[k]);
  }
  w.end_object();
  w.end_object();
  return w.text();
}

// Uses the same file key as a full report, so a consumer can match the line to its input and tell
// failure by the error key.
std::string json_error(const std::string &path, const char *message) {
  JsonWriter w;
  w.begin_object();
  w.key("file");
  w.string(path);
  w.key("error");
  w.string(message);
  w.end_object();
  return w.text();
}

// ---- Text ---------------------------------------------------------------

const char *plural(uint64_t n, const char *one, const char *many) { return n == 1 ? one : many; }

// Text taken from the file or the command line passes through here before it reaches the terminal,
// paths included, and is held to kShownTextBytes. JSON output does not use this limit.
std::string printable(std::string_view bytes) {
  std::string out;
  append_printable(&out, bytes, kShownTextBytes);
  return out;
}

// Turns one problem into a single line without offset or line end; text_report adds both. Every
// kind needs a case of its own, since buf is filled nowhere else, and snprintf keeps the result to
// 255 characters plus the terminator. Each case reads only the fields that belong to its kind.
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
      // "Here" means the offset that text_report prints in front of this text.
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

// Finishes a line in pieces: the samples, the seconds if the rate is known, then one of four
// endings, each of which closes the line. 88200 samples at 44100 Hz without cuts give "duration
// 88200 samples, 2.000000 s (whole blocks)".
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

// Prints the same facts as json_stream, indented below the link line, with a dash where JSON has
// null.
void text_stream(std::FILE *out, const StreamReport &s) {
  std::fprintf(out,
               "    stream %" PRIu32 ": %s, %" PRIu64 " %s, %" PRIu64 " %s, first page at %" PRId64
               "\n",
               s.serial, codec_name(s.codec), s.pages, plural(s.pages, "page", "pages"), s.packets,
               plural(s.packets, "packet", "packets"), s.first_page_offset);
  std::fprintf(out, "      granules ");
  if (s.has_first_granule) {
    std::fprintf(out, "%" PRId64, s.first_granule);
  } else {
    std::fprintf(out, "-");
  }
  std::fprintf(out, " to ");
  if (s.has_last_granule) {
    std::fprintf(out, "%" PRId64, s.last_granule);
  } else {
    std::fprintf(out, "-");
  }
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
    std::fprintf(out,
                 "      %d %s, 48000 Hz granules (input %" PRIu32
                 " Hz), pre-skip %d, gain %d/256 dB, mapping family %d\n",
                 o.channels, plural(uint64_t(o.channels), "channel", "channels"), o.input_rate,
                 o.pre_skip, o.output_gain, o.mapping_family);
  }
  if (s.has_duration) {
    text_duration(out, s.duration, rate);
  } else if (rate > 0 && s.has_last_granule) {
    // Three decimals and the words "by the last granule" set this estimate apart from the exact
    // duration, which has six.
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
  // Goes through the full stream list once per link, so streams are grouped under their link and
  // keep their list order within it. A stream is shown only if its link lies between 0 and links -
  // 1.
  for (int link = 0; link < r.links; ++link) {
    std::fprintf(out, "  link %d\n", link);
    for (const StreamReport &s : r.streams)
      if (s.link == link) text_stream(out, s);
  }
  if (r.untracked_pages > 0)
    std::fprintf(out, "  %" PRIu64 " pages of untracked streams\n", r.untracked_pages);
  if (!r.non_ogg.empty()) {
    std::fprintf(out, "  bytes outside pages:");
    // The comma goes in front of each run but the first: 10 bytes at 0 and 5 at 300 print as
    // "bytes outside pages: 10 at 0, 5 at 300".
    for (size_t i = 0; i < r.non_ogg.size(); ++i)
      std::fprintf(out, "%s %" PRId64 " at %" PRId64, i ? "," : "", r.non_ogg[i].length,
                   r.non_ogg[i].offset);
    if (r.non_ogg_omitted > 0) std::fprintf(out, ", %" PRIu64 " more runs", r.non_ogg_omitted);
    std::fprintf(out, "\n");
  }
  const uint64_t total = r.problem_total();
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
  // With JSON on, the failure also goes to standard output, so every input still yields its object
  // there; standard error gets the message in both modes.
  if (json) std::printf("%s\n", json_error(path, message).c_str());
  std::fprintf(stderr, "sarnic info: %s: %s\n", printable(path).c_str(), message);
  return kExitUnreadable;
}

// Handles one path from opening to printing and returns its exit status. The report is printed
// only after a complete scan that found Ogg pages, so a failing file never leaves half a report
// behind.
int info_file(const std::string &path, bool json) {
  const bool from_stdin = path == "-";
  std::FILE *file = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
  // errno is turned into text before anything else runs, because later library calls may change
  // it.
  if (!file) return fail(path, json, std::strerror(errno));
  FileReport report;
  std::string error;
  const bool read = scan_ogg(file, &report, &error);
  // Standard input belongs to the process and stays open. A file opened above is closed before the
  // result is looked at, so the failure returns below need no cleanup.
  if (!from_stdin) std::fclose(file);
  if (!read) return fail(path, json, error.c_str());
  if (!report.looks_like_ogg())
    return fail(path, json, report.size == 0 ? "empty file" : "no Ogg pages found");
  if (json) {
    std::printf("%s\n", json_report(path, report).c_str());
  } else {
    text_report(stdout, path, report);
  }
  // Problems in the file are a result, not a failure: the full report has been printed and only
  // the status differs.
  return report.problem_total() > 0 ? kExitProblems : kExitClean;
}

}  // namespace

// The option list is built from the table that parse_args reads, so a new option appears in the
// help by itself. The stream is the caller's choice: standard output for --help, standard error
// after a mistake.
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

int info_main(int argc, char **argv) {
  ParsedArgs args;
  std::string error;
  if (!parse_args(kInfoOptions, argc, argv, 1, &args, &error)) {
    std::fprintf(stderr, "sarnic info: %s\n(see 'sarnic info --help')\n", error.c_str());
    return kExitUsage;
  }
  // Help is looked at before the check for files, so `sarnic info --help` works without naming
  // one.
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
  // Windows opens standard input in text mode, which would change CR LF pairs and stop at a Ctrl-Z
  // byte, both of which occur in Ogg data. It has to be switched before the first read.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  const bool json = args.has("json");
  int status = kExitClean;
  for (const std::string &path : args.positional) {
    const int result = info_file(path, json);
    // The worst file decides, which relies on the exit codes growing with severity: results 1, 2,
    // 0 end as 2. A failing file does not stop the ones after it.
    if (result > status) status = result;
    // Flushing after each file keeps reports and the messages on standard error in order when both
    // go to the same place.
    std::fflush(stdout);
  }
  return status;
}

}  // namespace cli
