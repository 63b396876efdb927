// Crossfaded joins between two handles and across seeks.
#include <cmath>

#include "quillet_support.h"

namespace quillet_test {
namespace {

struct Opened {
  std::string path;
  Timeline timeline;
  ov_file vf{};
  MemSource src;

  explicit Opened(const char *name, bool seekable = true)
      : path(find_file(name)), timeline(reference_decode(read_file(path))) {
    src.data = read_file(path);
    EXPECT_EQ(open_memory(&vf, &src, seekable), 0) << name;
  }
  ~Opened() { ov_clear(&vf); }
  const Link &link() const { return timeline.links[0]; }
  float at(int c, int64_t i) const {
    const Link &l = link();
    int cc = c < l.channels ? c : 0;
    return i < static_cast<int64_t>(l.samples()) ? l.pcm[static_cast<size_t>(cc)][static_cast<size_t>(i)] : 0.f;
  }
};

int lap_samples(ov_file *vf) { return static_cast<int>(vorbis_info_blocksize(ov_info(vf, -1), 0) / 2); }

// Expected samples of the new position after a join: new·w² + old·(1 − w²)
// over the shorter lap, with the window of that lap; channels only the new
// side has fade in from silence.
struct Join {
  const Opened &old_side;
  int64_t old_at;
  const Opened &new_side;
  int64_t new_at;
  int n;
  const float *w;
  int ready;  // samples the new side had finished when the join was made

