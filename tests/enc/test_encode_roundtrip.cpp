// Encoding through to our own decoder: exact decoded lengths for any input
// length and chunking, granule positions that match what the decoder
// finishes, the same bits every time, short blocks at attacks with less
// pre-echo than long blocks, real recordings, and blocks that block-out
// never filled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "encode_loop.h"
#include "quillet/quillet.h"
#include "sarnic/sarnic_encode.h"

namespace {

using enc_test::Decoded;
using enc_test::Encoded;
using enc_test::Pcm;
using enc_test::SetupChoice;

constexpr double kTwoPi = 2 * std::numbers::pi;

enum class Signal { Sweep, Tones, Noise, Silence, Dc, Square, Clicks };

// Builds the same samples for the same arguments, since the generator is seeded here on each call.
// Time is counted at 44100 Hz whatever rate the caller encodes at.
Pcm make_signal(Signal s, int channels, long length) {
  Pcm pcm(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(length)));
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (long i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    for (int c = 0; c < channels; ++c) {
      float x = 0;
      // The sweep's phase is (50 + 4000t)t, so its frequency is 50 + 8000t: 12050 Hz after 1.5
      // seconds. The square wave flips every 50 samples, which makes 441 Hz. Clicks are single
      // samples at 5000, 16025, 27050 and so on, positions that the single-sample click test
      // repeats in its own loop.
      switch (s) {
        case Signal::Sweep: x = static_cast<float>(0.5 * std::sin(kTwoPi * (50 + 4000 * t) * t)); break;
        case Signal::Tones:
          x = static_cast<float>(0.3 * std::sin(kTwoPi * 440 * t) + 0.2 * std::sin(kTwoPi * (1000 + 300 * c) * t));
          break;
        case Signal::Noise: x = 0.5f * u(rng); break;
        case Signal::Silence: x = 0; break;
        case Signal::Dc: x = c ? -0.5f : 0.5f; break;
        case Signal::Square: x = (i / 50) % 2 ? 1.f : -1.f; break;
        case Signal::Clicks: x = (i % 11025 == 5000) ? 1.f : 0.f; break;
      }
      pcm[static_cast<size_t>(c)][static_cast<size_t>(i)] = x;
    }
  }
  return pcm;
}

