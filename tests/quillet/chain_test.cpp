// Chained streams: the link map, per-link queries, decoding across link
// boundaries and seeking between links; also multiplexed links.
#include <cmath>
#include <random>

#include "quillet_support.h"

namespace quillet_test {
namespace {

// Files of different rates, channel counts and block sizes, all committed.
const char *const kChainFiles[] = {
    "aisleriot__click.ogg",                   // mono 8000, 512/512
    "hyperrogue-music__click.ogg",            // stereo 44100, 256/2048
    "fillets-ng-data__steel-x-redalert.ogg",  // mono 22050, 512/1024
    "sound-theme-freedesktop__camera-shutter.oga",  // stereo 96000, 256/2048
};

// What one file reports when it is opened alone, which the tests then expect of the same file as a
// link of the chain. Offsets count from the file's own start, so start_ has to be added to compare
// them with the chain's.
struct Part {
  Bytes bytes;
  int64_t pcm_total = 0;
  double time_total = 0;
  long serial = 0;
  int64_t data_offset = 0;
  int64_t last_page = 0;  // start of its last page
  std::string vendor;
  int comments = 0;
  int channels = 0;
  long rate = 0;
};

// Opens each file alone, records its Part and appends its bytes to the chain, then decodes the
// result with the reference. parts_, start_ and the links and starts of timeline_ share one index,
// the link number. GoogleTest builds the fixture anew for each test, so changes do not carry over.
class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : kChainFiles) {
      std::string path = find_file(name);
      ASSERT_FALSE(path.empty()) << name;
      Part p;
      p.bytes = read_file(path);
      ov_file vf;
      // A fatal failure during SetUp keeps the test body from running on a half-built chain.
      ASSERT_EQ(ov_fopen(path.c_str(), &vf), 0);
      p.pcm_total = ov_pcm_total(&vf, 0);
      p.time_total = ov_time_total(&vf, 0);
      p.serial = ov_serialnumber(&vf, 0);
      p.data_offset = vf.data_offsets[0];
      // With a single link, entry 1 is the end offset that the reader records for the file. The
      // tests add it to the start of the last link to get the end of the chain.
      p.last_page = vf.link_offsets[1];
      // The vendor text is copied into the Part's string here, before ov_clear releases the
      // comment it comes from.
      p.vendor = ov_comment(&vf, 0)->vendor;
      p.comments = ov_comment(&vf, 0)->comment_count;
      p.channels = ov_info(&vf, 0)->channels;
      p.rate = ov_info(&vf, 0)->rate;
      ov_clear(&vf);
      // Has to come before the insert, while the chain's size is still the offset at which this
      // file will begin.
      start_.push_back(static_cast<int64_t>(chain_.size()));
      chain_.insert(chain_.end(), p.bytes.begin(), p.bytes.end());
      // The bytes are already in the chain, so the Part can be moved from. Later uses have to go
      // through parts_.
      parts_.push_back(std::move(p));
    }
    src_.data = chain_;
    timeline_ = std::make_unique<Timeline>(reference_decode(chain_));
    // Tests index the timeline and the parts with the same number, which holds only when the
    // reference finds one link per file.
    ASSERT_EQ(timeline_->links.size(), parts_.size());
  }

  std::vector<Part> parts_;
  // Byte offset of each link in chain_, not to be confused with the sample positions in
  // timeline_->starts.
  std::vector<int64_t> start_;
  Bytes chain_;
  // Holds a copy of the chain. A test with two handles open at once gives the second one a source
  // of its own.
  MemSource src_;
  // A pointer because the timeline can be built only once the chain is complete.
  std::unique_ptr<Timeline> timeline_;
};

