// Sources that fail, end early or misreport their length: failures reach the
// caller as failures, an end stays an end, and opening stays bounded.
#include <climits>

#include "quillet_support.h"

namespace quillet_test {
namespace {

// An in-memory source with one scripted fault. Seeks past the end succeed
// and reads there give nothing, as for a regular file.
struct FaultySource {
  Bytes data;
  size_t pos = 0;
  size_t fault_at = SIZE_MAX;  // the first read at or past this offset...
  bool fault_is_error = true;  // ...fails with EIO, or else reports the end
  bool fault_done = false;
  long tell_bias = 0;          // added to what tell reports at the end
  bool tell_max = false;       // tell reports LONG_MAX at the end
  int reads = 0;

  static size_t read(void *dst, size_t each, size_t count, void *source) {
    auto *s = static_cast<FaultySource *>(source);
    // A reader that never stops fails for good instead of hanging the test.
    if (++s->reads > 20000) {
      errno = EIO;
      return 0;
    }
    if (!s->fault_done && s->pos + each * count > s->fault_at) {
      s->fault_done = true;
      if (s->fault_is_error) errno = EIO;
      return 0;
    }
    size_t n = s->pos >= s->data.size() ? 0 : std::min(each * count, s->data.size() - s->pos);
    if (n) std::memcpy(dst, s->data.data() + s->pos, n);
    s->pos += n;
    return n;
  }
  static int seek(void *source, int64_t offset, int origin) {
    auto *s = static_cast<FaultySource *>(source);
    int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<int64_t>(s->pos)
                                                                : static_cast<int64_t>(s->data.size());
    if (base + offset < 0) return -1;
    s->pos = static_cast<size_t>(base + offset);
    return 0;
  }
  static long tell(void *source) {
    auto *s = static_cast<FaultySource *>(source);
    if (s->pos < s->data.size()) return static_cast<long>(s->pos);
    return s->tell_max ? LONG_MAX : static_cast<long>(s->pos) + s->tell_bias;
  }
  ov_callbacks callbacks(bool seekable) const {
    return seekable ? ov_callbacks{read, seek, nullptr, tell} : ov_callbacks{read, nullptr, nullptr, nullptr};
  }
};

Bytes test_file() { return read_file(find_file("ufoai-sound__civmaledeath01a.ogg")); }

// Every result of ov_read_float to the first 0, with the samples.
struct Reads {
  std::vector<long> failures;  // negative results, in order
  std::vector<float> channel0;
};

Reads read_to_end(ov_file *vf) {
  Reads r;
  for (int calls = 0; calls < 100000; ++calls) {
    float **pcm;
    long n = ov_read_float(vf, &pcm, 4096, nullptr);
    if (n == 0) break;
    if (n < 0) {
      r.failures.push_back(n);
      if (r.failures.size() > 10) break;
      continue;
    }
    r.channel0.insert(r.channel0.end(), pcm[0], pcm[0] + n);
  }
  return r;
}

class SourceFaults : public ::testing::TestWithParam<bool> {};  // seekable

TEST_P(SourceFaults, AReadFailureIsReportedAndNothingIsLost) {
  FaultySource src;
  src.data = test_file();
  const std::vector<Link> want = reference_decode(src.data);
  ov_file vf;
  ASSERT_EQ(ov_open_callbacks(&src, &vf, nullptr, 0, src.callbacks(GetParam())), 0);
  src.fault_at = src.data.size() / 2;
  Reads r = read_to_end(&vf);
  EXPECT_EQ(r.failures, std::vector<long>{ERR_READ});
  EXPECT_EQ(r.channel0, want[0].pcm[0]) << "the reads after the failure go on where it happened";
  ov_clear(&vf);
}

TEST_P(SourceFaults, AnEndOnceReportedStaysReported) {
  FaultySource src;
  src.data = test_file();
  const std::vector<Link> want = reference_decode(src.data);
  ov_file vf;
  ASSERT_EQ(ov_open_callbacks(&src, &vf, nullptr, 0, src.callbacks(GetParam())), 0);
  src.fault_at = src.data.size() / 2;
  src.fault_is_error = false;  // one early end, then the data goes on
  Reads r = read_to_end(&vf);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_LT(r.channel0.size(), want[0].samples());
  float **pcm;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ov_read_float(&vf, &pcm, 4096, nullptr), 0);
  ov_clear(&vf);
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceFaults, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "seekable" : "stream"; });

TEST(LyingTell, OpeningFindsTheRealEndInAFewReads) {
  const Bytes file = test_file();
  FaultySource honest;
  honest.data = file;
  ov_file want;
  ASSERT_EQ(ov_open_callbacks(&honest, &want, nullptr, 0, honest.callbacks(true)), 0);
  struct Case {
    const char *name;
    bool tell_max;
    long bias;
  } const cases[] = {{"LONG_MAX", true, 0}, {"a gigabyte too far", false, 1L << 30}, {"one byte too far", false, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FaultySource src;
    src.data = file;
    src.tell_max = c.tell_max;
    src.tell_bias = c.bias;
    ov_file vf;
    ASSERT_EQ(ov_open_callbacks(&src, &vf, nullptr, 0, src.callbacks(true)), 0);
    EXPECT_LT(src.reads, honest.reads + 100);
    EXPECT_EQ(vf.end, static_cast<int64_t>(file.size()));
    EXPECT_EQ(ov_pcm_total(&vf, -1), ov_pcm_total(&want, -1));
    EXPECT_EQ(ov_raw_total(&vf, -1), ov_raw_total(&want, -1));
    EXPECT_EQ(read_to_end(&vf).channel0, reference_decode(file)[0].pcm[0]);
    ov_clear(&vf);
  }
  ov_clear(&want);
}

}  // namespace
}  // namespace quillet_test
