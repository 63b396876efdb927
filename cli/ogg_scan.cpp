// sarnic command-line tool: one pass over a physical Ogg stream that maps its logical streams
// and chain links and records every framing fault with its exact byte offset.
#include "ogg_scan.h"

#include <framel/framel.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace cli {

const char *problem_name(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kChecksum:
      return "checksum";
    case ProblemKind::kLostSync:
      return "lost_sync";
    case ProblemKind::kTruncatedTail:
      return "truncated_tail";
    case ProblemKind::kPageGap:
      return "page_gap";
    case ProblemKind::kAfterEos:
      return "after_eos";
    case ProblemKind::kNoEos:
      return "no_eos";
    case ProblemKind::kNoBos:
      return "no_bos";
    case ProblemKind::kDuplicateBos:
      return "duplicate_bos";
    case ProblemKind::kContinuationMismatch:
      return "continuation_mismatch";
    case ProblemKind::kUnfinishedLastPacket:
      return "unfinished_last_packet";
    case ProblemKind::kGranuleDecrease:
      return "granule_decrease";
    case ProblemKind::kNegativeGranule:
      return "negative_granule";
    case ProblemKind::kPageVersion:
      return "page_version";
    case ProblemKind::kBadHeader:
      return "bad_header";
    case ProblemKind::kMissingHeaders:
      return "missing_headers";
    case ProblemKind::kTooManyStreams:
      return "too_many_streams";
  }
  return "unknown";
}

uint64_t FileReport::problem_total() const {
  uint64_t total = 0;
  for (uint64_t count : problem_counts) total += count;
  return total;
}

bool FileReport::looks_like_ogg() const {
  return good_pages > 0 || problem_counts[int(ProblemKind::kChecksum)] > 0 ||
         problem_counts[int(ProblemKind::kTruncatedTail)] > 0;
}

namespace {

constexpr long kReadChunk = 65536;
constexpr size_t kFirstPacketCap = 512;  // every identification header fits
constexpr size_t kCommentPacketCap = 16 << 20;
constexpr size_t kHeaderBudget = 64 << 20;  // header bytes held at once, all streams
constexpr size_t kMaxPendingPieces = 64;
constexpr size_t kMaxLiveDurations = 64;      // Vorbis streams followed at once
constexpr size_t kDurationBudget = 64 << 20;  // unfinished packet bytes they hold together
constexpr unsigned char kCapture[4] = {'O', 'g', 'g', 'S'};

uint32_t le32(const unsigned char *p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// True when the bytes could be the start of a page: the capture pattern, or as much of it as
// there is.
bool starts_like_page(const unsigned char *p, size_t n) {
  return std::memcmp(p, kCapture, std::min<size_t>(n, 4)) == 0;
}

// Length of the page whose header starts at p, when header and body both lie within n
// bytes; else 0.
size_t whole_page_length(const unsigned char *p, size_t n) {
  if (n < 27 || std::memcmp(p, kCapture, 4) != 0) return 0;
  const size_t header = 27 + size_t{p[26]};
  if (n < header) return 0;
  size_t body = 0;
  for (size_t i = 27; i < header; ++i) body += p[i];
  return n - header < body ? 0 : header + body;
}

}  // namespace

int64_t cut_page_bytes(const unsigned char *tail, size_t n) {
  while (n > 0) {
    if (starts_like_page(tail, n)) {
      // As in the scan: a whole page further on means a damaged header, not the last page cut.
      size_t q = 1;
      size_t whole = 0;
      if (n >= 27 && n >= 27 + size_t{tail[26]}) {
        for (; q + 27 <= n; ++q)
          if ((whole = whole_page_length(tail + q, n - q)) != 0) break;
      }
      if (whole == 0) return int64_t(n);
      tail += q + whole;
      n -= q + whole;
      continue;
    }
    size_t q = 1;
    while (q < n && !starts_like_page(tail + q, n - q)) ++q;
    tail += q;
    n -= q;
  }
  return 0;
}

namespace {

enum class PacketState {
  kBoundary,  // the last segment seen ended a packet
  kOpen,      // inside a packet whose start was seen
  kOrphan,    // inside a packet whose start was lost
};

// Scanner-side state of one logical stream, beside its report.
struct Tracker {
  uint32_t next_page = 0;
  bool pending_hole = false;  // a page of this stream was lost to a checksum failure
  PacketState state = PacketState::kBoundary;
  bool starts_at_bos = false;
  bool headers_disrupted = false;  // packets were lost before the headers were complete
  uint64_t header_count = 0;
  bool has_prev_granule = false;
  int64_t prev_granule = 0;
  std::string packet;  // the header packet being assembled, its first `cap` bytes
  size_t cap = 0;
  uint64_t packet_size = 0;   // full size so far
  bool header_fault = false;  // a bad_header problem was reported
  std::unique_ptr<DurationTracker> duration;
};

class Scanner {
 public:
  explicit Scanner(FileReport *report) : report_(report) { ogg_sync_init(&sync_); }
  ~Scanner() { ogg_sync_clear(&sync_); }
  Scanner(const Scanner &) = delete;
  Scanner &operator=(const Scanner &) = delete;

