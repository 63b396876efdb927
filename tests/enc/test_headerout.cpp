// The encoder's three header packets: our decoder takes them, sets up on
// them, and writing the decoded records again gives the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder_setup.h"
#include "enc/header_pack.h"

namespace {

using enc_test::Encoder;
using enc_test::Floors;
using enc_test::SetupChoice;

using Bytes = std::vector<unsigned char>;

// Copies the packet's payload into a vector so that EXPECT_EQ compares length and content rather
// than pointers.
Bytes bytes_of(const ogg_packet &op) { return Bytes(op.data, op.data + op.size); }

// Runs one pack function on a fresh bit buffer and returns what it wrote. A non-zero result is
// recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
template <class Pack>
Bytes repack(Pack pack) {
  oggpack_buffer opb;
  oggpack_writeinit(&opb);
  EXPECT_EQ(pack(&opb), 0);
  // The copy has to come before the clear, which releases the storage behind the buffer pointer.
  Bytes out(oggpack_get_buffer(&opb), oggpack_get_buffer(&opb) + oggpack_bytes(&opb));
  oggpack_writeclear(&opb);
  return out;
}

class HeaderOut : public testing::TestWithParam<SetupChoice> {};

TEST_P(HeaderOut, DecoderReadsAndRepacksThem) {
  Encoder e(GetParam());
  ASSERT_EQ(e.init_result, 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "TITLE", "test tone");
  ogg_packet id, comment, setup;
  ASSERT_EQ(vorbis_analysis_headerout(&e.v, &vc, &id, &comment, &setup), 0);
  EXPECT_EQ(id.begins_stream, 1);
  EXPECT_EQ(comment.begins_stream, 0);
  EXPECT_EQ(id.packet_number, 0);
  EXPECT_EQ(comment.packet_number, 1);
  EXPECT_EQ(setup.packet_number, 2);
  // 7 bytes of packet type and "vorbis" signature, then 23 bytes of fields.
  EXPECT_EQ(id.size, 30);

  vorbis_info vi;
  vorbis_comment back;
  vorbis_info_init(&vi);
  vorbis_comment_init(&back);
  // The order is fixed: identification, comment, setup. All three calls fill the same vi and back,
  // and a failure stops the test because the later checks read those records.
  ASSERT_EQ(vorbis_synthesis_headerin(&vi, &back, &id), 0);
  ASSERT_EQ(vorbis_synthesis_headerin(&vi, &back, &comment), 0);
  ASSERT_EQ(vorbis_synthesis_headerin(&vi, &back, &setup), 0);
  EXPECT_EQ(vi.channels, GetParam().channels);
  EXPECT_EQ(vi.rate, GetParam().rate);
  EXPECT_NE(std::string(back.vendor).find("libSarnic I"), std::string::npos);
  EXPECT_STREQ(vorbis_comment_query(&back, "TITLE", 0), "test tone");

  // vi holds only what the decoder read, so equal bytes show that reading lost nothing the writer
  // needs.
  EXPECT_EQ(repack([&](oggpack_buffer *b) { return _vorbis_pack_info(b, &vi); }), bytes_of(id));
  EXPECT_EQ(repack([&](oggpack_buffer *b) { return _vorbis_pack_books(b, &vi); }), bytes_of(setup));

  // Every generated codebook expands for decoding.
  vorbis_dsp_state d;
  EXPECT_EQ(vorbis_synthesis_init(&d, &vi), 0);
  // d was set up on vi, so it is cleared while vi is still intact.
  vorbis_dsp_clear(&d);
  vorbis_comment_clear(&back);
  vorbis_info_clear(&vi);
  vorbis_comment_clear(&vc);
}

SetupChoice choice(int channels, Floors floors) {
  SetupChoice c;
  c.channels = channels;
  c.floors = floors;
  return c;
}

INSTANTIATE_TEST_SUITE_P(Setups, HeaderOut,
                         testing::Values(choice(2, Floors::Setting4), choice(1, Floors::Setting4),
                                         choice(2, Floors::Setting0), choice(6, Floors::Setting0)));

TEST(HeaderOutFailure, UnwritableSetupGivesEmptyPackets) {
  Encoder e;
  ASSERT_EQ(e.init_result, 0);
  ogg_packet p[3];
  // The filler makes sure that null data and zero sizes below were stored by the failing call.
  std::memset(p, 0x5a, sizeof(p));
  e.setup.ci()->block_sizes[0] = 32;  // the identification header cannot say this
  EXPECT_EQ(vorbis_analysis_headerout(&e.v, nullptr, &p[0], &p[1], &p[2]), ERR_NOT_IMPLEMENTED);
  // Restored so that the same encoder can write its headers in the last call.
  e.setup.ci()->block_sizes[0] = 256;
  for (const ogg_packet &op : p) {
    EXPECT_EQ(op.data, nullptr);
    EXPECT_EQ(op.size, 0);
  }
  // All zero, so it has no stream description attached.
  vorbis_dsp_state idle{};
  EXPECT_EQ(vorbis_analysis_headerout(&idle, nullptr, &p[0], &p[1], &p[2]), ERR_FAULT);
  // A null comment record is written as an empty comment list.
  EXPECT_EQ(vorbis_analysis_headerout(&e.v, nullptr, &p[0], &p[1], &p[2]), 0);
}

}  // namespace
