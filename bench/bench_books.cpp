// Codebook set-up speed on real streams: every book of the setup header
// expanded for decoding and released again, the headers read once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codebook.h"
#include "codec_setup.h"
#include "sarnic/sarnic.h"
#include "stream_packets.h"

namespace {

namespace fs = std::filesystem;

// Parses the three Vorbis header packets once, then each timed round builds a decode book from
// every static book of the codec setup and clears them all. Too few packets or a rejected header
// skips the timing, and both branches meet at the final clears.
void BM_BookSetup(benchmark::State &state, const fs::path &path) {
  bench::Stream s = bench::load_stream(path);
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  bool ok = s.packets.size() >= 3;
  // Testing ok in the condition ends the loop at the first rejected header and keeps it from
  // indexing a list shorter than three.
  for (size_t i = 0; ok && i < 3; ++i) ok = vorbis_synthesis_headerin(&vi, &vc, &s.packets[i]) == 0;
  if (!ok) {
    state.SkipWithError("no Vorbis headers");
  } else {
    const codec_setup *ci = static_cast<const codec_setup *>(vi.codec_setup);
    // Sized outside the timed loop, so the rounds reuse the same structs and the vector's own
    // allocation is not measured.
    std::vector<codebook> books(static_cast<size_t>(ci->book_count));
    for (auto _ : state) {
      for (int k = 0; k < ci->book_count; ++k)
        benchmark::DoNotOptimize(vorbis_book_init_decode(&books[static_cast<size_t>(k)], ci->books[k]));
      for (codebook &b : books) vorbis_book_clear(&b);
    }
    state.counters["books"] = static_cast<double>(ci->book_count);
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}

const int kRegistered = [] {
  for (const char *dir : {CORPUS_DIR, TEST_DATA_DIR}) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".ogg" || ext == ".oga") files.push_back(e.path());
    }
    // Directory order is unspecified, so sorting keeps the benchmark order the same between runs.
    std::sort(files.begin(), files.end());
    for (const fs::path &f : files)
      benchmark::RegisterBenchmark(("BM_BookSetup/" + f.filename().string()).c_str(), BM_BookSetup, f);
    if (!files.empty()) break;  // the committed files stand in when the corpus is absent
  }
  return 0;
}();

}  // namespace
