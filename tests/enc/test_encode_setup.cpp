// Choosing and building an encoder setup through the public calls: every
// catalogue template at the qualities and channel counts it serves gives a
// setup the encoder starts on and whose headers our decoder reads back bit
// for bit; bitrate requests, control requests and the refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "codec_setup.h"
#include "enc/header_pack.h"
#include "sarnic/sarnic_encode.h"
#include "templates/templates.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Owns a vorbis_info for the length of a scope, so an ASSERT that leaves a test early still runs
// vorbis_info_clear. Copying is deleted because two copies would clear the same codec setup.
struct Info {
  vorbis_info vi;
  Info() { vorbis_info_init(&vi); }
  ~Info() { vorbis_info_clear(&vi); }
  Info(const Info &) = delete;
  Info &operator=(const Info &) = delete;
  // Dereferences the codec setup without a null test. Don't call ci() or hi() after a one-call
  // init has failed, since that clears codec_setup; look at vi.codec_setup instead.
  codec_setup &ci() { return *setup_of(&vi); }
  highlevel_setup &hi() { return ci().highlevel; }
};

// Catalogue entries by what they serve (channel restriction, lowest rate).
std::string name_of(const setup_template *t) {
  // A refused choice leaves a null template, which gets a readable name here rather than a crash.
  if (!t) return "none";
  struct Entry {
    int channels;
    long rate_min;
    const char *name;
  };
  // Neither field identifies a template by itself: 40000 is the lowest rate of three entries, told
  // apart by channel restriction 2, 6 or -1. A template whose pair changes comes out as "unknown"
  // and fails the name comparisons until this table follows.
  static const Entry names[] = {
      {2, 40000, "44_stereo"}, {6, 40000, "44_51"},  {-1, 40000, "44_uncoupled"},
      {2, 26000, "32_stereo"}, {-1, 26000, "32_uncoupled"}, {2, 19000, "22_stereo"},
      {-1, 19000, "22_uncoupled"}, {2, 15000, "16_stereo"}, {-1, 15000, "16_uncoupled"},
      {2, 9000, "11_stereo"},  {-1, 9000, "11_uncoupled"}, {2, 8000, "8_stereo"},
      {-1, 8000, "8_uncoupled"}, {2, 50000, "X_stereo"}, {-1, 50000, "X_uncoupled"},
      {2, 0, "XX_stereo"},     {-1, 0, "XX_uncoupled"}};
  for (const Entry &e : names)
    if (e.channels == t->channel_restriction && e.rate_min == t->rate_min) return e.name;
  return "unknown";
}

Bytes bytes_of(const ogg_packet &op) { return Bytes(op.data, op.data + op.size); }

// Runs one header writer on a fresh bit buffer and returns the bytes it produced. It uses EXPECT
// because the ASSERT macros need a function that returns void, so after a failed write the caller
// still gets whatever was written.
template <class Pack>
Bytes pack(Pack write) {
  oggpack_buffer opb;
  oggpack_writeinit(&opb);
  EXPECT_EQ(write(&opb), 0);
  // The copy has to come before oggpack_writeclear, which frees the storage these pointers refer
  // to.
  Bytes out(oggpack_get_buffer(&opb), oggpack_get_buffer(&opb) + oggpack_bytes(&opb));
  oggpack_writeclear(&opb);
  return out;
}

