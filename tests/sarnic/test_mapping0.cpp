// Mapping type 0: header body, and the decode of a packet through floors,
// residues, inverse coupling and the inverse MDCT.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "backend_fixture.h"
#include "tests/support/codec_private.h"

// Builds its cases with the encoder's writers.
#if SARNIC_ENCODER

namespace {

using backend_test::Bits;
using backend_test::plain_book;
using backend_test::static_only;
using backend_test::value_book;
using backend_test::Stream;

const mapping_backend &M = mapping0_exportbundle;

using ParamsPtr = backend_test::OwnedInfo<mapping0_params, M>;

std::vector<unsigned char> pack(Stream &s, const mapping0_params &p) {
  Bits b;
  mapping0_params copy = p;
  M.pack(s.vi(), &copy, b.writer());
  return b.bytes();
}

ParamsPtr unpack(Stream &s, std::vector<unsigned char> bytes) {
  return ParamsPtr(static_cast<mapping0_params *>(
      backend_test::unpack_bytes(M.unpack, s.vi(), std::move(bytes))));
}

// Two channels in two submaps, coupled 0 (magnitude) with 1 (angle).
mapping0_params stereo_two_submaps() {
  mapping0_params p{};
  p.submap_count = 2;
  p.channel_submap[0] = 1;
  p.submap_floor[1] = 1;
  p.submap_residue[0] = 1;
  p.coupling_steps = 1;
  p.coupling_angle[0] = 1;
  return p;
}

Stream &with_counts(Stream &s) {
  s.ci()->floor_count = 2;
  s.ci()->residue_count = 2;
  return s;
}

TEST(Mapping0Unpack, PackWritesTheFieldsInHeaderOrder) {
  Stream s(2);
  with_counts(s);
  Bits want;
  want.put(1, 1).put(1, 4);        // two submaps
  want.put(1, 1).put(0, 8);        // one coupling step
  want.put(0, 1).put(1, 1);        // magnitude 0, angle 1 (1 bit each)
  want.put(0, 2);                  // reserved
  want.put(1, 4).put(0, 4);        // channel submaps
  want.put(0, 8).put(0, 8).put(1, 8);  // submap 0: time, floor 0, residue 1
  want.put(0, 8).put(1, 8).put(0, 8);  // submap 1: time, floor 1, residue 0
  const mapping0_params p = stereo_two_submaps();
  EXPECT_EQ(pack(s, p), want.bytes());
  ParamsPtr back = unpack(s, want.bytes());
  ASSERT_TRUE(back);
  EXPECT_EQ(std::memcmp(back.get(), &p, sizeof(p)), 0);
}

TEST(Mapping0Unpack, ChecksChannelsSubmapsAndIndices) {
  struct Case {
    const char *name;
    int channels;
    std::function<void(mapping0_params &)> edit;
    bool accepted;
  } const cases[] = {
      {"valid", 2, [](mapping0_params &) {}, true},
      {"one submap, no coupling", 1,
       [](mapping0_params &p) {
         p = mapping0_params{};
         p.submap_count = 1;
       },
       true},
      {"magnitude equals angle", 2, [](mapping0_params &p) { p.coupling_angle[0] = 0; }, false},
      {"angle not below channels", 3, [](mapping0_params &p) { p.coupling_angle[0] = 3; }, false},
      {"mono with coupling", 1,
       [](mapping0_params &p) {
         p.submap_count = 1;
         p.channel_submap[0] = 0;
       },
       false},
      {"channel submap not below the count", 2, [](mapping0_params &p) { p.channel_submap[1] = 2; },
       false},
      {"floor not below floor_count", 2, [](mapping0_params &p) { p.submap_floor[0] = 2; }, false},
      {"residue not below residue_count", 2, [](mapping0_params &p) { p.submap_residue[1] = 2; },
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Stream s(c.channels);
    with_counts(s);
    mapping0_params p = stereo_two_submaps();
    c.edit(p);
    EXPECT_EQ(unpack(s, pack(s, p)) != nullptr, c.accepted);
  }
}

TEST(Mapping0Unpack, RejectsReservedBitsAndTruncation) {
  Stream s(2);
  with_counts(s);
  Bits reserved;
  reserved.put(0, 1).put(0, 1).put(2, 2).put(0, 24);
  EXPECT_FALSE(unpack(s, reserved.bytes()));

  const std::vector<unsigned char> bytes = pack(s, stereo_two_submaps());
  for (size_t keep = 0; keep < bytes.size(); ++keep)
    EXPECT_FALSE(unpack(s, std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(keep))))
        << keep;

  s.vi()->channels = 0;
  EXPECT_FALSE(unpack(s, bytes));
}

// A decoder state with one flat floor (type 1, both end posts at 255, so the
// curve is 1.0), type 1 residues over a pair book and a 64-sample MDCT.
class MappingRig {
 public:
  // Book 1 entries: (3,3) (-3,-3) (1,-1) (0,0). Book 2: two entries of
  // (-5e-41, -5e-41), two of which any curve but 1.0 rounds to -0.0; book
  // 3: (3e38, 3e38), two of which make infinity.
  MappingRig(int channels, std::vector<residue_params> residues) : s_(channels, 64, 64) {
    s_.add_book(plain_book(1, 2, 1));
    s_.add_book(value_book(2, 4, 2, {6, 6, 0, 0, 4, 2, 3, 3}, -3.f));
    s_.add_book(value_book(2, 2, 1, {0, 0, 0, 0}, -5e-41f));
    s_.add_book(value_book(2, 2, 1, {0, 0, 0, 0}, 3e38f));
    s_.expand_books();

    floor_.multiplier = 1;
    floor_.x_list[1] = 32;
    codec_setup *ci = s_.ci();
    ci->floor_count = 1;
    ci->floor_types[0] = 1;
    ci->floors[0] = &floor_;
    floor_look_ = floor1_exportbundle.look(s_.vd(), &floor_);

    residues_ = std::move(residues);
    ci->residue_count = static_cast<int>(residues_.size());
    for (size_t i = 0; i < residues_.size(); ++i) {
      ci->residue_types[i] = 1;
      ci->residues[i] = &residues_[i];
      residue_looks_.push_back(residue1_exportbundle.look(s_.vd(), &residues_[i]));
    }

    mdct_init(&mdct_, 64);
    dsp_private *priv = s_.priv();
    priv->floor_looks = &floor_look_;
    priv->residue_looks = residue_looks_.data();
    priv->transforms[0] = priv->transforms[1] = &mdct_;

    pcm_.assign(static_cast<size_t>(channels), std::vector<float>(64, 99.f));
    for (auto &c : pcm_) pcm_ptr_.push_back(c.data());
  }
  ~MappingRig() {
    floor1_exportbundle.free_look(floor_look_);
    for (void *l : residue_looks_) residue1_exportbundle.free_look(l);
    mdct_clear(&mdct_);
  }