TEST_F(Chain, EveryLinkIsMappedWithItsOwnHeaders) {
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src_, true), 0);
  const int n = static_cast<int>(parts_.size());
  ASSERT_EQ(ov_streams(&vf), n);
  int64_t pcm_sum = 0;
  double time_sum = 0;
  int64_t data_bytes = 0;
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Part &p = parts_[static_cast<size_t>(i)];
    EXPECT_EQ(vf.link_offsets[i], start_[static_cast<size_t>(i)]);
    EXPECT_EQ(vf.data_offsets[i], start_[static_cast<size_t>(i)] + p.data_offset);
    EXPECT_EQ(ov_info(&vf, i)->channels, p.channels);
    EXPECT_EQ(ov_info(&vf, i)->rate, p.rate);
    EXPECT_EQ(std::string(ov_comment(&vf, i)->vendor), p.vendor);
    EXPECT_EQ(ov_comment(&vf, i)->comment_count, p.comments);
    EXPECT_EQ(ov_serialnumber(&vf, i), p.serial);
    EXPECT_EQ(ov_pcm_total(&vf, i), p.pcm_total);
    // Checks the length a second way, against the samples that the reference decoder really
    // produced and not only against the file opened alone.
    EXPECT_EQ(ov_pcm_total(&vf, i), static_cast<int64_t>(timeline_->links[static_cast<size_t>(i)].samples()));
    EXPECT_DOUBLE_EQ(ov_time_total(&vf, i), p.time_total);
    // A link ends where the next begins; the last at the start of its last page.
    int64_t end = i + 1 < n ? start_[static_cast<size_t>(i) + 1] : start_.back() + p.last_page;
    EXPECT_EQ(ov_raw_total(&vf, i), end - start_[static_cast<size_t>(i)]);
    int64_t bits = (end - vf.data_offsets[i]) * 8;
    // Only the bytes after the headers count: 10000 of them over 2 seconds give 80000 bits and a
    // rate of 40000.
    EXPECT_EQ(ov_bitrate(&vf, i), std::lround(static_cast<double>(bits) / p.time_total));
    pcm_sum += p.pcm_total;
    time_sum += p.time_total;
    data_bytes += end - vf.data_offsets[i];
  }
  EXPECT_EQ(ov_pcm_total(&vf, -1), pcm_sum);
  EXPECT_DOUBLE_EQ(ov_time_total(&vf, -1), time_sum);
  EXPECT_EQ(ov_raw_total(&vf, -1), start_.back() + parts_.back().last_page);
  // The links' data bytes are summed without the headers between them, and the quotient passes
  // through float before rounding, as the reader's total is expected to do.
  float quotient = static_cast<float>(static_cast<double>(data_bytes * 8) / time_sum);
  EXPECT_EQ(ov_bitrate(&vf, -1), std::lround(quotient));

  // Out-of-range links.
  EXPECT_EQ(ov_info(&vf, n), nullptr);
  EXPECT_EQ(ov_comment(&vf, n), nullptr);
  EXPECT_EQ(ov_pcm_total(&vf, n), ERR_INVALID);
  EXPECT_EQ(ov_raw_total(&vf, n), ERR_INVALID);
  EXPECT_EQ(ov_time_total(&vf, n), ERR_INVALID);
  EXPECT_EQ(ov_bitrate(&vf, n), ERR_INVALID);
  EXPECT_EQ(ov_serialnumber(&vf, n), ERR_INVALID);
  EXPECT_EQ(ov_serialnumber(&vf, n + 5), ERR_INVALID);
  // Nothing has been read or sought yet, so the current link is still the first.
  EXPECT_EQ(ov_serialnumber(&vf, -1), parts_[0].serial) << "the current link";
  ov_clear(&vf);
}

TEST_F(Chain, ReadsReportEveryLinkChange) {
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable" : "stream");
    ov_file vf;
    ASSERT_EQ(open_memory(&vf, &src_, seekable), 0);
    if (!seekable) {
      EXPECT_EQ(ov_streams(&vf), 1) << "later links are found while decoding";
    }
    Decoded got = read_all_float(&vf);
    EXPECT_EQ(got.errors, 0);
    EXPECT_EQ(got.holes, 0);
    EXPECT_TRUE(same_pcm(got.links, timeline_->links));
    // The numbers must count up on a stream handle as well, although it reported a single link
    // when it was opened.
    EXPECT_EQ(got.link_ids, (std::vector<int>{0, 1, 2, 3}));
    if (seekable) {
      EXPECT_EQ(ov_pcm_tell(&vf), timeline_->total);
    }
    ov_clear(&vf);
  }
}

