// Real streams through the whole decoder: headers, packets, overlap-add and
// hand-out, checked against the sample counts their page granules define.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/codec_private.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using Packet = sarnic_test::FilePacket;
using sarnic_test::ogg_files_in;
using sarnic_test::read_packets;

ogg_packet as_ogg(Packet &p) {
  ogg_packet op{};
  op.data = p.data.data();
  op.size = static_cast<long>(p.data.size());
  op.begins_stream = p.number == 0;
  op.ends_stream = p.eos;
  op.granule_position = p.granule;
  op.packet_number = p.number;
  return op;
}

// A decoder built from the three header packets.
class Decoder {
 public:
  explicit Decoder(std::vector<Packet> &packets, bool halfrate = false) {
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    if (packets.size() < 3) return;
    for (int i = 0; i < 3; ++i) {
      ogg_packet op = as_ogg(packets[i]);
      header_result = vorbis_synthesis_headerin(&vi, &vc, &op);
      if (header_result != 0) return;
    }
    if (halfrate) halfrate_result = vorbis_synthesis_halfrate(&vi, 1);
    init_result = vorbis_synthesis_init(&v, &vi);
    if (init_result == 0) {
      vorbis_block_init(&v, &vb);
      ready = true;
    }
  }
  ~Decoder() {
    if (ready) {
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&v);
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
  }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  long blocksize(Packet &p) {
    ogg_packet op = as_ogg(p);
    return vorbis_packet_blocksize(&vi, &op);
  }

  // Hands out everything pending into `out` (per channel, when given).
  long drain(std::vector<std::vector<float>> *out) {
    long total = 0;
    float **pcm = nullptr;
    for (int n; (n = vorbis_synthesis_pcmout(&v, &pcm)) > 0;) {
      for (int c = 0; c < vi.channels; ++c) {
        for (int i = 0; i < n; ++i) {
          const float x = pcm[c][i];
          if (!std::isfinite(x) || x < -2.0f || x > 2.0f) ++implausible;
        }
        if (out) (*out)[c].insert((*out)[c].end(), pcm[c], pcm[c] + n);
      }
      EXPECT_EQ(vorbis_synthesis_read(&v, n), 0);
      total += n;
    }
    return total;
  }

  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state v;
  vorbis_block vb;
  int header_result = -99;
  int halfrate_result = 0;
  int init_result = -99;
  bool ready = false;
  long implausible = 0;
};

bool is_vorbis(const std::vector<Packet> &packets) {
  if (packets.empty()) return false;
  Packet first = packets[0];
  ogg_packet op = as_ogg(first);
  return vorbis_synthesis_idheader(&op) == 1;
}

// Samples a stream should hand out, from its packets' block sizes, packet
// numbers and page granule positions. Every audio packet after the first
// finishes a quarter of its own block and of the previous one. A run of
// packets counts its samples from its start (the stream's start, or the
// packet after a gap in the numbering); its first page position below that
// count cuts the excess from the front of the packet's samples (from the
// back, if the packet ends the stream). A final position short of the
// running one cuts the difference from the last packet. Packets hand out
// their samples one at a time, so no cut reaches further back than the
// packet's own share.
struct Expectation {
  int64_t total = 0;
  int64_t front = 0;
  int64_t back = 0;
  int64_t first_granule = -1;  // the first page position met
  int64_t first_count = 0;     // samples finished by then
};

Expectation expected_samples(Decoder &d, std::vector<Packet> &packets) {
  Expectation e;
  int64_t produced = 0;
  int64_t count = -1;     // samples since the run started
  int64_t position = -1;  // granule position, once a page has told it
  int64_t last_number = -1;
  long prev = 0;
  for (size_t i = 3; i < packets.size(); ++i) {
    const long size = d.blocksize(packets[i]);
    if (size <= 0) continue;  // not an audio packet: the decoder skips it
    const int64_t lap = prev ? prev / 4 + size / 4 : 0;  // the very first block only primes
    prev = size;
    if (last_number == -1 || last_number + 1 != packets[i].number) {
      count = -1;
      position = -1;
    }
    last_number = packets[i].number;
    count = count == -1 ? 0 : count + lap;
    produced += lap;
    const int64_t g = packets[i].granule;
    if (position == -1) {
      if (g != -1) {
        position = g;
        if (e.first_granule == -1) {
          e.first_granule = g;
          e.first_count = count;
        }
        if (count > g) (packets[i].eos ? e.back : e.front) += std::min(count - g, lap);
      }
    } else {
      position += lap;
      if (g != -1) {
        if (packets[i].eos && position > g) e.back += std::min(position - g, lap);
        position = g;
      }
    }
  }
  e.total = produced - e.front - e.back;
  return e;
}