  // Decodes `packet` (its floor and residue part) with mapping `p`.
  void decode(const mapping0_params &p, Bits &packet) {
    s_.start_packet(packet);
    s_.vb()->pcm = pcm_ptr_.data();
    mapping0_params copy = p;
    EXPECT_EQ(M.inverse(s_.vb(), &copy), 0);
  }
  // What the inverse MDCT makes of a spectrum starting with `lines`.
  std::vector<float> expected(std::vector<float> lines) {
    std::vector<float> buf(64, 0.f);
    std::copy(lines.begin(), lines.end(), buf.begin());
    mdct_backward(&mdct_, buf.data(), buf.data());
    return buf;
  }
  const std::vector<float> &pcm(int c) const { return pcm_[static_cast<size_t>(c)]; }
  long bits_read() { return s_.bits_read(); }

 private:
  Stream s_;
  floor1_params floor_{};
  void *floor_look_ = nullptr;
  std::vector<residue_params> residues_;
  std::vector<void *> residue_looks_;
  mdct_lookup mdct_{};
  std::vector<std::vector<float>> pcm_;
  std::vector<float *> pcm_ptr_;
};

// Class 1 codes positions begin..end with the pair book; class 0 nothing.
residue_params pairs(long begin, long end) {
  residue_params p{};
  p.begin = begin;
  p.end = end;
  p.partition_size = static_cast<int>(end - begin);
  p.classifications = 2;
  p.cascade[1] = 1;
  p.stage_books[0] = 1;
  return p;
}

void flat_floor(Bits &b) { b.put(1, 1).put(255, 8).put(255, 8); }
void no_floor(Bits &b) { b.put(0, 1); }
// Both end posts at 0: a curve of about 1e-7 everywhere.
void low_floor(Bits &b) { b.put(1, 1).put(0, 8).put(0, 8); }

// Bit for bit, but any two NaNs count as equal: which NaN comes out
// depends on the operations' operand order.
bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
      return false;
  return true;
}

