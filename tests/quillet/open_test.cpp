// Opening through every kind of source, and the samples that come out.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "quillet_support.h"

namespace quillet_test {
namespace {

// Files up to this size are decoded completely in every mode; larger ones
// are compared over their first samples.
constexpr size_t kWholeFile = 64 * 1024;
// This must stay at or below kWholeFile, because the prefix is cut with bytes.begin() +
// kPrefixBytes and only files longer than kWholeFile are cut.
constexpr size_t kPrefixBytes = 48 * 1024;

// StreamOnlyFile reads an ordinary file through a callback set without seek or tell, while Pipe
// uses the default FILE handling on a descriptor that cannot seek.
enum class Mode { Fopen, Open, MemorySeekable, MemoryStream, StreamOnlyFile, Pipe };

struct ModeCase {
  const char *name;
  Mode mode;
  // Compared directly with the result of ov_seekable, and also picks which queries the test
  // expects to succeed.
  int seekable;
};

const ModeCase kModes[] = {
    {"ov_fopen", Mode::Fopen, 1},
    {"ov_open", Mode::Open, 1},
    {"callbacks_seekable", Mode::MemorySeekable, 1},
    {"callbacks_stream", Mode::MemoryStream, 0},
    {"streamonly_file", Mode::StreamOnlyFile, 0},
    {"pipe", Mode::Pipe, 0},
};

// One open handle of a given kind, torn down in the right order.
class Source {
 public:
  Source(const ModeCase &m, const std::string &path, const Bytes &bytes) {
    signal(SIGPIPE, SIG_IGN);  // the reader may close the pipe before the writer is done
    switch (m.mode) {
      case Mode::Fopen:
        result_ = ov_fopen(path.c_str(), &vf_);
        break;
      case Mode::Open:
      case Mode::StreamOnlyFile: {
        FILE *f = std::fopen(path.c_str(), "rb");
        result_ = m.mode == Mode::Open
                      ? ov_open(f, &vf_, nullptr, 0)
                      : ov_open_callbacks(f, &vf_, nullptr, 0, OV_CALLBACKS_STREAMONLY);
        // A failed open leaves the FILE with the caller, so it is closed here. After a successful
        // open ov_clear closes it, and closing it here as well would be a double close.
        if (result_) std::fclose(f);
        break;
      }
      case Mode::MemorySeekable:
      case Mode::MemoryStream:
        // The copy lives in a member because the handle keeps a pointer to mem_ as its source
        // until ov_clear.
        mem_.data = bytes;
        result_ = open_memory(&vf_, &mem_, m.mode == Mode::MemorySeekable);
        break;
      case Mode::Pipe: {
        int fds[2];
        if (pipe(fds) != 0) {
          // Any nonzero result makes the test's assertion on result() fail. No writer was started,
          // so the destructor has nothing to join.
          result_ = -9999;
          break;
        }
        // The file is written from a second thread because a pipe holds a limited amount: writing
        // it all before the reader starts could block forever. The lambda refers to the caller's
        // bytes, which must therefore outlive this object, but copies the descriptor since fds
        // goes out of scope with the case.
        writer_ = std::thread([fd = fds[1], &bytes] {
          size_t done = 0;
          while (done < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            // With SIGPIPE ignored, a closed read end makes write return -1, which ends this loop
            // and not the whole test process.
            if (n <= 0) break;
            // A write to a pipe may take only part of the data, so the next round continues after
            // the bytes accepted so far.
            done += static_cast<size_t>(n);
          }
          // Closing the write end is what gives the reader its end of file. If it stayed open,
          // reading past the last byte would wait forever.
          close(fd);
        });
        FILE *f = fdopen(fds[0], "rb");
        result_ = ov_open(f, &vf_, nullptr, 0);
        if (result_) std::fclose(f);
        break;
      }
    }
  }
  // The handle goes first: clearing it closes the read end, which makes a writer blocked on a full
  // pipe fail and finish. Joining first could wait forever on that writer, and destroying a thread
  // that is still joinable would terminate the process.
  ~Source() {
    ov_clear(&vf_);
    if (writer_.joinable()) writer_.join();
  }
  int result() const { return result_; }
  ov_file *vf() { return &vf_; }

