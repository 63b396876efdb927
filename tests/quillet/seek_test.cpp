// Seeking by sample, page, byte and time: every landing position must name
// exactly the sample that the next read returns.
#include <random>

#include "quillet_support.h"

namespace quillet_test {
namespace {

// SetUp decodes each chosen file completely and the tests then seek in it dozens of times, so the
// suite's cost grows with this limit.
constexpr size_t kSeekFileLimit = 64 * 1024;
constexpr size_t kCheck = 1500;  // samples compared after each seek

// Reads a few samples at the handle's position and checks them against the
// reference timeline; at the end of the stream nothing may come out.
void expect_samples_from(ov_file *vf, const Timeline &t, int64_t position, int shift = 0) {
  // Counts the samples still due, rounding up so that a last half-rate sample covering a single
  // full-rate position is included: with total 1001, position 1000 and shift 1, (1 + 1) >> 1 gives
  // 1. The position must not exceed the total, since a negative difference would wrap to a huge
  // size_t.
  size_t left = static_cast<size_t>((t.total - position + (1 << shift) - 1) >> shift);
  Span s = read_span(vf, std::min(kCheck, left));
  EXPECT_EQ(s.link.size(), std::min(kCheck, left)) << "at " << position;
  EXPECT_TRUE(span_matches(s, t, position, shift));
  // At the end the result has to be exactly 0, so a negative error code fails here as well as a
  // stray sample.
  if (left == 0) {
    float **pcm;
    EXPECT_EQ(ov_read_float(vf, &pcm, 10, nullptr), 0);
  }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own freshly opened
// handle, and neither a position nor a half-rate setting carries over. The expected samples come
// from a separate decode of the same bytes, not from vf_.
class SeekFile : public ::testing::TestWithParam<TestFile> {
 protected:
  void SetUp() override {
    bytes_ = read_file(GetParam().path);
    timeline_ = std::make_unique<Timeline>(reference_decode(bytes_));
    ASSERT_EQ(ov_fopen(GetParam().path.c_str(), &vf_), 0);
    ASSERT_EQ(ov_pcm_total(&vf_, -1), timeline_->total);
    // This one rate converts between samples and seconds for the whole file, so the tests treat
    // all links as sharing it.
    rate_ = ov_info(&vf_, -1)->rate;
    // The seed depends on the file name alone, so with the same standard library a failing
    // position is drawn again on the next run.
    rng_.seed(static_cast<unsigned>(std::hash<std::string>()(GetParam().name) & 0xffff) + 17);
  }
  // GoogleTest calls this even after a failed ASSERT in SetUp, so ov_clear can meet a handle that
  // was never opened; vf_ is value-initialised for that reason.
  void TearDown() override { ov_clear(&vf_); }

  int64_t random_position() {
    // Both bounds are inclusive, so the end position itself, where no sample is left, can be
    // drawn.
    return std::uniform_int_distribution<int64_t>(0, timeline_->total)(rng_);
  }

  Bytes bytes_;
  std::unique_ptr<Timeline> timeline_;
  ov_file vf_{};
  long rate_ = 0;
  std::mt19937 rng_;
};

TEST_P(SeekFile, PcmSeekIsSampleExact) {
  const int64_t total = timeline_->total;
  std::vector<int64_t> targets = {0, 1, total / 2, total - 1, total};
  for (int i = 0; i < 24; ++i) targets.push_back(random_position());
  for (int64_t q : targets) {
    // In an empty stream the fixed targets 1 and total - 1 become 1 and -1, both outside 0..0,
    // where a seek is meant to be refused.
    if (q < 0 || q > total) continue;
    SCOPED_TRACE(q);
    ASSERT_EQ(ov_pcm_seek(&vf_, q), 0);
    EXPECT_EQ(ov_pcm_tell(&vf_), q);
    EXPECT_NEAR(ov_time_tell(&vf_), static_cast<double>(q) / static_cast<double>(rate_), 1e-9);
    expect_samples_from(&vf_, *timeline_, q);
    // EXPECT failures do not leave the loop, so this stops at the first bad target instead of
    // repeating the failure for the others.
    if (HasFailure()) return;
  }
}

TEST_P(SeekFile, PcmSeekIntoTheFirstBlocks) {
  // The first blocks hold the samples the start of the stream trims away.
  vorbis_info *vi = ov_info(&vf_, -1);
  // Covers two long blocks, or the whole stream if that is shorter. With long blocks of 2048
  // samples the span is 4096, which at a step of 29 makes 142 seeks.
  int64_t span = std::min<int64_t>(2 * vorbis_info_blocksize(vi, 1), timeline_->total);
  // 29 shares no factor with the power-of-two block sizes, so successive targets fall at changing
  // offsets within a block.
  int64_t step = GetParam().size < 8000 ? 1 : 29;
  for (int64_t q = 0; q < span; q += step) {
    ASSERT_EQ(ov_pcm_seek(&vf_, q), 0);
    ASSERT_EQ(ov_pcm_tell(&vf_), q);
    Span s = read_span(&vf_, 8);
    ASSERT_TRUE(span_matches(s, *timeline_, q)) << "at " << q;
  }
}

TEST_P(SeekFile, OutOfRangeTargetsChangeNothing) {
  // Starting away from 0 makes a refused seek that resets or moves the handle visible.
  ASSERT_EQ(ov_pcm_seek(&vf_, timeline_->total / 3), 0);
  struct Case {
    const char *name;
    int (*seek)(ov_file *);
  } const cases[] = {
      {"pcm -1", [](ov_file *vf) { return ov_pcm_seek(vf, -1); }},
      {"pcm past end", [](ov_file *vf) { return ov_pcm_seek(vf, ov_pcm_total(vf, -1) + 1); }},
      {"page past end", [](ov_file *vf) { return ov_pcm_seek_page(vf, ov_pcm_total(vf, -1) + 1); }},
      {"raw -1", [](ov_file *vf) { return ov_raw_seek(vf, -1); }},
      {"raw past end", [](ov_file *vf) { return ov_raw_seek(vf, vf->end + 1); }},
      {"time negative", [](ov_file *vf) { return ov_time_seek(vf, -0.001); }},
      {"time at the end", [](ov_file *vf) { return ov_time_seek(vf, ov_time_total(vf, -1)); }},
      {"time not a number", [](ov_file *vf) { return ov_time_seek_page(vf, std::nan("")); }},
  };
  // The valid range differs by call: ov_pcm_seek accepts the total, while ov_time_seek refuses the
  // total time. NaN needs its own case because it compares false with both bounds. The handle is
  // not repositioned between cases, so each one also relies on the earlier ones having left it
  // alone.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.seek(&vf_), ERR_INVALID);
    EXPECT_EQ(ov_pcm_tell(&vf_), timeline_->total / 3);
  }
  // An unchanged ov_pcm_tell does not prove that the decoder state survived; reading on does.
  expect_samples_from(&vf_, *timeline_, timeline_->total / 3);
}

TEST_P(SeekFile, PageSeekLandsOnAPageBeforeTheTarget) {
  for (int i = 0; i < 12; ++i) {
    int64_t q = random_position();
    SCOPED_TRACE(q);
    ASSERT_EQ(ov_pcm_seek_page(&vf_, q), 0);
    // The landing point depends on the page layout, so the test takes the reported position and
    // checks that the samples really start there.
    int64_t at = ov_pcm_tell(&vf_);
    EXPECT_LE(at, q);
    EXPECT_GE(at, 0);
    expect_samples_from(&vf_, *timeline_, at);
    if (HasFailure()) return;
  }
}

TEST_P(SeekFile, RawSeekReportsWhereDecodingResumes) {
  std::vector<int64_t> offsets = {0, vf_.end};
  for (int i = 0; i < 12; ++i)
    offsets.push_back(std::uniform_int_distribution<int64_t>(0, vf_.end)(rng_));
  for (int64_t p : offsets) {
    SCOPED_TRACE(p);
    ASSERT_EQ(ov_raw_seek(&vf_, p), 0);
    int64_t at = ov_pcm_tell(&vf_);
    // The bounds are asserted before the position is used, because expect_samples_from subtracts
    // it from the total and casts the result to an unsigned size.
    ASSERT_GE(at, 0);
    ASSERT_LE(at, timeline_->total);
    if (p == 0) {
      EXPECT_EQ(at, 0);
    }
    if (p == vf_.end) {
      EXPECT_EQ(at, timeline_->total);
    }
    expect_samples_from(&vf_, *timeline_, at);
    if (HasFailure()) return;
  }
}

TEST_P(SeekFile, TimeSeeksUseTheSampleRate) {
  double length = ov_time_total(&vf_, -1);
  for (int i = 0; i < 8; ++i) {
    double s = std::uniform_real_distribution<double>(0, length)(rng_);
    SCOPED_TRACE(s);
    // The expected sample is truncated, not rounded: at 22050 Hz, 0.51 s is 11245.5 samples and
    // gives 11245.
    int64_t q = static_cast<int64_t>(static_cast<double>(rate_) * s);
    ASSERT_EQ(ov_time_seek(&vf_, s), 0);
    EXPECT_EQ(ov_pcm_tell(&vf_), q);
    expect_samples_from(&vf_, *timeline_, q);
    ASSERT_EQ(ov_time_seek_page(&vf_, s), 0);
    int64_t at = ov_pcm_tell(&vf_);
    EXPECT_LE(at, q);
    expect_samples_from(&vf_, *timeline_, at);
  }
}

TEST_P(SeekFile, HalfRateDecodesAndSeeksAtHalfTheRate) {
  Timeline half(reference_decode(bytes_, true), 1);
  if (half.links.empty()) GTEST_SKIP() << "no half-rate decode";
  ASSERT_EQ(ov_halfrate(&vf_, 1), 0);
  EXPECT_EQ(ov_halfrate_p(&vf_), 1);
  Decoded all = read_all_float(&vf_);
  EXPECT_TRUE(same_pcm(all.links, half.links));
  // Positions stay in full-rate units, so 500 half-rate samples move the handle by 1000. The sum
  // takes in link 0 alone and therefore fits single-link files.
  EXPECT_EQ(ov_pcm_tell(&vf_), static_cast<int64_t>(half.links[0].samples()) * 2)
      << "each sample handed out counts twice";
  for (int i = 0; i < 10; ++i) {
    int64_t q = random_position();
    SCOPED_TRACE(q);
    ASSERT_EQ(ov_pcm_seek(&vf_, q), 0);
    // One half-rate sample spans two positions, so an odd target falls back to the even one below
    // it: 1001 becomes 1000.
    int64_t at = q & ~int64_t{1};
    EXPECT_EQ(ov_pcm_tell(&vf_), at);
    Span s = read_span(&vf_, 200);
    EXPECT_TRUE(span_matches(s, half, at, 1));
  }
  // Returning to full rate must bring back exact landings, odd positions included.
  ASSERT_EQ(ov_halfrate(&vf_, 0), 0);
  EXPECT_EQ(ov_halfrate_p(&vf_), 0);
  int64_t q = random_position();
  ASSERT_EQ(ov_pcm_seek(&vf_, q), 0);
  expect_samples_from(&vf_, *timeline_, q);
}

TEST_P(SeekFile, HalfRateSwitchWhileDecodingKeepsThePosition) {
  Timeline half(reference_decode(bytes_, true), 1);
  if (half.links.empty()) GTEST_SKIP() << "no half-rate decode";
  int64_t q = timeline_->total / 3;
  ASSERT_EQ(ov_pcm_seek(&vf_, q), 0);
  read_span(&vf_, 101);
  ASSERT_EQ(ov_halfrate(&vf_, 1), 0);
  // The switch itself has to keep the place, as no seek follows it. With a total of 30000, q is
  // 10000, the read moves to 10101, and half rate resumes at 10100.
  int64_t at = (q + 101) & ~int64_t{1};
  EXPECT_EQ(ov_pcm_tell(&vf_), at);
  Span s = read_span(&vf_, 300);
  EXPECT_TRUE(span_matches(s, half, at, 1));
}

std::vector<TestFile> seek_files() { return vorbis_files(kSeekFileLimit); }

// GoogleTest requires parameter names to be unique and made of letters, digits and underscores, so
// test_name has to turn file names into that form.
INSTANTIATE_TEST_SUITE_P(Files, SeekFile, ::testing::ValuesIn(seek_files()),
                         [](const auto &info) { return test_name(info.param.name); });

// ---- Larger files: consistency between different seek paths ------------------

TEST(SeekLarge, OverlappingSeeksAgree) {
  std::string path = find_file("planetblupi-music-ogg__music004.ogg");
  if (path.empty()) GTEST_SKIP() << "corpus not present";
  ov_file a, b;
  ASSERT_EQ(ov_fopen(path.c_str(), &a), 0);
  ASSERT_EQ(ov_fopen(path.c_str(), &b), 0);
  std::mt19937 rng(99);
  int64_t total = ov_pcm_total(&a, -1);
  for (int i = 0; i < 10; ++i) {
    // The margins keep q - 4321 at 679 or more and leave the 500 compared samples before the end.
    // The file must hold at least 10000 samples for the range to be valid.
    int64_t q = std::uniform_int_distribution<int64_t>(5000, total - 5000)(rng);
    SCOPED_TRACE(q);
    // b starts earlier and reads across q; both must see the same samples.
    ASSERT_EQ(ov_pcm_seek(&a, q), 0);
    ASSERT_EQ(ov_pcm_seek(&b, q - 4321), 0);
    Span sa = read_span(&a, 500);
    Span sb = read_span(&b, 4321 + 500);
    ASSERT_EQ(sa.link.size(), 500u);
    ASSERT_EQ(sb.link.size(), 4821u);
    for (int c = 0; c < 2; ++c)
      for (size_t j = 0; j < 500; ++j)
        ASSERT_EQ(sa.pcm[static_cast<size_t>(c)][j], sb.pcm[static_cast<size_t>(c)][4321 + j]) << j;
    ASSERT_EQ(ov_raw_seek(&a, std::uniform_int_distribution<int64_t>(0, a.end)(rng)), 0);
    int64_t at = ov_pcm_tell(&a);
    // Where a byte offset lands is not known beforehand, so the position a reports is given to b
    // as a sample seek, and both paths must then yield identical samples.
    ASSERT_EQ(ov_pcm_seek(&b, at), 0);
    Span ra = read_span(&a, 300), rb = read_span(&b, 300);
    EXPECT_EQ(ra.pcm, rb.pcm);
  }
  ov_clear(&a);
  ov_clear(&b);
}

// ---- A stream whose first sample is not at granule position 0 -------------------

// Drops the first audio pages of a file and renumbers the rest, so that its
// audio starts at a granule position well above zero.
Bytes late_start(const Bytes &file, int drop, int64_t *first_granule) {
  std::vector<Page> pages = split_pages(file);
  size_t first_audio = 0;
  while (first_audio < pages.size() && pages[first_audio].granule() == 0) ++first_audio;
  // At least two pages must remain after the drop: with two header pages and a drop of 2, the file
  // needs six. Otherwise the result is empty and first_granule is left unwritten.
  if (first_audio + static_cast<size_t>(drop) + 2 > pages.size()) return {};
  std::vector<Page> out(pages.begin(), pages.begin() + static_cast<long>(first_audio));
  // Numbering continues from the last header page, because a gap in Ogg sequence numbers means
  // lost pages. The granule positions stay as they were, which is what makes the audio start late.
  uint32_t seq = out.empty() ? 0 : out.back().sequence() + 1;
  for (size_t i = first_audio + static_cast<size_t>(drop); i < pages.size(); ++i) {
    Page p = pages[i];
    p.set_sequence(seq++);
    out.push_back(p);
  }
  *first_granule = out[first_audio].granule();
  return join_pages(out);
}

TEST(SeekLateStart, PositionsCountFromTheFirstSample) {
  std::string path = find_file("ufoai-sound__civmaledeath01a.ogg");
  ASSERT_FALSE(path.empty());
  int64_t first_granule = 0;
  MemSource src;
  src.data = late_start(read_file(path), 2, &first_granule);
  ASSERT_FALSE(src.data.empty());
  // Checks the premise: with a small starting granule, code that ignored the offset could come
  // close to passing.
  ASSERT_GT(first_granule, 10000);
  Timeline t(reference_decode(src.data));
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src, true), 0);
  ASSERT_GT(vf.pcm_lengths[0], 0) << "the link starts late";
  // The total leaves out the starting offset: audio from granule 12000 to 50000 has positions 0 to
  // 38000.
  ASSERT_EQ(ov_pcm_total(&vf, -1), t.total);

