// Bitrate anchors: for every template family (rate band and channel layout),
// the average bitrate of the audio packets at each integer quality -1..10
// beside the catalogue's nominal for that quality and how far off it is.
//
//   bench_rate_anchors [-j N] [--family a,b] [-q -1,0,4] [--seconds S] [--heldout] [DIR]
//
// DIR is the training corpus (default: SARNIC_TRAIN_DIR, or the corpus's
// train folder beside the open one). Material per family: every stereo
// recording at or above the family's rate, resampled down to it (and
// downmixed for the mono families), plus the mono recordings at the family's
// own rate; 5.1 uses the 5.1 recording; 96 kHz has no material of its own, so
// the 44.1 kHz recordings are resampled up. The held-out files are left out
// (tuning must not see them); --heldout uses only them, as the check.
// Figures from the training corpus are tuning figures, not results.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pcm_tools.h"

namespace {

enum class Layout { kStereo, kMono, k51 };

struct Family {
  const char *name;
  long rate;
  Layout layout;
};

const Family kFamilies[] = {
    {"44.1k stereo", 44100, Layout::kStereo}, {"44.1k mono", 44100, Layout::kMono},
    {"48k 5.1", 48000, Layout::k51},          {"32k stereo", 32000, Layout::kStereo},
    {"32k mono", 32000, Layout::kMono},       {"22.05k stereo", 22050, Layout::kStereo},
    {"22.05k mono", 22050, Layout::kMono},    {"16k stereo", 16000, Layout::kStereo},
    {"16k mono", 16000, Layout::kMono},       {"11.025k stereo", 11025, Layout::kStereo},
    {"11.025k mono", 11025, Layout::kMono},   {"8k stereo", 8000, Layout::kStereo},
    {"8k mono", 8000, Layout::kMono},         {"96k stereo", 96000, Layout::kStereo},
    {"96k mono", 96000, Layout::kMono},
};

struct Recording {
  std::string name;
  long rate;
  int channels;
};

// The training manifest's name, rate and channel columns.
std::vector<Recording> read_manifest(const std::string &dir) {
  std::vector<Recording> out;
  std::ifstream f(dir + "/manifest.tsv");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::vector<std::string> col;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, '\t')) col.push_back(c);
    if (col.size() >= 4) out.push_back({col[0], std::atol(col[2].c_str()), std::atoi(col[3].c_str())});
  }
  return out;
}

// bench/quality/heldout.tsv: the first column of each non-comment line.
std::set<std::string> read_heldout() {
  std::set<std::string> out;
  std::ifstream f(std::string(SOURCE_DIR) + "/bench/quality/heldout.tsv");
  std::string line;
  while (std::getline(f, line))
    if (!line.empty() && line[0] != '#') out.insert(line.substr(0, line.find('\t')));
  return out;
}

std::vector<Recording> material(const Family &fam, const std::vector<Recording> &all) {
  std::vector<Recording> out;
  for (const auto &r : all) {
    if (fam.layout == Layout::k51) {
      if (r.channels == 6) out.push_back(r);
    } else if (r.channels == 2 && r.rate >= fam.rate) {
      out.push_back(r);
    } else if (fam.layout == Layout::kMono && r.channels == 1 && r.rate == fam.rate) {
      out.push_back(r);
    }
  }
  if (out.empty() && fam.layout != Layout::k51)  // no material at this rate: the 44.1 kHz stereo ones, upsampled
    for (const auto &r : all)
      if (r.channels == 2 && r.rate == 44100) out.push_back(r);
  return out;
}

quality::Audio prepare(const std::string &dir, const Recording &r, const Family &fam, double seconds) {
  quality::Audio a = quality::read_wav(dir + "/" + r.name);
  if (a.channels == 0) return a;
  if (seconds > 0) a = quality::first_seconds(std::move(a), seconds);
  if (fam.layout == Layout::kMono && a.channels > 1) a = quality::downmix(a);
  return quality::resample(a, fam.rate);
}

using quality::parallel;
using quality::split;

int usage() {
  std::fprintf(stderr,
               "usage: bench_rate_anchors [-j N] [--family NAME,...] [-q Q,...] [--seconds S] [--heldout] [DIR]\n"
               "families:");
  for (const auto &f : kFamilies) std::fprintf(stderr, " '%s'", f.name);
  std::fprintf(stderr, "\n");
  return 2;
}

struct Row {
  int quality;
  double nominal_kbps;  // <= 0: the template has no rate anchors
  double mean_kbps;
  std::vector<double> file_kbps;
};

}  // namespace

