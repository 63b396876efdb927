// sarnic command-line tool: the exact number of samples a decoder hands out for one Vorbis
// stream, worked out from packet block sizes and granule positions without decoding audio.
#ifndef SARNIC_CLI_VORBIS_DURATION_H
#define SARNIC_CLI_VORBIS_DURATION_H

#include <framel/framel.h>
#include <stdint.h>

#include <cstddef>
#include <memory>

namespace cli {

struct VorbisDuration {
  bool known = false;
  int64_t samples = 0;        // per channel
  int64_t trimmed_front = 0;  // cut at the first granule position: the stream starts mid-block
  int64_t trimmed_end = 0;    // cut at the end-of-stream packet: the last block is partly used
  const char *unknown_why = nullptr;  // static text when not known
  int refused_header = -1;            // 0, 1, 2: the header packet the codec library refused
};

// Follows one logical stream page by page with the framing library's packet rebuilder and
// replays the decoder's sample bookkeeping on every audio packet, so damage, gaps and odd
// granule positions count exactly as they would in a decode.
class DurationTracker {
 public:
  // The bytes of unfinished packets held by all trackers together stay within *budget.
  DurationTracker(uint32_t serial, size_t *budget);
  ~DurationTracker();
  DurationTracker(const DurationTracker &) = delete;
  DurationTracker &operator=(const DurationTracker &) = delete;

  // Pages of the stream, in file order.
  void add_page(const ogg_page &page);
  // No more pages will come: the file ended, or the next chain link began.
  void finish();
  // True once the end-of-stream packet was counted or tracking had to stop.
  bool done() const;
  const VorbisDuration &result() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace cli

#endif  // SARNIC_CLI_VORBIS_DURATION_H