TEST(Mapping0Inverse, UndoesCouplingFromTheResidues) {
  // Magnitudes (3, 3, -3, -3) and angles (1, -1, 1, -1) cover the four sign
  // cases: (3,1) -> (3,2), (3,-1) -> (2,3), (-3,1) -> (-3,-2), (-3,-1) -> (-2,-3).
  struct Case {
    const char *name;
    bool coupled;
    bool right_floor;
    std::vector<float> left, right;  // spectra before the MDCT
    long bits;
  } const cases[] = {
      {"coupled, both floors", true, true, {3, 2, -3, -2}, {2, 3, -2, -3}, 17 + 17 + 10},
      // The right channel has no floor of its own but its residue is still
      // needed to rebuild the left one; its output is then cleared.
      {"coupled, left floor only", true, false, {3, 2, -3, -2}, {}, 17 + 1 + 10},
      // Uncoupled, the right channel's residue is not coded at all.
      {"uncoupled, left floor only", false, false, {3, 3, -3, -3}, {}, 17 + 1 + 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MappingRig rig(2, {pairs(0, 4)});
    mapping0_params p{};
    p.submap_count = 1;
    p.coupling_steps = c.coupled ? 1 : 0;
    p.coupling_angle[0] = 1;
    Bits b;
    flat_floor(b);
    if (c.right_floor) flat_floor(b); else no_floor(b);
    const bool right_residue = c.coupled || c.right_floor;
    b.code(1, 1);
    if (right_residue) b.code(1, 1);
    b.code(0, 2).code(1, 2);                        // left: (3,3) (-3,-3)
    if (right_residue) b.code(2, 2).code(2, 2);     // right: (1,-1) (1,-1)
    b.put(0x5A5A, 16);                              // beyond the mapping's data
    rig.decode(p, b);
    EXPECT_EQ(rig.pcm(0), rig.expected(c.left));
    EXPECT_EQ(rig.pcm(1), rig.expected(c.right));
    EXPECT_EQ(rig.bits_read(), c.bits);
  }
}

TEST(Mapping0Inverse, CouplingHoldsForEveryMixOfSigns) {
  // Random vectors from (3,3) (-3,-3) (1,-1) (0,0) over a whole half block,
  // zeros included, against the coupling table applied one value at a time.
  const float pair[4][2] = {{3, 3}, {-3, -3}, {1, -1}, {0, 0}};
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    MappingRig rig(2, {pairs(0, 32)});
    mapping0_params p{};
    p.submap_count = 1;
    p.coupling_steps = 1;
    p.coupling_angle[0] = 1;
    unsigned entry[2][16];
    std::vector<float> m(32), a(32);
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 16; ++k) {
        entry[c][k] = rng() % 4;
        std::vector<float> &v = c ? a : m;
        v[2 * static_cast<size_t>(k)] = pair[entry[c][k]][0];
        v[2 * static_cast<size_t>(k) + 1] = pair[entry[c][k]][1];
      }
    Bits b;
    flat_floor(b);
    flat_floor(b);
    b.code(1, 1).code(1, 1);
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 16; ++k) b.code(entry[c][k], 2);
    for (size_t j = 0; j < 32; ++j) {
      const float mj = m[j], aj = a[j];
      if (mj > 0) {
        if (aj > 0) { m[j] = mj; a[j] = mj - aj; } else { a[j] = mj; m[j] = mj + aj; }
      } else {
        if (aj > 0) { m[j] = mj; a[j] = mj + aj; } else { a[j] = mj; m[j] = mj - aj; }
      }
    }
    rig.decode(p, b);
    EXPECT_EQ(rig.pcm(0), rig.expected(m));
    EXPECT_EQ(rig.pcm(1), rig.expected(a));
  }
}

TEST(Mapping0Inverse, CouplingStepsAreUndoneLastFirst) {
  // Steps (0 with 1) then (1 with 2): undoing the second first turns
  // (1,-1) with (-3,-3) into (-2,2) and (1,-1), then (3,3) with (-2,2) into
  // (1,3) and (3,1). The other order would give a different channel 2.
  MappingRig rig(3, {pairs(0, 2)});
  mapping0_params p{};
  p.submap_count = 1;
  p.coupling_steps = 2;
  p.coupling_angle[0] = 1;
  p.coupling_magnitude[1] = 1;
  p.coupling_angle[1] = 2;
  Bits b;
  for (int c = 0; c < 3; ++c) flat_floor(b);
  b.code(1, 1).code(1, 1).code(1, 1).code(0, 2).code(2, 2).code(1, 2);
  rig.decode(p, b);
  EXPECT_EQ(rig.pcm(0), rig.expected({1, 3}));
  EXPECT_EQ(rig.pcm(1), rig.expected({3, 1}));
  EXPECT_EQ(rig.pcm(2), rig.expected({1, -1}));
}