// Reads signed little-endian 16-bit samples through a handle that cannot seek. The channel count
// changes from link to link, so the bytes are summed per link and compared with samples times 2
// times channels: 1000 stereo samples make 4000 bytes.
TEST_F(Chain, IntegerReadsFollowTheLinkParameters) {
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src_, false), 0);
  std::vector<size_t> bytes_per_link(parts_.size());
  char buf[4096];
  int link = -1, last = -1;
  for (long n; (n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &link)) != 0;) {
    // The loop stops only at 0, so a negative error code has to be caught here before it is cast
    // to an unsigned size.
    ASSERT_GT(n, 0);
    // Link numbers may stay or grow but not go back.
    ASSERT_GE(link, last);
    last = link;
    ASSERT_LT(link, static_cast<int>(parts_.size()));
    // After the read, the current link's parameters must already be those of the samples just
    // returned, because a caller needs them to interpret the buffer.
    ASSERT_EQ(ov_info(&vf, -1)->channels, parts_[static_cast<size_t>(link)].channels);
    EXPECT_EQ(ov_serialnumber(&vf, -1), parts_[static_cast<size_t>(link)].serial);
    EXPECT_EQ(ov_bitrate(&vf, 5), ERR_INVALID);
    bytes_per_link[static_cast<size_t>(link)] += static_cast<size_t>(n);
  }
  for (size_t i = 0; i < parts_.size(); ++i)
    EXPECT_EQ(bytes_per_link[i], timeline_->links[i].samples() * 2 * static_cast<size_t>(parts_[i].channels));
  ov_clear(&vf);
}

TEST_F(Chain, PcmSeeksAcrossLinksAreExact) {
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src_, true), 0);
  std::vector<int64_t> targets;
  for (size_t i = 0; i < parts_.size(); ++i) {
    int64_t s = timeline_->starts[i];
    // The negative offsets fall on the last samples of the link before. For the first link they
    // give negative targets, which the loop below passes over.
    for (int64_t d : {-3, -1, 0, 1, 700}) targets.push_back(s + d);  // around each boundary
  }
  std::mt19937 rng(11);
  for (int i = 0; i < 30; ++i)
    targets.push_back(std::uniform_int_distribution<int64_t>(0, timeline_->total)(rng));
  targets.push_back(timeline_->total - 1);
  for (int64_t q : targets) {
    if (q < 0) continue;
    SCOPED_TRACE(q);
    ASSERT_EQ(ov_pcm_seek(&vf, q), 0);
    ASSERT_EQ(ov_pcm_tell(&vf), q);
    int l = timeline_->link_at(q);
    double expect_time = 0;
    // Earlier links add their full durations, and the rest is divided by the rate of the link it
    // lies in. 4000 samples into an 8000 Hz link add 0.5 seconds.
    for (int j = 0; j < l; ++j) expect_time += parts_[static_cast<size_t>(j)].time_total;
    expect_time += static_cast<double>(q - timeline_->starts[static_cast<size_t>(l)]) /
                   static_cast<double>(parts_[static_cast<size_t>(l)].rate);
    // The sum may be rounded differently inside the reader, so the times are compared with a
    // tolerance; the sample position above must match exactly.
    EXPECT_NEAR(ov_time_tell(&vf), expect_time, 1e-9);
    Span s = read_span(&vf, 900);  // crosses into the next link near a boundary
    ASSERT_TRUE(span_matches(s, *timeline_, q));
  }
  ov_clear(&vf);
}

TEST_F(Chain, PageRawAndTimeSeeksLandInTheRightLink) {
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src_, true), 0);
  for (size_t i = 0; i < parts_.size(); ++i) {
    SCOPED_TRACE(i);
    int64_t s = timeline_->starts[i];
    // The first page of a link holds its start.
    ASSERT_EQ(ov_pcm_seek_page(&vf, s + 10), 0);
    EXPECT_EQ(ov_pcm_tell(&vf), s);
    EXPECT_EQ(vf.current_link, static_cast<int>(i));
    ASSERT_TRUE(span_matches(read_span(&vf, 300), *timeline_, s));

    // A raw seek takes a byte offset. Landing on the link's first header page, the reader must get
    // past the headers and report the link's first sample.
    ASSERT_EQ(ov_raw_seek(&vf, start_[i]), 0);
    EXPECT_EQ(ov_pcm_tell(&vf), s);
    ASSERT_TRUE(span_matches(read_span(&vf, 300), *timeline_, s));
    if (i > 0) {
      // Inside the last page of the previous link: the scan crosses into this one.
      ASSERT_EQ(ov_raw_seek(&vf, start_[i] - 10), 0);
      EXPECT_EQ(ov_pcm_tell(&vf), s);
      ASSERT_TRUE(span_matches(read_span(&vf, 300), *timeline_, s));
    }

    double t0 = 0;
    for (size_t j = 0; j < i; ++j) t0 += parts_[j].time_total;
    double t = t0 + parts_[i].time_total / 2;
    // Follows the sum that the seek is expected to form: the offset in seconds times this link's
    // own rate, added to the link's start in double and truncated last.
    int64_t q = static_cast<int64_t>(static_cast<double>(s) + static_cast<double>(parts_[i].rate) * (t - t0));
    ASSERT_EQ(ov_time_seek(&vf, t), 0);
    EXPECT_EQ(ov_pcm_tell(&vf), q);
    ASSERT_TRUE(span_matches(read_span(&vf, 300), *timeline_, q));
    ASSERT_EQ(ov_time_seek_page(&vf, t), 0);
    // A page seek may stop anywhere from the start of the link to the exact target, so only the
    // bounds are checked.
    EXPECT_LE(ov_pcm_tell(&vf), q);
    EXPECT_GE(ov_pcm_tell(&vf), s);
  }
  // The total duration is already past the last valid time, whereas a raw seek to the end of the
  // data is accepted and leaves the position at the total.
  EXPECT_EQ(ov_time_seek(&vf, ov_time_total(&vf, -1)), ERR_INVALID);
  ASSERT_EQ(ov_raw_seek(&vf, vf.end), 0);
  EXPECT_EQ(ov_pcm_tell(&vf), timeline_->total);
  float **pcm;
  // At the end a read returns 0, which is the normal end and not an error.
  EXPECT_EQ(ov_read_float(&vf, &pcm, 100, nullptr), 0);
  ov_clear(&vf);
}