  float expected(int c, int j) const {
    float d = new_side.at(c, new_at + j);
    if (j >= n) return d;
    float f = w[j] * w[j];
    if (c >= old_side.link().channels) return d * f;
    return d * f + old_side.at(c, old_at + j) * (1.f - f);
  }
};

int ready(ov_file *vf) { return vorbis_synthesis_pcmout(&vf->dsp, nullptr); }

// Finished samples follow the formula exactly and the samples past the lap
// are untouched. Lap samples that were still in the decoder's overlap are
// blended once more by the next block, which moves them by at most
// (1 − w²) times the signals' size.
void expect_join(ov_file *vf, const Join &join, int extra = 200) {
  Span s = read_span(vf, static_cast<size_t>(join.n + extra));
  ASSERT_EQ(s.link.size(), static_cast<size_t>(join.n + extra));
  for (int c = 0; c < join.new_side.link().channels; ++c)
    for (int j = 0; j < join.n + extra; ++j) {
      float got = s.pcm[static_cast<size_t>(c)][static_cast<size_t>(j)];
      float tolerance = 1e-6f;
      if (j >= join.ready && j < join.n) tolerance += 2 * (1 - join.w[j] * join.w[j]);
      ASSERT_NEAR(got, join.expected(c, j), tolerance) << "channel " << c << " sample " << j;
    }
}

// The codec's window tables are static, so the pointer outlives the handle.
const float *short_window(const char *name) {
  Opened o(name);
  read_span(&o.vf, 1);  // builds the decoder
  return vorbis_window(&o.vf.dsp, 0);
}

TEST(OvCrosslap, SplicesTheOldPositionIntoTheNew) {
  struct Case {
    const char *name;
    const char *old_file;
    const char *new_file;
  } const cases[] = {
      {"mono to mono, equal short blocks", "aisleriot__click.ogg", "fillets-ng-data__steel-x-redalert.ogg"},
      {"mono to stereo", "fillets-ng-data__steel-x-redalert.ogg", "ufoai-sound__femaledeath04.ogg"},
      {"stereo to mono", "ufoai-sound__femaledeath04.ogg", "fillets-ng-data__steel-x-redalert.ogg"},
      {"short 256 to short 2048", "sound-theme-freedesktop__camera-shutter.oga", "ufoai-sound__civmaledeath01a.ogg"},
      {"short 2048 to short 256", "ufoai-sound__civmaledeath01a.ogg", "sound-theme-freedesktop__camera-shutter.oga"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Opened a(c.old_file), b(c.new_file);
    int64_t pa = 700, pb = 2001;
    read_span(&a.vf, static_cast<size_t>(pa));
    ASSERT_EQ(ov_pcm_seek(&b.vf, pb), 0);
    int n1 = lap_samples(&a.vf), n2 = lap_samples(&b.vf);
    const float *w = n1 <= n2 ? short_window(c.old_file) : short_window(c.new_file);
    int finished = ready(&b.vf);
    ASSERT_EQ(ov_crosslap(&a.vf, &b.vf), 0);
    EXPECT_EQ(ov_pcm_tell(&a.vf), pa) << "the lap samples do not move the old position";
    EXPECT_EQ(ov_pcm_tell(&b.vf), pb);
    expect_join(&b.vf, Join{a, pa, b, pb, std::min(n1, n2), w, finished});
    // The old handle handed out its lap samples.
    Span rest = read_span(&a.vf, 50);
    EXPECT_TRUE(span_matches(rest, a.timeline, pa + n1));
  }
}

TEST(OvCrosslap, JoinHasNoLargerStepsThanTheSignals) {
  Opened a("ufoai-sound__civmaledeath01a.ogg"), b("ufoai-sound__femaledeath04.ogg");
  const int64_t pa = 30000, pb = 4000;
  ASSERT_EQ(ov_pcm_seek(&a.vf, pa), 0);
  ASSERT_EQ(ov_pcm_seek(&b.vf, pb), 0);
  int n = std::min(lap_samples(&a.vf), lap_samples(&b.vf));
  ASSERT_EQ(ov_crosslap(&a.vf, &b.vf), 0);
  Span s = read_span(&b.vf, static_cast<size_t>(n));
  const float *w = short_window("ufoai-sound__femaledeath04.ogg");
  for (int c = 0; c < 2; ++c) {
    float own = 0, peak = 0, dw = 0;
    for (int j = 0; j < n; ++j) {
      own = std::max({own, std::fabs(a.at(c, pa + j) - a.at(c, pa + j - 1)),
                      std::fabs(b.at(c, pb + j + 1) - b.at(c, pb + j))});
      peak = std::max({peak, std::fabs(a.at(c, pa + j)), std::fabs(b.at(c, pb + j))});
      if (j + 1 < n) dw = std::max(dw, std::fabs(w[j + 1] * w[j + 1] - w[j] * w[j]));
    }
    // From the last old sample the caller had into the spliced samples.
    float step = std::fabs(s.pcm[static_cast<size_t>(c)][0] - a.at(c, pa - 1));
    for (int j = 1; j < n; ++j)
      step = std::max(step, std::fabs(s.pcm[static_cast<size_t>(c)][static_cast<size_t>(j)] -
                                      s.pcm[static_cast<size_t>(c)][static_cast<size_t>(j) - 1]));
    float cut = std::fabs(b.at(c, pb) - a.at(c, pa - 1));
    EXPECT_LE(step, own + 2 * peak * dw + 1e-6f) << "channel " << c << ", a plain cut steps " << cut;
  }
}

TEST(OvCrosslap, SameHandleAndClosedHandles) {
  Opened a("aisleriot__click.ogg");
  EXPECT_EQ(ov_crosslap(&a.vf, &a.vf), 0);
  EXPECT_TRUE(same_pcm(read_all_float(&a.vf).links, a.timeline.links));
  ov_file closed{};
  Opened b("aisleriot__click.ogg");
  EXPECT_EQ(ov_crosslap(&closed, &b.vf), ERR_INVALID);
  EXPECT_EQ(ov_crosslap(&b.vf, &closed), ERR_INVALID);
  EXPECT_EQ(ov_crosslap(nullptr, &b.vf), ERR_INVALID);
  EXPECT_EQ(ov_pcm_seek_lap(&closed, 0), ERR_INVALID);
  EXPECT_TRUE(same_pcm(read_all_float(&b.vf).links, b.timeline.links));
}

TEST(OvCrosslap, OldHandleAtItsEnd) {
  Opened a("aisleriot__click.ogg"), b("fillets-ng-data__steel-x-redalert.ogg");
  read_all_float(&a.vf);
  ASSERT_EQ(ov_pcm_seek(&b.vf, 5000), 0);
  ASSERT_EQ(ov_crosslap(&a.vf, &b.vf), 0);
  int n = lap_samples(&b.vf);
  Span s = read_span(&b.vf, static_cast<size_t>(n + 300));
  ASSERT_EQ(s.link.size(), static_cast<size_t>(n + 300));
  // Past the lap the new position plays unchanged.
  for (int j = n; j < n + 300; ++j) ASSERT_EQ(s.pcm[0][static_cast<size_t>(j)], b.at(0, 5000 + j)) << j;
}

TEST(OvSeekLap, EveryLappedSeekSplicesBeforeAndAfter) {
  struct Case {
    const char *name;
    int (*seek)(ov_file *, const Timeline &);
    bool exact;  // lands exactly on the target named below
  } const cases[] = {
      {"pcm", [](ov_file *vf, const Timeline &t) { return ov_pcm_seek_lap(vf, t.total / 2); }, true},
      {"pcm page", [](ov_file *vf, const Timeline &t) { return ov_pcm_seek_page_lap(vf, t.total / 2); }, false},
      {"raw", [](ov_file *vf, const Timeline &) { return ov_raw_seek_lap(vf, vf->end / 2); }, false},
      {"time", [](ov_file *vf, const Timeline &) { return ov_time_seek_lap(vf, 0.5); }, false},
      {"time page", [](ov_file *vf, const Timeline &) { return ov_time_seek_page_lap(vf, 0.5); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Opened a("ufoai-sound__civmaledeath01a.ogg");
    const int64_t before = 9000;
    ASSERT_EQ(ov_pcm_seek(&a.vf, before), 0);
    read_span(&a.vf, 77);
    ASSERT_EQ(c.seek(&a.vf, a.timeline), 0);
    int64_t at = ov_pcm_tell(&a.vf);
    int finished = ready(&a.vf);
    if (c.exact) {
      EXPECT_EQ(at, a.timeline.total / 2);
    }
    ASSERT_GE(at, 0);
    expect_join(&a.vf, Join{a, before + 77, a, at, lap_samples(&a.vf),
                            short_window("ufoai-sound__civmaledeath01a.ogg"), finished});
  }
}

TEST(OvSeekLap, StreamSourceLosesTheLapAndKeepsPlaying) {
  Opened a("fillets-ng-data__steel-x-redalert.ogg", false);
  read_span(&a.vf, 1000);
  EXPECT_EQ(ov_pcm_seek_lap(&a.vf, 100), ERR_NO_SEEK);
  EXPECT_EQ(ov_time_seek_lap(&a.vf, 0.1), ERR_NO_SEEK);
  int n = lap_samples(&a.vf);
  // Both calls took a lap's worth of samples; playback goes on after them.
  Span s = read_span(&a.vf, 100);
  EXPECT_TRUE(span_matches(s, a.timeline, 1000 + 2 * n));
}

}  // namespace
}  // namespace quillet_test
