// Hostile but well-formed headers: each is either refused or decoded within
// a fixed heap budget. Every case runs in a child process whose allocations
// are counted (alloc_counter.h); crossing the budget ends the child at once,
// so a header that asks for gigabytes fails the test instead of the machine.
#include <gtest/gtest.h>
#include <quillet/quillet.h>
#include <sarnic/sarnic.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "hardening_support.h"
#include "fuzz/harness_util.h"
#include "hostile_headers.h"
#include "tests/support/pcm_decoder.h"

namespace {

using fuzzing::Bytes;
using namespace hostile;

// Heap held at any moment while one stream's headers are read and its
// first packets decoded: a fixed part, and a part that grows with the setup
// header, since codebooks whose every entry is paid for in header bits are
// legitimate however large. The dearest bits are one-bit values of an
// explicit list: each is kept as read and again as a float for decoding,
// about 100 bytes of heap per header byte.
constexpr size_t kBudgetFixed = size_t{64} << 20;
constexpr size_t kBudgetPerSetupByte = 128;

size_t budget_for(size_t setup_bytes) { return kBudgetFixed + kBudgetPerSetupByte * setup_bytes; }
constexpr int kOverBudget = 86;

// ---- Running a case --------------------------------------------------------

struct Outcome {
  bool accepted = false;     // all three headers taken and the decoder built
  int packets_decoded = 0;
  int refused_at = 0;        // 1-3: that header packet, 4: decoder set-up
  int code = 0;              // the refusing call's result
};

// Reads the headers, builds the decoder and decodes packets of noise.
Outcome read_and_decode(const Bytes &id, const Bytes &comment, const Bytes &setup) {
  Outcome out;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  Bytes h[3] = {id, comment, setup};
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    ogg_packet op = fuzzing::packet_view(h[i], i == 0, false, 0, i);
    out.code = vorbis_synthesis_headerin(&vi, &vc, &op);
    ok = out.code == 0;
    if (!ok) out.refused_at = i + 1;
  }
  test_support::PcmDecoder decoder;
  if (ok && (out.code = decoder.start(&vi)) != 0) out.refused_at = 4;
  if (ok && out.refused_at == 0) {
    out.accepted = true;
    uint32_t x = 12345;
    for (int p = 0; p < 6; ++p) {
      Bytes packet(4096);
      for (auto &b : packet) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
      packet[0] &= 0xFE;  // audio
      ogg_packet op = fuzzing::packet_view(packet, false, false, -1, 3 + p);
      if (decoder.decode(&op, [](float **, int) {}) == 0) ++out.packets_decoded;
    }
    decoder.stop();
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

struct Measured {
  bool finished = false;     // the child ran to the end
  bool over_budget = false;
  Outcome outcome;
  size_t peak = 0;
};

// Runs `body` in a child under the budget and reports its peak heap use.
Measured in_child(size_t budget, const std::function<Outcome()> &body) {
  Measured m;
  int fds[2];
  if (pipe(fds) != 0) return m;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alloc_counter::reset_peak();
    const size_t base = alloc_counter::current();
    alloc_counter::set_ceiling(base + budget, kOverBudget);
    Outcome o = body();
    alloc_counter::set_ceiling(0, 0);
    size_t report[5] = {alloc_counter::peak() - base, size_t{o.accepted}, static_cast<size_t>(o.packets_decoded),
                        static_cast<size_t>(o.refused_at), static_cast<size_t>(o.code)};
    ssize_t ignored = write(fds[1], report, sizeof report);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  size_t report[5] = {};
  ssize_t got = read(fds[0], report, sizeof report);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  m.over_budget = WIFEXITED(status) && WEXITSTATUS(status) == kOverBudget;
  m.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == static_cast<ssize_t>(sizeof report);
  m.peak = report[0];
  m.outcome.accepted = report[1] != 0;
  m.outcome.packets_decoded = static_cast<int>(report[2]);
  m.outcome.refused_at = static_cast<int>(report[3]);
  m.outcome.code = static_cast<int>(report[4]);
  return m;
}

struct Case {
  const char *name;
  int channels;
  int short_exp;
  int long_exp;
  SetupRecipe setup;
};

SetupRecipe with(std::function<void(SetupRecipe &)> edit) {
  SetupRecipe s;
  edit(s);
  return s;
}

const Case kCases[] = {
    {"baseline", 2, 8, 11, SetupRecipe{}},
    {"channels_255_blocks_8192", 255, 13, 13, SetupRecipe{}},
    {"channels_255_coupled", 255, 13, 13, with([](SetupRecipe &s) { s.coupling_steps = 256; })},
    {"floors_residues_mappings_modes_64", 2, 8, 13, with([](SetupRecipe &s) {
       s.floors = s.residues = s.mappings = s.modes = 64;
       s.floor_posts = 63;
     })},
    {"books_255_of_16M_entries", 1, 8, 8, with([](SetupRecipe &s) {
       s.huge_books = 255;
       s.huge_entries = (1L << 24) - 1;
     })},
    {"books_255_lattice_16M_values", 1, 8, 8, with([](SetupRecipe &s) {
       s.huge_books = 255;
       s.huge_dimensions = 255;
       s.huge_entries = 65535;
       s.huge_map_type = 1;
     })},
    {"residues_64_with_huge_class_maps", 1, 8, 8, with([](SetupRecipe &s) {
       s.huge_books = 1;
       s.huge_dimensions = 7;
       s.huge_entries = (1L << 20) - 1;
       s.residues = 64;
       s.mappings = 64;
       s.modes = 64;
       s.residue_class_book = 1;
       s.classifications = 7;  // 7^7 = 823543 class vectors
     })},
    {"everything_at_the_allowances", 255, 13, 13, with([](SetupRecipe &s) {
       // 2^20 - 1 entries and 4 * (2^20 - 1) lattice values in one class book
       // shared by 64 residues, on 255 coupled channels with 8192 blocks
       s.huge_books = 1;
       s.huge_dimensions = 4;
       s.huge_entries = (1L << 20) - 1;
       s.huge_map_type = 1;
       s.residues = s.mappings = s.modes = s.floors = 64;
       s.floor_posts = 63;
       s.residue_class_book = 1;
       s.classifications = 31;  // 31^4 = 923521 class vectors
       s.coupling_steps = 256;
     })},
    {"books_of_16M_one_bit_values", 1, 8, 8, with([](SetupRecipe &s) {
       s.huge_books = 1;
       s.huge_dimensions = 255;
       s.huge_entries = 65535;
       s.huge_map_type = 2;
     })},
    {"book_of_1M_entries_paid_per_entry", 1, 8, 8, with([](SetupRecipe &s) { s.dense_length = 20; })},
};

class MemoryBound : public ::testing::TestWithParam<Case> {};

TEST_P(MemoryBound, RefusedOrWithinBudget) {
  const Case &c = GetParam();
  ASSERT_TRUE(alloc_counter::active());
  const Bytes id = id_header(c.channels, c.short_exp, c.long_exp);
  const Bytes comment = comment_header();
  const Bytes setup = setup_header(c.setup, c.channels);
  const size_t budget = budget_for(setup.size());
  Measured m = in_child(budget, [&] { return read_and_decode(id, comment, setup); });
  ASSERT_FALSE(m.over_budget) << c.name << ": a " << setup.size() << "-byte setup header took more than "
                              << (budget >> 20) << " MiB";
  ASSERT_TRUE(m.finished) << c.name << ": the child died";
  RecordProperty("peak_bytes", std::to_string(m.peak));
  std::printf("[ %s ] setup %zu bytes, %s (stage %d, code %d), peak heap %.1f MiB\n", c.name, setup.size(),
              m.outcome.accepted ? "accepted" : "refused", m.outcome.refused_at, m.outcome.code,
              static_cast<double>(m.peak) / (1 << 20));
}

INSTANTIATE_TEST_SUITE_P(Headers, MemoryBound, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The baseline header is valid: the cases above test the budget, not a
// header the reader refuses for being malformed.
TEST(MemoryBound, BaselineHeadersAreAcceptedAndDecode) {
  Outcome o = read_and_decode(id_header(2, 8, 11), comment_header(), setup_header(SetupRecipe{}, 2));
  EXPECT_TRUE(o.accepted);
  EXPECT_EQ(o.packets_decoded, 6);
}

// ---- Chains ----------------------------------------------------------------

// A seekable chain keeps every link's setup loaded, and the decoding tables
// of each link once decoded. These are the reader's allowances for all of
// them together.
constexpr size_t kChainAllowance = size_t{64} << 20;
constexpr size_t kChainPerByte = 128;

void append_pages(Bytes &file, ogg_stream_state &os, bool flush) {
  ogg_page og;
  while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
    file.insert(file.end(), og.header_data, og.header_data + og.header_size);
    file.insert(file.end(), og.body_data, og.body_data + og.body_size);
  }
}

// `links` links of a mono stream whose 76-byte setup declares a codebook of
// 2^20 - 1 entries in a few bits, each with four short audio packets.
Bytes hostile_chain(int links) {
  SetupRecipe recipe;
  recipe.huge_books = 1;
  recipe.huge_dimensions = 1;
  recipe.huge_entries = (1L << 20) - 1;
  Bytes headers[3] = {id_header(1, 8, 8), comment_header(), setup_header(recipe, 1)};
  Bytes file;
  for (int l = 0; l < links; ++l) {
    ogg_stream_state os;
    ogg_stream_init(&os, l + 1);
    for (int i = 0; i < 3; ++i) {
      ogg_packet op = fuzzing::packet_view(headers[i], i == 0, false, 0, i);
      ogg_stream_packetin(&os, &op);
    }
    append_pages(file, os, true);
    for (int i = 0; i < 4; ++i) {
      Bytes audio(8, 0);
      ogg_packet op = fuzzing::packet_view(audio, false, i == 3, (i + 1) * 128, 3 + i);
      ogg_stream_packetin(&os, &op);
    }
    append_pages(file, os, true);
    ogg_stream_clear(&os);
  }
  return file;
}

// Copies of a real file, each under its own serial number.
Bytes real_chain(const Bytes &file, int links) {
  Bytes out;
  const auto pieces = hardening::split_pages(file);
  for (int l = 0; l < links; ++l) {
    for (hardening::Piece p : pieces) {
      if (!p.is_page) continue;
      for (int b = 0; b < 4; ++b) p.bytes[14 + b] = static_cast<unsigned char>((l + 1) >> (8 * b));
      hardening::reseal(p.bytes);
      out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
  }
  return out;
}

// Opens the chain and, with `read`, decodes it to the end, which builds
// every link's decoding tables in turn.
Outcome open_chain(const Bytes &file, bool read) {
  Outcome out;
  fuzzing::MemoryFile mf;
  mf.data = file.data();
  mf.size = file.size();
  ov_file vf;
  out.code = ov_open_callbacks(&mf, &vf, nullptr, 0, mf.callbacks(true));
  if (out.code == 0) {
    out.accepted = true;
    out.packets_decoded = static_cast<int>(ov_streams(&vf));  // links mapped
    float **pcm;
    for (long n = 1; read && n != 0 && (n > 0 || n == ERR_HOLE);) n = ov_read_float(&vf, &pcm, 4096, nullptr);
    ov_clear(&vf);
  }
  return out;
}

TEST(MemoryBoundChain, SmallLinksWithHugeSetupsAreCutWhereTheSourceStopsPayingForThem) {
  ASSERT_TRUE(alloc_counter::active());
  const int links = 400;
  const Bytes file = hostile_chain(links);
  const size_t budget = kBudgetFixed + kChainAllowance + kChainPerByte * file.size();
  Measured m = in_child(budget, [&] { return open_chain(file, true); });
  ASSERT_FALSE(m.over_budget) << "a " << file.size() << "-byte chain took more than " << (budget >> 20) << " MiB";
  ASSERT_TRUE(m.finished);
  ASSERT_TRUE(m.outcome.accepted) << m.outcome.code;
  EXPECT_GE(m.outcome.packets_decoded, 4);  // each link holds about 10 MiB once decoded
  EXPECT_LT(m.outcome.packets_decoded, links);
  std::printf("[ hostile chain ] %zu bytes, %d of %d links kept, peak heap %.1f MiB\n", file.size(),
              m.outcome.packets_decoded, links, static_cast<double>(m.peak) / (1 << 20));
}

TEST(MemoryBoundChain, RealLinksAreAllKept) {
  Bytes one;
  ASSERT_TRUE(fuzzing::read_file(std::string(TEST_DATA_DIR) + "/aisleriot__click.ogg", one));
  const int links = 300;
  Outcome o = open_chain(real_chain(one, links), false);
  ASSERT_TRUE(o.accepted) << o.code;
  EXPECT_EQ(o.packets_decoded, links);
}

}  // namespace