TEST_F(Chain, TimeSeekTruncatesTheWholeSumInDouble) {
  // A time k samples into a later link, written as its start plus k / rate,
  // often multiplies back to just under k; added to the samples before the
  // link in double it rounds up to the whole sample again.
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src_, true), 0);
  int differ = 0;
  for (size_t i = 1; i < parts_.size(); ++i) {
    SCOPED_TRACE(i);
    double t0 = 0;
    for (size_t j = 0; j < i; ++j) t0 += ov_time_total(&vf, static_cast<int>(j));
    const double start = static_cast<double>(timeline_->starts[i]);
    const double rate = static_cast<double>(parts_[i].rate);
    for (int k = 1; k <= 40; ++k) {
      const double t = t0 + k / rate;
      const double x = rate * (t - t0);
      // The order of adding and truncating matters. If x comes out one rounding step under 7 and
      // start is 50000, the sum rounds to 50007, while truncating x first would give 50006.
      const int64_t q = static_cast<int64_t>(start + x);
      // Adds 1 whenever the two orders disagree.
      differ += q != timeline_->starts[i] + static_cast<int64_t>(x);
      ASSERT_EQ(ov_time_seek(&vf, t), 0);
      EXPECT_EQ(ov_pcm_tell(&vf), q) << k;
    }
  }
  // Without at least one such time, the test would pass whichever order the reader used.
  EXPECT_GT(differ, 0) << "some times must tell the two sums apart";
  ov_clear(&vf);
}

TEST_F(Chain, JoinsAtTheEndOfALinkLoseNoLaterLink) {
  // The lap is taken without crossing into the next link. When the join
  // does not happen (a refused seek) or the old handle is read on, decoding
  // goes on with the next link, not the one after it.
  const int64_t near_end = timeline_->starts[1] - 5;
  // Expects the links from 1 on. The five samples left in link 0 are not among them, as taking the
  // lap uses them up.
  const std::vector<Link> rest(timeline_->links.begin() + 1, timeline_->links.end());
  for (bool seekable : {true, false}) {
    for (bool crosslap : {false, true}) {
      SCOPED_TRACE(std::string(seekable ? "seekable" : "stream") + (crosslap ? " crosslap" : " seek"));
      ov_file vf;
      ASSERT_EQ(open_memory(&vf, &src_, seekable), 0);
      // Reads up to five samples before the boundary, the only way to get there on a handle that
      // cannot seek.
      ASSERT_EQ(read_span(&vf, static_cast<size_t>(near_end)).link.size(), static_cast<size_t>(near_end));
      if (crosslap) {
        MemSource other;
        other.data = chain_;
        ov_file to;
        ASSERT_EQ(open_memory(&to, &other, true), 0);
        EXPECT_EQ(ov_crosslap(&vf, &to), 0);
        // Only the new handle is cleared. The old one must still be able to read on from its own
        // source.
        ov_clear(&to);
      } else {
        // The target is one past the end, so a seekable handle refuses the position and a stream
        // handle refuses to seek at all. Either way the lap has been taken by then.
        EXPECT_EQ(ov_pcm_seek_lap(&vf, timeline_->total + 1), seekable ? ERR_INVALID : ERR_NO_SEEK);
      }
      Decoded got = read_all_float(&vf);
      EXPECT_EQ(got.errors, 0);
      EXPECT_TRUE(same_pcm(got.links, rest));
      ov_clear(&vf);
    }
  }
}

