// `sarnic decode`: output bytes against the reader library, formats, ranges, chains, failures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "quillet/quillet.h"

using cli_test::read_file;
using cli_test::run_sarnic;
using cli_test::TempDir;
using cli_test::write_file;

namespace {

// Runs `sarnic decode` on real and edited Ogg Vorbis streams and compares its samples byte for
// byte with what the reader library (the ov_ calls) decodes from the same file. library_pcm16 and
// library_float give the expected samples, parse_wav takes the tool's output apart, and the with_
// helpers forge inputs by overwriting page fields and resealing the page so that its checksum fits
// again. Positions count frames, so a byte offset is the position times 2 bytes times the channel
// count; the range tests use mono files, where the factor is 2. Large buffers are compared inside
// EXPECT_TRUE, so a failure does not print them.
const std::string kData = TEST_DATA_DIR;
const std::string kMono = kData + "/aisleriot__click.ogg";                // 8000 Hz mono
const std::string kStereo = kData + "/hyperrogue-music__click.ogg";       // 44100 Hz stereo
const std::string kOther = kData + "/fillets-ng-data__steel-x-redalert.ogg";  // 22050 Hz mono

// The casts to unsigned char matter because plain char may be signed: a byte such as 0xAC would be
// sign-extended and fill the upper bits. The bytes 44 AC 00 00 give 0x0000AC44, which is 44100.
// The caller must make sure that at + 3 is inside the string.
uint32_t le32(const std::string &s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
unsigned le16(const std::string &s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

// A missing chunk leaves its fields at 0 or empty, so the caller's comparisons fail on it instead
// of reading indeterminate values.
struct Wav {
  unsigned format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  std::string data;
};

// Walks the chunks; fails the test on anything malformed.
Wav parse_wav(const std::string &file) {
  Wav w;
  EXPECT_GE(file.size(), 44u);
  // The ASSERT macros only work in functions returning void, so the size failure is recorded above
  // and the function leaves by hand before any fixed offset is read.
  if (file.size() < 44) return w;
  EXPECT_EQ(file.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(file.compare(8, 4, "WAVE"), 0);
  // The RIFF size leaves out the 8 bytes of its own tag and size field.
  EXPECT_EQ(le32(file, 4), file.size() - 8);
  // The first chunk follows "RIFF", the 4-byte size and "WAVE", which is 12 bytes in.
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::string id = file.substr(at, 4);
    const uint32_t size = le32(file, at + 4);
    if (id == "fmt ") {
      w.format = le16(file, at + 8);
      w.channels = le16(file, at + 10);
      w.rate = le32(file, at + 12);
      w.bits = le16(file, at + 22);
      // The extensible format 0xFFFE keeps the real format code in the first two bytes of its
      // sub-format field, 24 bytes into the chunk's body. With the 8-byte chunk header that is
      // offset 32. Callers therefore see 1 or 3 here whichever header form was written.
      if (w.format == 0xFFFE) w.format = le16(file, at + 32);
    } else if (id == "data") {
      EXPECT_LE(at + 8 + size, file.size());
      w.data = file.substr(at + 8, size);
    }
    // Chunks are padded to an even length and the size does not count the padding: a chunk of size
    // 5 moves the position on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return w;
}

// What the reader library itself hands out: 16-bit little-endian, or float.
std::string library_pcm16(const std::string &path, int64_t start = 0, int64_t end = -1) {
  ov_file vf;
  EXPECT_EQ(ov_fopen(path.c_str(), &vf), 0);
  if (start) {
    EXPECT_EQ(ov_pcm_seek(&vf, start), 0);
  }
  const int frame = 2 * ov_info(&vf, -1)->channels;
  std::string out;
  char buf[4096];
  int link;
  for (;;) {
    // The arguments 0, 2, 1 ask for little-endian, 2-byte, signed samples, the layout of 16-bit
    // WAV data. The loop ends at 0, the end of the stream, and also at a negative error code.
    long n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &link);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ov_clear(&vf);
  if (end >= 0) out.resize(static_cast<size_t>((end - start) * frame));
  return out;
}

// The same stream under another serial number, as a chain's next link must be.
std::string with_serial(std::string file, uint32_t serial) {
  // The serial number sits in bytes 14 to 17 of each page header, lowest byte first, so 0x5eed is
  // stored as ED 5E 00 00. Every page has to change, since a page belongs to a stream by its
  // serial. The edits keep all lengths, so the spans found at the start remain valid.
  for (const cli_test::PageSpan &page : cli_test::page_spans(file)) {
    for (int i = 0; i < 4; ++i) file[page.offset + 14 + i] = static_cast<char>(serial >> (8 * i));
    cli_test::reseal_page(&file, page.offset);
  }
  return file;
}

std::vector<float> library_float(const std::string &path) {
  ov_file vf;
  EXPECT_EQ(ov_fopen(path.c_str(), &vf), 0);
  const int ch = ov_info(&vf, -1)->channels;
  std::vector<float> out;
  float **pcm;
  int link;
  for (;;) {
    // pcm points at the library's own buffers, one per channel, which hold good only until the
    // next read. The samples are copied out frame by frame, so stereo becomes left, right, left,
    // right, as a WAV file stores them.
    long n = ov_read_float(&vf, &pcm, 1024, &link);
    if (n <= 0) break;
    for (long i = 0; i < n; ++i)
      for (int c = 0; c < ch; ++c) out.push_back(pcm[c][i]);
  }
  ov_clear(&vf);
  return out;
}

TEST(Decode, WavMatchesLibraryOutputForEveryTestFile) {
  TempDir dir;
  for (const std::string name :
       {"aisleriot__click.ogg", "kapman__pill.ogg", "lmms-common__scratch01.ogg",
        "lmms-common__clav01.ogg", "ufoai-sound__femaledeath04.ogg",
        "sound-theme-freedesktop__camera-shutter.oga", "ufoai-sound__civmaledeath01a.ogg",
        "hyperrogue-music__click.ogg", "fillets-ng-data__steel-x-redalert.ogg",
        "warzone2100-data__silence.ogg"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.path("out.wav");
    auto r = run_sarnic({"decode", kData + "/" + name, "-o", out});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress line when standard error is not a terminal
    Wav w = parse_wav(read_file(out));
    ov_file vf;
    ASSERT_EQ(ov_fopen((kData + "/" + name).c_str(), &vf), 0);
    EXPECT_EQ(w.format, 1u);
    EXPECT_EQ(w.bits, 16u);
    EXPECT_EQ(w.channels, static_cast<unsigned>(ov_info(&vf, 0)->channels));
    EXPECT_EQ(w.rate, static_cast<uint32_t>(ov_info(&vf, 0)->rate));
    // ov_pcm_total counts frames, hence the factors of 2 bytes a sample and the channel count.
    EXPECT_EQ(static_cast<int64_t>(w.data.size()), ov_pcm_total(&vf, -1) * 2 * w.channels);
    ov_clear(&vf);
    EXPECT_TRUE(w.data == library_pcm16(kData + "/" + name));
  }
}

TEST(Decode, FloatRawAndStandardStreams) {
  TempDir dir;
  // --float: format 3, the decoder's own floats.
  auto r = run_sarnic({"decode", "--float", kStereo, "-o", dir.path("f.wav")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Wav f = parse_wav(read_file(dir.path("f.wav")));
  EXPECT_EQ(f.format, 3u);
  EXPECT_EQ(f.bits, 32u);
  const std::vector<float> expect = library_float(kStereo);
  // The sizes must agree before memcmp, which reads that many bytes from both sides. Comparing the
  // bytes as they are relies on a host that stores floats little-endian, as WAV does.
  ASSERT_EQ(f.data.size(), expect.size() * sizeof(float));
  EXPECT_EQ(std::memcmp(f.data.data(), expect.data(), f.data.size()), 0);

  // --raw: exactly the WAV's data, no header.
  r = run_sarnic({"decode", "--raw", kStereo, "-o", dir.path("r.pcm")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string pcm = library_pcm16(kStereo);
  EXPECT_TRUE(read_file(dir.path("r.pcm")) == pcm);

  // '-' writes to standard output; a '-' input is read as a pipe, without seeking.
  r = run_sarnic({"decode", kStereo, "-o", "-"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // parse_wav also checks the RIFF size against the bytes that arrived, so the header sent to
  // standard output has to be right as well.
  EXPECT_TRUE(parse_wav(r.out).data == pcm);
  r = run_sarnic({"decode", "-", "-o", "-", "--raw"}, kStereo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out == pcm);
}

TEST(Decode, StartAndEndInSamplesAndSeconds) {
  TempDir dir;
  const std::string full = library_pcm16(kMono);
  const size_t frames = full.size() / 2;
  // The cases below use positions up to 800, which must lie inside the file for their slices to
  // mean anything.
  ASSERT_GT(frames, 1000u);
  struct Case {
    std::vector<std::string> args;
    // The expected part of the full decode, including `from` and excluding `to`. Both set to the
    // total number of frames marks a start that must be refused.
    size_t from, to;
  } cases[] = {
      {{"--start", "100smp", "--end", "600smp"}, 100, 600},
      {{"--start", "0.05"}, 400, frames},  // 8000 Hz: 0.05 s is sample 400
      {{"--end", "0.1"}, 0, 800},
      {{"--start", "999999smp"}, frames, frames},  // past the end: refused
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"decode", "--raw", kMono, "-o", dir.path("part.pcm")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_sarnic(args);
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    if (c.from == frames && c.to == frames) {
      EXPECT_NE(r.exit_code, 0);  // the seek itself is refused
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(dir.path("part.pcm")) == full.substr(c.from * 2, (c.to - c.from) * 2));
  }
  // The same range through a pipe, where the start is reached by decoding.
  auto r = run_sarnic({"decode", "-", "--raw", "-o", "-", "--start", "100smp", "--end", "600smp"},
                      kMono);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Samples 100 to 600 at 2 bytes each are 1000 bytes from byte 200 on.
  EXPECT_TRUE(r.out == full.substr(200, 1000));

  EXPECT_EQ(run_sarnic({"decode", kMono, "--start", "soon"}).exit_code, 2);
  EXPECT_EQ(run_sarnic({"decode", kMono, "--start", "2", "--end", "1"}).exit_code, 2);
}

TEST(Decode, ChainsOfOneFormatJoinOthersNeedSplit) {
  TempDir dir;
  const std::string mono = read_file(kMono), other = read_file(kOther);
  write_file(dir.path("same.ogg"), mono + with_serial(mono, 0x5eed));
  auto r = run_sarnic({"decode", dir.path("same.ogg"), "-o", dir.path("same.wav")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string one = library_pcm16(kMono);
  // Two links of one format give one header followed by both links' samples, with nothing between
  // them.
  EXPECT_TRUE(parse_wav(read_file(dir.path("same.wav"))).data == one + one);

  write_file(dir.path("mixed.ogg"), mono + other);
  r = run_sarnic({"decode", dir.path("mixed.ogg"), "-o", dir.path("mixed.wav")});
  // A WAV header can state only one rate, so links of 8000 and 22050 Hz cannot share a file, and
  // the message has to point to the option that helps.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--split"), std::string::npos) << r.err;

  r = run_sarnic({"decode", "--split", dir.path("mixed.ogg"), "-o", dir.path("mixed.wav")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With --split, the link's index goes in before the extension: mixed.wav becomes mixed-0.wav and
  // mixed-1.wav.
  Wav a = parse_wav(read_file(dir.path("mixed-0.wav")));
  Wav b = parse_wav(read_file(dir.path("mixed-1.wav")));
  EXPECT_EQ(a.rate, 8000u);
  EXPECT_EQ(b.rate, 22050u);
  EXPECT_TRUE(a.data == one);
  EXPECT_TRUE(b.data == library_pcm16(kOther));

  // Through a pipe the format change is found while decoding.
  r = run_sarnic({"decode", "-", "-o", dir.path("pipe.wav")}, dir.path("mixed.ogg"));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--split"), std::string::npos) << r.err;
}

// The bytes of a file whose first page's identification header claims another
// channel count; the audio packets then decode to distinct garbage per channel.
std::string with_channels(std::string file, int channels) {
  const cli_test::PageSpan first = cli_test::page_spans(file).at(0);
  // Byte 26 of a page header counts the entries of the segment table that follows the 27 fixed
  // bytes, and the packet data begins after that table. With one segment the data starts at 27 + 1
  // = 28.
  const size_t id = first.offset + 27 + static_cast<unsigned char>(file[first.offset + 26]);
  EXPECT_EQ(file.compare(id, 7, "\x01vorbis"), 0);
  // The channel count is one byte, after the 7 bytes of packet type and "vorbis" and a 4-byte
  // version.
  file[id + 11] = static_cast<char>(channels);
  cli_test::reseal_page(&file, first.offset);
  return file;
}

// The same file with the granule position of its last page replaced.
std::string with_last_granule(std::string file, int64_t granule) {
  const cli_test::PageSpan last = cli_test::page_spans(file).back();
  // The granule position takes bytes 6 to 13 of the page header, lowest byte first. On the last
  // page it states where the stream ends, so changing it alters the claimed length without
  // touching any audio.
  for (int i = 0; i < 8; ++i) file[last.offset + 6 + i] = static_cast<char>(uint64_t(granule) >> (8 * i));
  cli_test::reseal_page(&file, last.offset);
  return file;
}

TEST(Decode, MoreThanTwoChannelsAreWrittenInWavSpeakerOrder) {
  TempDir dir;
  struct Case {
    int channels;
    // Vorbis orders three channels left, centre, right, while WAV wants left, right, centre, hence
    // 0, 2, 1. With six, Vorbis puts the low-frequency channel last and WAV puts it fourth, so
    // index 3 takes decoded channel 5.
    std::vector<int> order;  // decoded channel of each WAV channel
    // One bit for each speaker present: the lowest three bits for three channels, the lowest six
    // for 5.1.
    uint32_t mask;
  } cases[] = {
      {3, {0, 2, 1}, 0x7},
      {6, {0, 2, 1, 5, 3, 4}, 0x3F},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.channels);
    const std::string in = dir.path("multi.ogg");
    write_file(in, with_channels(read_file(kMono), c.channels));
    const std::string decoded = library_pcm16(in);
    const std::vector<float> floats = library_float(in);
    const size_t ch = static_cast<size_t>(c.channels);
    ASSERT_GT(decoded.size(), 0u);
    std::string want16(decoded.size(), '\0');
    std::vector<float> want_float(floats.size());
    for (size_t f = 0; f < decoded.size() / (2 * ch); ++f)
      for (size_t i = 0; i < ch; ++i) {
        // Builds the expected output by moving whole samples within each frame. For six channels,
        // frame 1 and WAV channel 3, decoded sample 6 + 5 = 11 goes to place 6 + 3 = 9, so bytes
        // 22 and 23 land at 18 and 19.
        const size_t from = static_cast<size_t>(c.order[i]);
        want16.replace((f * ch + i) * 2, 2, decoded, (f * ch + from) * 2, 2);
        want_float[f * ch + i] = floats[f * ch + from];
      }
    ASSERT_NE(want16, decoded) << "the channels must differ for the test to see the order";

    auto r = run_sarnic({"decode", in, "-o", dir.path("multi.wav")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string file = read_file(dir.path("multi.wav"));
    Wav w = parse_wav(file);
    EXPECT_EQ(w.channels, ch);
    // The raw header is read here because parse_wav replaces 0xFFFE with the sub-format. The
    // offsets assume that the "fmt " chunk comes first: its body starts at byte 20 with the format
    // code, and the speaker mask lies 20 bytes further on.
    EXPECT_EQ(le16(file, 20), 0xFFFEu);
    EXPECT_EQ(le32(file, 40), c.mask);
    EXPECT_TRUE(w.data == want16);

    r = run_sarnic({"decode", "--raw", in, "-o", dir.path("multi.raw")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(dir.path("multi.raw")) == want16) << "raw output is the WAV data";

    r = run_sarnic({"decode", "--float", in, "-o", dir.path("multi-f.wav")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Wav f = parse_wav(read_file(dir.path("multi-f.wav")));
    ASSERT_EQ(f.data.size(), want_float.size() * sizeof(float));
    EXPECT_EQ(std::memcmp(f.data.data(), want_float.data(), f.data.size()), 0);
  }
}

TEST(Decode, RangesAgreeBetweenFilesAndPipes) {
  TempDir dir;
  // 22050 Hz: 0.7 s and 1.4 s are samples 15435 and 30870, though their
  // products with the rate fall just short of those integers.
  const std::string full = library_pcm16(kOther);
  // An empty range, where start and end are the same sample inside the stream, is a success with
  // no output. Only a start past the end is an error.
  struct Case {
    std::vector<std::string> range;
    size_t from, to;
  } cases[] = {
      {{"--start", "0.7", "--end", "1.4"}, 15435, 30870},
      {{"--start", "0.7", "--end", "0.7"}, 15435, 15435},
      {{"--start", "0", "--end", "100smp"}, 0, 100},
      {{"--start", "0smp"}, 0, full.size() / 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.range[0] + " " + c.range[1]);
    const std::string want = full.substr(c.from * 2, (c.to - c.from) * 2);
    std::vector<std::string> args = {"decode", "--raw", kOther, "-o", "-"};
    args.insert(args.end(), c.range.begin(), c.range.end());
    auto r = run_sarnic(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.size(), want.size());
    EXPECT_TRUE(r.out == want);
    // Index 2 is the input path, so the same options now run on standard input, where the tool
    // cannot seek.
    args[2] = "-";
    r = run_sarnic(args, kOther);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.size(), want.size());
    EXPECT_TRUE(r.out == want);
  }

  // A start past the end is refused alike, and no output is left behind.
  for (const char *start : {"999999smp", "60"}) {
    SCOPED_TRACE(start);
    for (const std::string &input : {kOther, std::string("-")}) {
      const std::string out = dir.path("past.wav");
      auto r = run_sarnic({"decode", input, "-o", out, "--start", start}, kOther);
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_NE(r.err.find("past the end"), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }

  // Through a pipe, a chain's positions go on counting across the links
  // (the granule positions of the second link start again from 0).
  const std::string other = read_file(kOther);
  write_file(dir.path("two.ogg"), other + with_serial(other, 0x5eed));
  const std::string &one = full;
  const size_t link = one.size() / 2;
  // One and a half links in. If the tool took the second link's granule positions as positions in
  // the whole chain, it would count from 0 again there and miss this end.
  const size_t stop = link + link / 2;  // past the second link's first granule position
  const std::string end = std::to_string(stop) + "smp";
  for (const std::string &input : {dir.path("two.ogg"), std::string("-")}) {
    SCOPED_TRACE(input);
    auto r = run_sarnic({"decode", "--raw", input, "-o", "-", "--start", "50smp", "--end", end},
                        dir.path("two.ogg"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Skipping 50 mono samples is 100 bytes, and the slice runs over the join between the two
    // links.
    EXPECT_TRUE(r.out == (one + one).substr(100, (stop - 50) * 2));
  }
}

TEST(Decode, NeverWritesOverItsInput) {
  TempDir dir;
  // An Ogg file named .wav: its default output is itself.
  const std::string in = dir.path("song.wav");
  const std::string bytes = read_file(kOther);
  write_file(in, bytes);
  // The input is named as output by default, then explicitly, then together with a start of 999
  // seconds. The last case must still complain about the input, so that check has to come before
  // the one on the range.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"decode", in}, {"decode", in, "-o", in},
        {"decode", in, "-o", in, "--start", "999"}}) {
    auto r = run_sarnic(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(in) == bytes);
  }
}

// What the tool writes to a pipe (not a file it could seek back in).
std::string piped_output(const std::vector<std::string> &args, int *exit_code) {
  std::string command = SARNIC_CLI;
  // popen hands the line to a shell, so single quotes keep spaces and other special characters in
  // the arguments literal. The arguments must not contain a single quote themselves.
  for (const std::string &a : args) command += " '" + a + "'";
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  // On this path exit_code is left as it was, so callers set it to a failing value beforehand.
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(Decode, PipedHeaderSizesStayConsistentForAnyClaimedLength) {
  // The header goes out before the samples, sized by the length the granule
  // positions claim, and a pipe cannot take it back: sizes too large for the
  // RIFF fields, or for arithmetic, must read as unknown.
  TempDir dir;
  const std::string base = read_file(kOther);  // mono 16-bit: 2 bytes a frame
  // The RIFF size is the data size plus 36. 0x7FFFFFED frames make 0xFFFFFFDA bytes, and 36 more
  // give 0xFFFFFFFE, which still fits. One frame more gives 0x100000000, too large for 32 bits.
  // For 0x7FFFFFF8 the data size 0xFFFFFFF0 fits by itself but the RIFF size does not, and 2^62
  // frames would overflow a signed 64-bit byte count.
  struct Case {
    int64_t claimed;
    bool fits;
  } cases[] = {
      {0x7FFFFFED, true},  // RIFF size 0xFFFFFFFE: the largest with room for the header
      {0x7FFFFFEE, false},
      {0x7FFFFFF8, false},
      {int64_t{1} << 62, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.claimed);
    write_file(dir.path("long.ogg"), with_last_granule(base, c.claimed));
    int code = -1;
    const std::string out = piped_output({"decode", dir.path("long.ogg"), "-o", "-"}, &code);
    ASSERT_EQ(code, 0);
    ASSERT_GE(out.size(), 44u);
    const uint32_t riff = le32(out, 4), data = le32(out, 40);
    if (c.fits) {
      // Both sides are widened to 64 bits, so a size that wrapped around in 32 bits cannot match
      // by accident.
      EXPECT_EQ(uint64_t{data}, uint64_t(c.claimed) * 2);
      EXPECT_EQ(uint64_t{riff}, uint64_t{data} + 36);
    } else {
      // A value of 0xFFFFFFFF in both fields stands for an unknown length. The two must go
      // together, or a reader would trust one that contradicts the other.
      EXPECT_EQ(riff, 0xFFFFFFFFu);
      EXPECT_EQ(data, 0xFFFFFFFFu);
    }
  }
}

TEST(Decode, FailuresHaveClearMessagesAndCodes) {
  TempDir dir;
  write_file(dir.path("text.ogg"), "this is not an Ogg file at all\n");
  struct Case {
    std::vector<std::string> args;
    // An unusable input or a bad command line gives 2, and an output that cannot be created gives
    // 3.
    int code;
    const char *message;
  } cases[] = {
      {{"decode", dir.path("missing.ogg")}, 2, "cannot open"},
      {{"decode", dir.path("text.ogg"), "-o", dir.path("x.wav")}, 2, "no Ogg pages found"},
      {{"decode", kData + "/renpy-demo__pong_beep.opus", "-o", dir.path("x.wav")}, 2,
       "Opus stream, not Vorbis"},
      {{"decode", kMono, "-o", dir.path("no/such/dir/x.wav")}, 3, "cannot create"},
      {{"decode"}, 2, "exactly one input"},
      {{"decode", kMono, "--bogus"}, 2, "unknown option"},
      {{"decode", "--split", kMono, "-o", "-"}, 2, "--split"},
  };
  for (const Case &c : cases) {
    auto r = run_sarnic(c.args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