// The encoder starts on the setup; its identification and setup headers are
// read by our decoder and written again unchanged.
void expect_headers_round_trip(vorbis_info *vi) {
  // An ASSERT that fails in here returns from this helper only; the calling test goes on with its
  // next statement.
  vorbis_dsp_state vd;
  ASSERT_EQ(vorbis_analysis_init(&vd, vi), 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  ogg_packet id, comment, code;
  // The three packets are used up to the comparisons below, so vd is kept alive until the end of
  // the function.
  ASSERT_EQ(vorbis_analysis_headerout(&vd, &vc, &id, &comment, &code), 0);
  vorbis_info back;
  vorbis_info_init(&back);
  vorbis_comment back_vc;
  vorbis_comment_init(&back_vc);
  // Vorbis fixes the order of the headers: identification, comment, then setup. The comment header
  // is only checked for being accepted; its bytes are not compared.
  EXPECT_EQ(vorbis_synthesis_headerin(&back, &back_vc, &id), 0);
  EXPECT_EQ(vorbis_synthesis_headerin(&back, &back_vc, &comment), 0);
  EXPECT_EQ(vorbis_synthesis_headerin(&back, &back_vc, &code), 0);
  // The bytes are packed from what the decoder read, not from vi, so a field that is lost or
  // altered in reading shows up as a difference from the encoder's packet.
  EXPECT_EQ(pack([&](oggpack_buffer *o) { return _vorbis_pack_info(o, &back); }), bytes_of(id));
  EXPECT_EQ(pack([&](oggpack_buffer *o) { return _vorbis_pack_books(o, &back); }), bytes_of(code));
  vorbis_comment_clear(&back_vc);
  vorbis_info_clear(&back);
  vorbis_comment_clear(&vc);
  vorbis_dsp_clear(&vd);
}

// Each residue book is listed once, however many classes and stages use it.
void expect_residue_books_distinct(const codec_setup &ci) {
  // The lowest class book number marks where checking begins; books numbered below it are left
  // out. Starting from book_count means that a setup without residues compares nothing.
  int first = ci.book_count;
  for (int r = 0; r < ci.residue_count; ++r)
    first = std::min(first, static_cast<const residue_params *>(ci.residues[r])->class_book);
  // This compares pointers, not contents: it catches the same book entered twice, but not two
  // separate books that hold equal tables.
  for (int i = first; i < ci.book_count; ++i)
    for (int j = i + 1; j < ci.book_count; ++j) EXPECT_NE(ci.books[i], ci.books[j]) << i << " " << j;
}

// One request and the name, as given by name_of, of the template it should select.
struct Served {
  long rate;
  int channels;
  const char *expected;
};

TEST(EncodeSetup, EveryTemplateAtEveryQualityAndChannelCountItServes) {
  const Served cases[] = {
      {44100, 1, "44_uncoupled"},  {44100, 2, "44_stereo"},    {44100, 3, "44_uncoupled"},
      {44100, 6, "44_51"},         {64000, 6, "44_51"},        {44100, 255, "44_uncoupled"},
      {32000, 1, "32_uncoupled"},  {32000, 2, "32_stereo"},    {32000, 3, "32_uncoupled"},
      {32000, 6, "32_uncoupled"},  {22050, 1, "22_uncoupled"}, {22050, 2, "22_stereo"},
      {22050, 6, "22_uncoupled"},  {16000, 1, "16_uncoupled"}, {16000, 2, "16_stereo"},
      {16000, 3, "16_uncoupled"},  {11025, 1, "11_uncoupled"}, {11025, 2, "11_stereo"},
      {11025, 6, "11_uncoupled"},  {8000, 1, "8_uncoupled"},   {8000, 2, "8_stereo"},
      {8000, 3, "8_uncoupled"},    {96000, 1, "X_uncoupled"},  {96000, 2, "X_stereo"},
      {96000, 6, "X_uncoupled"},   {6000, 1, "XX_uncoupled"},  {6000, 2, "XX_stereo"},
      {6000, 3, "XX_uncoupled"}};
  // Gathers the names seen over all the requests. The size check after the loops then fails if the
  // catalogue gains a template that no row here reaches, even when each row passes by itself.
  std::set<std::string> reached;
  for (const Served &c : cases)
    for (float q : {-0.1f, 0.0f, 0.4f, 1.0f}) {
      // Names the failing combination in the output, which matters because 28 requests at four
      // qualities share the same assertions.
      SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, q " +
                   std::to_string(q));
      Info s;
      ASSERT_EQ(vorbis_encode_init_vbr(&s.vi, c.channels, c.rate, q), 0);
      EXPECT_EQ(name_of(s.hi().selected_template), c.expected);
      reached.insert(name_of(s.hi().selected_template));
      // The setup header stores the number of books minus one in 8 bits, so a longer list could
      // not be written.
      EXPECT_LE(s.ci().book_count, MAX_BOOKS);
      expect_residue_books_distinct(s.ci());
      expect_headers_round_trip(&s.vi);
    }
  EXPECT_EQ(reached.size(), static_cast<size_t>(SETUP_TEMPLATES));
}

TEST(EncodeSetup, BoundaryRatesGoToTheEarlierCatalogueEntry) {
  // Where ranges meet, the first match wins. At 50000 Hz both 44_stereo and X_stereo, whose lowest
  // rate is 50000, can serve stereo, and 44_stereo is taken; at 50001 Hz only X_stereo is left.
  // Six channels stay on 44_51 up to 70000 Hz, yet at 32000 Hz they fall to 32_uncoupled because
  // 44_51 starts at 40000.
  const Served cases[] = {
      {50000, 2, "44_stereo"},   {40000, 2, "44_stereo"},  {39999, 2, "32_stereo"},
      {26000, 2, "32_stereo"},   {19000, 2, "22_stereo"},  {15000, 2, "16_stereo"},
      {9000, 2, "11_stereo"},    {8000, 2, "8_stereo"},    {8000, 1, "8_uncoupled"},
      {7999, 1, "XX_uncoupled"}, {50001, 2, "X_stereo"},   {50000, 1, "44_uncoupled"},
      {70000, 6, "44_51"},       {70001, 6, "X_uncoupled"}, {200000, 2, "X_stereo"},
      {32000, 6, "32_uncoupled"}};
  for (const Served &c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch");
    Info s;
    // Only the choice is made here; nothing is built, since the selected template is all this test
    // needs.
    ASSERT_EQ(vorbis_encode_setup_vbr(&s.vi, c.channels, c.rate, 0.4f), 0);
    EXPECT_EQ(name_of(s.hi().selected_template), c.expected);
  }
  // One hertz above the highest rate served. A plausible request that no template covers gives
  // ERR_NOT_IMPLEMENTED, whereas malformed arguments give ERR_INVALID.
  Info above;
  EXPECT_EQ(vorbis_encode_setup_vbr(&above.vi, 2, 200001, 0.4f), ERR_NOT_IMPLEMENTED);
}