  Decoded all = read_all_float(&vf);
  EXPECT_TRUE(same_pcm(all.links, t.links));
  EXPECT_EQ(ov_pcm_tell(&vf), t.total);
  std::mt19937 rng(5);
  for (int i = 0; i < 20; ++i) {
    int64_t q = std::uniform_int_distribution<int64_t>(0, t.total)(rng);
    SCOPED_TRACE(q);
    ASSERT_EQ(ov_pcm_seek(&vf, q), 0);
    EXPECT_EQ(ov_pcm_tell(&vf), q);
    expect_samples_from(&vf, t, q);
    // Reading passes pages that carry the file's own granule positions; if the starting offset
    // were not subtracted, the position would jump. Near the end the advance is shorter: q = 37000
    // of 38000 ends at 38000.
    EXPECT_EQ(ov_pcm_tell(&vf), q + static_cast<int64_t>(std::min<size_t>(kCheck, static_cast<size_t>(t.total - q))))
        << "granule positions read on the way agree";
  }
  ov_clear(&vf);
}

// ---- Failures -----------------------------------------------------------------------

TEST(SeekFailure, SourceThatStopsSeekingThenRecovers) {
  MemSource src;
  src.data = read_file(find_file("fillets-ng-data__steel-x-redalert.ogg"));
  Timeline t(reference_decode(src.data));
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src, true), 0);
  read_span(&vf, 3000);
  // The handle has already decoded 3000 samples, so the failures below must discard a position
  // that was known.
  src.fail_seeks = true;
  EXPECT_EQ(ov_raw_seek(&vf, 100), ERR_BAD_LINK);
  EXPECT_EQ(ov_pcm_tell(&vf), -1);
  EXPECT_EQ(ov_pcm_seek(&vf, 20000), ERR_READ);
  EXPECT_EQ(ov_pcm_tell(&vf), -1);
  // A failed seek leaves the handle open but without a decoding position, which is what allows the
  // later seek to recover without reopening.
  EXPECT_EQ(vf.open_state, STATE_OPEN);
  EXPECT_EQ(ov_time_tell(&vf), ERR_INVALID) << "position unknown";
  src.fail_seeks = false;
  // Decoding resumes after another seek, into the same link.
  ASSERT_EQ(ov_pcm_seek(&vf, 20000), 0);
  EXPECT_EQ(ov_pcm_tell(&vf), 20000);
  expect_samples_from(&vf, t, 20000);
  ASSERT_EQ(ov_pcm_seek_page(&vf, 0), 0);
  expect_samples_from(&vf, t, ov_pcm_tell(&vf));
  ov_clear(&vf);
}

