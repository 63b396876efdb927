// Faults the fuzzers found in the codec, each pinned by the smallest case
// that shows it.
#include <gtest/gtest.h>
#include <sarnic/sarnic.h>

#include <string>

#include "fuzz/harness_util.h"

namespace {

using fuzzing::Bytes;

struct Decoder {
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_block vb;
  std::vector<fuzzing::Packet> packets;

  explicit Decoder(const std::string &file, bool halfrate) {
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    Bytes bytes;
    EXPECT_TRUE(fuzzing::read_file(std::string(TEST_DATA_DIR) + "/" + file, bytes));
    packets = fuzzing::first_stream_packets(bytes);
    for (int i = 0; i < 3; ++i) {
      ogg_packet op = fuzzing::packet_view(packets.at(static_cast<size_t>(i)).data, i == 0, false, 0, i);
      EXPECT_EQ(vorbis_synthesis_headerin(&vi, &vc, &op), 0);
    }
    if (halfrate) {
      EXPECT_EQ(vorbis_synthesis_halfrate(&vi, 1), 0);
    }
    EXPECT_EQ(vorbis_synthesis_init(&vd, &vi), 0);
    vorbis_block_init(&vd, &vb);
  }
  ~Decoder() {
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
  }
  void feed(size_t index) {
    ogg_packet op = fuzzing::packet_view(packets.at(index).data, false, false, -1, static_cast<int64_t>(index));
    ASSERT_EQ(vorbis_synthesis(&vb, &op), 0);
    ASSERT_EQ(vorbis_synthesis_blockin(&vd, &vb), 0);
  }
};

// After the first block nothing is finished yet: the lapping span is the
// block's parked second half. The shift that joins finished samples to the
// parked half must not apply then (it gave a negative span and pointed the
// channels past the samples).
TEST(Lapout, FirstBlockGivesItsParkedHalf) {
  for (bool halfrate : {false, true}) {
    SCOPED_TRACE(halfrate ? "half rate" : "full rate");
    Decoder d("lmms-common__clav01.ogg", halfrate);  // 512/4096 blocks
    d.feed(3);
    ASSERT_EQ(vorbis_synthesis_pcmout(&d.vd, nullptr), 0);
    float **pcm = nullptr;
    const int n = vorbis_synthesis_lapout(&d.vd, &pcm);
    const long half = vorbis_info_blocksize(&d.vi, static_cast<int>(d.vb.block_flag)) >> (1 + halfrate);
    EXPECT_EQ(n, half);
    ASSERT_NE(pcm, nullptr);
    const float *buffer = d.vd.pcm[0];
    EXPECT_GE(pcm[0], buffer);
    EXPECT_LE(pcm[0] + n, buffer + d.vd.pcm_capacity);
  }
}

}  // namespace