 private:
  ov_file vf_{};
  MemSource mem_;
  std::thread writer_;
  int result_ = 0;
};

class OpenModes : public ::testing::TestWithParam<TestFile> {};

// The reference is decoded once per file, then every mode has to reproduce it bit for bit, either
// whole or over the prefix.
TEST_P(OpenModes, EveryModeDecodesTheReferenceSamples) {
  const TestFile &file = GetParam();
  Bytes bytes = read_file(file.path);
  bool whole = bytes.size() <= kWholeFile;
  std::vector<Link> want =
      reference_decode(whole ? bytes : Bytes(bytes.begin(), bytes.begin() + kPrefixBytes));
  // Everything below looks at want[0] only, so a chained file must stop the test here.
  ASSERT_EQ(want.size(), 1u);
  int64_t total = -1;
  for (const ModeCase &m : kModes) {
    SCOPED_TRACE(m.name);
    Source s(m, file.path, bytes);
    ASSERT_EQ(s.result(), 0);
    ov_file *vf = s.vf();
    EXPECT_EQ(ov_seekable(vf), m.seekable);
    EXPECT_EQ(ov_streams(vf), 1);
    vorbis_info *vi = ov_info(vf, -1);
    ASSERT_NE(vi, nullptr);
    EXPECT_EQ(vi->channels, want[0].channels);
    EXPECT_EQ(vi->rate, want[0].rate);
    if (m.seekable) {
      // The first seekable mode sets the total, and the later seekable modes must report the same
      // one.
      if (total < 0) total = ov_pcm_total(vf, -1);
      EXPECT_EQ(ov_pcm_total(vf, -1), total);
      EXPECT_EQ(ov_pcm_tell(vf), 0);
    } else {
      EXPECT_EQ(ov_pcm_total(vf, -1), ERR_INVALID);
      // The refused seek must also leave the stream undisturbed, since the samples read below are
      // still compared from position 0.
      EXPECT_EQ(ov_raw_seek(vf, 0), ERR_NO_SEEK);
    }
    if (whole) {
      Decoded got = read_all_float(vf);
      EXPECT_EQ(got.errors, 0);
      EXPECT_TRUE(same_pcm(got.links, want));
      if (m.seekable) {
        EXPECT_EQ(static_cast<int64_t>(want[0].samples()), total);
        EXPECT_EQ(ov_pcm_tell(vf), total);
      }
    } else {
      // The reader has the complete file and would play on past the prefix, so it is asked for
      // exactly as many samples as the reference produced.
      Span span = read_span(vf, want[0].samples());
      // The length is asserted separately because span_matches looks only at the samples the span
      // holds, so an empty span would match.
      ASSERT_EQ(span.link.size(), want[0].samples());
      EXPECT_TRUE(span_matches(span, Timeline(want), 0));
    }
  }
}

// SIZE_MAX puts no limit on the file size. The names go through test_name because gtest accepts
// only letters, digits and underscores in them.
INSTANTIATE_TEST_SUITE_P(Files, OpenModes, ::testing::ValuesIn(vorbis_files(SIZE_MAX)),
                         [](const auto &info) { return test_name(info.param.name); });

// The larger files in one mode, decoded to the end.
class WholeFile : public ::testing::TestWithParam<TestFile> {};

TEST_P(WholeFile, FopenDecodesTheReferenceSamples) {
  Bytes bytes = read_file(GetParam().path);
  std::vector<Link> want = reference_decode(bytes);
  ov_file vf;
  ASSERT_EQ(ov_fopen(GetParam().path.c_str(), &vf), 0);
  Decoded got = read_all_float(&vf);
  EXPECT_EQ(got.errors, 0);
  EXPECT_TRUE(same_pcm(got.links, want));
  float **pcm;
  EXPECT_EQ(ov_read_float(&vf, &pcm, 100, nullptr), 0);  // and stays at the end
  ov_clear(&vf);
}

// Files over 64 KiB and up to 320 KiB. A file of exactly 65536 bytes is left out, as OpenModes
// already decodes it to the end.
std::vector<TestFile> medium_files() {
  std::vector<TestFile> out;
  for (const TestFile &f : vorbis_files(320 * 1024))
    if (f.size > kWholeFile) out.push_back(f);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Files, WholeFile, ::testing::ValuesIn(medium_files()),
                         [](const auto &info) { return test_name(info.param.name); });
// The list is empty when no file falls in that size range, and gtest would otherwise report the
// suite as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WholeFile);

// ---- Opening details ------------------------------------------------------------

std::string small_file() { return find_file("aisleriot__click.ogg"); }

// The reader has to join the bytes passed in with what the source delivers next, without a gap or
// an overlap. With 100 initial bytes, the source's next read starts at byte 100.
TEST(OvOpen, InitialBytesAreUsedBeforeTheSource) {
  Bytes bytes = read_file(small_file());
  ASSERT_FALSE(bytes.empty());
  std::vector<Link> want = reference_decode(bytes);
  struct Case {
    const char *name;
    size_t initial;
    bool seekable;
  } const cases[] = {{"first bytes, seekable", 100, true},
                     {"first bytes, stream", 1000, false},
                     {"whole file, stream", bytes.size(), false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemSource src;
    src.data = bytes;
    src.pos = c.initial;  // the caller has read these already
    ov_file vf;
    ASSERT_EQ(ov_open_callbacks(&src, &vf, reinterpret_cast<const char *>(bytes.data()),
                                static_cast<long>(c.initial), src.callbacks(c.seekable)),
              0);
    if (c.seekable) {
      // The total must cover the initial bytes too, although the source was already past them at
      // the open.
      EXPECT_EQ(ov_pcm_total(&vf, -1), static_cast<int64_t>(want[0].samples()));
    }
    Decoded got = read_all_float(&vf);
    EXPECT_TRUE(same_pcm(got.links, want));
    if (c.initial == bytes.size()) {
      EXPECT_EQ(src.pos, bytes.size()) << "nothing more to read";
    }
    ov_clear(&vf);
  }
}

// With a null source the initial bytes are the entire stream, and running out of them has to count
// as its normal end.
TEST(OvOpen, InitialBytesWithoutAnySource) {
  Bytes bytes = read_file(small_file());
  ov_file vf;
  ASSERT_EQ(ov_open_callbacks(nullptr, &vf, reinterpret_cast<const char *>(bytes.data()),
                              static_cast<long>(bytes.size()), OV_CALLBACKS_STREAMONLY_NOCLOSE),
            0);
  EXPECT_EQ(ov_seekable(&vf), 0);
  EXPECT_TRUE(same_pcm(read_all_float(&vf).links, reference_decode(bytes)));
  ov_clear(&vf);
}

TEST(OvOpen, TestThenOpenAndClose) {
  Bytes bytes = read_file(small_file());
  MemSource src;
  src.data = bytes;
  ov_file vf;
  ASSERT_EQ(ov_test_callbacks(&src, &vf, nullptr, 0, src.callbacks(true)), 0);
  // The first step stops after the headers. Reading is refused in this state, and ov_test_open
  // completes the open exactly once.
  EXPECT_EQ(vf.open_state, STATE_HEADERS_READ);
  EXPECT_EQ(ov_read_float(&vf, nullptr, 10, nullptr), ERR_INVALID) << "not open yet";
  EXPECT_EQ(ov_test_open(&vf), 0);
  EXPECT_EQ(ov_test_open(&vf), ERR_INVALID);
  EXPECT_GT(ov_pcm_total(&vf, -1), 0);
  EXPECT_TRUE(same_pcm(read_all_float(&vf).links, reference_decode(bytes)));
  // Playing to the end does not close the source; only ov_clear does.
  EXPECT_EQ(src.closes, 0);
  ov_clear(&vf);
  EXPECT_EQ(src.closes, 1);

  // ov_test and straight to ov_clear still closes the source.
  src.pos = 0;
  // The handle is reused after ov_clear, and closes keeps counting from the first half, so one
  // more close makes 2.
  ASSERT_EQ(ov_test_callbacks(&src, &vf, nullptr, 0, src.callbacks(false)), 0);
  ov_clear(&vf);
  EXPECT_EQ(src.closes, 2);
}

TEST(OvOpen, StandardIoTestAndFopenFailures) {
  ov_file vf;
  EXPECT_EQ(ov_fopen("/nonexistent/quillet.ogg", &vf), ERR_FALSE);
  FILE *f = std::fopen(small_file().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ov_test(f, &vf, nullptr, 0), 0);
  // Seekability is already known after ov_test, before ov_test_open has run.
  EXPECT_EQ(ov_seekable(&vf), 1);
  ASSERT_EQ(ov_test_open(&vf), 0);
  EXPECT_GT(ov_time_total(&vf, -1), 0.0);
  ov_clear(&vf);  // closes f
}

TEST(OvOpen, FailedOpenLeavesAZeroHandleAndTheSourceOpen) {
  Bytes bytes = read_file(small_file());
  struct Case {
    const char *name;
    Bytes data;
    // A function and not a ready set, so that a case can start from the source's normal callbacks
    // and remove one of them.
    ov_callbacks (*callbacks)(const MemSource &);
    int expected;
  } const cases[] = {
      {"not ogg", Bytes(5000, 'x'), [](const MemSource &m) { return m.callbacks(true); }, ERR_NOT_VORBIS},
      {"empty", Bytes(), [](const MemSource &m) { return m.callbacks(false); }, ERR_NOT_VORBIS},
      {"seek without tell", bytes,
       [](const MemSource &m) {
         // A set that can seek but not tell is rejected outright; it is not downgraded to a
         // stream.
         ov_callbacks cb = m.callbacks(true);
         cb.tell = nullptr;
         return cb;
       },
       ERR_INVALID},
      {"no read callback", bytes,
       [](const MemSource &m) {
         ov_callbacks cb = m.callbacks(true);
         cb.read = nullptr;
         return cb;
       },
       ERR_READ},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemSource src;
    src.data = c.data;
    ov_file vf;
    // The handle starts full of nonzero bytes, so a field that the failed open did not reset shows
    // up in the comparison with a zero handle.
    std::memset(&vf, 0x55, sizeof vf);
    EXPECT_EQ(ov_open_callbacks(&src, &vf, nullptr, 0, c.callbacks(src)), c.expected);
    ov_file zero{};
    EXPECT_EQ(std::memcmp(&vf, &zero, sizeof vf), 0);
    EXPECT_EQ(src.closes, 0);
    EXPECT_EQ(ov_clear(&vf), 0);
    EXPECT_EQ(src.closes, 0) << "a zeroed handle owns no source";
  }
}

TEST(OvOpen, ReadErrorWhileLookingForTheFirstPage) {
  MemSource src;
  src.data = read_file(small_file());
  // The source returns 0 and sets errno, which is how the reader tells an error from the end of
  // data: the empty source in the test above gives ERR_NOT_VORBIS instead.
  src.fail_reads = true;
  ov_file vf;
  EXPECT_EQ(open_memory(&vf, &src, false), ERR_READ);
}

TEST(OvClear, AcceptsNullAndClosedHandles) {
  EXPECT_EQ(ov_clear(nullptr), 0);
  ov_file vf{};
  EXPECT_EQ(ov_clear(&vf), 0);
  EXPECT_EQ(ov_clear(&vf), 0);
}

TEST(OvOpen, CallbackSetsInTheHeader) {
  // The ready-made sets differ only in which callbacks they leave out.
  EXPECT_NE(OV_CALLBACKS_DEFAULT.seek, nullptr);
  EXPECT_NE(OV_CALLBACKS_DEFAULT.close, nullptr);
  EXPECT_EQ(OV_CALLBACKS_NOCLOSE.close, nullptr);
  EXPECT_NE(OV_CALLBACKS_NOCLOSE.tell, nullptr);
  EXPECT_EQ(OV_CALLBACKS_STREAMONLY.seek, nullptr);
  EXPECT_EQ(OV_CALLBACKS_STREAMONLY.tell, nullptr);
  EXPECT_NE(OV_CALLBACKS_STREAMONLY.close, nullptr);
  EXPECT_EQ(OV_CALLBACKS_STREAMONLY_NOCLOSE.close, nullptr);

  FILE *f = std::fopen(small_file().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ov_file vf;
  ASSERT_EQ(ov_open_callbacks(f, &vf, nullptr, 0, OV_CALLBACKS_NOCLOSE), 0);
  EXPECT_EQ(ov_seekable(&vf), 1);
  ov_clear(&vf);
  // This proves that ov_clear left the file open, and also rewinds it for the next open, which
  // needs the stream from its first byte.
  EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0) << "still open";
  ASSERT_EQ(ov_open_callbacks(f, &vf, nullptr, 0, OV_CALLBACKS_DEFAULT), 0);
  ov_clear(&vf);  // closes f
}

}  // namespace
}  // namespace quillet_test