struct Decoded {
  std::vector<std::vector<float>> pcm;
  long samples = 0;
  int arena_growths = 0;   // blocks after which the arena had to grow
  int header_packets = 0;  // header packets met among the audio packets
};

bool is_header_packet(const Packet &p) {
  return p.data.size() >= 7 && (p.data[0] == 1 || p.data[0] == 3 || p.data[0] == 5) &&
         std::memcmp(p.data.data() + 1, "vorbis", 6) == 0;
}

// Decodes every audio packet; returns false (with a failure recorded) when
// any call reports an error.
bool decode_all(Decoder &d, std::vector<Packet> &packets, Decoded *out, bool keep_pcm) {
  if (keep_pcm) out->pcm.assign(d.vi.channels, {});
  for (size_t i = 3; i < packets.size(); ++i) {
    ogg_packet op = as_ogg(packets[i]);
    const int r = vorbis_synthesis(&d.vb, &op);
    if (r == ERR_NOT_AUDIO && is_header_packet(packets[i])) {
      ++out->header_packets;
      continue;
    }
    EXPECT_EQ(r, 0) << "packet " << i;
    if (r != 0) return false;
    if (d.vb.retired_chunks) ++out->arena_growths;
    EXPECT_EQ(vorbis_synthesis_blockin(&d.v, &d.vb), 0) << "packet " << i;
    out->samples += d.drain(keep_pcm ? &out->pcm : nullptr);
  }
  return true;
}

void check_stream(const fs::path &path) {
  const std::string name = path.filename().string();
  SCOPED_TRACE(name);
  std::vector<Packet> packets = read_packets(path);
  if (!is_vorbis(packets)) GTEST_SKIP() << "not a Vorbis stream";
  Decoder d(packets);
  ASSERT_EQ(d.header_result, 0);
  ASSERT_EQ(d.init_result, 0);
  Decoded out;
  ASSERT_TRUE(decode_all(d, packets, &out, false));
  const Expectation e = expected_samples(d, packets);
  EXPECT_EQ(out.samples, e.total);
  EXPECT_EQ(d.implausible, 0);
  // The arena grows while the largest blocks are first met, then never.
  EXPECT_LE(out.arena_growths, 6);
  // Two streams have odd positions. One repeats its three header packets in
  // the middle and restarts its audio from a page position of -104, so its
  // last position alone undercounts; the other never marks its end, so
  // nothing is cut there.
  if (name == "hyperrogue-music__hr-savino-palace.ogg") {
    EXPECT_EQ(out.header_packets, 3);
    EXPECT_GT(out.samples, 2873613 + 5312 - 104);
    EXPECT_EQ(d.v.eof, 1);
  } else if (name == "kapman__pill.ogg") {
    EXPECT_EQ(out.samples, 13312);  // 14 blocks of 2048, no end-of-stream cut
    EXPECT_EQ(d.v.eof, 0);
  } else {
    EXPECT_EQ(out.header_packets, 0);
    EXPECT_EQ(d.v.eof, 1);
    // A well-formed stream ends exactly at its final page position, less
    // any start the first page says lies before the stream.
    const int64_t late_start = std::max<int64_t>(0, e.first_granule - e.first_count);
    EXPECT_EQ(out.samples, packets.back().granule - late_start)
        << "front cut " << e.front << ", back cut " << e.back;
  }
}

