// Replays the fuzz harnesses, linked normally: every input kept under
// fuzz/regressions/<target>/ (each one broke something once) and seeds made
// from the committed test files must hold all of the harness invariants.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/decode_harness.h"
#include "fuzz/reader_harness.h"
#include "fuzz/sync_harness.h"

namespace {

namespace fs = std::filesystem;
using fuzzing::Bytes;

using Harness = const char *(*)(const uint8_t *, size_t);

// A missing or unreadable directory gives an empty list, since the iterator is built with an error
// code instead of throwing. A target with no kept inputs therefore passes. Sorting fixes the
// replay order, which directory iteration leaves unspecified.
std::vector<fs::path> files_in(const fs::path &dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The extension match is case-sensitive, so a file ending in .OGG would be left out.
std::vector<fs::path> vorbis_test_files() {
  std::vector<fs::path> out;
  for (const fs::path &p : files_in(TEST_DATA_DIR)) {
    std::string ext = p.extension().string();
    if (ext == ".ogg" || ext == ".oga") out.push_back(p);
  }
  return out;
}

// Loaded on first use and then shared by run_decode and the seed tests. The sets of the committed
// files come first and the crafted ones follow from index kDecodeHeaderCount; decode inputs pick
// their set by this index.
std::vector<fuzzing::HeaderSet> &header_sets() {
  static std::vector<fuzzing::HeaderSet> sets = fuzzing::load_header_sets(TEST_DATA_DIR);
  return sets;
}

// Binds the shared header sets so that the decode harness fits the two-argument Harness signature.
const char *run_decode(const uint8_t *data, size_t size) {
  return fuzzing::run_decode(header_sets(), data, size);
}

// The name is both the directory under fuzz/regressions and the test name suffix, so it may hold
// only letters, digits and underscores.
struct Target {
  const char *name;
  Harness run;
};

const Target kTargets[] = {
    {"sync", fuzzing::run_sync},
    {"headers", fuzzing::run_headers},
    {"decode", run_decode},
    {"reader", fuzzing::run_reader},
};

class FuzzRegressions : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, KeptInputsHoldTheInvariants) {
  const Target &t = GetParam();
  const fs::path dir = fs::path(PROJECT_SOURCE_DIR) / "fuzz" / "regressions" / t.name;
  for (const fs::path &p : files_in(dir)) {
    Bytes input;
    ASSERT_TRUE(fuzzing::read_file(p.string(), input)) << p;
    const char *failure = t.run(input.data(), input.size());
    // A harness returns null when its invariants hold, otherwise a message. The message is
    // streamed only on failure, so a null pointer never reaches the stream.
    EXPECT_TRUE(failure == nullptr) << p.filename() << ": " << failure;
  }
}

// Names each case after its target, as in
// Targets/FuzzRegressions.KeptInputsHoldTheInvariants/sync, instead of by index.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(kTargets),
                         [](const auto &info) { return std::string(info.param.name); });

// The info target links the CLI's own code, which the tests cannot; its kept
// inputs go through the built tool instead, which must end normally.
TEST(FuzzRegressions, InfoInputsRunThroughTheTool) {
  const fs::path dir = fs::path(PROJECT_SOURCE_DIR) / "fuzz" / "regressions" / "info";
  const std::vector<fs::path> inputs = files_in(dir);
  if (inputs.empty()) GTEST_SKIP() << "no kept inputs";
  if (std::string(SARNIC_CLI).empty()) GTEST_SKIP() << "the sarnic tool is not built";
  for (const fs::path &p : inputs) {
    for (const char *format : {"", "--json "}) {
      const std::string command = std::string("'") + SARNIC_CLI + "' info " + format + "'" + p.string() + "' >/dev/null 2>&1";
      const int status = std::system(command.c_str());
      ASSERT_TRUE(WIFEXITED(status)) << p.filename() << ": the tool did not end normally";
      // The status is that of the shell, which may report a tool killed by a signal as a normal
      // exit with 128 plus the signal number. A segmentation fault can thus show up as 139, which
      // passes the check above and is caught by this limit.
      EXPECT_LE(WEXITSTATUS(status), 2) << p.filename();
    }
  }
}

