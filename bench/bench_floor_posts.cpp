// The floor 1 posts alone: every audio packet of a real file started and
// each channel's floor read and unwrapped, round after round; floors per
// second. The tables stay warm between floors here, unlike in a decode,
// where the residue's books come between them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "tests/support/floor_packets.h"

namespace {

void BM_FloorPosts(benchmark::State &state, std::filesystem::path path) {
  test_support::FloorPackets file(path);
  if (!file.ready()) {
    state.SkipWithError("no floors");
    return;
  }
  long floors = 0;
  for (auto _ : state) {
    for (size_t i = 3; i < file.count(); ++i) {
      if (!file.start(i, file.size(i))) continue;
      for (int c = 0; c < file.channels(); ++c) {
        benchmark::DoNotOptimize(floor1_exportbundle.inverse1(file.block(), file.look(c)));
        ++floors;
      }
    }
  }
  state.SetItemsProcessed(floors);
}

int register_all() {
  const char *names[] = {"hyperrogue-music__hr-savino-palace", "hyperrogue-music__hr3-caves",
                         "khangman__new_game", "planetblupi-music-ogg__music004",
                         "pinball-data__multiball"};
  for (const char *name : names) {
    const std::filesystem::path path = std::filesystem::path(CORPUS_DIR) / (std::string(name) + ".ogg");
    if (!std::filesystem::exists(path)) continue;
    benchmark::RegisterBenchmark(("BM_FloorPosts/" + std::string(name)).c_str(), BM_FloorPosts,
                                 path);
  }
  const std::filesystem::path sample =
      std::filesystem::path(TEST_DATA_DIR) / "fillets-ng-data__steel-x-redalert.ogg";
  if (std::filesystem::exists(sample))
    benchmark::RegisterBenchmark("BM_FloorPosts/fillets-ng-data__steel-x-redalert", BM_FloorPosts,
                                 sample);
  return 0;
}

const int registered = register_all();

}  // namespace
