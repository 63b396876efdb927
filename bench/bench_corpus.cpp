// Decode speed of every Vorbis file of the corpus through ov_read to 16-bit
// little-endian signed PCM, as a multiple of real time, one core, the file
// already in memory. Only the public calls are used, so the same source
// builds against older libraries for a before-and-after table.
//
//   bench_corpus [benchmark flags]        one benchmark per corpus file
//   bench_corpus --decode FILE [N]        decode FILE N times (default 1) and
//                                         nothing else: for profilers
#include <benchmark/benchmark.h>
#include <quillet/quillet.h>

#include "memory_source.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench_support::Bytes;

using bench_support::kMemory;
using bench_support::Memory;

Bytes read_file(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One whole decode as a player does it: open, read to the end in 4 KiB
// calls, clear. Returns the seconds of audio, or -1 when the file does not
// open.
double decode(const Bytes &bytes) {
  Memory m{&bytes, 0};
  ov_file vf;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, kMemory) != 0) return -1;
  double seconds = ov_time_total(&vf, -1);
  static char buf[4096];
  long n;
  while ((n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, nullptr)) != 0) {
    // A gap is reported once and decoding goes on after it.
    if (n < 0 && n != ERR_HOLE) break;
    benchmark::DoNotOptimize(buf);
  }
  ov_clear(&vf);
  return seconds;
}

struct Input {
  std::string name;
  Bytes bytes;
};

std::vector<Input> &inputs() {
  static std::vector<Input> list;
  return list;
}

void BM_Corpus(benchmark::State &state, const Input *in) {
  double seconds = 0;
  for (auto _ : state) {
    seconds = decode(in->bytes);
    if (seconds < 0) {
      state.SkipWithError("open failed");
      return;
    }
  }
  // Seconds of audio per second of decoding: the multiple of real time.
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The Vorbis files the corpus manifest lists (its "codecs" column), in its
// order; other codecs in the corpus are left out.
void register_corpus() {
  const fs::path dir(CORPUS_DIR);
  std::ifstream manifest(dir / "manifest.tsv");
  std::string line;
  int file_col = -1, codec_col = -1;
  while (std::getline(manifest, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
    if (file_col < 0) {
      for (size_t i = 0; i < cols.size(); ++i) {
        if (cols[i] == "file") file_col = static_cast<int>(i);
        if (cols[i] == "codecs") codec_col = static_cast<int>(i);
      }
      if (file_col < 0 || codec_col < 0) return;
      continue;
    }
    if (static_cast<int>(cols.size()) <= std::max(file_col, codec_col)) continue;
    if (cols[static_cast<size_t>(codec_col)] != "vorbis") continue;
    Bytes b = read_file(dir / cols[static_cast<size_t>(file_col)]);
    if (!b.empty()) inputs().push_back({cols[static_cast<size_t>(file_col)], std::move(b)});
  }
  for (const Input &in : inputs())
    benchmark::RegisterBenchmark(("BM_Corpus/" + in.name).c_str(), BM_Corpus, &in)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--decode") == 0) {
    Bytes b = read_file(argv[2]);
    int times = argc >= 4 ? std::atoi(argv[3]) : 1;
    for (int i = 0; i < times; ++i)
      if (decode(b) < 0) {
        std::fprintf(stderr, "%s: does not open\n", argv[2]);
        return 1;
      }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_corpus();
  if (inputs().empty()) std::fprintf(stderr, "no corpus at %s\n", CORPUS_DIR);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
