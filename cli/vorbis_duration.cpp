// sarnic command-line tool: the exact number of samples a decoder hands out for one Vorbis
// stream, worked out from packet block sizes and granule positions without decoding audio.
#include "vorbis_duration.h"

#include <sarnic/sarnic.h>

#include <memory>

#include "granule_rules.h"

namespace cli {

struct DurationTracker::State {
  State(uint32_t serial, size_t *budget_in) : budget(budget_in) {
    stream_ready = ogg_stream_init(&stream, static_cast<int>(serial)) == 0;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
  }
  ~State() { release(); }
  State(const State &) = delete;
  State &operator=(const State &) = delete;

  void release() {
    if (stream_ready) ogg_stream_clear(&stream);
    stream_ready = false;
    vorbis_info_clear(&info);
    vorbis_comment_clear(&comment);
    *budget += charged;
    charged = 0;
  }

  void stop(const char *why) {
    result.known = false;
    result.unknown_why = why;
    done = true;
    release();
  }

  void complete() {
    result.known = true;
    done = true;
    release();
  }

  // Memory held for packets not yet complete; charged against the shared budget.
  bool charge() {
    const size_t held = size_t(stream.body_capacity) +
                        size_t(stream.segment_capacity) * (sizeof(int) + sizeof(int64_t));
    if (held <= charged) return true;
    const size_t more = held - charged;
    if (more > *budget) return false;
    *budget -= more;
    charged = held;
    return true;
  }

  void take_packet(ogg_packet *packet);
  void count_block(long size, const ogg_packet &packet);

  ogg_stream_state stream{};
  bool stream_ready = false;
  vorbis_info info{};
  vorbis_comment comment{};
  size_t *budget;
  size_t charged = 0;
  int headers = 0;
  bool done = false;
  VorbisDuration result;

  // The decoder's own bookkeeping, field for field.
  bool started = false;  // a first block has been taken in
  int64_t sequence = -1;
  int64_t granule = -1;
  int64_t sample_count = -1;
  long size = 0;  // of the last block taken in
};

void DurationTracker::State::take_packet(ogg_packet *packet) {
  if (headers < 3) {
    if (vorbis_synthesis_headerin(&info, &comment, packet) != 0) {
      result.refused_header = headers;
      stop("the decoder refuses its headers");
      return;
    }
    if (++headers == 3) {
      vorbis_comment_clear(&comment);          // only the codec setup is needed from here on
      size = vorbis_info_blocksize(&info, 0);  // a fresh decoder starts as after a short block
    }
    return;
  }
  // A packet the decoder refuses is skipped, and the next one then follows a gap.
  const long block = vorbis_packet_blocksize(&info, packet);
  if (block <= 0) return;
  count_block(block, *packet);
  if (packet->ends_stream) complete();
}

// What taking in one block does to the finished samples: the first block gives none, each later
// one the overlap of the two, and a granule position cuts what runs past it.
void DurationTracker::State::count_block(long block, const ogg_packet &packet) {
  const long previous = size;
  size = block;
  granule_rules::follow_packet(sequence, granule, sample_count, packet.packet_number);
  const int64_t lap = granule_rules::lap(previous, block);
  int64_t pending = started ? lap : 0;
  started = true;
  const granule_rules::Trim trim = granule_rules::take_block(
      granule, sample_count, lap, packet.granule_position, packet.ends_stream != 0, pending);
  pending -= trim.front + trim.end;
  result.trimmed_front += trim.front;
  result.trimmed_end += trim.end;
  result.samples += pending;
}

DurationTracker::DurationTracker(uint32_t serial, size_t *budget)
    : state_(std::make_unique<State>(serial, budget)) {
  if (!state_->stream_ready) state_->stop("out of memory");
}

DurationTracker::~DurationTracker() = default;

void DurationTracker::add_page(const ogg_page &page) {
  State &s = *state_;
  if (s.done) return;
  ogg_page view = page;
  if (ogg_stream_pagein(&s.stream, &view) != 0) {
    // A page the decoder's framing refuses (a newer page format) is simply missing to it.
    if (ogg_stream_check(&s.stream) != 0) s.stop("out of memory");
    return;
  }
  for (;;) {
    ogg_packet packet;
    const int got = ogg_stream_packetout(&s.stream, &packet);
    if (got == 0) break;
    if (got > 0) s.take_packet(&packet);  // a gap (-1) shows in the next packet's number
    if (s.done) return;
  }
  if (!s.charge()) s.stop("a packet too large to follow");
}

void DurationTracker::finish() {
  State &s = *state_;
  if (s.done) return;
  if (s.headers < 3) {
    s.stop("the stream ends before its headers are complete");
  } else {
    s.complete();  // no end-of-stream packet: every block counted stands
  }
}

bool DurationTracker::done() const { return state_->done; }

const VorbisDuration &DurationTracker::result() const { return state_->result; }

}  // namespace cli
