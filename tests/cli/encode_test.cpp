// `sarnic encode`: refusals of bad inputs and bad command lines, each naming its cause and
// leaving no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "audio_files.h"
#include "cli_support.h"

using namespace cli_test;

namespace {

// A set, because directory iteration has no fixed order and the callers compare whole listings.
std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Four 16-bit samples, so eight bytes of audio: short enough that cutting three bytes leaves a
// file that is plainly incomplete.
std::string good_wav() {
  WavFormat f;
  return wav(f, pcm_bytes({0, 0.5, -0.5, 0.25}, {2}));
}

TEST(Encode, BadInputsAreRefusedAndLeaveNothing) {
  const std::string data = pcm_bytes({0, 0.5, -0.5, 0.25}, {2});
  // Wraps the same samples in a header with one thing changed, so the edited field is the only
  // possible cause of the refusal.
  auto with = [&](auto edit) {
    WavFormat f;
    edit(f);
    return wav(f, data);
  };
  // The cause is a fragment looked for in the message, not the full text. The odd.wav row has a
  // "fmt " chunk of 6 bytes, fewer than the 16 that the format needs.
  struct Case {
    const char *name;
    std::string file;
    const char *cause;
  } cases[] = {
      {"cut.wav", good_wav().substr(0, good_wav().size() - 3), "truncated WAV file"},
      {"odd.wav", riff(chunk("fmt ", std::string(6, '\0'))), "malformed WAV file"},
      {"adpcm.wav", with([](WavFormat &f) { f.tag = 2, f.bits = 4, f.block_align = 2; }), "unsupported sample format"},
      {"none.wav", with([](WavFormat &f) { f.channels = 0; }), "no channels"},
      {"many.wav", with([](WavFormat &f) { f.channels = 256; }), "256 channels"},
      {"rate0.wav", with([](WavFormat &f) { f.rate = 0; }), "sample rate of 0"},
      {"fast.wav", with([](WavFormat &f) { f.rate = 384000; }), "384000 Hz is beyond"},
      {"noise.wav", "no audio here", "not a WAV or AIFF file"},
      {"missing.wav", "", "cannot open"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.path(c.name);
    // The missing.wav row must not be written: its absence is the fault under test.
    if (std::string(c.name) != "missing.wav") write_file(in, c.file);
    // Taken after the input is in place, so a later difference can only be something the command
    // created, temporary files included.
    const auto before = names_in(dir.path(""));
    const RunResult r = run_sarnic({"encode", in});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(in), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_EQ(names_in(dir.path("")), before);
    // The same through standard input, with an output named.
    if (std::string(c.name) != "missing.wav") {
      // The same bytes without a name: the message has to speak of standard input instead of the
      // path. The listing taken before still has to match, so out.ogg must not appear either.
      const RunResult piped = run_sarnic({"encode", "-", "-o", dir.path("out.ogg")}, in);
      EXPECT_EQ(piped.exit_code, 2) << piped.err;
      EXPECT_NE(piped.err.find("standard input"), std::string::npos) << piped.err;
      EXPECT_EQ(names_in(dir.path("")), before);
    }
  }
}

TEST(Encode, BadCommandLinesAreRefused) {
  TempDir dir;
  const std::string in = dir.path("in.wav");
  write_file(in, good_wav());
  // The input is a good file in each row, so only the options can cause the refusal. Several rows
  // sit just outside a limit: 4294967296 is 2^32, one more than a 32-bit serial can hold, and 11
  // is above the top quality of 10. The lone byte E9 is Latin-1, not UTF-8.
  struct Case {
    std::vector<std::string> args;
    const char *cause;
  } cases[] = {
      {{"-q", "11"}, "no quality from -1 to 10"},
      {{"-q", "nan"}, "no quality"},
      {{"-q", "-1.5"}, "no quality"},
      {{"-q", "3", "-b", "128"}, "either -q or -b"},
      {{"-b", "0"}, "no bitrate"},
      {{"-b", "5000000"}, "no bitrate"},
      {{"--managed"}, "--managed needs"},
      {{"--max-bitrate", "200"}, "only with --managed"},
      {{"--managed", "--min-bitrate", "200", "--max-bitrate", "100"}, "below --min-bitrate"},
      {{"--serial", "-1"}, "--serial"},
      {{"--serial", "4294967296"}, "--serial"},
      {{"--raw-rate", "8000"}, "both --raw-rate and --raw-channels"},
      {{"--raw-rate", "8000", "--raw-channels", "0"}, "no channel count"},
      {{"--raw-rate", "0", "--raw-channels", "1"}, "no rate"},
      {{"--raw-rate", "8000", "--raw-channels", "1", "--raw-format", "s20"}, "is none of"},
      {{"-c", "TITLE"}, "is not TAG=VALUE"},
      {{"-c", "=x"}, "tag name"},
      {{"-t", "caf\xE9"}, "not valid UTF-8"},
      {{"-j", "0"}, "-j"},
      {{"--frobnicate"}, "frobnicate"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(in);
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult r = run_sarnic(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    // The input alone may remain, whichever option was at fault.
    EXPECT_EQ(names_in(dir.path("")), std::set<std::string>{"in.wav"});
  }
  // One -o cannot serve two inputs, even when both name the same file.
  const RunResult two = run_sarnic({"encode", in, in, "-o", dir.path("x.ogg")});
  EXPECT_EQ(two.exit_code, 2);
  EXPECT_NE(two.err.find("one input"), std::string::npos) << two.err;
  const RunResult stdin_twice = run_sarnic({"encode", "-", "-"});
  EXPECT_EQ(stdin_twice.exit_code, 2);
  EXPECT_NE(stdin_twice.err.find("once"), std::string::npos) << stdin_twice.err;
}

TEST(Encode, NeverWritesOverItsInput) {
  TempDir dir;
  const std::string in = dir.path("song.ogg.wav");
  write_file(in, good_wav());
  // The link reaches the same file under another name, so comparing the two paths as text would
  // not be enough to protect the input.
  std::filesystem::create_symlink(in, dir.path("link.wav"));
  for (const std::string &out : {in, dir.path("link.wav")}) {
    SCOPED_TRACE(out);
    const RunResult r = run_sarnic({"encode", in, "-o", out});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    // Checks the contents as well as the status, because opening the output for writing would
    // already have emptied the file before any message appeared.
    EXPECT_EQ(read_file(in), good_wav());
  }
  EXPECT_EQ(names_in(dir.path("")), (std::set<std::string>{"song.ogg.wav", "link.wav"}));
}

TEST(Encode, HelpDocumentsTheExitStatus) {
  const RunResult r = run_sarnic({"help", "encode"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char *word : {"exit status", "--quality", "--raw-format", "--comment", "-j", "IN.ogg"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

}  // namespace
