// The floor 1 curve: the points it draws through, and the vector form
// against the scalar one, bit for bit: on the floors of every real file at
// hand, on random curves, and on crafted lines at the edges of the vector
// form's choices.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "floor1_render.h"
#include "tests/support/floor_packets.h"

namespace {

// Runs each vector form of the floor render beside floor1_render_scalar, on copies of one spectrum
// and the same points, and asks for identical float bits. render_forms lists the forms this build
// has and whether the CPU can run them; first_difference renders both ways and gives back the
// first x that differs, which the tests want to be -1. Curves come from decoded packets through
// floor1_curve_points, from a hand-written table and from a seeded generator. CurvePoints stands
// apart: it checks the point list itself and renders nothing.
struct RenderForm {
  const char *name;
  floor1_render_fn fn;
  bool runs;
};

std::vector<RenderForm> render_forms() {
  std::vector<RenderForm> forms;
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  // A form the CPU lacks is still listed, with runs false. Callers must test runs before calling
  // fn, or the process would stop on an illegal instruction.
  forms.push_back({"avx2", floor1_render_avx2, __builtin_cpu_supports("avx2") != 0});
#endif
  return forms;
}

// xs and ys run in parallel, with xs rising. n is how many values are rendered, not how many
// points there are, and the last x may lie beyond it.
struct Curve {
  std::vector<int> xs, ys;
  int n;
};

// Values to scale: signs, magnitudes and zeros of both signs mixed.
std::vector<float> spectrum(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> any(-3.f, 3.f);
  std::vector<float> v(static_cast<size_t>(n));
  for (float &x : v) {
    // The top four of 32 bits give 0 to 15, so about one value in sixteen is +0.0, one is -0.0 and
    // the rest are drawn from the range.
    const uint32_t pick = rng() >> 28;
    x = pick == 0 ? 0.0f : pick == 1 ? -0.0f : any(rng);
  }
  return v;
}

// The first x where the form differs from the scalar one, or -1.
int first_difference(const RenderForm &form, const Curve &c, const std::vector<float> &values) {
  std::vector<float> want(values.begin(), values.begin() + c.n);
  // Copied before either render, because both work in place. Each buffer ends exactly at n, and
  // values must hold at least n floats.
  std::vector<float> got = want;
  const int count = static_cast<int>(c.xs.size());
  floor1_render_scalar(want.data(), c.n, c.xs.data(), c.ys.data(), count);
  form.fn(got.data(), c.n, c.xs.data(), c.ys.data(), count);
  // Compares bytes because == would take +0.0 and -0.0 as equal and a NaN as different from
  // itself.
  for (int x = 0; x < c.n; ++x)
    if (std::memcmp(&want[static_cast<size_t>(x)], &got[static_cast<size_t>(x)], sizeof(float)))
      return x;
  return -1;
}

// Vorbis blocks hold at most 8192 samples, so one spectrum of this length serves every half block
// below.
const int kLargestHalf = 4096;

TEST(Floor1Render, RealFloorsMatchScalar) {
  const std::vector<float> values = spectrum(kLargestHalf, 7);
  long floors = 0;
  for (const auto &path : test_support::floor_test_files(TEST_DATA_DIR, CORPUS_DIR)) {
    test_support::FloorPackets file(path);
    // The first three packets of a Vorbis stream are its headers; audio starts at index 3.
    for (size_t i = 3; i < file.count(); ++i) {
      if (!file.start(i, file.size(i))) continue;
      const int n = file.half();
      for (int c = 0; c < file.channels(); ++c) {
        floor1_lookup *look = file.look(c);
        const auto *posts =
            static_cast<const int *>(floor1_exportbundle.inverse1(file.block(), look));
        // A null result means this channel has no floor curve in this packet, so there is nothing
        // to render.
        if (!posts) continue;
        ++floors;
        // The whole half block, and cut where a residue might end.
        for (const int live : {n, n / 2 + 8}) {
          Curve curve{std::vector<int>(FLOOR1_MAX_POSTS), std::vector<int>(FLOOR1_MAX_POSTS), live};
          // live bounds the points as well as the render. With a half block of 1024, the second
          // pass takes points and values only as far as 520.
          const int count =
              floor1_curve_points(look, posts, live, curve.xs.data(), curve.ys.data());
          // first_difference takes the point count from xs.size(), so the unused zero entries must
          // go or they would be drawn as points.
          curve.xs.resize(static_cast<size_t>(count));
          curve.ys.resize(static_cast<size_t>(count));
          for (const RenderForm &form : render_forms()) {
            if (!form.runs) continue;
            ASSERT_EQ(first_difference(form, curve, values), -1)
                << form.name << " " << path.filename() << " packet " << i << " channel " << c
                << " n " << live;
          }
        }
      }
    }
  }
  // Fails when no floor was decoded, as with an empty file list, where the loops would otherwise
  // pass unnoticed. Floors are counted before the forms are looked at, so this holds on a CPU that
  // runs none.
  EXPECT_GT(floors, 0);
}

// Slope decides how indices spread over values: "shallow rise" climbs 255 in 1000, holding each
// index for about four values, while "steepest" climbs 255 in 16, about sixteen indices per value.
// "tail only" has a single point and so no line at all.
TEST(Floor1Render, CraftedLinesMatchScalar) {
  struct Case {
    const char *name;
    Curve curve;
  } const cases[] = {
      {"flat mid", {{0, 200}, {100, 100}, 256}},
      {"flat at the top", {{0, 200}, {255, 255}, 256}},
      {"flat at the bottom", {{0, 200}, {0, 0}, 256}},
      {"shallow rise", {{0, 1000}, {0, 255}, 1024}},
      {"shallow fall", {{0, 1000}, {255, 0}, 1024}},
      {"one index per value, rising", {{0, 100, 200}, {0, 100, 200}, 256}},
      {"one index per value, falling", {{0, 100}, {120, 20}, 128}},
      {"just steeper than one", {{0, 40}, {10, 51}, 64}},
      {"twice as steep", {{0, 40}, {200, 120}, 64}},
      {"steepest", {{0, 16, 32}, {0, 255, 0}, 64}},
      {"rising into the top", {{0, 60, 64}, {200, 255, 255}, 128}},
      {"falling onto the bottom", {{0, 60, 64}, {50, 0, 0}, 128}},
      {"rising from the bottom", {{0, 40}, {0, 30}, 64}},
      {"falling from the top", {{0, 40}, {255, 230}, 64}},
      {"length one segments", {{0, 1, 2, 3, 40}, {9, 200, 3, 70, 71}, 64}},
      {"lengths 7 8 9 11", {{0, 7, 15, 24, 35}, {10, 16, 12, 20, 9}, 40}},
      {"lengths 15 16 17", {{0, 15, 31, 48}, {10, 20, 12, 29}, 64}},
      {"lengths 23 24 25", {{0, 23, 47, 72}, {10, 30, 12, 37}, 96}},
      {"odd start", {{0, 3, 70}, {40, 41, 90}, 96}},
      {"cut inside a group", {{0, 5, 90}, {40, 44, 80}, 61}},
      {"last point beyond n", {{0, 300}, {10, 250}, 100}},
      {"gentle rise starting above the window's top", {{0, 20, 64}, {250, 255, 255}, 64}},
      {"gentle fall ending on the bottom", {{0, 20, 64}, {5, 0, 0}, 64}},
      {"steep and short into the top", {{0, 3, 40}, {240, 255, 255}, 64}},
      {"steep and short onto the bottom", {{0, 3, 40}, {15, 0, 0}, 64}},
      {"steep, one group and one value", {{0, 9, 40}, {0, 200, 100}, 64}},
      {"steep, cut at n inside a group", {{0, 40}, {255, 0}, 13}},
      {"tail only", {{0}, {77}, 40}},
  };
  for (const RenderForm &form : render_forms()) {
    if (!form.runs) continue;
    for (const Case &c : cases)
      EXPECT_EQ(first_difference(form, c.curve, spectrum(c.curve.n, 3)), -1)
          << form.name << " " << c.name;
  }
}

// The points a floor's posts draw through: undrawn posts left out, the
// indices scaled and held to the table, and the list ended at the first
// point at or past n.
TEST(Floor1Render, CurvePoints) {
  floor1_params info{};
  info.multiplier = 2;
  const int x_list[] = {0, 64, 16, 40, 8, 30, 50};
  // Posts are stored with the two ends, 0 and 64, first and the inner ones after them in no order;
  // forward_index gives the order by X.
  for (int i = 0; i < 7; ++i) info.x_list[i] = x_list[i];
  floor1_lookup look{};
  look.params = &info;
  look.post_count = 7;
  const int forward[] = {0, 4, 2, 5, 3, 6, 1};  // by rising X
  for (int i = 0; i < 7; ++i) look.forward_index[i] = forward[i];
  // The flag is set on top of the post's value, so 20 | u still carries 20 but must not appear in
  // the output.
  const int u = 0x8000;  // undrawn

  // fit is in stored order, xs and ys in rising X. The second point is therefore post 4: x 8, and
  // 50 times the multiplier 2 gives 100. In "held to the table", 128 doubles to 256 and is held at
  // 255. With n at 31 the point at 40 is kept, since the line from 30 needs its far end.
  struct Case {
    const char *name;
    int fit[7];
    int n;
    std::vector<int> xs, ys;
  } const cases[] = {
      {"all drawn", {10, 20, 30, 40, 50, 60, 70}, 64,
       {0, 8, 16, 30, 40, 50, 64}, {20, 100, 60, 120, 80, 140, 40}},
      {"undrawn left out, the last among them", {10, 20 | u, 30, 40, 50 | u, 60, 70 | u}, 64,
       {0, 16, 30, 40}, {20, 60, 120, 80}},
      {"held to the table", {200, 127, 128, 0, 1, 255, 3}, 64,
       {0, 8, 16, 30, 40, 50, 64}, {255, 2, 255, 255, 0, 6, 254}},
      {"ended past n", {10, 20, 30, 40, 50, 60, 70}, 31, {0, 8, 16, 30, 40}, {20, 100, 60, 120, 80}},
      {"ended on n", {10, 20, 30, 40, 50, 60, 70}, 30, {0, 8, 16, 30}, {20, 100, 60, 120}},
      {"undrawn past n", {10, 20, 30, 40 | u, 50, 60, 70}, 31,
       {0, 8, 16, 30, 50}, {20, 100, 60, 120, 140}},
  };
  for (const Case &c : cases) {
    int xs[FLOOR1_MAX_POSTS], ys[FLOOR1_MAX_POSTS];
    const int count = floor1_curve_points(&look, c.fit, c.n, xs, ys);
    EXPECT_EQ(std::vector<int>(xs, xs + count), c.xs) << c.name;
    EXPECT_EQ(std::vector<int>(ys, ys + count), c.ys) << c.name;
  }
}

TEST(Floor1Render, RandomCurvesMatchScalar) {
  std::mt19937 rng(1);
  for (const RenderForm &form : render_forms()) {
    if (!form.runs) continue;
    for (int round = 0; round < 2000; ++round) {
      // Sizes run from 8 to 1024 in powers of two.
      const int n = 8 << (rng() % 8);
      Curve c{{0}, {static_cast<int>(rng() % 256)}, n};
      // Gaps of every length, some past n.
      for (int x = 0; x < n;) {
        // About half the gaps are 1 to 8 and the rest 1 to 120. The loop stops once x reaches n,
        // so the last point is at or past n.
        x += 1 + static_cast<int>(rng() % (rng() % 2 ? 8 : 120));
        c.xs.push_back(x);
        c.ys.push_back(static_cast<int>(rng() % 256));
      }
      ASSERT_EQ(first_difference(form, c, spectrum(n, static_cast<uint32_t>(round))), -1)
          << form.name << " round " << round;
    }
  }
}

}  // namespace