TEST(SeekFailure, ClosedHandleAndStreams) {
  // A zero-filled handle stands for a closed one, and the calls must refuse it before using any
  // callback.
  ov_file closed{};
  EXPECT_EQ(ov_pcm_seek(&closed, 0), ERR_INVALID);
  EXPECT_EQ(ov_raw_seek(&closed, 0), ERR_INVALID);
  EXPECT_EQ(ov_time_seek(&closed, 0), ERR_INVALID);
  EXPECT_EQ(ov_pcm_tell(&closed), ERR_INVALID);
  EXPECT_EQ(ov_raw_tell(&closed), ERR_INVALID);
  EXPECT_EQ(ov_time_tell(&closed), ERR_INVALID);
  EXPECT_EQ(ov_pcm_seek(nullptr, 0), ERR_INVALID);

  MemSource src;
  src.data = read_file(find_file("aisleriot__click.ogg"));
  ov_file vf;
  // Opened without seeking, the handle is valid, so the refusals carry ERR_NO_SEEK instead of
  // ERR_INVALID.
  ASSERT_EQ(open_memory(&vf, &src, false), 0);
  EXPECT_EQ(ov_pcm_seek(&vf, 0), ERR_NO_SEEK);
  EXPECT_EQ(ov_pcm_seek_page(&vf, 0), ERR_NO_SEEK);
  EXPECT_EQ(ov_raw_seek(&vf, 0), ERR_NO_SEEK);
  EXPECT_EQ(ov_time_seek(&vf, 0), ERR_NO_SEEK);
  EXPECT_EQ(ov_time_seek_page(&vf, 0), ERR_NO_SEEK);
  // Nothing has been read yet, so the refused seeks must leave the position at 0 and not mark it
  // unknown.
  EXPECT_EQ(ov_pcm_tell(&vf), 0);
  ov_clear(&vf);
}

}  // namespace
}  // namespace quillet_test
