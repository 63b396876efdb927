// The type 1 floors of real files, packet by packet, for the tests that
// hold the floor's fast forms to the plain ones.
#ifndef TESTS_SUPPORT_FLOOR_PACKETS_H
#define TESTS_SUPPORT_FLOOR_PACKETS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/sarnic/test_support.h"
#include "tests/support/codec_private.h"

namespace test_support {

// The committed files and, where it is present, the corpus.
inline std::vector<std::filesystem::path> floor_test_files(const char *data_dir,
                                                           const char *corpus_dir) {
  std::vector<std::filesystem::path> files = sarnic_test::ogg_files_in(data_dir);
  for (const auto &f : sarnic_test::ogg_files_in(corpus_dir)) files.push_back(f);
  return files;
}

// A decoder's state set up from a file's headers, for reading the floors of
// its audio packets one at a time.
class FloorPackets {
 public:
  explicit FloorPackets(const std::filesystem::path &path, size_t limit = SIZE_MAX)
      : packets_(sarnic_test::read_packets(path, limit)) {
    vorbis_info_init(&vi_);
    vorbis_comment_init(&vc_);
    if (packets_.size() < 3) return;
    for (size_t i = 0; i < 3; ++i) {
      ogg_packet op = packet(i, packets_[i].data.size());
      if (vorbis_synthesis_headerin(&vi_, &vc_, &op) != 0) return;
    }
    if (vorbis_synthesis_init(&vd_, &vi_) != 0) return;
    vorbis_block_init(&vd_, &vb_);
    ready_ = true;
  }
  ~FloorPackets() {
    if (ready_) {
      vorbis_block_clear(&vb_);
      vorbis_dsp_clear(&vd_);
    }
    vorbis_comment_clear(&vc_);
    vorbis_info_clear(&vi_);
  }
  FloorPackets(const FloorPackets &) = delete;
  FloorPackets &operator=(const FloorPackets &) = delete;

  bool ready() const { return ready_; }
  size_t count() const { return packets_.size(); }
  size_t size(size_t i) const { return packets_[i].data.size(); }
  int channels() const { return vi_.channels; }
  vorbis_block *block() { return &vb_; }

  // Reads the packet header of packet i cut to `bytes`, leaving the block's
  // reader at the first floor. False for a packet that is not audio, or
  // whose channels are not all on type 1 floors.
  bool start(size_t i, size_t bytes) {
    if (!ready_ || i < 3) return false;
    ogg_packet op = packet(i, bytes);
    if (vorbis_synthesis_trackonly(&vb_, &op) != 0) return false;
    const auto *ci = static_cast<const codec_setup *>(vi_.codec_setup);
    const int mapping = ci->modes[vb_.mode]->mapping;
    if (ci->mapping_types[mapping] != 0) return false;
    mapping_ = static_cast<const mapping0_params *>(ci->mappings[mapping]);
    for (int c = 0; c < vi_.channels; ++c)
      if (ci->floor_types[floor_of(c)] != 1) return false;
    return true;
  }

  // The floor lookup of channel c in the packet last started.
  floor1_lookup *look(int c) {
    auto *b = static_cast<dsp_private *>(vd_.backend);
    return static_cast<floor1_lookup *>(b->floor_looks[floor_of(c)]);
  }

  // Half the block size of the packet last started.
  int half() const {
    const auto *ci = static_cast<const codec_setup *>(vi_.codec_setup);
    return static_cast<int>(ci->block_sizes[vb_.block_flag] / 2);
  }

 private:
  int floor_of(int c) const { return mapping_->submap_floor[mapping_->channel_submap[c]]; }

  ogg_packet packet(size_t i, size_t bytes) {
    ogg_packet op{};
    op.data = packets_[i].data.data();
    op.size = static_cast<long>(bytes);
    op.begins_stream = i == 0;
    op.packet_number = packets_[i].number;
    op.granule_position = packets_[i].granule;
    return op;
  }

  std::vector<sarnic_test::FilePacket> packets_;
  vorbis_info vi_{};
  vorbis_comment vc_{};
  vorbis_dsp_state vd_{};
  vorbis_block vb_{};
  const mapping0_params *mapping_ = nullptr;
  bool ready_ = false;
};

}  // namespace test_support

#endif