TEST_F(Chain, HalfRateAppliesToEveryLink) {
  // Decodes the reference at half rate too, since half-rate samples are not simply every second
  // sample of the full-rate output.
  Timeline half(reference_decode(chain_, true), 1);
  half.starts = timeline_->starts;  // links keep their full-rate positions
  half.total = timeline_->total;
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src_, true), 0);
  ASSERT_EQ(ov_halfrate(&vf, 1), 0);
  EXPECT_TRUE(same_pcm(read_all_float(&vf).links, half.links));
  // Link 2 starts at an odd position, so its samples sit at odd positions.
  ASSERT_EQ(timeline_->starts[2] % 2, 1);
  // Takes an odd and an even distance from the link's start, and the start itself.
  for (int64_t q : {timeline_->starts[2] + 1001, timeline_->starts[2] + 1000, timeline_->starts[2]}) {
    SCOPED_TRACE(q);
    ASSERT_EQ(ov_pcm_seek(&vf, q), 0);
    // Rounds down to an even distance from the link's start, not to an even position. With a start
    // of 5, target 1006 is 1001 samples in and lands on 1005.
    int64_t at = timeline_->starts[2] + ((q - timeline_->starts[2]) & ~int64_t{1});
    EXPECT_EQ(ov_pcm_tell(&vf), at);
    EXPECT_TRUE(span_matches(read_span(&vf, 400), half, at, 1));
  }
  ov_clear(&vf);

  // A stream handle keeps half rate across the headers of each new link.
  ASSERT_EQ(open_memory(&vf, &src_, false), 0);
  ASSERT_EQ(ov_halfrate(&vf, 1), 0);
  EXPECT_TRUE(same_pcm(read_all_float(&vf).links, half.links));
  EXPECT_EQ(ov_halfrate_p(&vf), 1);
  ov_clear(&vf);
}

TEST_F(Chain, RepeatedFileWithFreshSerialsIsTwoLinks) {
  // Both halves are the same file, so the new serial numbers are the only thing that differs
  // between the two links.
  Bytes once = parts_[2].bytes;
  Bytes twice = with_serial(once, 1111);
  Bytes second = with_serial(once, 2222);
  twice.insert(twice.end(), second.begin(), second.end());
  MemSource src;
  src.data = twice;
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src, true), 0);
  EXPECT_EQ(ov_streams(&vf), 2);
  EXPECT_EQ(ov_serialnumber(&vf, 0), 1111);
  EXPECT_EQ(ov_serialnumber(&vf, 1), 2222);
  EXPECT_EQ(ov_pcm_total(&vf, 0), ov_pcm_total(&vf, 1));
  // The joined bytes get a reference decode of their own, as the fixture's timeline covers a
  // different chain.
  EXPECT_TRUE(same_pcm(read_all_float(&vf).links, reference_decode(twice)));
  ov_clear(&vf);
}

// ---- Multiplexed links --------------------------------------------------------

// Interleaves a second logical stream into a Vorbis file: both opening pages
// first, then the remaining pages alternately. The other stream may end last.
Bytes multiplex(const Bytes &vorbis, const Bytes &other, bool other_last) {
  std::vector<Page> a = split_pages(vorbis), b = split_pages(other);
  // Ogg requires the opening pages of all multiplexed streams to come before any other page. Both
  // inputs must therefore have at least one page.
  std::vector<Page> out = {a[0], b[0]};
  size_t i = 1, j = 1;
  while (i < a.size() || j < b.size()) {
    // With other_last set, i <= j makes the streams take turns: a[1], b[1], a[2], b[2]. Without it
    // the condition holds as long as a has pages, so they all go before the rest of b. When one
    // stream runs out, the other supplies what remains.
    bool take_a = i < a.size() && (j >= b.size() || i <= j || !other_last);
    // Places the last page of a while b still has pages, so that the output can end with b.
    if (other_last && i < a.size() && j < b.size() && i + 1 == a.size()) take_a = true;
    if (take_a) out.push_back(a[i++]);
    else out.push_back(b[j++]);
  }
  // Reached when b is the shorter stream and ran out first, leaving pages of a at the end.
  if (other_last && out.back().serial() != b.back().serial()) {
    // Make sure the very last page belongs to the other stream.
    auto it = std::find_if(out.begin(), out.end(), [&](const Page &p) { return p.bytes == b.back().bytes; });
    // Copied before the erase, which invalidates the iterator.
    Page last = *it;
    out.erase(it);
    out.push_back(last);
  }
  return join_pages(out);
}