TEST(EncodeSetup, QualityRangeAndWhatASettingBuilds) {
  // The two ends of the quality range behave differently: a quality that is too high is lowered to
  // 0.9999 and accepted, while one that is too low is refused and no template is selected.
  Info top;
  ASSERT_EQ(vorbis_encode_setup_vbr(&top.vi, 2, 44100, 1.5f), 0);
  EXPECT_EQ(top.hi().request, 0.9999f);
  Info low;
  EXPECT_EQ(vorbis_encode_setup_vbr(&low.vi, 2, 44100, -0.2f), ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(low.hi().selected_template, nullptr);

  Info mid;
  ASSERT_EQ(vorbis_encode_init_vbr(&mid.vi, 2, 44100, 0.4f), 0);
  // The setting is a position along the template's anchors: the whole part picks an anchor and the
  // fraction moves towards the next. Quality 0.4 lands on 5 plus a tiny fraction, hence bounds
  // rather than equality.
  EXPECT_GT(mid.hi().setting, 5.0);
  EXPECT_LT(mid.hi().setting, 5.01);
  EXPECT_EQ(mid.ci().block_sizes[0], 256);
  EXPECT_EQ(mid.ci().block_sizes[1], 2048);
  ASSERT_EQ(mid.ci().floor_count, 2);
  // The partition count tells which floor configuration was copied into the setup, as the
  // configuration number itself is not among the fields checked.
  EXPECT_EQ(static_cast<floor1_params *>(mid.ci().floors[0])->partitions, 4);  // configuration 4
  EXPECT_EQ(static_cast<floor1_params *>(mid.ci().floors[1])->partitions, 8);  // configuration 7
  // Two different block sizes give four psychoacoustic settings and two modes; the equal sizes
  // further down give half of each.
  EXPECT_EQ(mid.ci().psy_count, 4);
  EXPECT_EQ(mid.ci().mode_count, 2);

  Info below_zero;
  // Slightly negative qualities are valid, and here they select blocks twice as long as those at
  // 0.4: 512 and 4096 instead of 256 and 2048.
  ASSERT_EQ(vorbis_encode_init_vbr(&below_zero.vi, 2, 44100, -0.05f), 0);
  EXPECT_EQ(below_zero.ci().block_sizes[0], 512);
  EXPECT_EQ(below_zero.ci().block_sizes[1], 4096);

  // Equal block sizes: two block types, one mode and one mapping.
  for (long rate : {16000L, 22050L}) {
    Info narrow;
    ASSERT_EQ(vorbis_encode_init_vbr(&narrow.vi, 2, rate, 0.0f), 0);
    EXPECT_EQ(narrow.ci().block_sizes[0], 1024);
    EXPECT_EQ(narrow.ci().block_sizes[1], 1024);
    EXPECT_EQ(narrow.ci().psy_count, 2);
    EXPECT_EQ(narrow.ci().mode_count, 1);
    EXPECT_EQ(narrow.ci().mapping_count, 1);
  }
  Info mono8;
  ASSERT_EQ(vorbis_encode_init_vbr(&mono8.vi, 1, 8000, 0.4f), 0);
  EXPECT_EQ(name_of(mono8.hi().selected_template), "8_uncoupled");
  EXPECT_EQ(mono8.ci().block_sizes[0], 512);
  EXPECT_EQ(mono8.ci().floor_count, 1);
  // In a type 1 floor the second x position is the upper end of its range: 256, half of the
  // 512-sample block.
  EXPECT_EQ(static_cast<floor1_params *>(mono8.ci().floors[0])->x_list[1], 256);  // configuration 6
}

TEST(EncodeSetup, SurroundCouplesBelowSettingSixOnly) {
  // One quality on each side of the change: 0.4 is setting 5 and still couples, while 0.55 lies
  // past setting 6, which is quality 0.5.
  for (float q : {0.4f, 0.55f}) {
    Info s;
    ASSERT_EQ(vorbis_encode_init_vbr(&s.vi, 6, 48000, q), 0);
    const auto *map = static_cast<const mapping0_params *>(s.ci().mappings[1]);
    EXPECT_EQ(map->coupling_steps, q < 0.5f ? 4 : 0);
    // A submap selects a floor and a residue for its channels, so a second one lets the
    // low-frequency channel have its own. That also explains the third floor, next to the two of a
    // stereo setup. The split stays when coupling is dropped.
    EXPECT_EQ(map->submap_count, 2);
    EXPECT_EQ(s.ci().floor_count, 3);
    // The low-frequency channel's floor has no partitions and no books.
    EXPECT_EQ(static_cast<floor1_params *>(s.ci().floors[2])->partitions, 0);
  }
}

TEST(EncodeSetup, CoupledResidueSpansBothChannels) {
  Info stereo, mono;
  ASSERT_EQ(vorbis_encode_init_vbr(&stereo.vi, 2, 44100, 0.9f), 0);
  ASSERT_EQ(vorbis_encode_init_vbr(&mono.vi, 1, 44100, 0.9f), 0);
  // The types are asserted first because they decide what end counts. Residue type 2 interleaves
  // the channels into one vector, so its end covers both: 2 * 1024 = 2048. Type 1 codes each
  // channel by itself and ends at 1024.
  ASSERT_EQ(stereo.ci().residue_types[1], 2);
  ASSERT_EQ(mono.ci().residue_types[1], 1);
  // No lowpass at this setting: the whole half block of each channel.
  EXPECT_EQ(static_cast<residue_params *>(mono.ci().residues[1])->end, 1024);
  EXPECT_EQ(static_cast<residue_params *>(stereo.ci().residues[1])->end, 2048);
}

TEST(EncodeSetup, BitrateRequestsChooseTargetAndReservoir) {
  Info only_max;
  // With only a maximum, the target is seven eighths of it: 128000 * 0.875 = 112000, and the
  // reservoir is twice that, 224000. The target only serves to pick a setting, so avg_bitrate
  // stays at -1.
  ASSERT_EQ(vorbis_encode_setup_managed(&only_max.vi, 2, 44100, 128000, -1, -1), 0);
  EXPECT_EQ(only_max.hi().request, 112000.0f);
  EXPECT_EQ(only_max.hi().reservoir_size, 224000);
  EXPECT_EQ(only_max.hi().avg_bitrate, -1);
  ASSERT_EQ(vorbis_encode_setup_init(&only_max.vi), 0);
  EXPECT_GT(only_max.vi.bitrate_nominal, 0);  // from the anchors
  EXPECT_EQ(only_max.vi.bitrate_maximum, 128000);

  Info only_min;
  // With only a minimum, the minimum itself becomes the target.
  ASSERT_EQ(vorbis_encode_setup_managed(&only_min.vi, 2, 44100, -1, -1, 96000), 0);
  EXPECT_EQ(only_min.hi().request, 96000.0f);

  Info both;
  // With both limits and no nominal rate the target is their midpoint: (160000 + 96000) / 2 =
  // 128000. The nominal 0 counts as not given, just like -1.
  ASSERT_EQ(vorbis_encode_setup_managed(&both.vi, 2, 44100, 160000, 0, 96000), 0);
  EXPECT_EQ(both.hi().request, 128000.0f);

  Info none;
  // None of the three rates is positive, so there is nothing to derive a target from.
  EXPECT_EQ(vorbis_encode_setup_managed(&none.vi, 2, 44100, 0, -1, 0), ERR_INVALID);
  Info high_rate;
  // The stereo template for 96000 Hz has no bitrate anchors to place a target among, so a managed
  // request fails where the quality request below succeeds.
  EXPECT_EQ(vorbis_encode_setup_managed(&high_rate.vi, 2, 96000, -1, 128000, -1), ERR_NOT_IMPLEMENTED);
  Info high_rate_vbr;
  ASSERT_EQ(vorbis_encode_init_vbr(&high_rate_vbr.vi, 2, 96000, 0.4f), 0);
  EXPECT_EQ(high_rate_vbr.vi.bitrate_nominal, -2);  // its anchors are -1 per channel
}

// The bitrate hints in the stream parameters and the bitrate manager's
// settings that each kind of request leaves.
TEST(EncodeSetup, BitrateHintsPerKindOfRequest) {
  Info quality;
  ASSERT_EQ(vorbis_encode_init_vbr(&quality.vi, 2, 44100, 0.4f), 0);
  // Works out the hint independently: 64000 and 80000 are the bitrates per channel at settings 5
  // and 6, interpolated by the setting's fraction and doubled for two channels. The tolerance of 1
  // below allows for the hint being a whole number.
  const double approx = 2 * (64000 + (80000 - 64000) * (quality.hi().setting - 5));
  EXPECT_NEAR(quality.vi.bitrate_nominal, approx, 1);
  // A quality request leaves the limits at 0, while a managed request passes its -1 through, as
  // the average case below shows.
  EXPECT_EQ(quality.vi.bitrate_minimum, 0);
  EXPECT_EQ(quality.vi.bitrate_maximum, 0);
  EXPECT_EQ(quality.vi.averaging_window, 0);
  EXPECT_EQ(quality.ci().bitrate_params.reservoir_size, 0);

  Info managed;
  // The bitrates are passed in the order maximum, nominal, minimum.
  ASSERT_EQ(vorbis_encode_init(&managed.vi, 2, 44100, 160000, 128000, 96000), 0);
  EXPECT_EQ(managed.vi.bitrate_nominal, 128000);
  EXPECT_EQ(managed.vi.bitrate_minimum, 96000);
  EXPECT_EQ(managed.vi.bitrate_maximum, 160000);
  // Reservoir over average: 256000 / 128000 = 2 seconds.
  EXPECT_EQ(managed.vi.averaging_window, 2);  // reservoir of twice the target
  const bitrate_manager_params &bp = managed.ci().bitrate_params;
  EXPECT_EQ(bp.avg_bps, 128000);
  EXPECT_EQ(bp.min_bps, 96000);
  EXPECT_EQ(bp.max_bps, 160000);
  EXPECT_EQ(bp.reservoir_size, 256000);
  EXPECT_EQ(bp.reservoir_bias, 0.1);
  EXPECT_EQ(bp.slew_damping, 1.5);

  Info average;
  ASSERT_EQ(vorbis_encode_init(&average.vi, 2, 44100, -1, 128000, -1), 0);
  EXPECT_EQ(average.vi.bitrate_nominal, 128000);
  EXPECT_EQ(average.vi.bitrate_minimum, -1);
  EXPECT_EQ(average.vi.bitrate_maximum, -1);
  EXPECT_EQ(average.vi.averaging_window, 2);
  EXPECT_EQ(average.ci().bitrate_params.avg_bps, 128000);
  EXPECT_EQ(average.ci().bitrate_params.reservoir_size, 256000);

  // Limits without an average: no window to average over.
  Info limits;
  ASSERT_EQ(vorbis_encode_init(&limits.vi, 2, 44100, 160000, -1, 96000), 0);
  EXPECT_EQ(limits.vi.averaging_window, 0);
  // No nominal rate was requested, so the hint comes from the template's anchors.
  EXPECT_GT(limits.vi.bitrate_nominal, 0);
}

TEST(EncodeSetupFaults, ASecondBuildIsRefusedAndLeavesTheFirst) {
  Info s;
  ASSERT_EQ(vorbis_encode_init_vbr(&s.vi, 2, 44100, 0.4f), 0);
  // Kept to show afterwards that the refused calls added nothing to the lists of the first build.
  const int books = s.ci().book_count, floors = s.ci().floor_count;
  EXPECT_EQ(vorbis_encode_setup_init(&s.vi), ERR_INVALID);
  EXPECT_EQ(vorbis_encode_setup_vbr(&s.vi, 2, 44100, 0.9f), ERR_INVALID);
  EXPECT_EQ(vorbis_encode_setup_managed(&s.vi, 2, 44100, -1, 128000, -1), ERR_INVALID);
  // The one-call forms refuse too, without clearing a setup an encoder may use.
  EXPECT_EQ(vorbis_encode_init_vbr(&s.vi, 2, 44100, 0.9f), ERR_INVALID);
  EXPECT_EQ(vorbis_encode_init(&s.vi, 2, 44100, -1, 128000, -1), ERR_INVALID);
  ASSERT_NE(s.vi.codec_setup, nullptr);
  EXPECT_EQ(s.ci().book_count, books);
  EXPECT_EQ(s.ci().floor_count, floors);
  // The refused requests asked for quality 0.9, which would have moved the setting away from just
  // above 5.
  EXPECT_GT(s.hi().setting, 5.0);
  EXPECT_LT(s.hi().setting, 5.01);
  // Unchanged counts alone would not show that the setup still works, so an encoder is started on
  // it as well.
  expect_headers_round_trip(&s.vi);
}

TEST(EncodeSetupFaults, ChannelCountsOutsideOneTo255AreRefused) {
  for (int channels : {0, -1, 256, 1000, INT_MIN}) {
    SCOPED_TRACE(channels);
    // Each call gets its own record, because a failing one-call init clears the setup and the next
    // call would then be refused for that reason instead.
    Info a, b, c, d;
    EXPECT_EQ(vorbis_encode_setup_vbr(&a.vi, channels, 44100, 0.4f), ERR_INVALID);
    EXPECT_EQ(a.hi().selected_template, nullptr);
    EXPECT_EQ(vorbis_encode_setup_managed(&b.vi, channels, 44100, -1, 128000, -1), ERR_INVALID);
    EXPECT_EQ(vorbis_encode_init_vbr(&c.vi, channels, 44100, 0.4f), ERR_INVALID);
    EXPECT_EQ(vorbis_encode_init(&d.vi, channels, 44100, -1, 128000, -1), ERR_INVALID);
  }
  Info most;
  // 255 is the largest count that fits the 8-bit channel field of the identification header. The
  // nominal rate is scaled to 64000 per channel so that the target stays within the template's
  // anchors.
  ASSERT_EQ(vorbis_encode_init(&most.vi, 255, 44100, -1, 255 * 64000L, -1), 0);
  EXPECT_EQ(most.vi.channels, 255);
}

TEST(EncodeSetupFaults, NaNQualityRateAndMissingRecordsAreRefused) {
  // NaN compares false with everything, so range checks alone would let it through. The two-step
  // call refuses it but keeps the codec setup, which is why hi() can still be used here and not
  // for nan_init.
  Info nan;
  EXPECT_EQ(vorbis_encode_setup_vbr(&nan.vi, 2, 44100, kNaN), ERR_INVALID);
  EXPECT_EQ(nan.hi().selected_template, nullptr);
  Info nan_init;
  EXPECT_EQ(vorbis_encode_init_vbr(&nan_init.vi, 2, 44100, kNaN), ERR_INVALID);
  EXPECT_EQ(nan_init.vi.codec_setup, nullptr);  // cleared on failure

  for (long rate : {0L, -44100L}) {
    Info s;
    EXPECT_EQ(vorbis_encode_setup_vbr(&s.vi, 2, rate, 0.4f), ERR_INVALID);
    EXPECT_EQ(vorbis_encode_setup_managed(&s.vi, 2, rate, -1, 128000, -1), ERR_INVALID);
  }
  // The build needs a template, and no choice has been made on this record.
  Info unchosen;
  EXPECT_EQ(vorbis_encode_setup_init(&unchosen.vi), ERR_INVALID);

  vorbis_info bare;
  std::memset(&bare, 0, sizeof(bare));  // never given a codec setup
  // A valid lowpass value, so that the refusal can only come from the record.
  double khz = 10;
  // The cast gives both list elements the same type, which the braced list needs in order to be
  // deduced.
  for (vorbis_info *vi : {&bare, static_cast<vorbis_info *>(nullptr)}) {
    EXPECT_EQ(vorbis_encode_setup_vbr(vi, 2, 44100, 0.4f), ERR_INVALID);
    EXPECT_EQ(vorbis_encode_setup_managed(vi, 2, 44100, -1, 128000, -1), ERR_INVALID);
    EXPECT_EQ(vorbis_encode_setup_init(vi), ERR_INVALID);
    EXPECT_EQ(vorbis_encode_init_vbr(vi, 2, 44100, 0.4f), ERR_INVALID);
    EXPECT_EQ(vorbis_encode_init(vi, 2, 44100, -1, 128000, -1), ERR_INVALID);
    EXPECT_EQ(vorbis_encode_ctl(vi, ENC_REQ_LOWPASS_SET, &khz), ERR_INVALID);
  }
}

TEST(EncodeSetupFaults, ContradictoryManagedLimitsAreRefused) {
  struct Limits {
    long max, nominal, min;
  };
  // In turn: the minimum above the maximum, the nominal above the maximum, the nominal below the
  // minimum, and the same again with a valid maximum present. A limit of -1 takes no part in the
  // comparison.
  for (const Limits &l : {Limits{96000, -1, 128000}, Limits{96000, 128000, -1},
                          Limits{-1, 64000, 96000}, Limits{160000, 64000, 96000}}) {
    SCOPED_TRACE(std::to_string(l.max) + " " + std::to_string(l.nominal) + " " + std::to_string(l.min));
    Info s;
    EXPECT_EQ(vorbis_encode_setup_managed(&s.vi, 2, 44100, l.max, l.nominal, l.min), ERR_INVALID);
    EXPECT_EQ(s.hi().selected_template, nullptr);
    // The template and the managed flag are both untouched, so a refusal happens before anything
    // is stored.
    EXPECT_EQ(s.hi().managed, 0);
  }
}

// A setup that cannot number all its books in 8 bits is refused, whether
// the floors' or the residues' books overflow the list.
TEST(EncodeSetupFaults, MoreThan256BooksAreRefused) {
  static static_codebook placeholder{};  // not heap-allocated: never freed
  // With 250 of 256 places taken, six are left and the floors' books already overflow. With 220
  // taken, 36 are left, enough for the floors but not for the residues that follow.
  for (int held : {250, 220}) {
    SCOPED_TRACE(held);
    Info s;
    ASSERT_EQ(vorbis_encode_setup_vbr(&s.vi, 2, 44100, 0.4f), 0);
    // The list is filled between choosing and building, the only point where the build will append
    // after these entries.
    for (int i = 0; i < held; ++i) s.ci().books[i] = &placeholder;
    s.ci().book_count = held;
    EXPECT_EQ(vorbis_encode_setup_init(&s.vi), ERR_INVALID);
    EXPECT_LE(s.ci().book_count, MAX_BOOKS);
  }
}

TEST(EncodeCtl, LowpassAndImpulseTuneAreClampedAndNaNRefused) {
  Info s;
  ASSERT_EQ(vorbis_encode_setup_vbr(&s.vi, 2, 44100, 0.4f), 0);
  struct Case {
    int set, get;
    double in, stored;
  };
  // Lowpass is held to 2..99 and impulse tune to -15..0. The order matters: the last row of each
  // kind leaves 12.5 and -7 stored, and the rest of the test relies on those two values.
  for (const Case &c : {Case{ENC_REQ_LOWPASS_SET, ENC_REQ_LOWPASS_GET, 1.0, 2.0},
                        Case{ENC_REQ_LOWPASS_SET, ENC_REQ_LOWPASS_GET, 120, 99},
                        Case{ENC_REQ_LOWPASS_SET, ENC_REQ_LOWPASS_GET, 12.5, 12.5},
                        Case{ENC_REQ_IMPULSE_TUNE_SET, ENC_REQ_IMPULSE_TUNE_GET, 3, 0},
                        Case{ENC_REQ_IMPULSE_TUNE_SET, ENC_REQ_IMPULSE_TUNE_GET, -20, -15},
                        Case{ENC_REQ_IMPULSE_TUNE_SET, ENC_REQ_IMPULSE_TUNE_GET, -7, -7}}) {
    double v = c.in, out = 0;
    ASSERT_EQ(vorbis_encode_ctl(&s.vi, c.set, &v), 0);
    ASSERT_EQ(vorbis_encode_ctl(&s.vi, c.get, &out), 0);
    EXPECT_EQ(out, c.stored) << c.in;
    // NaN would slip through a clamp made of comparisons. The read that follows checks that the
    // earlier value survives the refusal.
    double nan = std::nan("");
    EXPECT_EQ(vorbis_encode_ctl(&s.vi, c.set, &nan), ERR_INVALID);
    ASSERT_EQ(vorbis_encode_ctl(&s.vi, c.get, &out), 0);
    EXPECT_EQ(out, c.stored);
  }
  // A lowpass set by request outlives a new choice.
  ASSERT_EQ(vorbis_encode_setup_vbr(&s.vi, 2, 44100, 0.9f), 0);
  EXPECT_EQ(s.hi().lowpass_khz, 12.5);
  ASSERT_EQ(vorbis_encode_setup_init(&s.vi), 0);

  // The impulse tune lowers the impulse block's noise offsets only.
  Info plain;
  // Built at the same quality as s, so that a difference in the noise offsets can be put down to
  // the impulse tune.
  ASSERT_EQ(vorbis_encode_init_vbr(&plain.vi, 2, 44100, 0.9f), 0);
  const psy_params &tuned = *s.ci().psy_settings[0], &untuned = *plain.ci().psy_settings[0];
  // The comparison in the loop also holds when nothing changes, so at least one band must be
  // strictly lower to prove that the tune had an effect.
  bool lowered = false;
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < PSY_BANDS; ++k) {
      EXPECT_LE(tuned.noise_offset_db[v][k], untuned.noise_offset_db[v][k]);
      lowered |= tuned.noise_offset_db[v][k] < untuned.noise_offset_db[v][k];
    }
  EXPECT_TRUE(lowered);
  EXPECT_EQ(std::memcmp(s.ci().psy_settings[1]->noise_offset_db, plain.ci().psy_settings[1]->noise_offset_db,
                        sizeof(untuned.noise_offset_db)),
            0);
}

