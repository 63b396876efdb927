// Page checksum: the sliced form against its bitwise definition, and every
// page of the real files against its stored checksum.
#include <framel/framel.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framel/page_crc.h"
#include "framel_test_support.h"

namespace {

using framel_test::Bytes;
using framel_test::reference_crc;

// Checks the page checksum in three settings: the table-driven update against a one-bit-at-a-time
// reference on random data, the setter on made-up pages, and the stored field of pages captured
// from real files. For files, a folder is listed, its manifest gives the expected counts by file
// name, and the bytes go through one sync state into one stream state per serial number. A file
// that the manifest does not name still has its checksums and packet assembly checked; just the
// comparison of counts is left out.
TEST(PageChecksum, SlicedFormMatchesTheDefinition) {
  std::mt19937 rng(1);
  const Bytes data = framel_test::random_bytes(rng, 70000);
  // Byte 1 enters at bit 24 and reaches the top bit after seven shifts, so the eighth step leaves
  // exactly the polynomial.
  EXPECT_EQ(framel::crc_lookup.t[0][1], 0x04C11DB7u);
  std::vector<size_t> lengths;
  for (size_t n = 0; n < 300; ++n) lengths.push_back(n);
  for (size_t n : {1023, 1024, 1025, 3071, 3072, 3073, 9231, 65307}) lengths.push_back(n);
  // Shifting the start by 0 to 15 bytes varies the alignment; the furthest read ends at 15 + 65307
  // = 65322, inside the 70000 bytes.
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n : lengths) {
      const unsigned char *p = data.data() + offset;
      // A random start value proves that a sum can be continued, as a page needs when the body
      // follows the header.
      const uint32_t seed = static_cast<uint32_t>(rng());
      ASSERT_EQ(framel::crc_update(seed, p, n), reference_crc(p, n, seed)) << offset << " " << n;
      ASSERT_EQ(framel::crc_update_bytewise(seed, p, n), reference_crc(p, n, seed));
    }
  }
  EXPECT_EQ(framel::crc_update(0, data.data(), data.size()),
            framel::crc_update_bytewise(0, data.data(), data.size()));
  // Known value: the check string of this CRC variant.
  const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(reference_crc(check, 9), 0x89A1897Fu);
}

TEST(PageChecksum, ChecksumSetOnRandomPages) {
  std::mt19937 rng(2);
  for (int round = 0; round < 200; ++round) {
    // 0 to 255 is the full range of the count byte at 26; with 0 the page is a bare 27-byte header
    // with no body.
    const int segs = static_cast<int>(rng() % 256);
    Bytes header = framel_test::random_bytes(rng, 27 + static_cast<size_t>(segs));
    header[26] = static_cast<unsigned char>(segs);
    long body_size = 0;
    // The random lacing bytes decide the body length, so header and body agree; the most is 255 *
    // 255 = 65025 bytes.
    for (int i = 0; i < segs; ++i) body_size += header[27 + i];
    Bytes body = framel_test::random_bytes(rng, static_cast<size_t>(body_size));
    ogg_page og{header.data(), static_cast<long>(header.size()), body.data(), body_size};
    ogg_page_checksum_set(&og);
    // Page copies both vectors, so it has to be built after the setter has written into header
    // through og.
    framel_test::Page p{header, body};
    ASSERT_EQ(p.stored_crc(), p.expected_crc()) << round;
  }
}

// Negative counts mean the manifest has no entry; check_file tests pages alone to decide whether
// to compare.
struct Expect {
  long pages = -1, packets = -1, non_ogg = -1;
};

// The manifest's page and packet counts and non-Ogg byte total per file.
std::map<std::string, Expect> read_manifest(const std::string &dir) {
  std::map<std::string, Expect> out;
  std::ifstream in(dir + "/manifest.tsv");
  std::string line;
  std::vector<std::string> columns;
  auto split = [](const std::string &s) {
    std::vector<std::string> f;
    std::stringstream ss(s);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    return f;
  };
  // A missing or empty manifest gives an empty map, which turns off the count checks but not the
  // checksum checks.
  if (!std::getline(in, line)) return out;
  columns = split(line);
  // An unknown name yields columns.size(), an index that the bounds test below rejects for rows no
  // longer than the heading.
  auto col = [&](const char *name) {
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == name) return i;
    return columns.size();
  };
  const size_t file = col("file"), pages = col("pages"), packets = col("packets"),
               non_ogg = col("non_ogg_bytes");
  while (std::getline(in, line)) {
    const std::vector<std::string> f = split(line);
    if (file >= f.size() || pages >= f.size() || packets >= f.size() || non_ogg >= f.size())
      continue;
    Expect e;
    e.pages = std::stol(f[pages]);
    e.packets = std::stol(f[packets]);
    // "offset+length,offset+length" or a plain count.
    e.non_ogg = 0;
    std::stringstream ss(f[non_ogg]);
    for (std::string part; std::getline(ss, part, ',');) {
      const size_t plus = part.find('+');
      // "100+20,300+5" adds 20 and 5 to give 25, while a plain "7" adds 7.
      e.non_ogg += std::stol(plus == std::string::npos ? part : part.substr(plus + 1));
    }
    out[f[file]] = e;
  }
  return out;
}

