// Encoding through the public setup calls, from vorbis_encode_init_vbr on,
// with each allocation failing in turn: the call that met the failure
// reports it and no earlier call fails, a run that gets through writes the
// packets of a run with memory to spare, and every record still clears
// without a leak.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "sarnic/sarnic_encode.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Choice {
  int channels;
  long managed_bps;  // 0: quality 0.4
};

void PrintTo(const Choice &c, std::ostream *os) { *os << c.channels << " ch, managed " << c.managed_bps; }

// Filled in by check after each step of one run; the clear calls and the final attempt count are
// recorded by encode itself.
struct Outcome {
  long fail_at = 0;
  const char *failed_in = nullptr;  // the first call that reported a failure
  int result = 0;
  const char *refused_in = nullptr;  // the call during which the allocation was refused
  long attempts = 0;                  // allocations attempted, clear calls included
  const char *allocating_clear = nullptr;
  std::vector<Bytes> packets;

  // Records a call's failure code (0: none); true while the run may go on.
  bool check(const char *call, long before, int r) {
    const long after = failing_alloc::attempts();
    // The call spent the numbers after `before` up to and including `after`: with 4 and 7, a
    // fail_at of 5, 6 or 7 fell inside it. This comes before the result is looked at, so a refusal
    // is noted even when the call returns success.
    if (fail_at > before && fail_at <= after) refused_in = call;
    if (r == 0) return true;
    failed_in = call;
    result = r;
    return false;
  }
};

// Depends only on the channel and the absolute position, so cutting the input into chunks does not
// change the signal.
float sample(int c, long i) {
  return (i == 900 ? 0.9f : 0.f) + 0.3f * std::sin(0.02f * static_cast<float>(i) * static_cast<float>(c + 1));
}

const char *setup_call(const Choice &c) { return c.managed_bps > 0 ? "vorbis_encode_init" : "vorbis_encode_init_vbr"; }

// Runs a whole encode with allocation `fail_at` refused, or none for 0. After a failed setup or
// encoding step `ok` stays false and the later ones are skipped, but the clears at the end run
// regardless.
Outcome encode(const Choice &choice, long fail_at) {
  Outcome run;
  run.fail_at = fail_at;
  vorbis_info vi;
  vorbis_comment vc;
  // Zeroed because the clears below run even when a failure kept the init calls for these two from
  // being reached.
  vorbis_dsp_state v{};
  vorbis_block vb{};
  failing_alloc::arm(fail_at);
  // Runs one library call and books it under its name. `failure` turns the raw result into an
  // error code, 0 for none, since some calls return a count or a pointer.
  auto step = [&](const char *call, auto f, auto failure) {
    const long before = failing_alloc::attempts();
    const auto r = f();
    return run.check(call, before, failure(r));
  };
  // Nothing to report from here: the setup call finds the record unusable.
  step("vorbis_info_init", [&] { vorbis_info_init(&vi); return 0; }, [](int) { return 0; });
  vorbis_comment_init(&vc);
  auto nonzero = [](int r) { return r; };
  const long rate = 44100;
  bool ok = choice.managed_bps > 0
                ? step("vorbis_encode_init", [&] { return vorbis_encode_init(&vi, choice.channels, rate, -1, choice.managed_bps, -1); }, nonzero)
                : step("vorbis_encode_init_vbr", [&] { return vorbis_encode_init_vbr(&vi, choice.channels, rate, .4f); }, nonzero);
  ok = ok && step("vorbis_analysis_init", [&] { return vorbis_analysis_init(&v, &vi); }, nonzero);
  ok = ok && step("vorbis_block_init", [&] { return vorbis_block_init(&v, &vb); }, nonzero);
  ogg_packet h[3];
  ok = ok && step("vorbis_analysis_headerout", [&] { return vorbis_analysis_headerout(&v, &vc, &h[0], &h[1], &h[2]); }, nonzero);
  // The packets only point at memory they do not own, so the bytes are copied out at once.
  if (ok)
    for (const ogg_packet &p : h) run.packets.emplace_back(p.data, p.data + p.size);
  // Takes every block that is ready through analysis and the bitrate stage and collects the
  // packets. True means the encoder wants more input, false that a step failed.
  auto drain = [&] {
    for (;;) {
      int got = 0;
      // A positive result means a block came out and 0 that none is ready; only a negative one
      // counts as a failure.
      if (!step("vorbis_analysis_blockout", [&] { return got = vorbis_analysis_blockout(&v, &vb); }, [](int r) { return r < 0 ? r : 0; }))
        return false;
      if (got == 0) return true;
      if (!step("vorbis_analysis", [&] { return vorbis_analysis(&vb, nullptr); }, nonzero)) return false;
      if (!step("vorbis_bitrate_addblock", [&] { return vorbis_bitrate_addblock(&vb); }, nonzero)) return false;
      for (;;) {
        ogg_packet op;
        int more = 0;
        if (!step("vorbis_bitrate_flushpacket", [&] { return more = vorbis_bitrate_flushpacket(&v, &op); }, [](int r) { return r < 0 ? r : 0; }))
          return false;
        if (more == 0) break;
        run.packets.emplace_back(op.data, op.data + op.size);
      }
    }
  };
  const long length = 1200;
  for (long fed = 0; ok && fed < length;) {
    // 1200 samples go in as 500, 500 and 200, so the spike at sample 900 is index 400 of the
    // second chunk.
    const int n = static_cast<int>(std::min(500L, length - fed));
    float **room = nullptr;
    ok = step("vorbis_analysis_buffer", [&] { return room = vorbis_analysis_buffer(&v, n); }, 
              [](float **r) { return r ? 0 : ERR_FAULT; });  // no room is its failure
    if (!ok) break;
    for (int c = 0; c < choice.channels; ++c)
      for (int i = 0; i < n; ++i) room[c][i] = sample(c, fed + i);
    ok = step("vorbis_analysis_wrote", [&] { return vorbis_analysis_wrote(&v, n); }, nonzero);
    fed += n;
    ok = ok && drain();
  }
  // Writing zero samples marks the end of the stream, and the drain after it collects the packets
  // still held back.
  ok = ok && step("vorbis_analysis_wrote(0)", [&] { return vorbis_analysis_wrote(&v, 0); }, nonzero);
  ok = ok && drain();
  // Every record clears, whichever call failed; releasing allocates nothing.
  auto clear = [&](const char *call, auto f) {
    // The clears return no result to check, so an allocation inside one shows only as a moved
    // counter.
    const long before = failing_alloc::attempts();
    f();
    if (failing_alloc::attempts() != before) run.allocating_clear = call;
  };
  clear("vorbis_block_clear", [&] { vorbis_block_clear(&vb); });
  clear("vorbis_dsp_clear", [&] { vorbis_dsp_clear(&v); });
  clear("vorbis_comment_clear", [&] { vorbis_comment_clear(&vc); });
  clear("vorbis_info_clear", [&] { vorbis_info_clear(&vi); });
  // Must be read before arm(0), which sets the counter back to zero.
  run.attempts = failing_alloc::attempts();
  failing_alloc::arm(0);
  return run;
}