TEST(Mapping0Inverse, WithoutFloorsNothingElseIsRead) {
  MappingRig rig(2, {pairs(0, 4)});
  mapping0_params p{};
  p.submap_count = 1;
  p.coupling_steps = 1;
  p.coupling_angle[0] = 1;
  Bits b;
  no_floor(b);
  no_floor(b);
  b.put(0xFFFF, 16);
  rig.decode(p, b);
  EXPECT_EQ(rig.bits_read(), 2);
  EXPECT_EQ(rig.pcm(0), std::vector<float>(64, 0.f));
  EXPECT_EQ(rig.pcm(1), std::vector<float>(64, 0.f));
}

TEST(Mapping0Inverse, EachSubmapDecodesItsOwnChannelsInOrder) {
  // Channels 0 and 2 in submap 1 (residue 1: positions 2..3), channel 1 in
  // submap 0 (residue 0: positions 0..1). Residue 0 comes first in the packet.
  MappingRig rig(3, {pairs(0, 2), pairs(2, 4)});
  mapping0_params p{};
  p.submap_count = 2;
  p.channel_submap[0] = 1;
  p.channel_submap[2] = 1;
  p.submap_residue[1] = 1;
  Bits b;
  for (int c = 0; c < 3; ++c) flat_floor(b);
  b.code(1, 1).code(2, 2);                    // submap 0, channel 1: (1,-1)
  b.code(1, 1).code(1, 1).code(0, 2).code(1, 2);  // submap 1: channel 0 (3,3), channel 2 (-3,-3)
  rig.decode(p, b);
  EXPECT_EQ(rig.pcm(0), rig.expected({0, 0, 3, 3}));
  EXPECT_EQ(rig.pcm(1), rig.expected({1, -1}));
  EXPECT_EQ(rig.pcm(2), rig.expected({0, 0, -3, -3}));
}

TEST(Mapping0Inverse, OnlyAChannelWithoutAFloorTakesTheSilentOutput) {
  // A channel without a floor gets the transform's bits for an all +0.0
  // spectrum (-0.0 in places). Spectra of -0.0 (residues that underflow
  // under a low curve) or NaN (two infinite residues coupled) go through
  // the transform.
  constexpr float kNaN = __builtin_nanf("");
  MappingRig rig(2, {pairs(0, 32)});
  const std::vector<float> plus = rig.expected({});
  struct Case {
    const char *name;
    int book;     // for both stages of class 1
    bool floors;  // both channels, low; else neither
    bool coupled;
    float left, right;  // every spectral line
  } const cases[] = {
      {"no floors", 2, false, true, 0.f, 0.f},
      {"floors over -0.0", 2, true, false, -0.0f, -0.0f},
      {"floors over infinity and NaN", 3, true, true, INFINITY, kNaN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    residue_params two_stages = pairs(0, 32);
    two_stages.cascade[1] = 3;
    two_stages.stage_books[0] = two_stages.stage_books[1] = c.book;
    MappingRig r(2, {two_stages});
    mapping0_params p{};
    p.submap_count = 1;
    p.coupling_steps = c.coupled ? 1 : 0;
    p.coupling_angle[0] = 1;
    Bits b;
    for (int ch = 0; ch < 2; ++ch) {
      if (c.floors) low_floor(b); else no_floor(b);
    }
    if (c.floors) {
      b.code(1, 1).code(1, 1);
      for (int k = 0; k < 64; ++k) b.code(0, 1);  // two stages of two channels
    }
    r.decode(p, b);
    const std::vector<float> left = c.floors ? r.expected(std::vector<float>(32, c.left)) : plus;
    const std::vector<float> right = c.floors ? r.expected(std::vector<float>(32, c.right)) : plus;
    EXPECT_TRUE(same_bits(r.pcm(0), left));
    EXPECT_TRUE(same_bits(r.pcm(1), right));
    if (std::isnan(c.right)) {
      EXPECT_FALSE(same_bits(right, plus));
    }
  }
}

}  // namespace
#endif  // SARNIC_ENCODER