TEST(EncodeCtl, RateSetRefusesInconsistentOrUnrepresentableArguments) {
  const rate_args good{1, 96, 160, 256000, 0.1, 128, 1.5};
  // Returns a copy of the valid request with one change applied, so each bad entry fails for that
  // change alone.
  auto with = [&](auto change) {
    rate_args a = good;
    change(a);
    return a;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The average of 64 fails because it is below the minimum of 96. In the last two entries the
  // rate no longer fits a long once multiplied by 1000 to give bits per second.
  const rate_args bad[] = {
      with([](rate_args &a) { a.min_kbps = 128, a.max_kbps = 96, a.avg_kbps = 0; }),
      with([](rate_args &a) { a.min_kbps = 0, a.avg_kbps = 128, a.max_kbps = 96; }),
      with([](rate_args &a) { a.avg_kbps = 64; }),
      with([](rate_args &a) { a.avg_damping = 0; }),
      with([](rate_args &a) { a.avg_damping = std::nan(""); }),
      with([&](rate_args &a) { a.avg_damping = inf; }),
      with([](rate_args &a) { a.reservoir_bits = -1; }),
      with([](rate_args &a) { a.reservoir_bias = -0.1; }),
      with([](rate_args &a) { a.reservoir_bias = 1.1; }),
      with([](rate_args &a) { a.reservoir_bias = std::nan(""); }),
      with([](rate_args &a) { a.max_kbps = LONG_MAX / 1000 + 1; }),
      with([](rate_args &a) { a.min_kbps = LONG_MIN / 1000 - 1; }),
  };
  Info s;
  ASSERT_EQ(vorbis_encode_setup_vbr(&s.vi, 2, 44100, 0.4f), 0);
  // A copy of the whole record, compared after each refusal, so that a request refused halfway
  // through storing its fields would be noticed.
  const highlevel_setup before = s.hi();
  for (const rate_args &a : bad) {
    rate_args arg = a;
    EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_SET, &arg), ERR_INVALID);
    EXPECT_EQ(std::memcmp(&before, &s.hi(), sizeof(before)), 0) << "changed by a refused request";
  }
  rate_args arg = good;
  ASSERT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_SET, &arg), 0);
  rate_args back{};
  ASSERT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_GET, &back), 0);
  EXPECT_EQ(back.management, 1);
  EXPECT_EQ(back.min_kbps, 96);
  EXPECT_EQ(back.max_kbps, 160);
  EXPECT_EQ(back.avg_kbps, 128);
  EXPECT_EQ(back.reservoir_bits, 256000);
  // Rates arrive in kilobits and are stored in bits per second: 160 * 1000.
  EXPECT_EQ(s.hi().max_bitrate, 160000);
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_GET, nullptr), ERR_INVALID);
  // A null argument means something different here: for the set request it switches bitrate
  // management off, while the get request just above refuses it.
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_SET, nullptr), 0);
  EXPECT_EQ(s.hi().managed, 0);
}

