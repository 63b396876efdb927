// Opens, decodes and seeks real files while one allocation fails, for every
// allocation the run makes, and again with every allocation failing from
// some point on. A call short of memory must say so (ERR_FAULT) and may
// then be retried (from a seekable source); everything the calls deliver up
// to a failure that ends the run, or in all if none does, must be exactly
// what a run with memory to spare delivers; nothing may leak; the handle
// always clears.
#include <gtest/gtest.h>
#include <quillet/quillet.h>
#include <sarnic/sarnic.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "tests/support/files.h"

namespace {

using Bytes = std::vector<unsigned char>;

using test_support::read_file;

struct Memory {
  const Bytes *data;
  size_t pos = 0;

  static size_t read(void *dst, size_t each, size_t count, void *source) {
    auto *m = static_cast<Memory *>(source);
    const size_t want = each * count;
    const size_t left = m->data->size() - m->pos;
    const size_t n = want < left ? want : left;
    if (n) std::memcpy(dst, m->data->data() + m->pos, n);
    m->pos += n;
    return each ? n / each : 0;
  }
  static int seek(void *source, int64_t offset, int origin) {
    auto *m = static_cast<Memory *>(source);
    const int64_t size = static_cast<int64_t>(m->data->size());
    const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<int64_t>(m->pos) : size;
    if (base + offset < 0 || base + offset > size) return -1;
    m->pos = static_cast<size_t>(base + offset);
    return 0;
  }
  static long tell(void *source) { return static_cast<long>(static_cast<Memory *>(source)->pos); }
};

// What one run delivered: every result and every byte, in order.
struct Transcript {
  std::string text;
  void result(const char *what, long r) { text += std::string("<") + what + "=" + std::to_string(r) + ">"; }
  void bytes(const void *p, size_t n) { text.append(static_cast<const char *>(p), n); }
};

// Where two transcripts part: the offset and the last result before it.
std::string where_they_part(const std::string &expected, const std::string &got) {
  size_t i = 0;
  while (i < expected.size() && i < got.size() && expected[i] == got[i]) ++i;
  auto last_result = [i](const std::string &t) {
    const size_t open = t.rfind('<', i);
    if (open == std::string::npos) return std::string("(start)");
    return t.substr(open, t.find('>', open) - open + 1);
  };
  return "they part at byte " + std::to_string(i) + " of " + std::to_string(expected.size()) +
         " (got " + std::to_string(got.size()) + "), after " + last_result(expected) +
         "; got there " + (i < got.size() ? last_result(got) + " then more" : std::string("nothing more")) +
         (i < got.size() && got[i] == '<' ? ": " + got.substr(i, got.find('>', i) - i + 1) : "");
}

enum class Mode { kReference, kOne, kOnwards };

// One run over `file`, open to clear.
class Session {
 public:
  // From a stream source what a failed call lost cannot be read again, so
  // the run ends at the first failure there.
  Session(const Bytes &file, Mode mode, bool stream) : file_(file), mode_(mode), stream_(stream) {}

  void go() {
    if (!open()) return;
    const int64_t total = ov_pcm_total(&vf_, -1);
    const int64_t raw = ov_raw_total(&vf_, -1);
    if (!read_to_end()) return;
    if (!step("pcm_seek", [&] { return static_cast<long>(ov_pcm_seek(&vf_, total / 2)); })) return;
    if (!read_bytes(8192)) return;
    if (!step("raw_seek", [&] { return static_cast<long>(ov_raw_seek(&vf_, raw / 3)); })) return;
    if (!read_bytes(8192)) return;
    if (!step("lap_seek", [&] { return static_cast<long>(ov_pcm_seek_lap(&vf_, total / 4)); }))
      return;
    if (!read_bytes(4096)) return;
    if (!step("pcm_seek", [&] { return static_cast<long>(ov_pcm_seek(&vf_, 0)); })) return;
    float **pcm = nullptr;
    const int channels = ov_info(&vf_, -1) ? ov_info(&vf_, -1)->channels : 0;
    long got = 0;
    if (!step("read_float", [&] { return got = ov_read_float(&vf_, &pcm, 300, nullptr); })) return;
    for (int c = 0; got > 0 && c < channels; ++c) out.bytes(pcm[c], sizeof(float) * static_cast<size_t>(got));
  }

  ~Session() {
    if (opened_) ov_clear(&vf_);
  }

  Transcript out;
  bool stopped = false;  // a call failed for want of memory and the run ended there

 private:
  // A call that fails for want of memory says so and can be retried.
  template <class Call>
  bool step(const char *what, Call call) {
    for (int attempt = 0;; ++attempt) {
      const long r = call();
      if (r != ERR_FAULT || mode_ == Mode::kReference) {
        out.result(what, r);
        return true;
      }
      EXPECT_TRUE(failing_alloc::refused()) << what << " reported ERR_FAULT with memory to spare";
      if (mode_ == Mode::kOnwards || stream_ || attempt >= 3) {
        EXPECT_TRUE(mode_ == Mode::kOnwards || stream_) << what << " still fails with memory back";
        stopped = true;
        return false;
      }
    }
  }