// The seed layouts of every target, made from the committed files, pass the
// invariants too: the harness itself does not cry wolf on valid input.
TEST(FuzzSeeds, ValidFilesHoldEveryHarnessInvariant) {
  // Without this, a wrong data directory would give an empty list and the loop would pass having
  // tested nothing.
  ASSERT_FALSE(vorbis_test_files().empty());
  for (const fs::path &p : vorbis_test_files()) {
    Bytes file;
    ASSERT_TRUE(fuzzing::read_file(p.string(), file));
    const std::string name = p.filename().string();
    const char *sync = fuzzing::run_sync(file.data(), file.size());
    EXPECT_TRUE(sync == nullptr) << name << ": " << sync;
    for (unsigned char flags : {0x01, 0x01 | 0x60, 0x02 | 0x18, 0x04 | 0x08 | 0x20}) {
      Bytes in = fuzzing::make_reader_input(file, flags);
      const char *failure = fuzzing::run_reader(in.data(), in.size());
      // The cast prints the flags as a number: 0x01 | 0x60 shows as 97, where an unsigned char
      // would print the letter a.
      EXPECT_TRUE(failure == nullptr) << name << " flags " << int(flags) << ": " << failure;
    }
    std::vector<fuzzing::Packet> packets = fuzzing::first_stream_packets(file);
    ASSERT_GE(packets.size(), 3u) << name;
    Bytes h = fuzzing::make_headers_input(packets, fuzzing::kHeaderAudioPackets);
    const char *headers = fuzzing::run_headers(h.data(), h.size());
    EXPECT_TRUE(headers == nullptr) << name << ": " << headers;
    for (size_t set = 0; set < fuzzing::kDecodeHeaderCount; ++set) {
      // A decode input names its header set by index, so the packets must come from the very file
      // that set was loaded from. Files without a set skip this step.
      if (name != fuzzing::kDecodeHeaderFiles[set]) continue;
      for (unsigned flags : {0u, 1u | 8u | 64u, 4u | 16u | 32u}) {
        Bytes d = fuzzing::make_decode_input(set, flags, packets);
        const char *failure = run_decode(d.data(), d.size());
        EXPECT_TRUE(failure == nullptr) << name << " flags " << flags << ": " << failure;
      }
    }
  }
}

TEST(FuzzSeeds, EveryDecodeHeaderSetLoads) {
  // The crafted test below finds its sets at kDecodeHeaderCount + i, which relies on this size and
  // order.
  ASSERT_EQ(header_sets().size(), fuzzing::kDecodeHeaderCount + fuzzing::kCraftedCount);
  for (size_t i = 0; i < fuzzing::kDecodeHeaderCount; ++i)
    EXPECT_FALSE(header_sets()[i].packets[2].empty()) << fuzzing::kDecodeHeaderFiles[i];
}

// The crafted streams are valid: their headers are taken, their packets
// decode through every harness, and the reader delivers their samples.
TEST(FuzzSeeds, CraftedStreamsHoldEveryHarnessInvariant) {
  for (size_t i = 0; i < fuzzing::kCraftedCount; ++i) {
    const fuzzing::StreamRecipe &r = fuzzing::kCraftedStreams[i];
    SCOPED_TRACE(r.name);
    fuzzing::ParsedHeaders &h = header_sets()[fuzzing::kDecodeHeaderCount + i].headers();
    // Stops here on failure, because vi[0] is read next and the decode runs below use the same
    // headers.
    ASSERT_TRUE(h.ok[0]);
    EXPECT_EQ(h.vi[0].channels, r.channels);
    const std::vector<fuzzing::Packet> packets = fuzzing::crafted_packets(r);
    for (unsigned flags : {0u, 1u | 8u | 64u}) {
      Bytes d = fuzzing::make_decode_input(fuzzing::kDecodeHeaderCount + i, flags, packets);
      const char *failure = run_decode(d.data(), d.size());
      EXPECT_TRUE(failure == nullptr) << "decode flags " << flags << ": " << failure;
    }
    Bytes hdr = fuzzing::make_headers_input(packets, fuzzing::kHeaderAudioPackets);
    const char *headers = fuzzing::run_headers(hdr.data(), hdr.size());
    EXPECT_TRUE(headers == nullptr) << headers;
    const Bytes file = fuzzing::crafted_file(r);
    Bytes in = fuzzing::make_reader_input(file, 0x01);
    const char *reader = fuzzing::run_reader(in.data(), in.size());
    EXPECT_TRUE(reader == nullptr) << reader;

    ov_file vf;
    // The source points into file and holds no copy, so file has to outlive vf until ov_clear.
    fuzzing::MemoryFile src;
    src.data = file.data();
    src.size = file.size();
    ASSERT_EQ(ov_open_callbacks(&src, &vf, nullptr, 0, src.callbacks(true)), 0);
    std::vector<char> pcm(4096);
    long total = 0;
    // Both the end of the stream and a negative result, holes included, end the loop. An early
    // error leaves total short and shows up in the comparison below.
    for (long n; (n = ov_read(&vf, pcm.data(), static_cast<int>(pcm.size()), 0, 2, 1, nullptr)) > 0;) total += n;
    // ov_read counts bytes and ov_pcm_total samples per channel: 1000 stereo samples of 16 bits
    // make 1000 * 2 * 2 = 4000 bytes.
    EXPECT_EQ(total, ov_pcm_total(&vf, -1) * 2 * r.channels);
    // The first audio block only primes the overlap and yields no samples, so a single packet may
    // rightly give zero. With more packets, zero must not slip through as 0 == 0 above.
    if (r.packets > 1) {
      EXPECT_GT(total, 0);
    }
    ov_clear(&vf);
  }
}

}  // namespace