int main(int argc, char **argv) {
  int jobs = 4;
  double seconds = 0;
  bool heldout_only = false;
  std::string dir;
  std::vector<int> qualities;
  std::set<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *v = nullptr;
    if (a == "-j" && (v = value())) jobs = std::max(1, std::atoi(v));
    else if (a == "--family" && (v = value())) for (auto &f : split(v)) only.insert(f);
    else if (a == "-q" && (v = value())) for (auto &q : split(v)) qualities.push_back(std::atoi(q.c_str()));
    else if (a == "--seconds" && (v = value())) seconds = std::atof(v);
    else if (a == "--heldout") heldout_only = true;
    else if (a == "-h" || a == "--help" || a[0] == '-') return usage();
    else dir = a;
  }
  if (qualities.empty())
    for (int q = -1; q <= 10; ++q) qualities.push_back(q);
  if (dir.empty()) dir = std::getenv("SARNIC_TRAIN_DIR") ? std::getenv("SARNIC_TRAIN_DIR") : CORPUS_DIR "/../train";
  for (const auto &f : only)
    if (std::none_of(std::begin(kFamilies), std::end(kFamilies), [&](const Family &k) { return f == k.name; }))
      return usage();

  std::vector<Recording> all = read_manifest(dir);
  if (all.empty()) {
    std::fprintf(stderr, "bench_rate_anchors: no manifest.tsv in %s\n", dir.c_str());
    return 1;
  }
  const std::set<std::string> held = read_heldout();
  std::erase_if(all, [&](const Recording &r) { return held.count(r.name) != (heldout_only ? 1u : 0u); });

  std::printf("# Bitrate against the catalogue's nominal, %s\n\n",
              heldout_only ? "held-out recordings (check only)" : "training recordings (tuning figures)");
  std::printf("Audio packets only, kbit/s; mean over the recordings of each family; off = mean / nominal - 1;\n"
              "goal -15 %% .. +10 %% and rising with quality.%s\n\n",
              seconds > 0 ? " Only the first seconds of each recording (--seconds)." : "");

  std::vector<std::pair<const Family *, std::vector<Row>>> results;
  std::map<std::string, std::vector<std::string>> used;
  for (const auto &fam : kFamilies) {
    if (!only.empty() && !only.count(fam.name)) continue;
    const std::vector<Recording> recs = material(fam, all);
    if (recs.empty()) continue;
    std::vector<quality::Audio> audio(recs.size());
    parallel(recs.size(), jobs, [&](size_t i) { audio[i] = prepare(dir, recs[i], fam, seconds); });
    std::vector<Row> rows(qualities.size());
    std::vector<quality::Encoded> enc(qualities.size() * recs.size());
    parallel(enc.size(), jobs, [&](size_t k) {
      const size_t q = k / recs.size(), r = k % recs.size();
      if (audio[r].channels > 0) enc[k] = quality::encode(audio[r], float(qualities[q]) / 10.f, false);
    });
    for (size_t q = 0; q < qualities.size(); ++q) {
      Row &row = rows[q];
      row.quality = qualities[q];
      row.nominal_kbps = 0;
      double sum = 0;
      int n = 0;
      for (size_t r = 0; r < recs.size(); ++r) {
        const quality::Encoded &e = enc[q * recs.size() + r];
        const double kbps = e.status == 0 && audio[r].seconds() > 0
                                ? double(e.audio_bytes) * 8 / audio[r].seconds() / 1000
                                : -1;
        row.file_kbps.push_back(kbps);
        if (e.status == 0) row.nominal_kbps = double(e.nominal) / 1000;
        if (kbps >= 0) sum += kbps, ++n;
      }
      row.mean_kbps = n ? sum / n : -1;
    }
    for (const auto &r : recs) used[fam.name].push_back(r.name);
    results.emplace_back(&fam, std::move(rows));
  }

  // Overview: one line per family, off per quality.
  std::printf("| family |");
  for (int q : qualities) std::printf(" q%d |", q);
  std::printf(" rises |\n|---|");
  for (size_t i = 0; i < qualities.size(); ++i) std::printf("---:|");
  std::printf(":-:|\n");
  for (const auto &[fam, rows] : results) {
    std::printf("| %s |", fam->name);
    bool rises = true;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row &r = rows[i];
      if (i > 0 && r.mean_kbps <= rows[i - 1].mean_kbps) rises = false;
      if (r.mean_kbps < 0) std::printf(" refused |");
      else if (r.nominal_kbps <= 0) std::printf(" %.0f |", r.mean_kbps);
      else std::printf(" %+.0f%% |", (r.mean_kbps / r.nominal_kbps - 1) * 100);
    }
    std::printf(" %s |\n", rises ? "yes" : "no");
  }
  std::printf("\nA bare number is kbit/s where the template has no rate anchors (no nominal).\n");

  for (const auto &[fam, rows] : results) {
    std::printf("\n## %s\n\n", fam->name);
    const auto &names = used[fam->name];
    std::printf("| q | nominal | mean | off | goal |");
    for (const auto &n : names) std::printf(" %s |", n.substr(0, n.rfind('.')).c_str());
    std::printf("\n|---:|---:|---:|---:|:-:|");
    for (size_t i = 0; i < names.size(); ++i) std::printf("---:|");
    std::printf("\n");
    for (const Row &r : rows) {
      std::printf("| %d |", r.quality);
      if (r.nominal_kbps > 0) std::printf(" %.0f |", r.nominal_kbps);
      else std::printf(" - |");
      std::printf(" %.1f |", r.mean_kbps);
      if (r.nominal_kbps > 0 && r.mean_kbps >= 0) {
        const double off = (r.mean_kbps / r.nominal_kbps - 1) * 100;
        std::printf(" %+.1f%% | %s |", off, off < -15 ? "low" : off > 10 ? "high" : "ok");
      } else {
        std::printf(" - | - |");
      }
      for (double k : r.file_kbps) std::printf(" %.1f |", k);
      std::printf("\n");
    }
  }
  return 0;
}
