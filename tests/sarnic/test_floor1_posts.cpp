// Floor type 1 post reading on real packets cut at every length: the
// register-held reader must end each floor where the entry decoder would,
// and find the floor absent exactly where it would.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/floor_packets.h"

namespace {

struct FloorRead {
  bool present;
  long bits;  // the packet reader's position after the floor
  bool operator==(const FloorRead &) const = default;
};

// The posts read one entry decode at a time.
bool read_with_entry_decoder(vorbis_block *vb, const floor1_lookup *look) {
  oggpack_buffer *opb = &vb->packer;
  const floor1_params *info = look->params;
  codebook *books = static_cast<const codec_setup *>(vb->dsp->info->codec_setup)->full_books;
  if (oggpack_read(opb, 1) != 1) return false;
  const int ybits = ov_ilog(static_cast<uint32_t>(look->y_range - 1));
  oggpack_read(opb, ybits);
  oggpack_read(opb, ybits);
  for (int i = 0; i < info->partitions; i++) {
    const int cls = info->partition_class[i];
    const int bits = info->class_subclasses[cls];
    long cval = 0;
    if (bits) {
      cval = vorbis_book_decode(books + info->class_master_book[cls], opb);
      if (cval < 0) return false;
    }
    for (int k = 0; k < info->class_dimensions[cls]; k++) {
      const int book = info->class_sub_books[cls][cval & ((1 << bits) - 1)];
      cval >>= bits;
      if (book >= 0 && vorbis_book_decode(books + book, opb) < 0) return false;
    }
  }
  return true;
}

TEST(Floor1Posts, RealPacketsCutAnywhereReadAsTheEntryDecoderReadsThem) {
  long present = 0, absent = 0;
  for (const auto &path : test_support::floor_test_files(TEST_DATA_DIR, CORPUS_DIR)) {
    SCOPED_TRACE(path.filename().string());
    test_support::FloorPackets file(path, 12);
    if (!file.ready()) continue;
    for (size_t i = 3; i < file.count(); ++i) {
      const size_t size = file.size(i);
      for (size_t cut = 1; cut <= size; cut = cut < 96 ? cut + 1 : std::max(cut + 1, size)) {
        std::vector<FloorRead> fast, plain;
        if (!file.start(i, cut)) continue;
        for (int c = 0; c < file.channels(); ++c) {
          const bool got = floor1_exportbundle.inverse1(file.block(), file.look(c)) != nullptr;
          fast.push_back({got, oggpack_bits(&file.block()->packer)});
        }
        ASSERT_TRUE(file.start(i, cut));
        for (int c = 0; c < file.channels(); ++c) {
          const bool got = read_with_entry_decoder(file.block(), file.look(c));
          plain.push_back({got, oggpack_bits(&file.block()->packer)});
          (got ? present : absent)++;
        }
        ASSERT_EQ(fast, plain) << "packet " << i << " cut to " << cut << " of " << size;
      }
    }
  }
  EXPECT_GT(present, 0);
  EXPECT_GT(absent, 0);
}

}  // namespace
