// Writes the inputs of tools/same-bytes.sh: a few short synthetic signals as
// 16-bit WAV files, and the first seconds of each recording named on the
// command line (16- or 24-bit WAV, written back at its own width).
//
//   same_bytes_inputs OUT_DIR [SECONDS RECORDING.wav...]
//
// Integer PCM, so every build reads the very same samples.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put16(std::vector<unsigned char> &b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char> &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

bool write_wav(const std::string &path, int channels, long rate, int bytes, const std::vector<unsigned char> &data) {
  std::vector<unsigned char> h;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  put32(h, uint32_t(36 + data.size()));
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(h, 16);
  put16(h, 1);
  put16(h, unsigned(channels));
  put32(h, uint32_t(rate));
  put32(h, uint32_t(rate * channels * bytes));
  put16(h, unsigned(channels * bytes));
  put16(h, unsigned(8 * bytes));
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  put32(h, uint32_t(data.size()));
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size() &&
                  std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// sample(channel, frame) in -1..1, rounded to 16 bits.
template <class F>
bool synth(const std::string &path, int channels, long rate, double seconds, F sample) {
  std::vector<unsigned char> d;
  const long frames = long(seconds * double(rate));
  for (long i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      double v = std::lround(sample(c, i) * 32767.0);
      v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
      put16(d, unsigned(int(v)) & 0xFFFF);
    }
  return write_wav(path, channels, rate, 2, d);
}

// The first `seconds` of a 16- or 24-bit PCM WAV.
bool cut(const std::string &in, const std::string &out, double seconds) {
  FILE *f = std::fopen(in.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> d;
  unsigned char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + got);
  std::fclose(f);
  auto u16 = [&](size_t at) { return unsigned(d[at] | d[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0) return false;
  int channels = 0, bytes = 0;
  long rate = 0;
  for (size_t at = 12; at + 8 <= d.size();) {
    const size_t size = u32(at + 4), body = at + 8;
    if (std::memcmp(d.data() + at, "fmt ", 4) == 0 && body + 16 <= d.size()) {
      channels = int(u16(body + 2));
      rate = long(u32(body + 4));
      bytes = int(u16(body + 14)) / 8;
    } else if (std::memcmp(d.data() + at, "data", 4) == 0 && channels > 0 && (bytes == 2 || bytes == 3)) {
      const size_t frame = size_t(channels * bytes);
      size_t keep = size_t(seconds * double(rate)) * frame;
      if (keep > size) keep = size;
      if (body + keep > d.size()) keep = (d.size() - body) / frame * frame;
      return write_wav(out, channels, rate, bytes, std::vector<unsigned char>(d.begin() + long(body), d.begin() + long(body + keep)));
    }
    at = body + size + (size & 1);
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: same_bytes_inputs OUT_DIR [SECONDS RECORDING.wav...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const double pi = 3.14159265358979323846;
  uint32_t seed = 12345;
  auto noise = [&] {  // uniform in -1..1
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1 << 23) - 1;
  };
  bool ok = true;
  // Pure tone: the tonal masking path and long blocks.
  ok &= synth(dir + "/tone_44k_stereo.wav", 2, 44100, 2, [&](int c, long i) {
    return 0.5 * std::sin(2 * pi * (c ? 997.0 : 1000.0) * double(i) / 44100);
  });
  // Tones, noise and clicks: transients, short blocks, coupling of unlike channels.
  ok &= synth(dir + "/mix_44k_stereo.wav", 2, 44100, 2, [&](int c, long i) {
    const double t = double(i) / 44100;
    double v = 0.3 * std::sin(2 * pi * 220 * t) + 0.1 * std::sin(2 * pi * (c ? 3520 : 5000) * t) + 0.05 * noise();
    if (i % 22050 < 64) v += 0.6 * (1 - double(i % 22050) / 64) * noise();
    return v;
  });
  // Full-scale square: clipping and the residue catch-all.
  ok &= synth(dir + "/square_48k_stereo.wav", 2, 48000, 1, [&](int, long i) {
    return (i / 60) % 2 ? -1.0 : 1.0;
  });
  // Chirp, mono, the middle band.
  ok &= synth(dir + "/chirp_22k_mono.wav", 1, 22050, 2, [&](int, long i) {
    const double t = double(i) / 22050;
    return 0.7 * std::sin(2 * pi * (100 * t + 2500 * t * t));
  });
  // Noise in the narrow band.
  ok &= synth(dir + "/noise_8k_stereo.wav", 2, 8000, 2, [&](int, long) { return 0.3 * noise(); });
  // Six channels, one tone each: the 5.1 coupling and its low-frequency channel.
  ok &= synth(dir + "/tones_48k_51.wav", 6, 48000, 1, [&](int c, long i) {
    return 0.3 * std::sin(2 * pi * (c == 5 ? 60.0 : 300.0 * (c + 1)) * double(i) / 48000) + 0.01 * noise();
  });
  // Above 50 kHz: the X templates.
  ok &= synth(dir + "/tone_noise_96k_stereo.wav", 2, 96000, 1, [&](int, long i) {
    return 0.4 * std::sin(2 * pi * 440 * double(i) / 96000) + 0.02 * noise();
  });
  if (argc > 2) {
    const double seconds = std::atof(argv[2]);
    for (int i = 3; i < argc; ++i) {
      std::string name = argv[i];
      name = name.substr(name.rfind('/') + 1);
      if (!cut(argv[i], dir + "/cut_" + name, seconds)) {
        std::fprintf(stderr, "same_bytes_inputs: cannot read %s\n", argv[i]);
        ok = false;
      }
    }
  }
  return ok ? 0 : 1;
}
