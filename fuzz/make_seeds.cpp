// Writes seed inputs for every fuzz target from real Ogg files and from the
// crafted streams:
//   make_seeds OUT_DIR FILE...
// creates OUT_DIR/<target>/<file name> in each target's input layout, and
// OUT_DIR/<target>/crafted-<name> for each crafted stream. Files over 64 KiB
// are cut for the byte-level targets.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "decode_harness.h"

namespace {

constexpr size_t kMaxFileSeed = 65536;
constexpr size_t kMaxPartSize = 16384;  // of each file in a chain or multiplex

// The pages of a file, without any bytes between them.
std::vector<fuzzing::Bytes> pages_of(const fuzzing::Bytes &file) {
  std::vector<fuzzing::Bytes> out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char *dst = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  if (dst && !file.empty()) std::memcpy(dst, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_page page;
  for (long n; (n = ogg_sync_pageseek(&sync, &page)) != 0;) {
    if (n < 0) continue;
    fuzzing::Bytes p(page.header_data, page.header_data + page.header_size);
    p.insert(p.end(), page.body_data, page.body_data + page.body_size);
    out.push_back(std::move(p));
  }
  ogg_sync_clear(&sync);
  return out;
}

// Two streams one after the other (a chain), or with their pages
// interleaved after both first pages (multiplexed).
fuzzing::Bytes combine(const fuzzing::Bytes &a, const fuzzing::Bytes &b, bool interleave) {
  fuzzing::Bytes out;
  if (!interleave) {
    for (const auto *f : {&a, &b})
      for (const fuzzing::Bytes &p : pages_of(*f)) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  std::vector<fuzzing::Bytes> pa = pages_of(a), pb = pages_of(b);
  if (pa.empty() || pb.empty()) return out;
  out = pa[0];
  out.insert(out.end(), pb[0].begin(), pb[0].end());
  for (size_t i = 1; i < std::max(pa.size(), pb.size()); ++i)
    for (const auto *pages : {&pa, &pb})
      if (i < pages->size()) out.insert(out.end(), (*pages)[i].begin(), (*pages)[i].end());
  return out;
}

bool write_seed(const std::string &dir, const std::string &name, const fuzzing::Bytes &bytes) {
  mkdir(dir.c_str(), 0755);
  std::string path = dir + "/" + name;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string base_name(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR FILE...\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  mkdir(out.c_str(), 0755);
  int failures = 0;
  std::vector<std::pair<std::string, fuzzing::Bytes>> small;
  for (int i = 2; i < argc; ++i) {
    fuzzing::Bytes file;
    if (!fuzzing::read_file(argv[i], file)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      ++failures;
      continue;
    }
    const std::string name = base_name(argv[i]);
    fuzzing::Bytes cut(file.begin(), file.begin() + static_cast<long>(std::min(file.size(), kMaxFileSeed)));
    bool ok = write_seed(out + "/sync", name, cut) && write_seed(out + "/info", name, cut);
    ok = ok && write_seed(out + "/reader", name, fuzzing::make_reader_input(cut, 0x01 | (3 << 5)));
    ok = ok && write_seed(out + "/reader", name + ".stream", fuzzing::make_reader_input(cut, 0x02 | (3 << 3)));

    std::vector<fuzzing::Packet> packets = fuzzing::first_stream_packets(file, 3 + fuzzing::kDecodeMaxPackets);
    if (packets.size() >= 3)
      ok = ok && write_seed(out + "/headers", name, fuzzing::make_headers_input(packets, fuzzing::kHeaderAudioPackets));
    for (size_t set = 0; set < fuzzing::kDecodeHeaderCount; ++set) {
      if (name != fuzzing::kDecodeHeaderFiles[set]) continue;
      ok = ok && write_seed(out + "/decode", name, fuzzing::make_decode_input(set, 0, packets));
      ok = ok && write_seed(out + "/decode", name + ".half", fuzzing::make_decode_input(set, 1 | 8 | 64, packets));
    }
    if (!ok) {
      std::fprintf(stderr, "cannot write seeds for %s\n", argv[i]);
      ++failures;
    }
    if (file.size() <= kMaxPartSize) small.push_back({name, file});
  }
  // Streams no committed file has: many channels, long blocks, wide stage
  // books, every residue type.
  for (size_t i = 0; i < fuzzing::kCraftedCount; ++i) {
    const fuzzing::StreamRecipe &r = fuzzing::kCraftedStreams[i];
    const std::string name = std::string("crafted-") + r.name;
    const fuzzing::Bytes file = fuzzing::crafted_file(r);
    const std::vector<fuzzing::Packet> packets = fuzzing::crafted_packets(r);
    const size_t set = fuzzing::kDecodeHeaderCount + i;
    bool ok = write_seed(out + "/sync", name, file) && write_seed(out + "/info", name, file) &&
              write_seed(out + "/reader", name, fuzzing::make_reader_input(file, 0x01 | (3 << 5))) &&
              write_seed(out + "/reader", name + ".stream", fuzzing::make_reader_input(file, 0x02 | (3 << 3))) &&
              write_seed(out + "/headers", name, fuzzing::make_headers_input(packets, fuzzing::kHeaderAudioPackets)) &&
              write_seed(out + "/decode", name, fuzzing::make_decode_input(set, 0, packets)) &&
              write_seed(out + "/decode", name + ".half", fuzzing::make_decode_input(set, 1 | 8 | 64, packets));
    if (!ok) {
      std::fprintf(stderr, "cannot write seeds for %s\n", name.c_str());
      ++failures;
    }
  }
  // Chains and multiplexes of neighbouring small files, for the byte-level
  // targets: the single files have neither.
  for (size_t i = 0; i + 1 < small.size(); i += 2) {
    for (bool interleave : {false, true}) {
      const fuzzing::Bytes both = combine(small[i].second, small[i + 1].second, interleave);
      const std::string name = std::string(interleave ? "mux-" : "chain-") + small[i].first + "+" + small[i + 1].first;
      bool ok = write_seed(out + "/sync", name, both) && write_seed(out + "/info", name, both) &&
                write_seed(out + "/reader", name, fuzzing::make_reader_input(both, 0x01 | (3 << 5))) &&
                write_seed(out + "/reader", name + ".stream", fuzzing::make_reader_input(both, 0x02));
      if (!ok) ++failures;
    }
  }
  // The encoder's inputs: a setup byte, a chunking seed, then PCM: a tone
  // that stops short before a click, in 16-bit words or raw floats (one
  // stretch of them not finite).
  for (const uint8_t pick : {0x00, 0x01, 0x05, 0x09, 0x11, 0x21, 0x41, 0x61}) {
    const int channels = 1 + (pick & 7);
    const bool floats = (pick & 64) != 0;
    const int frames = std::min(4000, 60000 / (channels * (floats ? 4 : 2)));
    fuzzing::Bytes in = {pick, 0x34, 0x12};
    for (int i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) {
        float x = i < frames / 2 ? 0.5f * std::sin(0.03f * static_cast<float>(i * (c + 1))) : 0.f;
        if (i == frames * 3 / 4) x = 1.f;
        if (floats && i >= 100 && i < 104) x = i == 100 ? NAN : (i == 101 ? INFINITY : (i == 102 ? -INFINITY : 1e30f));
        if (floats) {
          unsigned char b[4];
          std::memcpy(b, &x, 4);
          in.insert(in.end(), b, b + 4);
        } else {
          const int v = static_cast<int>(x * 32767.f);
          in.push_back(static_cast<unsigned char>(v & 0xff));
          in.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
        }
      }
    char name[32];
    std::snprintf(name, sizeof(name), "pcm_%02x", pick);
    if (!write_seed(out + "/encode", name, in)) ++failures;
  }
  return failures ? 1 : 0;
}