// Compares each channel over the shorter of the two lengths, so it does not notice missing
// samples; expect_consistent checks lengths. b needs at least as many channels as a. With nothing
// to compare the result is 0.
double rms_difference(const Pcm &a, const Pcm &b) {
  double sum = 0;
  size_t count = 0;
  for (size_t c = 0; c < a.size(); ++c)
    for (size_t i = 0; i < a[c].size() && i < b[c].size(); ++i) {
      const double d = static_cast<double>(a[c][i]) - b[c][i];
      sum += d * d;
      ++count;
    }
  return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

// Measures against silence as long as the first channel, so all channels must be equally long for
// the level to cover them fully.
double rms(const Pcm &a) {
  Pcm zero(a.size(), std::vector<float>(a.empty() ? 0 : a[0].size(), 0.f));
  return rms_difference(a, zero);
}

// The stream's promises to a decoder: consecutive packet numbers from 3,
// the end flag on the last packet only, every granule position the number of
// samples finished once that packet is in, the last one the input length.
void expect_consistent(const Encoded &enc, const Decoded &dec, long length) {
  ASSERT_EQ(enc.result, 0);
  ASSERT_EQ(dec.result, 0);
  ASSERT_FALSE(enc.packets.empty());
  for (size_t k = 0; k < enc.packets.size(); ++k) {
    const enc_test::Packet &p = enc.packets[k];
    // Numbering starts at 3 because the three header packets take 0 to 2.
    EXPECT_EQ(p.number, static_cast<int64_t>(3 + k));
    EXPECT_EQ(p.eos, k + 1 == enc.packets.size() ? 1 : 0);
    EXPECT_EQ(p.granule, dec.total_after[k]) << "packet " << k << " of length " << length;
  }
  EXPECT_EQ(enc.packets.back().granule, length);
  for (const std::vector<float> &ch : dec.pcm) EXPECT_EQ(static_cast<long>(ch.size()), length);
}

// Steps of 37 from 0 to 6438 give 175 lengths, odd and even in turn, and the list adds values at
// and beside powers of two. Length 0 is included: an empty input must still give a valid stream
// with an end flag.
TEST(EncodeRoundTrip, ExactLengthForEveryInputLengthAndChunking) {
  std::mt19937 rng(3);
  std::vector<long> lengths;
  for (long n = 0; n <= 3 * 2048 + 300; n += 37) lengths.push_back(n);
  for (long n : {1L, 2L, 63L, 64L, 65L, 128L, 2047L, 2048L, 2049L, 4096L, 6144L, 6145L, 44100L})
    lengths.push_back(n);
  for (long length : lengths) {
    SetupChoice choice;
    // Even lengths are mono and odd ones stereo.
    choice.channels = 1 + static_cast<int>(length % 2);
    const Pcm pcm = make_signal(Signal::Tones, choice.channels, length);
    // Each write takes 1 to 1500 frames. The generator carries on from one length to the next, so
    // the chunking of a given length depends on those before it, but is the same in each run.
    const Encoded enc = enc_test::encode(pcm, choice, [&] { return 1 + static_cast<int>(rng() % 1500); });
    const Decoded dec = enc_test::decode(enc);
    expect_consistent(enc, dec, length);
    if (HasFatalFailure()) return;
  }
}

// Stereo at 44.1 kHz and quality q, written 1024 frames at a time, and
// decoded back.
void stereo_round_trip(const Pcm &pcm, float q, Encoded *enc, Decoded *dec) {
  // Results go out through pointers because ASSERT_EQ needs a function returning void. If setup
  // fails, enc and dec stay as the caller made them, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  vorbis_info vi;
  vorbis_info_init(&vi);
  ASSERT_EQ(vorbis_encode_init_vbr(&vi, 2, 44100, q), 0);
  *enc = enc_test::encode_with(&vi, pcm, [] { return 1024; });
  *dec = enc_test::decode(*enc);
  vorbis_info_clear(&vi);
}

struct SignalCase {
  const char *name;
  Signal signal;
  int channels;
  double max_rms_error;  // relative to the signal's rms; < 0: not checked
};

// Makes GoogleTest print the case's name in failure messages instead of the raw bytes of the
// struct.
void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class EncodeSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(EncodeSignals, DecodeToTheInputLengthAndResembleIt) {
  const SignalCase &c = GetParam();
  const long length = 3 * 44100 / 2;
  const Pcm pcm = make_signal(c.signal, c.channels, length);
  SetupChoice choice;
  choice.channels = c.channels;
  const Encoded enc = enc_test::encode(pcm, choice);
  const Decoded dec = enc_test::decode(enc);
  expect_consistent(enc, dec, length);
  if (HasFatalFailure()) return;
  // Silence has level 0, and dividing by it would be meaningless, so that case gets an absolute
  // bound of 1e-4 and its own max_rms_error is not used.
  const double level = rms(pcm);
  const double error = rms_difference(pcm, dec.pcm);
  if (level == 0) {
    EXPECT_LT(error, 1e-4);
  } else if (c.max_rms_error >= 0) {
    EXPECT_LT(error / level, c.max_rms_error) << c.name;
  }
  // The same input, fed the same way, gives the same bits.
  const Encoded again = enc_test::encode(pcm, choice);
  // Equal counts are asserted first, so that indexing both packet lists with the same k stays in
  // range.
  ASSERT_EQ(again.packets.size(), enc.packets.size());
  for (size_t k = 0; k < enc.packets.size(); ++k) EXPECT_EQ(again.packets[k].data, enc.packets[k].data) << k;
}

// A bound of 0.8 is loose, an error only about 1.9 dB below the signal: it catches wrong or
// misplaced audio, not poor quality. Noise and clicks have no bound and are checked for length and
// repeatability.
INSTANTIATE_TEST_SUITE_P(
    Signals, EncodeSignals,
    testing::Values(SignalCase{"sweep", Signal::Sweep, 2, 0.8}, SignalCase{"tones", Signal::Tones, 2, 0.8},
                    SignalCase{"tones_mono", Signal::Tones, 1, 0.8}, SignalCase{"noise", Signal::Noise, 2, -1},
                    SignalCase{"silence", Signal::Silence, 2, 0}, SignalCase{"dc", Signal::Dc, 2, 0.8},
                    SignalCase{"square", Signal::Square, 2, 0.8}, SignalCase{"clicks", Signal::Clicks, 1, -1}),
    [](const testing::TestParamInfo<SignalCase> &i) { return std::string(i.param.name); });

// Blocks around an attack, and the energy that leaks in front of it.
struct AttackResult {
  std::vector<long> flags_near;  // block flags of the packets covering the attack
  double pre_echo_db;
};

// Encodes silence with one burst at sample 20000, with or without transient detection, and
// measures what the decoder puts out ahead of the burst. If encoding or decoding fails, flags_near
// stays empty.
AttackResult encode_click(bool transients) {
  const long length = 44100;
  const long click = 20000;
  Pcm pcm(1, std::vector<float>(static_cast<size_t>(length), 0.f));
  // The sign alternates each sample, which puts the energy at the top of the spectrum, and the
  // envelope falls by a factor e every 80 samples: from 0.8 to about 0.005 at the end of the 400.
  for (long i = click; i < click + 400; ++i) pcm[0][static_cast<size_t>(i)] = 0.8f * std::exp(-static_cast<float>(i - click) / 80.f) * ((i % 2) ? 1.f : -1.f);
  SetupChoice choice;
  choice.channels = 1;
  choice.transients = transients;
  const Encoded enc = enc_test::encode(pcm, choice);
  const Decoded dec = enc_test::decode(enc);
  AttackResult r{};
  if (enc.result != 0 || dec.result != 0) return r;
  // Keeps packets whose granule position lies strictly between 18976 and 21024, within 1024
  // samples of the burst's start.
  for (size_t k = 0; k < enc.packets.size(); ++k)
    if (enc.packets[k].granule > click - 1024 && enc.packets[k].granule < click + 1024)
      r.flags_near.push_back(enc.packets[k].block_flag);
  // Averages over the 992 samples from click - 1024 to click - 33, leaving out the last 32 before
  // the burst. The added 1e-20 keeps the logarithm finite for perfect silence, which then reads
  // -200 dB.
  double e = 0;
  for (long i = click - 1024; i < click - 32; ++i) e += static_cast<double>(dec.pcm[0][static_cast<size_t>(i)]) * dec.pcm[0][static_cast<size_t>(i)];
  r.pre_echo_db = 10 * std::log10(e / 992 + 1e-20);
  return r;
}

// Sustained tones stand far above their floor, the more so the higher the
// setting; a residue book that cannot reach them clips every tone line.
TEST(EncodeQuality, SustainedTonesKeepTheirLevelAtEveryQuality) {
  const long length = 44100;
  Pcm pcm(2, std::vector<float>(static_cast<size_t>(length)));
  for (long i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    // The second channel is a scaled copy, so the pair is strongly related without being
    // identical.
    const float x = static_cast<float>(0.17 * (std::sin(kTwoPi * 330 * t) + std::sin(kTwoPi * 880 * t)));
    pcm[0][static_cast<size_t>(i)] = x;
    pcm[1][static_cast<size_t>(i)] = 0.9f * x;
  }
  // The error away from the stream's ends.
  auto snr_db = [&](const Pcm &out) {
    double sig = 0, err = 0;
    for (size_t c = 0; c < 2; ++c)
      for (size_t i = 4096; i + 4096 < static_cast<size_t>(length) && i < out[c].size(); ++i) {
        const double d = static_cast<double>(pcm[c][i]) - out[c][i];
        sig += static_cast<double>(pcm[c][i]) * pcm[c][i];
        err += d * d;
      }
    return 10 * std::log10(sig / std::max(err, 1e-30));
  };
  for (float q : {0.0f, 0.2f, 0.5f, 0.6f, 0.8f, 1.0f}) {
    SCOPED_TRACE("quality " + std::to_string(q));
    Encoded enc;
    Decoded dec;
    ASSERT_NO_FATAL_FAILURE(stereo_round_trip(pcm, q, &enc, &dec));
    expect_consistent(enc, dec, length);
    if (HasFatalFailure()) return;
    // 25 dB means that the error energy is below about 1/316 of the signal's.
    EXPECT_GT(snr_db(dec.pcm), 25.0);
  }
}

// A loud low tone at the top settings, where the floor lies lowest: a row
// that puts it further below the tone than the residue books reach clips
// the tone's lines (28-32 dB instead of 39).
TEST(EncodeQuality, LoudLowTonesAtTheTopSettingsAreNotClipped) {
  const long length = 44100;
  for (double hz : {220.0, 440.0})
    for (float q : {0.9f, 1.0f}) {
      SCOPED_TRACE(std::to_string(hz) + " Hz at quality " + std::to_string(q));
      Pcm pcm(2, std::vector<float>(static_cast<size_t>(length)));
      for (long i = 0; i < length; ++i)
        pcm[0][static_cast<size_t>(i)] = pcm[1][static_cast<size_t>(i)] =
            static_cast<float>(0.9 * std::sin(kTwoPi * hz * static_cast<double>(i) / 44100.0));
      Encoded enc;
      Decoded dec;
      ASSERT_NO_FATAL_FAILURE(stereo_round_trip(pcm, q, &enc, &dec));
      expect_consistent(enc, dec, length);
      if (HasFatalFailure()) return;
      // Both input channels are equal, so measuring the first one is enough.
      double sig = 0, err = 0;
      for (size_t i = 4096; i + 4096 < static_cast<size_t>(length); ++i) {
        const double d = static_cast<double>(pcm[0][i]) - dec.pcm[0][i];
        sig += static_cast<double>(pcm[0][i]) * pcm[0][i];
        err += d * d;
      }
      // The limit lies between the 28-32 dB of clipped lines and the 39 dB of intact ones.
      EXPECT_GT(10 * std::log10(sig / std::max(err, 1e-30)), 35.0);
    }
}

// Identical channels couple into an angle of zero on every line, lossless or
// point-coupled, noise-normalised or not: the decoder then gives both
// channels the same samples. Any angle value left over would part them.
TEST(EncodeStereo, IdenticalChannelsDecodeIdentical) {
  const long length = 3 * 44100;
  Pcm pcm = make_signal(Signal::Tones, 1, length);
  const Pcm noise = make_signal(Signal::Noise, 1, length);
  // Adds noise of at most 0.025 to the tones, so that weak lines between them also reach
  // quantisation. The copy for the second channel has to come after this, or the two would differ.
  for (long i = 0; i < length; ++i) pcm[0][static_cast<size_t>(i)] += 0.05f * noise[0][static_cast<size_t>(i)];
  pcm.push_back(pcm[0]);
  for (float q : {-0.1f, 0.0f, 0.3f, 0.5f, 1.0f}) {
    SCOPED_TRACE("quality " + std::to_string(q));
    Encoded enc;
    Decoded dec;
    ASSERT_NO_FATAL_FAILURE(stereo_round_trip(pcm, q, &enc, &dec));
    expect_consistent(enc, dec, length);
    if (HasFatalFailure()) return;
    long parted = 0;
    // Compares for exact equality, with no tolerance: one differing sample fails the test.
    for (size_t i = 0; i < dec.pcm[0].size(); ++i) parted += dec.pcm[0][i] != dec.pcm[1][i];
    EXPECT_EQ(parted, 0);
  }
}

// Quantisation error spreads over the whole block, so a long block smears an attack's error far
// ahead of it, while short blocks keep it close. The same burst is encoded both ways and the two
// are compared.
TEST(EncodeTransients, ShortBlocksAtTheAttackAndLessPreEcho) {
  const AttackResult detected = encode_click(true);
  const AttackResult forced_long = encode_click(false);
  ASSERT_FALSE(detected.flags_near.empty());
  bool any_short = false;
  std::string sequence;
  // Flag 0 is a short block. The letters give the block sequence for the failure message and the
  // printed line.
  for (long f : detected.flags_near) {
    any_short |= f == 0;
    sequence += f ? 'L' : 's';
  }
  EXPECT_TRUE(any_short) << sequence;
  // With transient detection off, no short block may appear even at the attack.
  for (long f : forced_long.flags_near) EXPECT_EQ(f, 1);
  EXPECT_LT(detected.pre_echo_db, forced_long.pre_echo_db);
  std::printf("blocks around the attack: %s; pre-echo %.1f dB with short blocks, %.1f dB long only\n",
              sequence.c_str(), detected.pre_echo_db, forced_long.pre_echo_db);
}

TEST(EncodeTransients, EverySingleSampleClickGetsShortBlocks) {
  const long length = 5 * 44100;
  const Pcm pcm = make_signal(Signal::Clicks, 1, length);
  SetupChoice choice;
  choice.channels = 1;
  const Encoded enc = enc_test::encode(pcm, choice);
  ASSERT_EQ(enc.result, 0);
  // Visits the 20 clicks that make_signal places, from 5000 to 214475. Each needs a short block
  // whose granule position is less than 256 samples away.
  for (long click = 5000; click < length - 4096; click += 11025) {
    bool short_near = false;
    for (const enc_test::Packet &p : enc.packets)
      short_near |= p.block_flag == 0 && p.granule > click - 256 && p.granule < click + 256;
    EXPECT_TRUE(short_near) << "click at " << click;
  }
}

// The recordings are optional: a file that cannot be read is passed over, and the test is skipped
// only if none was found. Those present must meet the same stream checks as synthetic signals.
TEST(EncodeRealMaterial, RecordingsDecodeToTheirLength) {
  const std::filesystem::path train = std::filesystem::path(PROJECT_SOURCE_DIR) / "../shared/corpus/train";
  int done = 0;
  for (const char *name : {"pop_loud_44k.wav", "drum_machine_44k.wav", "harpsichord_44k.wav", "guitar_quiet_44k.wav"}) {
    long rate = 0;
    const Pcm pcm = enc_test::read_wav((train / name).string(), &rate, 3 * 44100);
    if (pcm.empty()) continue;
    SetupChoice choice;
    choice.channels = static_cast<int>(pcm.size());
    choice.rate = rate;
    const Encoded enc = enc_test::encode(pcm, choice, [] { return 4096; });
    const Decoded dec = enc_test::decode(enc);
    expect_consistent(enc, dec, static_cast<long>(pcm[0].size()));
    EXPECT_LT(rms_difference(pcm, dec.pcm) / rms(pcm), 0.8) << name;
    ++done;
  }
  // The committed files, decoded, then encoded again.
  for (const char *name : {"lmms-common__clav01.ogg", "ufoai-sound__femaledeath04.ogg"}) {
    ov_file vf;
    const std::string path = std::string(TEST_DATA_DIR) + "/" + name;
    if (ov_fopen(path.c_str(), &vf) != 0) continue;
    const vorbis_info *vi = ov_info(&vf, -1);
    // Channel count and rate are copied while the file is open, because vi belongs to vf and is
    // gone after ov_clear.
    Pcm pcm(static_cast<size_t>(vi->channels));
    SetupChoice choice;
    choice.channels = vi->channels;
    choice.rate = vi->rate;
    float **out;
    int link;
    long n;
    while ((n = ov_read_float(&vf, &out, 4096, &link)) > 0)
      for (size_t c = 0; c < pcm.size(); ++c) pcm[c].insert(pcm[c].end(), out[c], out[c] + n);
    ov_clear(&vf);
    const Encoded enc = enc_test::encode(pcm, choice, [] { return 1000; });
    const Decoded dec = enc_test::decode(enc);
    // For these files only the stream's structure and length are checked, not the error against
    // the input.
    expect_consistent(enc, dec, static_cast<long>(pcm[0].size()));
    ++done;
  }
  if (done == 0) GTEST_SKIP() << "no recordings found";
}

TEST(EncodeFaults, HostileSamplesAndManyChannelsDecodeToFiniteAudio) {
  const float inf = std::numeric_limits<float>::infinity();
  // Every seventh sample takes the next of these six in turn: in the first channel NaN at 0,
  // infinity at 7, up to the tiny denormal at 35, then NaN again at 42. Other samples are 0.25.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e38f, -1e38f, 1e-45f};
  for (int channels : {1, 2, 8}) {
    const long length = 5000;
    Pcm pcm(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(length)));
    for (int c = 0; c < channels; ++c)
      for (long i = 0; i < length; ++i)
        pcm[static_cast<size_t>(c)][static_cast<size_t>(i)] = (i + c) % 7 == 0 ? specials[(i / 7) % 6] : 0.25f;
    SetupChoice choice;
    choice.channels = channels;
    const Encoded enc = enc_test::encode(pcm, choice, [] { return 333; });
    const Decoded dec = enc_test::decode(enc);
    expect_consistent(enc, dec, length);
    // A single NaN or infinity that got through would spread over the overlapping output, so each
    // decoded sample is tested.
    for (const std::vector<float> &ch : dec.pcm)
      for (float x : ch) ASSERT_TRUE(std::isfinite(x)) << channels << " channels";
  }
}