TEST(EncodeCtl, RateWindowsGiveSoundReservoirsOrAreRefused) {
  Info s;
  ASSERT_EQ(vorbis_encode_setup_managed(&s.vi, 2, 44100, -1, 128000, -1), 0);
  // Zero limits give a computed reservoir of 0, which is raised to the smallest size of 128.
  rate_window_args zero{1, 0, 0, 2.0, 0, 0, 0, 0};
  ASSERT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_WINDOWS_LIMITS, &zero), 0);
  EXPECT_EQ(s.hi().reservoir_size, 128);

  struct Case {
    rate_window_args args;
    long reservoir;  // -1: refused
  };
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // The reservoir is the midpoint of the limits times the window: (96000 + 160000) / 2 * 2.0 =
  // 256000. With no minimum, 0 stands in for it: 128000 / 2 * 2.0 = 128000. In the last row the
  // limits fit a long, but four times their midpoint does not.
  const Case cases[] = {
      {{1, 96000, 160000, 2.0, 0, 0, 0, 0}, 256000},
      {{1, -1, 128000, 2.0, 0, 0, 0, 0}, 128000},  // -1 means no minimum, not less reservoir
      {{1, 96000, 160000, -2.0, 0, 0, 0, 0}, -1},
      {{1, 96000, 160000, nan, 0, 0, 0, 0}, -1},
      {{1, 96000, 160000, inf, 0, 0, 0, 0}, -1},
      {{1, 160000, 96000, 2.0, 0, 0, 0, 0}, -1},
      {{1, LONG_MAX, LONG_MAX, 4.0, 0, 0, 0, 0}, -1},
  };
  for (const Case &c : cases) {
    rate_window_args a = c.args;
    // Earlier accepted rows change the size, so the reference value is read anew for each row.
    const long before = s.hi().reservoir_size;
    if (c.reservoir < 0) {
      EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_WINDOWS_LIMITS, &a), ERR_INVALID);
      EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_WINDOWS_SET, &a), ERR_INVALID);
      EXPECT_EQ(s.hi().reservoir_size, before);
    } else {
      EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_WINDOWS_LIMITS, &a), 0);
      EXPECT_EQ(s.hi().reservoir_size, c.reservoir);
    }
  }

  // The average is the midpoint of the low and high ends: (64000 + 128000) / 2 = 96000.
  rate_window_args avg{1, 0, 0, 1.0, 64000, 128000, 0, 0};
  ASSERT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_WINDOWS_AVG, &avg), 0);
  EXPECT_EQ(s.hi().avg_bitrate, 96000);
  avg.avg_low = avg.avg_high = LONG_MAX;  // the sum would overflow a long
  ASSERT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_WINDOWS_AVG, &avg), 0);
  EXPECT_EQ(s.hi().avg_bitrate, LONG_MAX);
  avg.avg_low = 128000, avg.avg_high = 64000;
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_WINDOWS_AVG, &avg), ERR_INVALID);
  EXPECT_EQ(s.hi().avg_bitrate, LONG_MAX);

  rate_window_args set{1, 96000, 160000, 1.0, 120000, 136000, 0, 0};
  ASSERT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_WINDOWS_SET, &set), 0);
  rate_window_args got{};
  ASSERT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_WINDOWS_GET, &got), 0);
  EXPECT_EQ(got.management, 1);
  EXPECT_EQ(got.limit_min, 96000);
  EXPECT_EQ(got.limit_max, 160000);
  // Only the midpoint is stored, so the range 120000 to 136000 reads back as 128000 at both ends.
  EXPECT_EQ(got.avg_low, 128000);
  EXPECT_EQ(got.avg_high, 128000);
  EXPECT_DOUBLE_EQ(got.limit_window, 128000.0 / 44100);
  EXPECT_EQ(got.avg_window_centre, 1.0);
}