class PublicEncodeAllocationFailure : public testing::TestWithParam<Choice> {};

TEST_P(PublicEncodeAllocationFailure, TheCallThatMeetsTheFailureReportsIt) {
  const long held = failing_alloc::held();
  const Outcome clean = encode(GetParam(), 0);
  const long count = clean.attempts;
  ASSERT_EQ(clean.failed_in, nullptr) << clean.failed_in << " returned " << clean.result;
  // Three of the packets are headers, so this asks for at least two of audio.
  ASSERT_GT(clean.packets.size(), 4u);
  ASSERT_EQ(failing_alloc::held(), held);
  ASSERT_EQ(clean.allocating_clear, nullptr) << clean.allocating_clear << " allocates";
  // The clean run showed that no clear allocates, so each n up to `count` falls within the setup
  // or encoding calls.
  for (long n = 1; n <= count; ++n) {
    const Outcome got = encode(GetParam(), n);
    const std::string where = "allocation " + std::to_string(n) + " of " + std::to_string(count) + ", refused in " +
                              (got.refused_in ? got.refused_in : "none");
    ASSERT_EQ(failing_alloc::held(), held) << "leak after " << where;
    // No call reported a failure, so the output must equal the clean run's in full.
    if (!got.failed_in) {
      ASSERT_EQ(got.packets, clean.packets) << where;
      continue;
    }
    ASSERT_NE(got.refused_in, nullptr) << got.failed_in << " failed with nothing refused, " << where;
    // vorbis_info_init returns nothing, so a refusal inside it surfaces one call later, in
    // whichever setup call this choice uses.
    const bool info_init = std::strcmp(got.refused_in, "vorbis_info_init") == 0;
    ASSERT_STREQ(got.failed_in, info_init ? setup_call(GetParam()) : got.refused_in) << where;
    // A stream info left without its codec setup is refused as such.
    ASSERT_EQ(got.result, info_init ? ERR_INVALID : ERR_FAULT) << got.failed_in << ", " << where;
  }
}

INSTANTIATE_TEST_SUITE_P(QualityAndManaged, PublicEncodeAllocationFailure,
                         testing::Values(Choice{2, 0}, Choice{1, 0}, Choice{2, 48000}, Choice{1, 32000}),
                         [](const testing::TestParamInfo<Choice> &info) {
                           // Each pairing of channels and mode occurs once above, which keeps the
                           // names unique as gtest requires; Choice{1, 32000} becomes
                           // mono_managed.
                           return std::string(info.param.channels == 2 ? "stereo" : "mono") +
                                  (info.param.managed_bps > 0 ? "_managed" : "_quality");
                         });

}  // namespace
