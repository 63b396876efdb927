// The floor 1 curve alone, each form the build has, on every floor of a
// real file: values scaled per second. The spectra are refreshed from a
// copy each round, in every form alike.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "floor1_render.h"
#include "tests/support/floor_packets.h"

namespace {

struct Curve {
  int n;
  int count;
  int xs[FLOOR1_MAX_POSTS];
  int ys[FLOOR1_MAX_POSTS];
};

// Every drawn floor of the file, each cut where the stop at the residue's
// end would cut it (here: the whole half block).
std::vector<Curve> curves_of(const std::filesystem::path &path) {
  std::vector<Curve> curves;
  test_support::FloorPackets file(path);
  for (size_t i = 3; i < file.count(); ++i) {
    if (!file.start(i, file.size(i))) continue;
    for (int c = 0; c < file.channels(); ++c) {
      floor1_lookup *look = file.look(c);
      const auto *posts =
          static_cast<const int *>(floor1_exportbundle.inverse1(file.block(), look));
      if (!posts) continue;
      Curve curve{};
      curve.n = file.half();
      curve.count = floor1_curve_points(look, posts, curve.n, curve.xs, curve.ys);
      curves.push_back(curve);
    }
  }
  return curves;
}

void BM_FloorCurve(benchmark::State &state, floor1_render_fn fn, std::filesystem::path path) {
  const std::vector<Curve> curves = curves_of(path);
  if (curves.empty()) {
    state.SkipWithError("no floors");
    return;
  }
  std::vector<float> spectrum(4096, 0.25f), work(4096);
  long values = 0;
  for (const Curve &c : curves) values += c.n;
  for (auto _ : state) {
    for (const Curve &c : curves) {
      std::memcpy(work.data(), spectrum.data(), sizeof(float) * static_cast<size_t>(c.n));
      fn(work.data(), c.n, c.xs, c.ys, c.count);
      benchmark::DoNotOptimize(work.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * values);
}

int register_all() {
  struct Form {
    const char *name;
    floor1_render_fn fn;
  };
  std::vector<Form> forms = {{"scalar", floor1_render_scalar}};
#if defined(SARNIC_HAVE_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) forms.push_back({"avx2", floor1_render_avx2});
#endif
  const std::filesystem::path files[] = {
      std::filesystem::path(CORPUS_DIR) / "hyperrogue-music__hr3-caves.ogg",
      std::filesystem::path(CORPUS_DIR) / "planetblupi-music-ogg__music004.ogg",
      std::filesystem::path(TEST_DATA_DIR) / "fillets-ng-data__steel-x-redalert.ogg",
  };
  for (const auto &path : files) {
    if (!std::filesystem::exists(path)) continue;
    for (const Form &f : forms)
      benchmark::RegisterBenchmark(
          ("BM_FloorCurve/" + std::string(f.name) + "/" + path.stem().string()).c_str(),
          BM_FloorCurve, f.fn, path);
  }
  return 0;
}

const int registered = register_all();

}  // namespace