TEST(EncodeCtl, AfterTheBuildOnlyReadsWithLowBitsZeroAreAccepted) {
  Info s;
  ASSERT_EQ(vorbis_encode_init_vbr(&s.vi, 2, 44100, 0.4f), 0);
  rate_args rate{};
  rate_window_args windows{};
  double khz = 10;
  int on = 0;
  // Whether a request passes after the build depends on the low bits of its number, not on whether
  // it reads or writes. This read is refused for that reason.
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_GET, &rate), ERR_INVALID);
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_RATE_WINDOWS_GET, &windows), 0);
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_LOWPASS_GET, &khz), 0);
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_LOWPASS_SET, &khz), ERR_INVALID);
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_COUPLING_SET, &on), ERR_INVALID);
  // The pair shows the order of the checks: 0x51 has a low bit set and is refused as a change to a
  // built setup, while 0x50 gets past that check and is then found to be unknown.
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, 0x51, &on), ERR_INVALID);
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, 0x50, &on), ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(vorbis_encode_ctl(&s.vi, ENC_REQ_LOWPASS_GET, nullptr), ERR_INVALID);
}

TEST(EncodeCtl, CouplingOffMovesToTheUncoupledTemplate) {
  Info quality;
  ASSERT_EQ(vorbis_encode_setup_vbr(&quality.vi, 2, 44100, 0.4f), 0);
  // Kept because moving to another template must not shift the setting of a quality request.
  const double setting = quality.hi().setting;
  int off = 0, got = 1;
  ASSERT_EQ(vorbis_encode_ctl(&quality.vi, ENC_REQ_COUPLING_SET, &off), 0);
  ASSERT_EQ(vorbis_encode_ctl(&quality.vi, ENC_REQ_COUPLING_GET, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(name_of(quality.hi().selected_template), "44_uncoupled");
  EXPECT_EQ(quality.hi().setting, setting);
  ASSERT_EQ(vorbis_encode_setup_init(&quality.vi), 0);
  EXPECT_EQ(static_cast<mapping0_params *>(quality.ci().mappings[1])->coupling_steps, 0);

  // A managed stream divides its target among its two channels there too.
  Info managed;
  ASSERT_EQ(vorbis_encode_setup_managed(&managed.vi, 2, 44100, -1, 160000, -1), 0);
  ASSERT_EQ(vorbis_encode_ctl(&managed.vi, ENC_REQ_COUPLING_SET, &off), 0);
  EXPECT_EQ(name_of(managed.hi().selected_template), "44_uncoupled");
  // The 160000 target is split over two channels, and 80000 per channel sits exactly on anchor 4
  // of the uncoupled template. The stereo template has that rate at 6.
  EXPECT_NEAR(managed.hi().setting, 4.0, 1e-6);  // 80000 per channel

  Info unchosen;
  EXPECT_EQ(vorbis_encode_ctl(&unchosen.vi, ENC_REQ_COUPLING_SET, &off), ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(unchosen.hi().coupling, 0);

  // Six channels above 70 kHz: no template couples them.
  Info six;
  ASSERT_EQ(vorbis_encode_setup_vbr(&six.vi, 6, 96000, 0.4f), 0);
  int on = 1;
  // The request succeeds even though coupling is not available; the search simply ends at the
  // uncoupled template again.
  ASSERT_EQ(vorbis_encode_ctl(&six.vi, ENC_REQ_COUPLING_SET, &on), 0);
  EXPECT_EQ(name_of(six.hi().selected_template), "X_uncoupled");
}

}  // namespace
