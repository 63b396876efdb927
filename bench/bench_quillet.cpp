// File reader throughput: decoding to 16-bit PCM and float (as multiples of
// real time), random exact and page seeks per second, and opening.
#include <benchmark/benchmark.h>
#include <quillet/quillet.h>

#include "memory_source.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using bench_support::Bytes;

using bench_support::kMemory;
using bench_support::Memory;

// A file image held in memory under the name its benchmarks show. They keep pointers to these
// entries, so an entry must stay in place once registered.
struct Input {
  std::string name;
  Bytes bytes;
};

// A function-local static is built on first use, so the list is ready when registration runs
// during start-up, and it lasts until the program exits.
std::vector<Input> &inputs() {
  static std::vector<Input> list;
  return list;
}

// Rewinds m to the start of the input and opens vf over it. The file goes on reading through m, so
// m must outlive vf and must not move.
bool open(const Input &in, Memory *m, ov_file *vf) {
  m->data = &in.bytes;
  m->pos = 0;
  return ov_open_callbacks(m, vf, nullptr, 0, kMemory) == 0;
}

// Every round opens, decodes to the end and clears, so the cost of opening is part of the figure.
// as_float chooses between float output and 16-bit words.
void BM_OvRead(benchmark::State &state, const Input *in, bool as_float) {
  char buf[8192];
  double seconds = 0;
  for (auto _ : state) {
    Memory m;
    ov_file vf;
    if (!open(*in, &m, &vf)) {
      state.SkipWithError("open failed");
      return;
    }
    // The index -1 asks for the length of the whole file, all chained streams together.
    seconds = ov_time_total(&vf, -1);
    long n;
    if (as_float) {
      float **pcm;
      while ((n = ov_read_float(&vf, &pcm, 4096, nullptr)) != 0) benchmark::DoNotOptimize(pcm);
    } else {
      while ((n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, nullptr)) != 0) benchmark::DoNotOptimize(buf);
    }
    ov_clear(&vf);
  }
  // Seconds of audio per second of work: the multiple of real time.
  state.counters["x_realtime"] =
      benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One file stays open for all rounds, so opening is not timed. Each round makes one seek and one
// short read; kind 0 seeks to an exact sample, 1 to a page, and any other value to a raw byte
// offset.
void BM_OvSeek(benchmark::State &state, const Input *in, int kind) {
  Memory m;
  ov_file vf;
  if (!open(*in, &m, &vf)) {
    state.SkipWithError("open failed");
    return;
  }
  // The fixed seed repeats the same series of targets in every run.
  std::mt19937_64 rng(1);
  int64_t total = ov_pcm_total(&vf, -1);
  float **pcm;
  for (auto _ : state) {
    // The remainder keeps the target inside the file: with a total of 1000, a draw of 2345 becomes
    // sample 345.
    int64_t q = static_cast<int64_t>(rng() % static_cast<uint64_t>(total));
    // Raw seeks draw a separate target below vf.end, since they count in bytes and not in samples.
    int r = kind == 0 ? ov_pcm_seek(&vf, q)
            : kind == 1 ? ov_pcm_seek_page(&vf, q)
                        : ov_raw_seek(&vf, static_cast<int64_t>(rng() % static_cast<uint64_t>(vf.end)));
    if (r) state.SkipWithError("seek failed");
    // The first read after a seek is part of its cost.
    benchmark::DoNotOptimize(ov_read_float(&vf, &pcm, 64, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
  ov_clear(&vf);
}

// Measures opening and clearing alone; the benchmark itself asks for no samples.
void BM_OvOpen(benchmark::State &state, const Input *in) {
  for (auto _ : state) {
    Memory m;
    ov_file vf;
    if (!open(*in, &m, &vf)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(ov_streams(&vf));
    ov_clear(&vf);
  }
  state.SetItemsProcessed(state.iterations());
}

// Stream buffer iterators take the bytes as they are, without skipping white space. A file that
// cannot be opened gives an empty result.
Bytes read_file(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Registered at start-up from whichever inputs exist: two long corpus files
// when the corpus is there, a committed short file always, and a chain of
// every committed Vorbis file.
int register_all() {
  const char *corpus[] = {"planetblupi-music-ogg__music004.ogg", "ufoai-sound__radiomessage.ogg"};
  for (const char *name : corpus) {
    std::filesystem::path p = std::filesystem::path(CORPUS_DIR) / name;
    if (std::filesystem::exists(p)) inputs().push_back({name, read_file(p)});
  }
  std::filesystem::path shutter = std::filesystem::path(TEST_DATA_DIR) / "sound-theme-freedesktop__camera-shutter.oga";
  if (std::filesystem::exists(shutter)) inputs().push_back({"camera-shutter", read_file(shutter)});
  // Whole Ogg files laid end to end form one chained file, so opening and seeking here have to
  // cope with several logical streams.
  Input chain{"chain-of-test-data", {}};
  std::error_code ec;
  // With the error code a missing directory gives an empty loop instead of an exception, and the
  // empty chain is then not registered.
  for (const auto &e : std::filesystem::directory_iterator(TEST_DATA_DIR, ec)) {
    std::string ext = e.path().extension().string();
    if (ext != ".ogg" && ext != ".oga") continue;
    Bytes b = read_file(e.path());
    chain.bytes.insert(chain.bytes.end(), b.begin(), b.end());
  }
  if (!chain.bytes.empty()) inputs().push_back(std::move(chain));

  // Pointers are taken only now that the list is complete; a later push_back could move the
  // entries and leave the registered pointers dangling.
  for (const Input &in : inputs()) {
    benchmark::RegisterBenchmark(("BM_OvRead/" + in.name).c_str(), BM_OvRead, &in, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_OvReadFloat/" + in.name).c_str(), BM_OvRead, &in, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_OvPcmSeek/" + in.name).c_str(), BM_OvSeek, &in, 0);
    benchmark::RegisterBenchmark(("BM_OvPcmSeekPage/" + in.name).c_str(), BM_OvSeek, &in, 1);
    benchmark::RegisterBenchmark(("BM_OvRawSeek/" + in.name).c_str(), BM_OvSeek, &in, 2);
    benchmark::RegisterBenchmark(("BM_OvOpen/" + in.name).c_str(), BM_OvOpen, &in);
  }
  return 0;
}

// Initialising this constant is what runs the registration, before main starts.
const int registered = register_all();

}  // namespace