// Three kinds of block that hold no audio to encode, besides a null pointer: one set up for
// encoding but never filled by block-out, one merely zeroed, and one tied to a dsp state that was
// not set up for encoding. Each must give an error code.
TEST(EncodeFaults, BlockNeverFilledIsRefused) {
  enc_test::Encoder e;
  ASSERT_EQ(e.init_result, 0);
  ogg_packet op;
  EXPECT_EQ(vorbis_analysis(&e.vb, &op), ERR_INVALID);  // initialised, never released
  EXPECT_EQ(vorbis_analysis(nullptr, &op), ERR_INVALID);
  vorbis_block plain{};
  EXPECT_EQ(vorbis_analysis(&plain, nullptr), ERR_INVALID);
  // A decoder's block has no encoder part.
  vorbis_block decoding{};
  vorbis_dsp_state idle{};
  vorbis_block_init(&idle, &decoding);
  EXPECT_EQ(vorbis_analysis(&decoding, &op), ERR_INVALID);
  vorbis_block_clear(&decoding);
}

// In a managed stream the bitrate manager chooses the packet, so asking analysis for one directly
// is an error. The refusal must not spoil the block: it still goes through the manager afterwards,
// without a second analysis, and yields a packet.
TEST(EncodeFaults, ManagedStreamRefusesADirectPacket) {
  SetupChoice choice;
  choice.managed_bps = 128000;
  enc_test::Encoder e(choice);
  ASSERT_EQ(e.init_result, 0);
  // 5000 samples are enough for a first block to come out without ending the stream.
  ASSERT_EQ(e.write(0, 5000, [](int, long i) { return 0.1f * std::sin(0.05f * static_cast<float>(i)); }), 0);
  ASSERT_EQ(vorbis_analysis_blockout(&e.v, &e.vb), 1);
  ogg_packet op;
  EXPECT_EQ(vorbis_analysis(&e.vb, &op), ERR_INVALID);
  // The levels are there for the bitrate manager.
  EXPECT_EQ(vorbis_bitrate_addblock(&e.vb), 0);
  EXPECT_EQ(vorbis_bitrate_flushpacket(&e.v, &op), 1);
  EXPECT_GT(op.size, 0);
}

// The sweep runs for 88323 samples and climbs to about 16 kHz, so the demand on the bitrate
// manager shifts throughout. Granule positions and length must still be exact.
TEST(EncodeRoundTrip, ManagedStreamDecodesToItsLength) {
  SetupChoice choice;
  choice.managed_bps = 96000;
  const long length = 2 * 44100 + 123;
  const Pcm pcm = make_signal(Signal::Sweep, 2, length);
  const Encoded enc = enc_test::encode(pcm, choice);
  const Decoded dec = enc_test::decode(enc);
  expect_consistent(enc, dec, length);
}

}  // namespace