  bool open() {
    for (int attempt = 0;; ++attempt) {
      src_ = Memory{&file_};
      std::memset(&vf_, 0xA5, sizeof vf_);
      ov_callbacks cb{&Memory::read, stream_ ? nullptr : &Memory::seek, nullptr,
                      stream_ ? nullptr : &Memory::tell};
      const int r = ov_open_callbacks(&src_, &vf_, nullptr, 0, cb);
      if (r == 0) {
        opened_ = true;
        out.result("open", r);
        return true;
      }
      const ov_file zero{};
      EXPECT_EQ(std::memcmp(&vf_, &zero, sizeof vf_), 0) << "a failed open leaves a zero handle";
      if (r != ERR_FAULT || mode_ == Mode::kReference) {
        ADD_FAILURE() << "open failed with " << r;
        return false;
      }
      EXPECT_TRUE(failing_alloc::refused()) << "open reported ERR_FAULT with memory to spare";
      if (mode_ == Mode::kOnwards || attempt >= 3) {
        stopped = true;
        return false;
      }
    }
  }

  bool read_bytes(size_t limit) {
    char buffer[4096];
    size_t done = 0;
    while (done < limit) {
      long n = 0;
      if (!step("read", [&] { return n = ov_read(&vf_, buffer, sizeof buffer, 0, 2, 1, nullptr); }))
        return false;
      if (n <= 0) break;
      out.bytes(buffer, static_cast<size_t>(n));
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool read_to_end() { return read_bytes(~size_t{0}); }

  const Bytes &file_;
  Mode mode_;
  bool stream_;
  Memory src_{nullptr};
  ov_file vf_{};
  bool opened_ = false;
};

struct Case {
  const char *name;
  std::vector<const char *> files;  // more than one: chained one after the other
  bool stream = false;              // no seek or tell callbacks
};

const Case kCases[] = {
    {"silence_mono_512", {"warzone2100-data__silence.ogg"}},
    {"click_stereo", {"aisleriot__click.ogg"}},
    {"clav_256_2048", {"lmms-common__clav01.ogg"}},
    {"chain", {"warzone2100-data__silence.ogg", "aisleriot__click.ogg"}},
    {"chain_from_a_stream", {"warzone2100-data__silence.ogg", "aisleriot__click.ogg"}, true},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class AllocationFailure : public ::testing::TestWithParam<Case> {
 protected:
  Bytes file() const {
    Bytes all;
    for (const char *name : GetParam().files) {
      Bytes one = read_file(std::string(TEST_DATA_DIR) + "/" + name);
      EXPECT_FALSE(one.empty()) << name;
      all.insert(all.end(), one.begin(), one.end());
    }
    return all;
  }

  // The reference transcript, and the number of allocations it takes.
  long reference(const Bytes &f, std::string *text) {
    failing_alloc::arm(0);
    const long held = failing_alloc::held();
    {
      Session run(f, Mode::kReference, GetParam().stream);
      run.go();
      *text = run.out.text;
    }
    EXPECT_EQ(failing_alloc::held(), held);
    return failing_alloc::attempts();
  }
};

TEST_P(AllocationFailure, EachFailedAllocationIsReportedAndRetried) {
  const Bytes f = file();
  std::string expected;
  const long count = reference(f, &expected);
  ASSERT_GT(count, 0);
  for (long n = 1; n <= count; ++n) {
    const long held = failing_alloc::held();
    {
      failing_alloc::arm(n);
      Session run(f, Mode::kOne, GetParam().stream);
      run.go();
      failing_alloc::arm(0);
      const bool same = run.stopped ? expected.compare(0, run.out.text.size(), run.out.text) == 0
                                    : run.out.text == expected;
      ASSERT_TRUE(same)
          << "allocation " << n << " of " << count << " failed: " << where_they_part(expected, run.out.text);
    }
    ASSERT_EQ(failing_alloc::held(), held) << "leak after allocation " << n << " failed";
  }
}

TEST_P(AllocationFailure, RunningOutOfMemoryStopsWithAnError) {
  const Bytes f = file();
  std::string expected;
  const long count = reference(f, &expected);
  for (long n = 1; n <= count; ++n) {
    const long held = failing_alloc::held();
    {
      failing_alloc::arm(n, true);
      Session run(f, Mode::kOnwards, GetParam().stream);
      run.go();
      failing_alloc::arm(0);
      // Up to the reported failure, exactly what the full run delivers.
      const bool same = run.stopped ? expected.compare(0, run.out.text.size(), run.out.text) == 0
                                    : run.out.text == expected;
      ASSERT_TRUE(same) << "allocations from " << n << " of " << count
                        << " failed: " << where_they_part(expected, run.out.text);
    }
    ASSERT_EQ(failing_alloc::held(), held) << "leak after allocations from " << n << " failed";
  }
}

// The codec's own calls, without the reader: every call short of memory
// returns ERR_FAULT and can be made again; a set-up that failed half way
// leaves the stream info able to set up a decoder once memory is back. A
// header call that failed has released the stream info, so the headers are
// read again from the first.
class CodecRun {
 public:
  explicit CodecRun(const Bytes &file, bool faults) : faults_(faults) {
    ogg_sync_init(&sync_);
    char *dst = ogg_sync_buffer(&sync_, static_cast<long>(file.size()));
    if (dst) {
      std::memcpy(dst, file.data(), file.size());
      ogg_sync_wrote(&sync_, static_cast<long>(file.size()));
    }
    ogg_page page;
    bool started = false;
    while (ogg_sync_pageout(&sync_, &page) == 1) {
      if (!started) started = ogg_stream_init(&stream_, ogg_page_serialno(&page)) == 0;
      if (started) ogg_stream_pagein(&stream_, &page);
      for (ogg_packet op; ogg_stream_packetout(&stream_, &op) == 1;) {
        packets_.push_back(Bytes(op.data, op.data + op.size));
        granules_.push_back(op.granule_position);
      }
    }
  }
  ~CodecRun() {
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&vc_);
    vorbis_info_clear(&vi_);
    ogg_stream_clear(&stream_);
    ogg_sync_clear(&sync_);
  }

  // The samples, interleaved as float bits, after every result.
  std::string go() {
    std::string out;
    if (packets_.size() < 3) return out;
    if (!retry([&] { return headers(); }, "headers")) return out;
    if (!retry([&] { return vorbis_synthesis_init(&dsp_, &vi_); }, "synthesis_init")) return out;
    if (!retry([&] { return vorbis_block_init(&dsp_, &block_); }, "block_init")) return out;
    for (size_t i = 3; i < packets_.size(); ++i) {
      ogg_packet op = packet(i);
      int r = 0;
      if (!retry([&] { return r = vorbis_synthesis(&block_, &op); }, "synthesis")) return out;
      out += "<synthesis=" + std::to_string(r) + ">";
      if (r != 0) continue;
      vorbis_synthesis_blockin(&dsp_, &block_);
      float **pcm = nullptr;
      for (int n; (n = vorbis_synthesis_pcmout(&dsp_, &pcm)) > 0;) {
        for (int c = 0; c < vi_.channels; ++c) out.append(reinterpret_cast<const char *>(pcm[c]), sizeof(float) * static_cast<size_t>(n));
        vorbis_synthesis_read(&dsp_, n);
      }
    }
    return out;
  }

 private:
  ogg_packet packet(size_t i) {
    return ogg_packet{packets_[i].data(), static_cast<long>(packets_[i].size()), i == 0 ? 256 : 0,
                      i + 1 == packets_.size() ? 512 : 0, granules_[i], static_cast<int64_t>(i)};
  }

  int headers() {
    vorbis_comment_clear(&vc_);
    vorbis_info_clear(&vi_);
    vorbis_info_init(&vi_);
    vorbis_comment_init(&vc_);
    for (size_t i = 0; i < 3; ++i) {
      ogg_packet op = packet(i);
      const int r = vorbis_synthesis_headerin(&vi_, &vc_, &op);
      if (r != 0) return r;
    }
    return 0;
  }

  template <class Call>
  bool retry(Call call, const char *what) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const int r = call();
      if (r != ERR_FAULT) {
        EXPECT_TRUE(r == 0 || std::string(what) == "synthesis") << what << " returned " << r;
        return r == 0 || std::string(what) == "synthesis";
      }
      EXPECT_TRUE(faults_ && failing_alloc::refused()) << what << " reported ERR_FAULT with memory to spare";
    }
    ADD_FAILURE() << what << " still fails with memory back";
    return false;
  }

  bool faults_;
  ogg_sync_state sync_{};
  ogg_stream_state stream_{};
  std::vector<Bytes> packets_;
  std::vector<int64_t> granules_;
  vorbis_info vi_{};
  vorbis_comment vc_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
};

TEST_P(AllocationFailure, CodecCallsReportAndRecover) {
  if (GetParam().files.size() > 1) GTEST_SKIP() << "one stream at a time";
  const Bytes f = file();
  failing_alloc::arm(0);
  std::string expected;
  long count = 0;
  {
    CodecRun run(f, false);
    failing_alloc::arm(0);
    expected = run.go();
    count = failing_alloc::attempts();
  }
  ASSERT_GT(expected.size(), 0u);
  for (long n = 1; n <= count; ++n) {
    const long held = failing_alloc::held();
    {
      CodecRun run(f, true);
      failing_alloc::arm(n);
      const std::string got = run.go();
      failing_alloc::arm(0);
      ASSERT_TRUE(got == expected) << "allocation " << n << " of " << count
                                   << " failed: " << where_they_part(expected, got);
    }
    ASSERT_EQ(failing_alloc::held(), held) << "leak after allocation " << n << " failed";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, AllocationFailure, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