TEST_F(Chain, MultiplexedLinksCountTheirOtherStreamsPages) {
  std::string opus = find_file("renpy-demo__pong_beep.opus");
  ASSERT_FALSE(opus.empty());
  // A serial number of its own keeps the Opus pages apart from the Vorbis pages they are mixed
  // with.
  Bytes other = with_serial(read_file(opus), 4242);
  for (bool other_last : {false, true}) {
    SCOPED_TRACE(other_last ? "other stream ends the source" : "vorbis ends the source");
    Bytes file = parts_[0].bytes;
    size_t second = file.size();
    Bytes mux = multiplex(parts_[3].bytes, other, other_last);
    file.insert(file.end(), mux.begin(), mux.end());
    size_t third = file.size();
    // In this case a plain link follows, so the multiplexed one is bounded by another link and not
    // by the end of the source.
    if (!other_last) file.insert(file.end(), parts_[1].bytes.begin(), parts_[1].bytes.end());
    MemSource src;
    src.data = file;
    ov_file vf;
    ASSERT_EQ(open_memory(&vf, &src, true), 0);
    // The multiplexed part counts as one link, however many streams it carries.
    int links = other_last ? 2 : 3;
    ASSERT_EQ(ov_streams(&vf), links);
    EXPECT_EQ(vf.link_offsets[1], static_cast<int64_t>(second));
    if (!other_last) {
      EXPECT_EQ(vf.link_offsets[2], static_cast<int64_t>(third));
    }
    EXPECT_EQ(ov_pcm_total(&vf, 1), parts_[3].pcm_total) << "end granule of the Vorbis stream";
    EXPECT_EQ(ov_serialnumber(&vf, 1), parts_[3].serial);
    // The chain here is built from parts 0, 3 and perhaps 1, so the reference links are picked in
    // that order and not in the fixture's.
    std::vector<Link> want = {timeline_->links[0], timeline_->links[3]};
    if (!other_last) want.push_back(timeline_->links[1]);
    EXPECT_TRUE(same_pcm(read_all_float(&vf).links, want));
    // The middle of the multiplexed link, where the seek has to find its way among pages of both
    // streams.
    int64_t q = ov_pcm_total(&vf, 0) + parts_[3].pcm_total / 2;
    ASSERT_EQ(ov_pcm_seek(&vf, q), 0);
    EXPECT_EQ(ov_pcm_tell(&vf), q);
    EXPECT_TRUE(span_matches(read_span(&vf, 500), Timeline(want), q));
    ov_clear(&vf);

    // The stream reader picks the Vorbis stream out of the same bytes.
    ASSERT_EQ(open_memory(&vf, &src, false), 0);
    EXPECT_TRUE(same_pcm(read_all_float(&vf).links, want));
    ov_clear(&vf);
  }
}

TEST_F(Chain, CrosslapStaysWithinTheLink) {
  // Joins read with the span flag off must not cross a link boundary.
  ov_file a, b;
  ASSERT_EQ(open_memory(&a, &src_, true), 0);
  MemSource src2;
  src2.data = chain_;
  ASSERT_EQ(open_memory(&b, &src2, true), 0);
  // Leaves only five samples in link 0, so a lap that needed more could get them only by crossing
  // into link 1.
  ASSERT_EQ(ov_pcm_seek(&a, timeline_->starts[1] - 5), 0);
  ASSERT_EQ(ov_pcm_seek(&b, timeline_->starts[2] + 100), 0);
  EXPECT_EQ(ov_crosslap(&a, &b), 0);
  // The old handle must still be in its first link after the join, even though the new one stands
  // in link 2.
  EXPECT_EQ(a.current_link, 0);
  EXPECT_EQ(ov_pcm_tell(&a), timeline_->starts[1] - 5) << "lap samples do not move the old position";
  ov_clear(&a);
  ov_clear(&b);
}

}  // namespace
}  // namespace quillet_test