  bool run(std::FILE *file, std::string *error);

 private:
  enum class Tail { kDone, kRefed, kNoMemory };

  bool drain(bool at_eof);
  Tail settle_tail(const unsigned char *p, size_t avail);
  bool refeed(const unsigned char *bytes, size_t n);

  void on_skip(const unsigned char *p, size_t avail, size_t n);
  void add_piece(int64_t start, int64_t end);
  void close_run(bool page_follows);
  void note_lost_page(const unsigned char *header);

  void on_page(const ogg_page &page, int64_t offset);
  size_t stream_for_page(uint32_t serial, bool bos, int64_t offset);
  size_t create_stream(uint32_t serial, bool bos, int64_t offset);
  void take_packets(size_t index, const ogg_page &page, int64_t offset, bool lost,
                    bool *completed_media);
  void begin_packet(size_t index);
  void append_packet(Tracker &t, const unsigned char *bytes, size_t n);
  void finish_packet(size_t index, int64_t offset);
  void release_packet(Tracker &t);
  void disrupt(size_t index);
  void start_duration(size_t index, const ogg_page &page);
  void feed_duration(size_t index, const ogg_page &page, int64_t offset);
  void end_durations_before(int link);
  void harvest_duration(size_t index, int64_t offset);
  void finish_streams();

  void add_problem(const Problem &problem);
  Problem stream_problem(ProblemKind kind, int64_t offset, size_t index) const;

  FileReport *report_;
  ogg_sync_state sync_;
  int64_t pos_ = 0;  // file offset of the sync buffer's first unconsumed byte
  std::vector<Tracker> trackers_;
  std::unordered_map<uint32_t, size_t> by_serial_;  // latest stream with each serial
  int current_link_ = -1;
  bool in_bos_group_ = false;
  bool too_many_reported_ = false;
  size_t budget_left_ = kHeaderBudget;
  std::vector<size_t> live_durations_;  // streams with a duration tracker
  size_t duration_budget_ = kDurationBudget;