// Captures every page (in uneven chunks), checks its checksum both ways and
// rebuilds every packet of every logical stream.
void check_file(const std::filesystem::path &path, const Expect &expect) {
  SCOPED_TRACE(path.filename().string());
  const Bytes file = framel_test::read_file(path);
  ASSERT_FALSE(file.empty());
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  std::map<int, ogg_stream_state> streams;
  long pages = 0, packets = 0, skipped = 0, page_bytes = 0;
  // Seeding from the file size repeats the same chunk sizes on each run, so a failure can be
  // reproduced.
  std::mt19937 rng(static_cast<unsigned>(file.size()));
  for (size_t pos = 0; pos < file.size();) {
    const size_t n = std::min<size_t>(file.size() - pos, 1 + rng() % 9000);
    framel_test::feed(&oy, file.data() + pos, n);
    pos += n;
    ogg_page og;
    // A positive result is the length of a captured page, a negative one the count of bytes
    // skipped, and zero asks for more input.
    for (long r; (r = ogg_sync_pageseek(&oy, &og)) != 0;) {
      if (r < 0) {
        skipped += -r;
        continue;
      }
      ++pages;
      page_bytes += r;
      framel_test::Page p = framel_test::Page::from(og);
      ASSERT_EQ(p.stored_crc(), p.expected_crc()) << "page " << pages;
      const uint32_t stored = p.stored_crc();
      // The view points into p, so the setter rewrites p.header and leaves the captured page in
      // the sync state alone.
      ogg_page copy = p.view();
      ogg_page_checksum_set(&copy);
      ASSERT_EQ(p.stored_crc(), stored);

      const int serial = ogg_page_serialno(&og);
      auto it = streams.find(serial);
      if (it == streams.end()) {
        // The state is put into the map first and initialised there, so it is never copied once it
        // owns memory.
        it = streams.emplace(serial, ogg_stream_state{}).first;
        ASSERT_EQ(ogg_stream_init(&it->second, serial), 0);
      }
      ASSERT_EQ(ogg_stream_pagein(&it->second, &og), 0);
      ogg_packet op;
      for (int q; (q = ogg_stream_packetout(&it->second, &op)) != 0;) {
        ASSERT_EQ(q, 1) << "hole in a clean file";
        ++packets;
      }
    }
  }
  // Bytes still waiting at the end, such as a cut-off last page, belong to neither pages nor
  // skipped data and must be added for the total to match.
  const long left = oy.filled - oy.consumed;
  EXPECT_EQ(static_cast<size_t>(page_bytes + skipped + left), file.size());
  if (expect.pages >= 0) {
    EXPECT_EQ(pages, expect.pages);
    EXPECT_EQ(packets, expect.packets);
    EXPECT_EQ(skipped + left, expect.non_ogg);
  }
  for (auto &s : streams) ogg_stream_clear(&s.second);
  ogg_sync_clear(&oy);
}

void check_folder(const std::string &dir, bool required) {
  const auto files = framel_test::ogg_files(dir);
  if (files.empty()) {
    // The required folder must fail when empty, or the test would pass without checking a page;
    // the optional one is reported as skipped.
    if (required) {
      ADD_FAILURE() << "no files in " << dir;
      return;
    }
    GTEST_SKIP() << dir << " not present";
  }
  const auto manifest = read_manifest(dir);
  for (const auto &f : files) {
    auto it = manifest.find(f.filename().string());
    check_file(f, it == manifest.end() ? Expect{} : it->second);
  }
}

TEST(PageChecksum, EveryPageOfTheTestData) { check_folder(TEST_DATA_DIR, true); }

TEST(PageChecksum, EveryPageOfTheCorpus) { check_folder(CORPUS_DIR, false); }

}  // namespace
