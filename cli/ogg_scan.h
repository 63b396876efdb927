// sarnic command-line tool: one pass over a physical Ogg stream that maps its logical streams
// and chain links and records every framing fault with its exact byte offset.
#ifndef SARNIC_CLI_OGG_SCAN_H
#define SARNIC_CLI_OGG_SCAN_H

#include <stdint.h>

#include <cstdio>
#include <string>
#include <vector>

#include "stream_headers.h"
#include "vorbis_duration.h"

namespace cli {

enum class ProblemKind {
  kChecksum,              // a complete page whose stored checksum is wrong
  kLostSync,              // bytes that belong to no page, between two pages
  kTruncatedTail,         // the file ends inside a page
  kPageGap,               // page sequence number not the one expected
  kAfterEos,              // a page of a stream after its end-of-stream page
  kNoEos,                 // a stream whose pages never carry the end-of-stream flag
  kNoBos,                 // a stream whose first page lacks the beginning-of-stream flag
  kDuplicateBos,          // a second beginning-of-stream page for a serial in one link
  kContinuationMismatch,  // continued flag disagrees with the previous page's last packet
  kUnfinishedLastPacket,  // the stream's last packet never ends
  kGranuleDecrease,       // granule position below the previous one of the stream
  kNegativeGranule,       // granule position below -1
  kPageVersion,           // page structure version other than 0
  kBadHeader,             // a codec header packet that breaks its format
  kMissingHeaders,        // the stream ends before its codec headers are complete
  kTooManyStreams,        // more logical streams than are tracked
};
inline constexpr int kProblemKinds = static_cast<int>(ProblemKind::kTooManyStreams) + 1;

const char *problem_name(ProblemKind kind);

struct Problem {
  ProblemKind kind = ProblemKind::kChecksum;
  int64_t offset = 0;   // of the page or byte run concerned
  int64_t length = -1;  // byte count of the run or page, where it applies
  bool has_serial = false;
  uint32_t serial = 0;
  int64_t page = -1;           // page sequence number, where known
  int64_t expected_page = -1;  // page_gap: the number that should have come
  bool has_granule = false;
  int64_t granule = 0;
  int64_t previous_granule = 0;  // granule_decrease
  const char *detail = nullptr;  // static text
};

struct ByteRun {
  int64_t offset;
  int64_t length;
};

struct StreamReport {
  uint32_t serial = 0;
  int link = 0;  // 0-based chain link
  Codec codec = Codec::kUnknown;
  int64_t first_page_offset = 0;
  int64_t last_page_offset = 0;
  uint64_t pages = 0;
  uint64_t packets = 0;            // complete packets, header packets included
  bool has_first_granule = false;  // of the first page completing a media packet
  int64_t first_granule = 0;
  bool has_last_granule = false;  // of the last page with a granule other than -1
  int64_t last_granule = 0;
  bool bos = false;  // a page with the beginning-of-stream flag was seen
  bool eos = false;  // a page with the end-of-stream flag was seen

  bool has_vorbis = false;
  VorbisIdHeader vorbis{};
  bool has_opus = false;
  OpusHead opus{};
  bool has_comments = false;
  CommentList comments;
  bool has_setup = false;
  uint64_t setup_size = 0;  // Vorbis setup header bytes

  bool has_duration = false;  // set for every Vorbis stream
  VorbisDuration duration;
};

// Lists are capped so that hostile input keeps memory bounded; the counters beside them are
// complete.
struct FileReport {
  static constexpr size_t kMaxStreams = 1024;
  static constexpr size_t kMaxProblems = 1000;
  static constexpr size_t kMaxByteRuns = 1000;

  int64_t size = 0;
  int links = 0;
  std::vector<StreamReport> streams;  // in order of first page
  uint64_t untracked_pages = 0;       // pages of streams beyond kMaxStreams
  uint64_t good_pages = 0;
  std::vector<ByteRun> non_ogg;  // every run of bytes outside any page, file order
  uint64_t non_ogg_omitted = 0;
  std::vector<Problem> problems;  // sorted by offset
  uint64_t problems_omitted = 0;
  uint64_t problem_counts[kProblemKinds] = {};

  uint64_t problem_total() const;
  // False when nothing in the file even looked like an Ogg page.
  bool looks_like_ogg() const;
};

// Of the bytes the page search still holds at the end of a file, how many are a page cut short
// (what the scan reports as truncated_tail); stray bytes and damaged headers are not.
int64_t cut_page_bytes(const unsigned char *tail, size_t n);

// Reads `file` to its end. Returns false with a message in *error when reading fails or
// memory runs out; damage in the data is never an error, it is reported.
bool scan_ogg(std::FILE *file, FileReport *report, std::string *error);

}  // namespace cli

#endif  // SARNIC_CLI_OGG_SCAN_H