  // A run of skipped bytes, open from the first skip until a page is found or the file ends.
  struct Run {
    bool open = false;
    int64_t covered_until = 0;    // end of the last bad-checksum page inside the run
    std::vector<ByteRun> pieces;  // parts that belong to no page
  } run_;
};

bool Scanner::run(std::FILE *file, std::string *error) {
  for (;;) {
    char *dst = ogg_sync_buffer(&sync_, kReadChunk);
    if (!dst) {
      *error = "out of memory";
      return false;
    }
    const size_t got = std::fread(dst, 1, size_t(kReadChunk), file);
    if (got > 0) {
      ogg_sync_wrote(&sync_, long(got));
      report_->size += int64_t(got);
    }
    if (got < size_t(kReadChunk) && std::ferror(file)) {
      *error = std::strerror(errno);
      return false;
    }
    const bool at_eof = got < size_t(kReadChunk);
    if (!drain(at_eof)) {
      *error = "out of memory";
      return false;
    }
    if (at_eof) break;
  }
  close_run(false);
  finish_streams();
  std::stable_sort(report_->problems.begin(), report_->problems.end(),
                   [](const Problem &a, const Problem &b) { return a.offset < b.offset; });
  return true;
}

bool Scanner::drain(bool at_eof) {
  for (;;) {
    // Read before the call: after a skip, the bytes it passed over are still in place.
    const unsigned char *p = sync_.data ? sync_.data + sync_.consumed : nullptr;
    const size_t avail = size_t(sync_.filled - sync_.consumed);
    ogg_page page;
    const long r = ogg_sync_pageseek(&sync_, &page);
    if (r > 0) {
      close_run(true);
      on_page(page, pos_);
      pos_ += r;
    } else if (r < 0) {
      on_skip(p, avail, size_t(-r));
      pos_ += -r;
    } else if (!at_eof || avail == 0) {
      return true;
    } else {
      switch (settle_tail(p, avail)) {
        case Tail::kDone:
          return true;
        case Tail::kRefed:
          break;
        case Tail::kNoMemory:
          return false;
      }
    }
  }
}

// At the end of the file the sync layer still holds bytes that can never become a page: a
// page cut short, a header whose lengths run past the end, or a few stray bytes.
Scanner::Tail Scanner::settle_tail(const unsigned char *p, size_t avail) {
  const std::vector<unsigned char> tail(p, p + avail);
  ogg_sync_reset(&sync_);
  const unsigned char *t = tail.data();
  const size_t n = tail.size();
  if (starts_like_page(t, n)) {
    if (n >= 27 && n >= 27 + size_t{t[26]}) {
      // The header is whole but claims more bytes than remain. If a whole page starts
      // further on, this was a damaged header rather than the last page cut short.
      for (size_t q = 1; q + 27 <= n; ++q) {
        if (whole_page_length(t + q, n - q) == 0) continue;
        on_skip(t, n, q);
        pos_ += int64_t(q);
        return refeed(t + q, n - q) ? Tail::kRefed : Tail::kNoMemory;
      }
    }
    Problem problem;
    problem.kind = ProblemKind::kTruncatedTail;
    problem.offset = pos_;
    problem.length = int64_t(n);
    add_problem(problem);
    pos_ += int64_t(n);
    return Tail::kDone;
  }
  // Fewer than 27 bytes (the sync layer skips longer runs itself); a cut page may follow.
  size_t q = 1;
  while (q < n && !starts_like_page(t + q, n - q)) ++q;
  on_skip(t, n, q);
  pos_ += int64_t(q);
  if (q < n) {
    Problem problem;
    problem.kind = ProblemKind::kTruncatedTail;
    problem.offset = pos_;
    problem.length = int64_t(n - q);
    add_problem(problem);
    pos_ += int64_t(n - q);
  }
  return Tail::kDone;
}

bool Scanner::refeed(const unsigned char *bytes, size_t n) {
  char *dst = ogg_sync_buffer(&sync_, long(n));
  if (!dst) return false;
  std::memcpy(dst, bytes, n);
  return ogg_sync_wrote(&sync_, long(n)) == 0;
}

// The sync layer skips either bytes without a capture pattern or a whole page whose checksum
// failed; it checks a checksum only once the complete page is buffered, so a skip that starts
// at a capture pattern with the whole claimed page present is exactly a checksum failure.
void Scanner::on_skip(const unsigned char *p, size_t avail, size_t n) {
  if (!run_.open) {
    run_.open = true;
    run_.covered_until = pos_;
    run_.pieces.clear();
  }
  if (pos_ >= run_.covered_until) {
    const size_t length = whole_page_length(p, avail);
    if (length > 0) {
      Problem problem;
      problem.kind = ProblemKind::kChecksum;
      problem.offset = pos_;
      problem.length = int64_t(length);
      problem.has_serial = true;
      problem.serial = le32(p + 14);
      problem.page = le32(p + 18);
      add_problem(problem);
      note_lost_page(p);
      run_.covered_until = pos_ + int64_t(length);
    }
  }
  const int64_t start = std::max(pos_, run_.covered_until);
  const int64_t end = pos_ + int64_t(n);
  if (start < end) add_piece(start, end);
}

void Scanner::add_piece(int64_t start, int64_t end) {
  std::vector<ByteRun> &pieces = run_.pieces;
  if (!pieces.empty() && pieces.back().offset + pieces.back().length == start) {
    pieces.back().length = end - pieces.back().offset;
  } else if (pieces.size() < kMaxPendingPieces) {
    pieces.push_back({start, end - start});
  } else {
    pieces.back().length = end - pieces.back().offset;  // merged: keeps memory bounded
  }
}

// Bytes outside pages are listed either way; between two pages they also mean the stream
// lost synchronisation, while before the first page or after the last they are a wrapper
// (a RIFF header, a tag block) and no fault of the Ogg data.
void Scanner::close_run(bool page_follows) {
  if (!run_.open) return;
  run_.open = false;
  const bool page_before = report_->good_pages > 0;
  for (const ByteRun &piece : run_.pieces) {
    if (report_->non_ogg.size() < FileReport::kMaxByteRuns) {
      report_->non_ogg.push_back(piece);
    } else {
      ++report_->non_ogg_omitted;
    }
    if (page_before && page_follows) {
      Problem problem;
      problem.kind = ProblemKind::kLostSync;
      problem.offset = piece.offset;
      problem.length = piece.length;
      add_problem(problem);
    }
  }
  run_.pieces.clear();
}

// A page lost to a checksum failure is already reported; when its header still names the
// stream and the page number expected next, the next page must not be reported as a gap too.
void Scanner::note_lost_page(const unsigned char *header) {
  const auto it = by_serial_.find(le32(header + 14));
  if (it == by_serial_.end()) return;
  Tracker &t = trackers_[it->second];
  const uint32_t page = le32(header + 18);
  if (report_->streams[it->second].pages > 0 && page == t.next_page) {
    t.next_page = page + 1;
    t.pending_hole = true;
  }
}

void Scanner::on_page(const ogg_page &page, int64_t offset) {
  const uint32_t serial = static_cast<uint32_t>(ogg_page_serialno(&page));
  const bool bos = ogg_page_bos(&page) != 0;
  const bool eos = ogg_page_eos(&page) != 0;
  const int64_t granule = ogg_page_granulepos(&page);
  const uint32_t page_number = static_cast<uint32_t>(ogg_page_pageno(&page));

  // A link is a group of beginning-of-stream pages and the pages after them; a
  // beginning-of-stream page after any other page opens the next link.
  if (bos) {
    if (!in_bos_group_) {
      current_link_ = report_->links++;
      in_bos_group_ = true;
      end_durations_before(current_link_);
    }
  } else {
    in_bos_group_ = false;
    if (current_link_ < 0) current_link_ = report_->links++;  // the file starts mid-stream
  }
  if (ogg_page_version(&page) != 0) {
    Problem problem;
    problem.kind = ProblemKind::kPageVersion;
    problem.offset = offset;
    problem.has_serial = true;
    problem.serial = serial;
    problem.page = page_number;
    add_problem(problem);
  }

  const size_t index = stream_for_page(serial, bos, offset);
  ++report_->good_pages;
  if (index == SIZE_MAX) {
    ++report_->untracked_pages;
    return;
  }
  StreamReport &s = report_->streams[index];
  Tracker &t = trackers_[index];
  if (s.pages == 0 && bos) start_duration(index, page);
  if (s.eos) add_problem(stream_problem(ProblemKind::kAfterEos, offset, index));
  bool lost = t.pending_hole;
  if (s.pages > 0 && page_number != t.next_page) {
    Problem problem = stream_problem(ProblemKind::kPageGap, offset, index);
    problem.page = page_number;
    problem.expected_page = t.next_page;
    add_problem(problem);
    lost = true;
  }
  t.pending_hole = false;
  t.next_page = page_number + 1;
  ++s.pages;
  s.last_page_offset = offset;
  if (bos) s.bos = true;
  if (eos) s.eos = true;

  bool completed_media = false;
  take_packets(index, page, offset, lost, &completed_media);
  feed_duration(index, page, offset);

  if (granule != -1) {
    if (granule < -1) {
      Problem problem = stream_problem(ProblemKind::kNegativeGranule, offset, index);
      problem.has_granule = true;
      problem.granule = granule;
      add_problem(problem);
    }
    if (t.has_prev_granule && granule < t.prev_granule) {
      Problem problem = stream_problem(ProblemKind::kGranuleDecrease, offset, index);
      problem.has_granule = true;
      problem.granule = granule;
      problem.previous_granule = t.prev_granule;
      add_problem(problem);
    }
    t.has_prev_granule = true;
    t.prev_granule = granule;
    s.has_last_granule = true;
    s.last_granule = granule;
    if (!s.has_first_granule && completed_media) {
      s.has_first_granule = true;
      s.first_granule = granule;
    }
  }
}

size_t Scanner::stream_for_page(uint32_t serial, bool bos, int64_t offset) {
  const auto it = by_serial_.find(serial);
  if (bos) {
    if (it != by_serial_.end() && report_->streams[it->second].link == current_link_) {
      add_problem(stream_problem(ProblemKind::kDuplicateBos, offset, it->second));
      return it->second;
    }
    return create_stream(serial, true, offset);
  }
  if (it != by_serial_.end()) return it->second;
  const size_t index = create_stream(serial, false, offset);
  if (index != SIZE_MAX) add_problem(stream_problem(ProblemKind::kNoBos, offset, index));
  return index;
}

size_t Scanner::create_stream(uint32_t serial, bool bos, int64_t offset) {
  if (report_->streams.size() >= FileReport::kMaxStreams) {
    if (!too_many_reported_) {
      too_many_reported_ = true;
      Problem problem;
      problem.kind = ProblemKind::kTooManyStreams;
      problem.offset = offset;
      problem.has_serial = true;
      problem.serial = serial;
      add_problem(problem);
    }
    return SIZE_MAX;
  }
  StreamReport s;
  s.serial = serial;
  s.link = current_link_;
  s.first_page_offset = offset;
  report_->streams.push_back(std::move(s));
  Tracker t;
  t.starts_at_bos = bos;
  t.header_count = bos ? 1 : 0;  // refined once the first packet names the codec
  trackers_.push_back(std::move(t));
  const size_t index = report_->streams.size() - 1;
  by_serial_[serial] = index;
  return index;
}

// Walks the page's segments as a decoder would rebuild packets: a packet is complete when
// its start and its end were both seen with no page lost in between.
void Scanner::take_packets(size_t index, const ogg_page &page, int64_t offset, bool lost,
                           bool *completed_media) {
  StreamReport &s = report_->streams[index];
  Tracker &t = trackers_[index];
  const bool continued = ogg_page_continued(&page) != 0;
  const bool first_page = s.pages == 1;
  PacketState state = t.state;
  if (lost) {
    disrupt(index);  // whole packets may have gone with the lost page
    release_packet(t);
    state = continued ? PacketState::kOrphan : PacketState::kBoundary;
  } else if (continued) {
    if (state == PacketState::kBoundary) {
      if (!first_page)
        add_problem(stream_problem(ProblemKind::kContinuationMismatch, offset, index));
      disrupt(index);
      state = PacketState::kOrphan;
    }
  } else if (state != PacketState::kBoundary) {
    add_problem(stream_problem(ProblemKind::kContinuationMismatch, offset, index));
    disrupt(index);
    release_packet(t);
    state = PacketState::kBoundary;
  }

  const unsigned char *lacing = page.header_data + 27;
  const long segments = page.header_size - 27;
  const unsigned char *body = page.body_data;
  for (long i = 0; i < segments; ++i) {
    const unsigned value = lacing[i];
    if (state == PacketState::kOrphan) {
      if (value < 255) state = PacketState::kBoundary;
    } else {
      if (state == PacketState::kBoundary) {
        begin_packet(index);
        state = PacketState::kOpen;
      }
      append_packet(t, body, value);
      if (value < 255) {
        if (s.packets >= t.header_count) *completed_media = true;
        finish_packet(index, offset);
        state = PacketState::kBoundary;
      }
    }
    body += value;
  }
  t.state = state;
}

void Scanner::begin_packet(size_t index) {
  const StreamReport &s = report_->streams[index];
  Tracker &t = trackers_[index];
  release_packet(t);
  t.cap = 0;
  if (!t.starts_at_bos || t.headers_disrupted) return;
  if (s.packets == 0) {
    t.cap = kFirstPacketCap;
  } else if (s.packets == 1 && (s.codec == Codec::kVorbis || s.codec == Codec::kOpus)) {
    t.cap = kCommentPacketCap;
  } else if (s.packets == 2 && s.codec == Codec::kVorbis) {
    t.cap = 7;  // the signature; only the size of the rest matters here
  }
}

void Scanner::append_packet(Tracker &t, const unsigned char *bytes, size_t n) {
  t.packet_size += n;
  if (t.packet.size() >= t.cap) return;
  const size_t take = std::min({n, t.cap - t.packet.size(), budget_left_});
  t.packet.append(reinterpret_cast<const char *>(bytes), take);
  budget_left_ -= take;
}

void Scanner::release_packet(Tracker &t) {
  budget_left_ += t.packet.size();
  std::string().swap(t.packet);
  t.packet_size = 0;
}

void Scanner::disrupt(size_t index) {
  if (report_->streams[index].packets < trackers_[index].header_count)
    trackers_[index].headers_disrupted = true;
}

void Scanner::finish_packet(size_t index, int64_t offset) {
  StreamReport &s = report_->streams[index];
  Tracker &t = trackers_[index];
  const uint64_t number = s.packets++;
  if (t.cap == 0) {
    release_packet(t);
    return;
  }
  const std::string_view bytes = t.packet;
  const bool whole = t.packet_size == bytes.size();
  const char *why = nullptr;
  if (number == 0) {
    s.codec = identify_codec(bytes);
    t.header_count = header_packet_count(s.codec, bytes);
    if (s.codec == Codec::kVorbis) {
      s.has_vorbis = parse_vorbis_id(bytes, &s.vorbis, &why);
    } else if (s.codec == Codec::kOpus) {
      s.has_opus = parse_opus_head(bytes, &s.opus, &why);
    }
  } else if (number == 1) {
    const CommentFormat format =
        s.codec == Codec::kVorbis ? CommentFormat::kVorbis : CommentFormat::kOpus;
    s.has_comments = parse_comments(bytes, format, whole, &s.comments, &why);
  } else if (number == 2) {
    if (bytes == std::string_view("\x05vorbis", 7)) {
      s.has_setup = true;
      s.setup_size = t.packet_size;
    } else {
      why = "setup header: no Vorbis signature";
    }
  }
  if (why) {
    Problem problem = stream_problem(ProblemKind::kBadHeader, offset, index);
    problem.detail = why;
    add_problem(problem);
    t.header_fault = true;
  }
  release_packet(t);
}

// Vorbis streams are followed from their beginning page, the way a decoder would read them.
void Scanner::start_duration(size_t index, const ogg_page &page) {
  const std::string_view body(reinterpret_cast<const char *>(page.body_data),
                              size_t(page.body_size));
  if (identify_codec(body) != Codec::kVorbis) return;
  StreamReport &s = report_->streams[index];
  if (live_durations_.size() >= kMaxLiveDurations) {
    s.has_duration = true;
    s.duration.unknown_why = "too many Vorbis streams at once";
    return;
  }
  trackers_[index].duration = std::make_unique<DurationTracker>(s.serial, &duration_budget_);
  live_durations_.push_back(index);
}

void Scanner::feed_duration(size_t index, const ogg_page &page, int64_t offset) {
  DurationTracker *tracker = trackers_[index].duration.get();
  if (!tracker) return;
  tracker->add_page(page);
  if (tracker->done()) harvest_duration(index, offset);
}

// A new link ends the streams of the links before it, as it ends their decoding.
void Scanner::end_durations_before(int link) {
  for (size_t i = 0; i < live_durations_.size();) {
    const size_t index = live_durations_[i];
    if (report_->streams[index].link < link) {
      trackers_[index].duration->finish();
      harvest_duration(index, report_->streams[index].last_page_offset);
    } else {
      ++i;
    }
  }
}

void Scanner::harvest_duration(size_t index, int64_t offset) {
  StreamReport &s = report_->streams[index];
  Tracker &t = trackers_[index];
  s.has_duration = true;
  s.duration = t.duration->result();
  t.duration.reset();
  live_durations_.erase(std::find(live_durations_.begin(), live_durations_.end(), index));
  // Headers that pass the field checks here can still be unusable to the decoder; where the
  // fault or the lost pages behind it are reported already, once is enough.
  static const char *const kRefused[3] = {
      "identification header: the decoder refuses it",
      "comment header: the decoder refuses it",
      "setup header: the decoder refuses it",
  };
  const int refused = s.duration.refused_header;
  if (refused >= 0 && refused < 3 && !t.header_fault && !t.headers_disrupted) {
    Problem problem = stream_problem(ProblemKind::kBadHeader, offset, index);
    problem.detail = kRefused[refused];
    add_problem(problem);
  }
}

void Scanner::finish_streams() {
  end_durations_before(INT32_MAX);
  for (size_t i = 0; i < report_->streams.size(); ++i) {
    StreamReport &s = report_->streams[i];
    if (s.codec == Codec::kVorbis && !s.has_duration) {
      s.has_duration = true;
      s.duration.unknown_why = "its first page does not begin with the identification header";
    }
    Tracker &t = trackers_[i];
    if (t.state != PacketState::kBoundary)
      add_problem(stream_problem(ProblemKind::kUnfinishedLastPacket, s.last_page_offset, i));
    if (!s.eos) add_problem(stream_problem(ProblemKind::kNoEos, s.last_page_offset, i));
    if (s.codec != Codec::kUnknown && s.codec != Codec::kSkeleton && s.packets < t.header_count &&
        !t.headers_disrupted)
      add_problem(stream_problem(ProblemKind::kMissingHeaders, s.last_page_offset, i));
    release_packet(t);
  }
}

void Scanner::add_problem(const Problem &problem) {
  ++report_->problem_counts[int(problem.kind)];
  if (report_->problems.size() < FileReport::kMaxProblems) {
    report_->problems.push_back(problem);
  } else {
    ++report_->problems_omitted;
  }
}

Problem Scanner::stream_problem(ProblemKind kind, int64_t offset, size_t index) const {
  Problem problem;
  problem.kind = kind;
  problem.offset = offset;
  problem.has_serial = true;
  problem.serial = report_->streams[index].serial;
  return problem;
}

}  // namespace

bool scan_ogg(std::FILE *file, FileReport *report, std::string *error) {
  *report = FileReport{};
  Scanner scanner(report);
  return scanner.run(file, error);
}

}  // namespace cli
