// `sarnic decode` and its outputs: a failed or cut-short decode never costs an existing file,
// inputs it cannot decode get the words `sarnic info` uses, and the command line's conveniences.
#include <gtest/gtest.h>
#include <sarnic/sarnic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

// The tests spawn the built tool, mostly through run_sarnic, and judge it by exit code, message
// text and the files it leaves behind. Several tests of failing decodes first plant a file with
// known content at the output path, then compare it afterwards and use leftovers() to look for
// stray names. Damaged and chained inputs are made by cutting, joining or editing real streams at
// offsets from page_spans. The interruption test spawns the process itself, because it must signal
// the child while it is still running; environ is declared for that call.
extern char **environ;

using cli_test::read_file;
using cli_test::run_sarnic;
using cli_test::TempDir;
using cli_test::write_file;

namespace {

namespace fs = std::filesystem;

const std::string kData = TEST_DATA_DIR;
const std::string kMono = kData + "/aisleriot__click.ogg";                    // 8000 Hz mono
const std::string kOther = kData + "/fillets-ng-data__steel-x-redalert.ogg";  // 22050 Hz mono
const std::string kTrailing = kData + "/lmms-common__scratch01.ogg";  // stray bytes at its end

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". Unlike a plain find, this tells a message printed once from one printed twice.
size_t count(const std::string &text, const std::string &word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Names in `dir` other than `keep`: what a decode left behind.
std::vector<std::string> leftovers(const std::string &dir, const std::vector<std::string> &keep) {
  // Directory order is unspecified, so callers only compare the result with an empty list or look
  // at its size.
  std::vector<std::string> extra;
  for (const auto &entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) extra.push_back(name);
  }
  return extra;
}

TEST(DecodeOutput, CutInsideAPageIsReportedAsInfoReportsIt) {
  TempDir dir;
  const std::string whole = read_file(kOther);
  const std::vector<cli_test::PageSpan> pages = cli_test::page_spans(whole);
  ASSERT_GE(pages.size(), 3u);
  const cli_test::PageSpan last = pages.back();
  // An Ogg page opens with a fixed header of 27 bytes, the first 4 being the capture pattern, so
  // cuts at offsets 10 and 4 both land in the header. A cut exactly at the last page's offset
  // leaves no partial page behind, so it must not be reported even though audio is missing.
  struct Case {
    const char *what;
    std::string bytes;
    bool cut;
  } cases[] = {
      {"inside the last page", whole.substr(0, last.offset + last.length / 2), true},
      {"inside the last page's header", whole.substr(0, last.offset + 10), true},
      {"after a capture pattern alone", whole.substr(0, last.offset + 4), true},
      {"at a page boundary", whole.substr(0, last.offset), false},
      {"whole, with stray bytes after it", read_file(kTrailing), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir.path("in.ogg");
    write_file(in, c.bytes);
    const auto info = run_sarnic({"info", in});
    EXPECT_EQ(info.out.find("truncated_tail") != std::string::npos, c.cut) << info.out;
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(pipe ? "pipe" : "file");
      const auto r = pipe ? run_sarnic({"decode", "-", "-o", dir.path("out.wav")}, in)
                          : run_sarnic({"decode", in, "-o", dir.path("out.wav")});
      EXPECT_EQ(r.exit_code, c.cut ? 1 : 0) << r.err;
      EXPECT_EQ(count(r.err, "ends inside a page"), c.cut ? 1u : 0u) << r.err;
      // A plain WAV header takes 44 bytes, so anything larger holds samples as well.
      EXPECT_GT(read_file(dir.path("out.wav")).size(), 44u);  // written all the same
    }
  }
}

TEST(DecodeOutput, AFailedDecodeLeavesExistingFilesAsTheyWere) {
  TempDir dir;
  const std::string mono = read_file(kMono), other = read_file(kOther);
  write_file(dir.path("mixed.ogg"), mono + other);
  // A chain whose second link's setup header is damaged: a pipe finds out half way.
  std::string broken = other;
  const cli_test::PageSpan setup = cli_test::page_spans(broken).at(1);
  // The setup header is the last of the headers, so the damaged range is counted back from the
  // page's end. The page must be at least 200 bytes long, or the unsigned subtraction wraps.
  for (size_t i = setup.length - 200; i < setup.length - 100; ++i)
    broken[setup.offset + i] = '\xff';
  // With a stale checksum the page would be rejected as a whole at the Ogg layer. Resealed, it
  // passes that check and the damage shows only when the setup header is parsed.
  cli_test::reseal_page(&broken, setup.offset);
  write_file(dir.path("broken.ogg"), mono + broken);
  struct Case {
    const char *what;
    std::vector<std::string> args;
    const char *input;  // standard input, or null
    std::vector<std::string> outputs;
    int code;
  } cases[] = {
      {"links of two formats, through a pipe", {"decode", "-", "-o", dir.path("keep.wav")},
       "mixed.ogg", {"keep.wav"}, 2},
      {"a split whose second link cannot be read",
       {"decode", "--split", "-", "-o", dir.path("keep.wav")}, "broken.ogg",
       {"keep-0.wav", "keep-1.wav"}, 2},
      {"a start past the end", {"decode", kMono, "-o", dir.path("keep.wav"), "--start", "99"},
       nullptr, {"keep.wav"}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> names = {"mixed.ogg", "broken.ogg"};
    for (const std::string &o : c.outputs) {
      write_file(dir.path(o), "keep\n");
      names.push_back(o);
    }
    // A null input becomes an empty path, which gives the tool /dev/null as its standard input.
    const auto r = run_sarnic(c.args, c.input ? dir.path(c.input) : "");
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    // In the split case the first link is intact, yet keep-0.wav must be untouched too, so no
    // output may take its final name before the whole chain has decoded.
    for (const std::string &o : c.outputs) EXPECT_EQ(read_file(dir.path(o)), "keep\n") << o;
    EXPECT_EQ(leftovers(dir.path(""), names), std::vector<std::string>{});
    // The planted files go before the next case, whose list of allowed names may not include them:
    // keep-0.wav would count as a leftover in the last case.
    for (const std::string &o : c.outputs) fs::remove(dir.path(o));
  }
}

TEST(DecodeOutput, ASuccessfulDecodeReplacesTheTargetKeepingItsPermissionsAndLinks) {
  TempDir dir;
  const std::string out = dir.path("out.wav"), link = dir.path("link.wav");
  write_file(out, "old\n");
  // Under a common umask such as 022 a new file would get 0644, so 0640 shows whether the target's
  // own mode was carried over.
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  fs::create_symlink(out, link);
  auto r = run_sarnic({"decode", kMono, "-o", link});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The link must survive while the file it points to gets the new content, so the tool has to
  // resolve the link before it replaces anything.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(out).compare(0, 4, "RIFF"), 0);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A new file gets the usual permissions, not those of a private temporary file.
  r = run_sarnic({"decode", kMono, "-o", dir.path("new.wav")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // umask can only be read by setting it, so it is cleared and put back at once. With a mask of
  // 022 the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(dir.path("new.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  EXPECT_EQ(leftovers(dir.path(""), {"out.wav", "link.wav", "new.wav"}),
            std::vector<std::string>{});
}

TEST(DecodeOutput, AReadOnlyTargetIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  const std::string out = dir.path("out.wav");
  write_file(out, "keep\n");
  // Only the file is read-only; its directory stays writable, so renaming another file over it
  // would succeed. The tool has to look at the target's own mode to refuse.
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  const auto r = run_sarnic({"decode", kMono, "-o", out});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(out), "keep\n");
}

TEST(DecodeOutput, AnInterruptedDecodeLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string fifo = dir.path("in.ogg"), out = dir.path("out.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  write_file(out, "keep\n");
  std::vector<std::string> owned{SARNIC_CLI, "decode", fifo, "-o", out};
  std::vector<char *> argv;
  // argv points into the strings of `owned`, which must stay alive and unchanged until the spawn,
  // and the list must end in a null pointer.
  for (std::string &a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  // Some pages of audio, and the decode waits for the rest with its output open.
  const std::string bytes = read_file(kData + "/ufoai-sound__civmaledeath01a.ogg");
  // Opening a FIFO for writing blocks until the child has opened it for reading, so this line also
  // waits for the child to start.
  FILE *writer = std::fopen(fifo.c_str(), "wb");
  ASSERT_NE(writer, nullptr);
  // The writer stays open until the child is gone. Closing it here would signal the end of input,
  // and the decode would finish instead of waiting to be interrupted.
  std::fwrite(bytes.data(), 1, 20000, writer);
  std::fflush(writer);
  // Polls for up to 500 times 10 ms, about 5 seconds, until a name other than the two known ones
  // shows that the output has been opened.
  for (int i = 0; i < 500 && leftovers(dir.path(""), {"in.ogg", "out.wav"}).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(leftovers(dir.path(""), {"in.ogg", "out.wav"}).size(), 1u);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  std::fclose(writer);
  // The process must still die of SIGTERM itself after cleaning up, not exit with a code, so that
  // its parent can see it was interrupted.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(read_file(out), "keep\n");
  EXPECT_EQ(leftovers(dir.path(""), {"in.ogg", "out.wav"}), std::vector<std::string>{});
}

TEST(DecodeOutput, AWriteErrorIsReportedOnce) {
  for (const char *format : {"--float", "--raw", "--quiet"}) {
    SCOPED_TRACE(format);
    // On Linux /dev/full can be opened but fails each write for lack of space, so the error arises
    // while writing, not while creating the output.
    const auto r = run_sarnic({"decode", format, kOther, "-o", "/dev/full"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(count(r.err, "cannot write to '/dev/full'"), 1u) << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1u) << r.err;
  }
}

TEST(DecodeInput, InputsItCannotDecodeGetTheWordsInfoUses) {
  TempDir dir;
  fs::create_directory(dir.path("folder"));
  write_file(dir.path("empty.ogg"), "");
  write_file(dir.path("text.ogg"), "this is not an Ogg file at all\n");
  struct Case {
    std::string path;
    const char *words;  // in both messages
  } cases[] = {
      {dir.path("folder"), "Is a directory"},
      {dir.path("empty.ogg"), "empty file"},
      {dir.path("text.ogg"), "no Ogg pages found"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const auto info = run_sarnic({"info", c.path});
    const auto decode = run_sarnic({"decode", c.path, "-o", dir.path("x.wav")});
    EXPECT_EQ(info.exit_code, 2);
    EXPECT_EQ(decode.exit_code, 2);
    EXPECT_NE(info.err.find(c.words), std::string::npos) << info.err;
    EXPECT_NE(decode.err.find(c.words), std::string::npos) << decode.err;
  }
  // An Ogg file of another codec is named for what it holds, from a file or a pipe.
  const std::string opus = kData + "/renpy-demo__pong_beep.opus";
  for (const auto &r : {run_sarnic({"decode", opus, "-o", dir.path("x.wav")}),
                        run_sarnic({"decode", "-", "-o", dir.path("x.wav")}, opus)}) {
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("Opus stream, not Vorbis"), std::string::npos) << r.err;
  }
  // Every decode in this test names x.wav as its output, and a refused input must not create it.
  EXPECT_FALSE(fs::exists(dir.path("x.wav")));
}

TEST(CommandLine, VersionNamesThePackageAndTheCodec) {
  const auto r = run_sarnic({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.compare(0, 7, "sarnic "), 0) << r.out;
  EXPECT_NE(r.out.find(vorbis_version_string()), std::string::npos) << r.out;
}

TEST(CommandLine, ShortOptionsCombine) {
  TempDir dir;
  // The comma operator runs the decode first and then yields the path, so the file exists by the
  // time read_file opens it.
  const std::string expected = read_file((run_sarnic({"decode", kMono, "-o", dir.path("a.wav")}),
                                          dir.path("a.wav")));
  // The value of -o may follow as the next argument or be attached to the cluster, and a repeated
  // -q does no harm.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"decode", "-qo", dir.path("b.wav"), kMono},
        {"decode", "-qo" + dir.path("b.wav"), kMono}, {"decode", kMono, "-qqo", dir.path("b.wav")}}) {
    SCOPED_TRACE(args[1]);
    const auto r = run_sarnic(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(dir.path("b.wav")) == expected);
    // Without this, a later run that wrote nothing could pass on the previous run's file.
    fs::remove(dir.path("b.wav"));
  }
  const auto json = run_sarnic({"info", "-jh"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.out.find("usage: sarnic info"), std::string::npos);
  const auto bad = run_sarnic({"decode", "-qx", kMono});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("unknown option '-x' in '-qx'"), std::string::npos) << bad.err;
}

TEST(CommandLine, NearMissesGetASuggestion) {
  // The typos are a dropped letter, two swapped letters, or a shortened option with a value
  // attached, where only the part before '=' counts. The last two words resemble no command, so a
  // suggestion would mislead.
  struct Case {
    std::vector<std::string> args;
    const char *suggestion;  // null: none
  } cases[] = {
      {{"decod"}, "did you mean 'decode'?"},
      {{"ifno"}, "did you mean 'info'?"},
      {{"help", "decdoe"}, "did you mean 'decode'?"},
      {{"decode", "--flaot", kMono}, "did you mean '--float'?"},
      {{"decode", "--sta=1", kMono}, "did you mean '--start'?"},
      {{"--verison"}, "did you mean '--version'?"},
      {{"transcode"}, nullptr},
      {{"x"}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto r = run_sarnic(c.args);
    EXPECT_EQ(r.exit_code, 2);
    if (c.suggestion)
      EXPECT_NE(r.err.find(c.suggestion), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
  }
}

}  // namespace
