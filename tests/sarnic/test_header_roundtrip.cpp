// Real streams: their three headers are read, written back bit for bit, and
// survive truncation and single-field corruption without leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/codec_private.h"
#include "test_support.h"

// Builds its cases with the encoder's writers.
#if SARNIC_ENCODER

namespace {

namespace fs = std::filesystem;

using sarnic_test::Bytes;

// The first three packets of the first logical stream of an Ogg file.
bool read_header_packets(const fs::path &path, Bytes out[3]) {
  // Asks for exactly three packets and gives up when fewer come back, in which case out is left
  // untouched.
  std::vector<sarnic_test::FilePacket> packets = sarnic_test::read_packets(path, 3);
  if (packets.size() < 3) return false;
  for (int i = 0; i < 3; ++i) out[i] = std::move(packets[i].data);
  return true;
}

// Packets are kept in stream order: identification, comment, setup. The name starts with the
// directory it was found in, and small_stream relies on that prefix to tell committed files from
// corpus files.
struct RealStream {
  std::string name;
  Bytes packets[3];
};

// Every Vorbis file of the corpus and of the committed test data.
std::vector<RealStream> real_streams() {
  std::vector<RealStream> r;
  for (const char *dir : {CORPUS_DIR, TEST_DATA_DIR}) {
    for (const fs::path &p : sarnic_test::ogg_files_in(dir)) {
      RealStream s;
      s.name = std::string(dir) + "/" + p.filename().string();
      // Files with fewer than three packets are skipped, not reported as failures.
      if (!read_header_packets(p, s.packets)) continue;
      sarnic_test::Packet id(s.packets[0], true);
      // An Ogg file can carry another codec, so a stream is kept only if its first packet, flagged
      // as beginning of stream, passes as a Vorbis identification header.
      if (vorbis_synthesis_idheader(&id.op)) r.push_back(std::move(s));
    }
  }
  return r;
}

const std::vector<RealStream> &streams() {
  // The directories are scanned once, on the first call. The vector then lives until the program
  // ends, so the pointer small_stream hands out stays valid.
  static const std::vector<RealStream> all = real_streams();
  return all;
}

using Decoder = sarnic_test::HeaderReader;
using sarnic_test::Bits;
using sarnic_test::Reader;

TEST(HeaderRoundTrip, RealHeadersWriteBackBitForBit) {
  if (streams().empty()) GTEST_SKIP() << "no Vorbis files found";
  for (const RealStream &s : streams()) {
    SCOPED_TRACE(s.name);
    // All three headers are read in order because a setup header is accepted only after the other
    // two. The identification and setup packets are then written again from the parsed record
    // alone, so a field that was parsed wrongly or dropped shows up as a byte difference.
    Decoder d;
    ASSERT_EQ(d.in(s.packets[0], true), 0);
    ASSERT_EQ(d.in(s.packets[1]), 0);
    ASSERT_EQ(d.in(s.packets[2]), 0);

    Bits id;
    ASSERT_EQ(_vorbis_pack_info(id.writer(), &d.vi), 0);
    EXPECT_EQ(id.bytes(), s.packets[0]);
    Bits setup;
    ASSERT_EQ(_vorbis_pack_books(setup.writer(), &d.vi), 0);
    EXPECT_EQ(setup.bytes(), s.packets[2]);
  }
}

TEST(HeaderRoundTrip, RealCodebooksDecodeEveryCodeword) {
  if (streams().empty()) GTEST_SKIP() << "no Vorbis files found";
  for (const RealStream &s : streams()) {
    SCOPED_TRACE(s.name);
    Decoder d;
    ASSERT_EQ(d.in(s.packets[0], true), 0);
    ASSERT_EQ(d.in(s.packets[1]), 0);
    ASSERT_EQ(d.in(s.packets[2]), 0);
    for (int i = 0; i < d.ci()->book_count; ++i) {
      SCOPED_TRACE(i);
      const static_codebook *sb = d.ci()->books[i];
      // Encoding and decoding tables are built separately from the same static book, so the test
      // checks that the two agree on each codeword.
      codebook enc{}, dec{};
      ASSERT_EQ(vorbis_book_init_encode(&enc, sb), 0);
      ASSERT_EQ(vorbis_book_init_decode(&dec, sb), 0);
      Bits w;
      long used = 0;
      // A length of 0 marks an entry with no codeword. Such entries are skipped here and in the
      // decoding loop, and the number of the others must match the decoder's own count.
      for (long e = 0; e < sb->entries; ++e)
        if (sb->length_list[e] > 0) {
          vorbis_book_encode(&enc, static_cast<int>(e), w.writer());
          ++used;
        }
      EXPECT_EQ(dec.used_entries, used);
      // The codewords lie back to back with no separators. One decoded with the wrong length would
      // shift those after it, so the entries must come back in the same ascending order.
      Reader r(w.bytes());
      for (long e = 0; e < sb->entries; ++e) {
        if (sb->length_list[e] > 0) {
          ASSERT_EQ(vorbis_book_decode(&dec, &r.b), e);
        }
      }
      vorbis_book_clear(&enc);
      vorbis_book_clear(&dec);
    }
  }
}

// The smallest committed stream keeps the byte-by-byte tests quick.
const RealStream *small_stream() {
  // Size is judged by the setup packet, not the whole file. The result is null when no stream has
  // the test data prefix, and callers then skip.
  const RealStream *best = nullptr;
  for (const RealStream &s : streams())
    if (s.name.find(TEST_DATA_DIR) == 0 && (!best || s.packets[2].size() < best->packets[2].size()))
      best = &s;
  return best;
}

TEST(HeaderTruncation, EveryCutFailsCleanly) {
  const RealStream *s = small_stream();
  if (!s) GTEST_SKIP() << "no committed Vorbis files found";
  for (int which = 0; which < 3; ++which) {
    const Bytes &full = s->packets[which];
    // Each prefix is tried, from the empty packet up to one byte short of the full one. Work grows
    // with the square of the packet size, hence the small stream.
    for (size_t n = 0; n < full.size(); ++n) {
      SCOPED_TRACE(std::to_string(which) + " cut at " + std::to_string(n));
      // A fresh decoder for each cut, since a failed header clears the record. The headers before
      // the one being cut go in whole, so that only the cut can cause the failure.
      Decoder d;
      if (which > 0) {
        ASSERT_EQ(d.in(s->packets[0], true), 0);
      }
      if (which > 1) {
        ASSERT_EQ(d.in(s->packets[1]), 0);
      }
      const int r = d.in(Bytes(full.begin(), full.begin() + static_cast<long>(n)), which == 0);
      // The type byte and the six letters of "vorbis" fill bytes 0 to 6. In the identification
      // header the 32-bit version follows in bytes 7 to 10, so a cut at 10 gives ERR_VERSION and a
      // cut at 11 gives ERR_BAD_HEADER.
      if (n < 7) {
        EXPECT_EQ(r, ERR_NOT_VORBIS);
      } else if (which == 0 && n < 11) {
        EXPECT_EQ(r, ERR_VERSION);  // the version field itself is cut
      } else {
        EXPECT_EQ(r, ERR_BAD_HEADER);
        // The failing header decides what is cleared: a comment header empties the comment record,
        // the other two empty the info record.
        if (which == 1) {
          EXPECT_EQ(d.vc.vendor, nullptr);
        } else {
          EXPECT_EQ(d.vi.codec_setup, nullptr);
        }
      }
    }
  }
}

// Bit offsets of fields in a real setup header, found by walking it with the
// same readers the decoder uses.
struct SetupLayout {
  // The offsets count from the start of the packet. time_count points at the 6-bit count itself,
  // while the type offsets and mode point just past their counts, at the first element.
  long time_count = -1, floor_type = -1, residue_type = -1, mapping_type = -1, mode = -1,
       framing = -1;
};

SetupLayout locate(Decoder &d, const Bytes &setup) {
  SetupLayout at;
  Reader copy(setup);
  oggpack_buffer &r = copy.b;
  // Skips the type byte and the magic. Here d must already have read this same setup header,
  // because the unpackers below work with its info record and the types index the function tables
  // unchecked.
  oggpack_adv(&r, 7 * 8);
  // Counts are stored as one less than their value, here and in the sections below.
  const long books = oggpack_read(&r, 8) + 1;
  // Books have no stored size, so each is unpacked just to move the reader past it and released at
  // once. Floors, residues and mappings are passed over in the same way.
  for (long i = 0; i < books; ++i) vorbis_staticbook_destroy(vorbis_staticbook_unpack(&r));
  at.time_count = oggpack_bits(&r);
  const long times = oggpack_read(&r, 6) + 1;
  oggpack_adv(&r, static_cast<int>(16 * times));

  const long floors = oggpack_read(&r, 6) + 1;
  at.floor_type = oggpack_bits(&r);
  for (long i = 0; i < floors; ++i) {
    const long type = oggpack_read(&r, 16);
    _floor_P[type]->free_info(_floor_P[type]->unpack(&d.vi, &r));
  }
  const long residues = oggpack_read(&r, 6) + 1;
  at.residue_type = oggpack_bits(&r);
  for (long i = 0; i < residues; ++i) {
    const long type = oggpack_read(&r, 16);
    _residue_P[type]->free_info(_residue_P[type]->unpack(&d.vi, &r));
  }
  const long mappings = oggpack_read(&r, 6) + 1;
  at.mapping_type = oggpack_bits(&r);
  for (long i = 0; i < mappings; ++i) {
    const long type = oggpack_read(&r, 16);
    _mapping_P[type]->free_info(_mapping_P[type]->unpack(&d.vi, &r));
  }
  const long modes = oggpack_read(&r, 6) + 1;
  at.mode = oggpack_bits(&r);
  // A mode takes 41 bits: a 1-bit block flag, a 16-bit window type, a 16-bit transform type and an
  // 8-bit mapping number. The framing bit follows the last mode.
  oggpack_adv(&r, static_cast<int>(41 * modes));
  at.framing = oggpack_bits(&r);
  return at;
}

// Stores value in `bits` bits at bit offset `at`, least significant bit first.
Bytes with_field(Bytes b, long at, int bits, unsigned long value) {
  // b is a copy, so the caller's packet stays intact. Offset 13 lands in byte 1 under mask 0x20.
  // Bits are cleared as well as set, so the old field value leaves nothing behind. The whole field
  // must lie inside b.
  for (int k = 0; k < bits; ++k) {
    const long pos = at + k;
    const unsigned char m = static_cast<unsigned char>(1u << (pos % 8));
    if ((value >> k) & 1)
      b[static_cast<size_t>(pos / 8)] |= m;
    else
      b[static_cast<size_t>(pos / 8)] &= static_cast<unsigned char>(~m);
  }
  return b;
}

TEST(SetupHeader, CorruptFieldsAreRejectedAndReleased) {
  const RealStream *s = small_stream();
  if (!s) GTEST_SKIP() << "no committed Vorbis files found";
  Decoder full;
  ASSERT_EQ(full.in(s->packets[0], true), 0);
  ASSERT_EQ(full.in(s->packets[1]), 0);
  ASSERT_EQ(full.in(s->packets[2]), 0);
  const SetupLayout at = locate(full, s->packets[2]);
  // Proves that the walk stayed in step with the packet; if it had drifted, the cases below would
  // corrupt unrelated fields.
  ASSERT_EQ(at.framing / 8, static_cast<long>(s->packets[2].size()) - 1);  // in the last byte
  const unsigned long mappings = static_cast<unsigned long>(full.ci()->mapping_count);

  // Each case changes one field. The time placeholder sits 6 bits past its count, and the mode
  // offsets 1, 17 and 33 step over the flag, window type and transform type. Mappings are numbered
  // from 0, so the count itself is the first number out of range.
  const struct {
    const char *name;
    long at;
    int bits;
    unsigned long value;
  } cases[] = {
      {"time placeholder 1", at.time_count + 6, 16, 1},
      {"floor type 2", at.floor_type, 16, 2},
      {"residue type 3", at.residue_type, 16, 3},
      {"mapping type 1", at.mapping_type, 16, 1},
      {"window type 1", at.mode + 1, 16, 1},
      {"transform type 1", at.mode + 17, 16, 1},
      {"mode mapping equal to the mapping count", at.mode + 33, 8, mappings},
      {"framing bit 0", at.framing, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d;
    ASSERT_EQ(d.in(s->packets[0], true), 0);
    ASSERT_EQ(d.in(s->packets[1]), 0);
    EXPECT_EQ(d.in(with_field(s->packets[2], c.at, c.bits, c.value)), ERR_BAD_HEADER);
    EXPECT_EQ(d.vi.codec_setup, nullptr);
  }

  // A second setup header is refused and leaves the first in place.
  EXPECT_EQ(full.in(s->packets[2]), ERR_BAD_HEADER);
  EXPECT_EQ(full.ci()->mapping_count, static_cast<int>(mappings));
}

// A real setup header with extra ordered books appended: the first header's
// floors and residues keep their book numbers.
Bytes setup_with_extra_books(const RealStream &s, int count, unsigned long dims,
                             unsigned long entries, int map_type) {
  Decoder d;
  EXPECT_EQ(d.in(s.packets[0], true), 0);
  EXPECT_EQ(d.in(s.packets[1]), 0);
  EXPECT_EQ(d.in(s.packets[2]), 0);
  Bits book;
  // Codeword length that gives each entry its own code: for 2^19 entries, ov_ilog(2^19 - 1) = 19.
  const int len = ov_ilog(static_cast<uint32_t>(entries - 1));
  book.put(0x564342, 24);
  book.put(dims, 16);
  book.put(entries, 24);
  // Ordered flag, then the first length less one in 5 bits, then the number of entries with that
  // length. That number covers all entries, so a single run completes the list, and 2^19 entries
  // need a 20-bit number.
  book.put(1, 1);
  book.put(static_cast<unsigned long>(len - 1), 5);
  book.put(entries, ov_ilog(static_cast<uint32_t>(entries)));
  book.put(static_cast<unsigned long>(map_type), 4);
  if (map_type == 1) {  // a lattice of one value per dimension
    book.put(0x60100000, 32);
    book.put(0x60100000, 32);
    // Value width less one, so 1 bit per value, then the sequence flag, then the single value.
    // With 2^16 entries in 64 dimensions only one value per dimension fits, as 2^64 would exceed
    // 2^16.
    book.put(0, 4);
    book.put(0, 1);
    book.put(1, 1);
  }
  book.put(0, 32);  // room for the reader's byte check
  Bytes bytes = book.bytes();
  for (int i = 0; i < count; ++i) {
    // Unpacked anew for each copy, so that each slot of the record owns a separate book and none
    // is released twice.
    Reader r(bytes);
    static_codebook *extra = vorbis_staticbook_unpack(&r.b);
    EXPECT_NE(extra, nullptr);
    d.ci()->books[d.ci()->book_count++] = extra;  // released with the record
  }
  Bits out;
  EXPECT_EQ(_vorbis_pack_books(out.writer(), &d.vi), 0);
  return out.bytes();
}

TEST(SetupHeader, CodebookBudgetRefusesOnlyWhatNoEncoderWrites) {
  const RealStream *s = small_stream();
  if (!s) GTEST_SKIP() << "no committed Vorbis files found";
  // The sizes lie on both sides of the limit. 64 dimensions times 2^16 entries make 2^22 values,
  // accepted once and refused twice. The stream's own books are in the same header as the extra
  // ones.
  const struct {
    const char *name;
    int count;
    unsigned long dims, entries;
    int map_type;
    int result;
  } cases[] = {
      {"one book of 2^19 entries", 1, 1, 1UL << 19, 0, 0},
      {"three books of 2^19 entries", 3, 1, 1UL << 19, 0, ERR_BAD_HEADER},
      {"lattice of 2^22 vector values", 1, 64, 1UL << 16, 1, 0},
      {"two lattices of 2^22 vector values", 2, 64, 1UL << 16, 1, ERR_BAD_HEADER},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes setup = setup_with_extra_books(*s, c.count, c.dims, c.entries, c.map_type);
    Decoder d;
    ASSERT_EQ(d.in(s->packets[0], true), 0);
    ASSERT_EQ(d.in(s->packets[1]), 0);
    EXPECT_EQ(d.in(setup), c.result);
  }
}

}  // namespace
#endif  // SARNIC_ENCODER
