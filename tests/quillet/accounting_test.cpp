// What the reader counts: samples against the stream's length when packets
// are refused, bytes and bitrates against the file, and which link numbers
// exist.
#include <climits>
#include <cmath>

#include "quillet_support.h"

namespace quillet_test {
namespace {

Bytes test_file() { return read_file(find_file("ufoai-sound__civmaledeath01a.ogg")); }

// The byte total of a stream is its bytes, up to the end of its last page,
// and the seekable bitrates are the data bits over the duration.
TEST(ByteTotals, CountEveryPageAndTheBitratesFollow) {
  const Bytes one = test_file();
  const Bytes two = with_serial(one, 4242);
  Bytes chain = one;
  chain.insert(chain.end(), two.begin(), two.end());
  Bytes trailing = one;
  trailing.insert(trailing.end(), 100, 0);  // not a page
  struct Case {
    const char *name;
    Bytes data;
    int64_t pages_end;
  } const cases[] = {{"one link", one, static_cast<int64_t>(one.size())},
                     {"two links", chain, static_cast<int64_t>(chain.size())},
                     {"bytes after the last page", trailing, static_cast<int64_t>(one.size())}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemSource src;
    src.data = c.data;
    ov_file vf;
    ASSERT_EQ(open_memory(&vf, &src, true), 0);
    EXPECT_EQ(ov_raw_total(&vf, -1), c.pages_end);
    int64_t sum = 0, data_bytes = 0;
    for (int i = 0; i < vf.link_count; ++i) {
      sum += ov_raw_total(&vf, i);
      const int64_t bytes = vf.link_offsets[i + 1] - vf.data_offsets[i];
      data_bytes += bytes;
      EXPECT_EQ(ov_bitrate(&vf, i), std::lround(static_cast<double>(bytes) * 8 / ov_time_total(&vf, i)));
    }
    EXPECT_EQ(sum, c.pages_end);
    EXPECT_EQ(vf.link_offsets[vf.link_count], c.pages_end);
    const float quotient = static_cast<float>(static_cast<double>(data_bytes) * 8 / ov_time_total(&vf, -1));
    EXPECT_EQ(ov_bitrate(&vf, -1), std::lround(static_cast<double>(quotient)));
    ov_clear(&vf);
  }
}

}  // namespace
}  // namespace quillet_test
