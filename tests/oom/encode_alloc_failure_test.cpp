// Encoding with each allocation failing in turn: every call either does its
// work or reports ERR_FAULT, a stream that comes out whole is the stream a
// run with memory to spare writes, and nothing leaks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "failing_alloc.h"
#include "tests/enc/encode_loop.h"

namespace {

// The lone 0.9 spike at sample 2000 breaks up an otherwise steady sine, and channel c advances
// 0.02 * (c + 1) radians per sample, so the channels differ.
enc_test::Pcm short_tone(int channels) {
  enc_test::Pcm pcm(static_cast<size_t>(channels), std::vector<float>(3000));
  for (int c = 0; c < channels; ++c)
    for (size_t i = 0; i < pcm[0].size(); ++i)
      pcm[static_cast<size_t>(c)][i] = (i == 2000 ? 0.9f : 0.f) + 0.3f * std::sin(0.02f * static_cast<float>(i) * static_cast<float>(c + 1));
  return pcm;
}

TEST(EncodeAllocationFailure, EachFailedAllocationIsReported) {
  for (long managed : {0L, 96000L}) {
    enc_test::SetupChoice choice;
    choice.managed_bps = managed;
    const enc_test::Pcm pcm = short_tone(2);
    auto chunks = [] { return 700; };
    enc_test::Encoded clean;
    long count = 0;
    {
      enc_test::Setup s(choice);
      // Armed once Setup is built, so the count covers encode_with alone; the loop below arms at
      // the same point, which keeps the numbering the same.
      failing_alloc::arm(0);
      clean = enc_test::encode_with(&s.vi, pcm, chunks);
      count = failing_alloc::attempts();
    }
    ASSERT_EQ(clean.result, 0);
    for (long n = 1; n <= count; ++n) {
      // Taken before Setup exists and compared after its scope closes, so the setup's blocks must
      // be gone as well as the encoder's.
      const long held = failing_alloc::held();
      {
        enc_test::Setup s(choice);
        failing_alloc::arm(n);
        const enc_test::Encoded got = enc_test::encode_with(&s.vi, pcm, chunks);
        // Read before arm(0), which resets the flag.
        const bool refused = failing_alloc::refused();
        failing_alloc::arm(0);
        // A run may succeed although an allocation was refused; its packets must then match byte
        // for byte.
        if (got.result == 0) {
          ASSERT_EQ(got.packets.size(), clean.packets.size()) << "allocation " << n << " of " << count;
          for (size_t k = 0; k < got.packets.size(); ++k)
            ASSERT_EQ(got.packets[k].data, clean.packets[k].data) << "allocation " << n << ", packet " << k;
        } else {
          ASSERT_TRUE(refused);
          ASSERT_EQ(got.result, ERR_FAULT) << "allocation " << n << " of " << count;
        }
      }
      ASSERT_EQ(failing_alloc::held(), held) << "leak after allocation " << n << " failed";
    }
  }
}

}  // namespace