std::string test_name(const ::testing::TestParamInfo<fs::path> &info) {
  std::string n = info.param.stem().string();
  for (char &c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

class CommittedStream : public ::testing::TestWithParam<fs::path> {};
TEST_P(CommittedStream, DecodesToItsGranuleCount) { check_stream(GetParam()); }
INSTANTIATE_TEST_SUITE_P(TestData, CommittedStream,
                         ::testing::ValuesIn(ogg_files_in(TEST_DATA_DIR)), test_name);

class CorpusStream : public ::testing::TestWithParam<fs::path> {};
TEST_P(CorpusStream, DecodesToItsGranuleCount) { check_stream(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusStream, ::testing::ValuesIn(ogg_files_in(CORPUS_DIR)),
                         test_name);
// Without the corpus there is nothing to instantiate.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusStream);

// ---- Half rate ---------------------------------------------------------------

// Half-rate output sample i stands for the full-rate signal, band-limited to
// a quarter of the sample rate, at position 2i + 1/2: the smaller inverse
// transform and window are the larger ones sampled midway between every
// other pair of points. The reference interpolates the full-rate output
// there with a Hann-windowed sinc low-pass.
std::vector<float> band_limited_half(const std::vector<float> &full, double shift) {
  constexpr int kTaps = 48;  // each side
  // t - m has the same fractional part for every i, so one kernel serves all.
  const long base = static_cast<long>(std::floor(shift));
  std::vector<double> h(2 * kTaps + 1);
  for (int j = -kTaps; j <= kTaps; ++j) {
    const double x = shift - static_cast<double>(base + j);
    const double sinc = x == 0 ? 0.5 : std::sin(std::numbers::pi * x / 2) / (std::numbers::pi * x);
    h[j + kTaps] = sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * x / (kTaps + 1)));
  }
  const long size = static_cast<long>(full.size());
  std::vector<float> ref(full.size() / 2);
  for (size_t i = 0; i < ref.size(); ++i) {
    const long centre = 2 * static_cast<long>(i) + base;
    double acc = 0;
    for (int j = -kTaps; j <= kTaps; ++j) {
      const long m = centre + j;
      if (m >= 0 && m < size) acc += full[static_cast<size_t>(m)] * h[j + kTaps];
    }
    ref[i] = static_cast<float>(acc);
  }
  return ref;
}

TEST(HalfRateDecode, MatchesTheBandLimitedFullRateOutput) {
  std::vector<fs::path> files = ogg_files_in(TEST_DATA_DIR);
  std::error_code ec;
  const fs::path longer = fs::path(CORPUS_DIR) / "fillets-ng-data__rybky10.ogg";
  if (fs::exists(longer, ec)) files.push_back(longer);
  for (const fs::path &f : files) {
    SCOPED_TRACE(f.filename().string());
    std::vector<Packet> packets = read_packets(f);
    if (!is_vorbis(packets)) continue;
    Decoder full(packets);
    ASSERT_EQ(full.init_result, 0);
    Decoded a;
    ASSERT_TRUE(decode_all(full, packets, &a, true));
    Decoder half(packets, true);
    ASSERT_EQ(half.halfrate_result, 0);
    ASSERT_EQ(half.init_result, 0);
    EXPECT_EQ(vorbis_synthesis_halfrate_p(&half.vi), 1);
    Decoded b;
    ASSERT_TRUE(decode_all(half, packets, &b, true));
    EXPECT_EQ(half.implausible, 0);

    // Counts halve, with the front and back cuts each rounded down.
    const Expectation e = expected_samples(full, packets);
    EXPECT_EQ(b.samples, (e.total + e.front + e.back) / 2 - e.front / 2 - e.back / 2);
    // An odd front cut moves the half-rate grid back by one full-rate sample.
    const double shift = (e.front % 2) ? -0.5 : 0.5;

    double signal = 0;
    double error = 0;
    for (int c = 0; c < full.vi.channels; ++c) {
      const std::vector<float> ref = band_limited_half(a.pcm[c], shift);
      const size_t n = std::min(ref.size(), b.pcm[c].size());
      // The filter needs its taps on both sides; skip the stream's ends.
      for (size_t i = 64; i + 64 < n; ++i) {
        const double d = b.pcm[c][i] - ref[i];
        signal += static_cast<double>(ref[i]) * ref[i];
        error += d * d;
      }
    }
    if (signal < 1e-6) continue;  // silence: nothing to compare
    // The two differ near the cut-off, where the half-rate blocks' dropped
    // upper spectra leave aliasing that no longer cancels: a broadband click
    // at 8 kHz comes to 17 dB, music to 35 dB and more. A misplaced or
    // misscaled output would be near 0 dB.
    const double snr_db = 10 * std::log10(signal / std::max(error, 1e-30));
    EXPECT_GT(snr_db, 12.0);
  }
}

// ---- Pinned output -------------------------------------------------------------

// FNV-1a over the bytes of every decoded float, channel by channel.
uint64_t pcm_hash(const Decoded &d) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (const std::vector<float> &channel : d.pcm) {
    const auto *p = reinterpret_cast<const unsigned char *>(channel.data());
    for (size_t i = 0; i < channel.size() * sizeof(float); ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
  return h;
}

// The exact output of the committed files, full and half rate. Every build
// (64- and 32-bit, any compiler) must give these bits: a change here is a
// change of decoded audio, to be made on purpose only.
TEST(PinnedOutput, CommittedFilesDecodeToTheSameBits) {
  struct Pin {
    const char *file;
    uint64_t full, half;
  } const pins[] = {
#include "pinned_pcm.inc"
  };
  for (const Pin &pin : pins) {
    SCOPED_TRACE(pin.file);
    std::vector<Packet> packets = read_packets(fs::path(TEST_DATA_DIR) / pin.file);
    ASSERT_TRUE(is_vorbis(packets));
    uint64_t got[2] = {0, 0};
    for (int half = 0; half < 2; ++half) {
      Decoder d(packets, half == 1);
      ASSERT_EQ(d.init_result, 0);
      Decoded out;
      ASSERT_TRUE(decode_all(d, packets, &out, true));
      got[half] = pcm_hash(out);
    }
    if (std::getenv("SARNIC_PRINT_PINS"))
      std::printf("    {\"%s\", 0x%016llxull, 0x%016llxull},\n", pin.file,
                  static_cast<unsigned long long>(got[0]), static_cast<unsigned long long>(got[1]));
    EXPECT_EQ(got[0], pin.full);
    EXPECT_EQ(got[1], pin.half);
  }
}

// ---- Truncated packets --------------------------------------------------------

// Every prefix of a few real audio packets, each in a buffer of exactly its
// size, so the sanitizers see any read past the end.
TEST(CorpusDecode, TruncatedPacketsDecodeCleanly) {
  std::vector<fs::path> files;
  for (const char *name : {"sound-theme-freedesktop__camera-shutter.oga",
                           "fillets-ng-data__steel-x-redalert.ogg", "kapman__pill.ogg"})
    files.push_back(fs::path(TEST_DATA_DIR) / name);
  for (const fs::path &f : files) {
    SCOPED_TRACE(f.filename().string());
    std::vector<Packet> packets = read_packets(f);
    ASSERT_GT(packets.size(), 8u);
    Decoder d(packets);
    ASSERT_EQ(d.init_result, 0);
    for (size_t which : {size_t{3}, size_t{4}, packets.size() / 2, packets.size() - 1}) {
      const Packet &p = packets[which];
      for (size_t len = 0; len <= p.data.size(); ++len) {
        unsigned char *copy = static_cast<unsigned char *>(std::malloc(len ? len : 1));
        if (len) std::memcpy(copy, p.data.data(), len);
        ogg_packet op{};
        op.data = copy;
        op.size = static_cast<long>(len);
        op.granule_position = -1;
        op.packet_number = p.number;
        const int r = vorbis_synthesis(&d.vb, &op);
        if (r == 0) {
          EXPECT_EQ(vorbis_synthesis_blockin(&d.v, &d.vb), 0);
          d.drain(nullptr);
        } else {
          EXPECT_TRUE(r == ERR_NOT_AUDIO || r == ERR_BAD_PACKET) << r;
        }
        std::free(copy);
      }
    }
    EXPECT_EQ(d.implausible, 0);
  }
}

}  // namespace
