// The readers of `sarnic encode`: every sample format and container, channel order, lengths,
// text chunks, and the refusals of damaged or unusable inputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "audio_files.h"
#include "cli/audio_input.h"
#include "cli/encode_tags.h"
#include "cli_support.h"

using namespace cli_test;

namespace {

// Exact in every coding down to 8 bits; none reaches +1.
const std::vector<double> kSamples = {0, 0.5, -0.5, 0.25, -1, 0.75, -0.25, 0.125, 0.375, -0.625};

// Opens small generated files through cli::AudioInput and compares samples, length, tags and error
// text with known values. Most tests are tables: a row's file is built with the helpers of
// audio_files.h, written to a temporary directory or a pipe, opened, and drained with read_all.
// Read is what that leaves: one vector per channel, and either ok or the reader's error. The two
// EncodeTags tests at the end need no audio and check how tags are parsed and merged.
struct Read {
  std::vector<std::vector<float>> channels;
  std::string error;
  bool ok = false;
};

// Reads everything in blocks of 3 frames, so block edges fall inside the data.
Read read_all(cli::AudioInput &in) {
  Read r;
  // Sized before the first read, so an empty input still has its channel vectors and a test may
  // look at channels[0].
  r.channels.resize(static_cast<size_t>(in.channels()));
  std::vector<std::vector<float>> block(r.channels.size(), std::vector<float>(3));
  std::vector<float *> ptrs;
  for (auto &b : block) ptrs.push_back(b.data());
  for (;;) {
    const long n = in.read(ptrs.data(), 3, &r.error);
    // A negative count is an error: ok stays false, r.error holds the reader's text, and the
    // frames read before it are kept. Zero is the normal end and the one way to reach ok.
    if (n < 0) return r;
    if (n == 0) break;
    for (size_t c = 0; c < block.size(); ++c) r.channels[c].insert(r.channels[c].end(), block[c].begin(), block[c].begin() + n);
  }
  r.ok = true;
  return r;
}

struct FormatCase {
  const char *name;
  std::string file;
  const cli::RawLayout *raw;
  const char *kind;
  int channels;
  SampleCoding coding;  // only for the note of what went wrong
};

// These live at namespace scope because the cases returned by format_cases keep pointers to them.
// The fields are rate, channel count and sample format.
const cli::RawLayout kRawS16{8000, 2, "s16le"};
const cli::RawLayout kRawU8{8000, 2, "u8"};
const cli::RawLayout kRawS24be{8000, 2, "s24be"};
const cli::RawLayout kRawF32be{8000, 2, "f32be"};
const cli::RawLayout kRawF64le{8000, 2, "f64le"};

// The same ten samples are stored in each coding, so one set of expected values serves the whole
// table. Header and bytes must agree: the bit depth given to wavf or aiff_of has to match the byte
// count given to pcm_bytes.
std::vector<FormatCase> format_cases() {
  auto wavf = [](unsigned tag, unsigned bits, bool ext) {
    WavFormat f;
    f.tag = tag, f.bits = bits, f.extensible = ext, f.mask = 3, f.rate = 8000;
    return f;
  };
  auto aiff_of = [](bool aifc, const char *comp, unsigned bits) {
    AiffFormat f;
    f.aifc = aifc, f.compression = comp, f.bits = bits, f.rate = 8000;
    return f;
  };
  std::string rf64_chunks;
  {
    std::string ds64;
    // The 64-bit sizes live in this chunk. The RIFF size is left at 0, while the data size is 10
    // samples of 2 bytes, 20, and the frame count is 5.
    put_le(&ds64, 0, 8);                       // RIFF size
    put_le(&ds64, kSamples.size() * 2, 8);     // data size
    put_le(&ds64, kSamples.size() / 2, 8);     // frames
    put_le(&ds64, 0, 4);
    std::string data_chunk = "data";
    // 0xFFFFFFFF in a 32-bit size field sends the reader to ds64 for the real size. chunk and riff
    // would fill in true sizes, so this header and the outer one are written by hand.
    put_le(&data_chunk, 0xFFFFFFFFu, 4);
    data_chunk += pcm_bytes(kSamples, {2});
    rf64_chunks = "RF64";
    put_le(&rf64_chunks, 0xFFFFFFFFu, 4);
    rf64_chunks += "WAVE" + chunk("ds64", ds64) + chunk("fmt ", fmt_body(wavf(1, 16, false))) + data_chunk;
  }
  // The sample codings follow the containers: 8-bit WAV is unsigned and 8-bit AIFF signed, AIFF
  // samples are big-endian, and sowt is the AIFF-C form with little-endian ones.
  return {
      {"wav_u8", wav(wavf(1, 8, false), pcm_bytes(kSamples, {1, false, false, true})), nullptr, "WAV", 2, {}},
      {"wav_s16", wav(wavf(1, 16, false), pcm_bytes(kSamples, {2})), nullptr, "WAV", 2, {}},
      {"wav_s24", wav(wavf(1, 24, false), pcm_bytes(kSamples, {3})), nullptr, "WAV", 2, {}},
      {"wav_s32", wav(wavf(1, 32, false), pcm_bytes(kSamples, {4})), nullptr, "WAV", 2, {}},
      {"wav_f32", wav(wavf(3, 32, false), pcm_bytes(kSamples, {4, true})), nullptr, "WAV", 2, {}},
      {"wav_f64", wav(wavf(3, 64, false), pcm_bytes(kSamples, {8, true})), nullptr, "WAV", 2, {}},
      {"wav_ext_s16", wav(wavf(1, 16, true), pcm_bytes(kSamples, {2})), nullptr, "WAV", 2, {}},
      {"wav_ext_s24", wav(wavf(1, 24, true), pcm_bytes(kSamples, {3})), nullptr, "WAV", 2, {}},
      {"wav_ext_f32", wav(wavf(3, 32, true), pcm_bytes(kSamples, {4, true})), nullptr, "WAV", 2, {}},
      // Chunks the reader does not know are stepped over, odd sizes with their pad byte.
      {"wav_odd_chunk", wav(wavf(1, 16, false), pcm_bytes(kSamples, {2}), chunk("junk", "abc")), nullptr,
       "WAV", 2, {}},
      {"rf64_s16", rf64_chunks, nullptr, "RF64", 2, {}},
      {"aiff_s8", aiff(aiff_of(false, "NONE", 8), pcm_bytes(kSamples, {1, false, true})), nullptr, "AIFF", 2, {}},
      {"aiff_s16", aiff(aiff_of(false, "NONE", 16), pcm_bytes(kSamples, {2, false, true})), nullptr, "AIFF", 2, {}},
      {"aiff_s24", aiff(aiff_of(false, "NONE", 24), pcm_bytes(kSamples, {3, false, true})), nullptr, "AIFF", 2, {}},
      {"aiff_s32", aiff(aiff_of(false, "NONE", 32), pcm_bytes(kSamples, {4, false, true})), nullptr, "AIFF", 2, {}},
      {"aifc_none", aiff(aiff_of(true, "NONE", 16), pcm_bytes(kSamples, {2, false, true})), nullptr, "AIFF-C", 2, {}},
      {"aifc_twos", aiff(aiff_of(true, "twos", 16), pcm_bytes(kSamples, {2, false, true})), nullptr, "AIFF-C", 2, {}},
      {"aifc_sowt", aiff(aiff_of(true, "sowt", 16), pcm_bytes(kSamples, {2})), nullptr, "AIFF-C", 2, {}},
      {"aifc_sowt24", aiff(aiff_of(true, "sowt", 24), pcm_bytes(kSamples, {3})), nullptr, "AIFF-C", 2, {}},
      {"aifc_fl32", aiff(aiff_of(true, "fl32", 32), pcm_bytes(kSamples, {4, true, true})), nullptr, "AIFF-C", 2, {}},
      {"aifc_fl64", aiff(aiff_of(true, "fl64", 64), pcm_bytes(kSamples, {8, true, true})), nullptr, "AIFF-C", 2, {}},
      {"raw_s16le", pcm_bytes(kSamples, {2}), &kRawS16, "raw", 2, {}},
      {"raw_u8", pcm_bytes(kSamples, {1, false, false, true}), &kRawU8, "raw", 2, {}},
      {"raw_s24be", pcm_bytes(kSamples, {3, false, true}), &kRawS24be, "raw", 2, {}},
      {"raw_f32be", pcm_bytes(kSamples, {4, true, true}), &kRawF32be, "raw", 2, {}},
      {"raw_f64le", pcm_bytes(kSamples, {8, true}), &kRawF64le, "raw", 2, {}},
  };
}

TEST(AudioInput, EveryFormatReadsExactSamplesAndLength) {
  TempDir dir;
  for (const FormatCase &c : format_cases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path(std::string(c.name) + ".in");
    write_file(path, c.file);
    cli::AudioInput in;
    std::string error;
    ASSERT_TRUE(in.open(path, c.raw, &error)) << error;
    EXPECT_STREQ(in.kind(), c.kind);
    EXPECT_EQ(in.channels(), c.channels);
    EXPECT_EQ(in.rate(), 8000);
    EXPECT_EQ(in.total_frames(), static_cast<int64_t>(kSamples.size() / 2));
    const Read r = read_all(in);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.channels[0].size(), kSamples.size() / 2);
    // Sample 2 * f + ch is channel ch of frame f: frame 1, channel 0 is kSamples[2], -0.5. Exact
    // equality is right because the values are multiples of 1/8, which survive scaling by a power
    // of two in each coding.
    for (size_t f = 0; f < kSamples.size() / 2; ++f)
      for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(r.channels[static_cast<size_t>(ch)][f], static_cast<float>(kSamples[2 * f + static_cast<size_t>(ch)]))
            << "frame " << f << " channel " << ch;
  }
}

// WAV speaker order becomes Vorbis order, by the channel mask when there is one; `sarnic
// decode` turns it back.
TEST(AudioInput, ChannelMasksMapToVorbisOrder) {
  struct Case {
    unsigned channels;
    bool extensible;
    uint32_t mask;
    // Entry i is where WAV channel i must arrive. In {0, 2, 1} the second WAV channel, right, goes
    // to Vorbis channel 2, and the third, centre, to channel 1.
    std::vector<int> vorbis_from_wav;  // Vorbis channel of each WAV channel
    bool noted;
  } cases[] = {
      {3, false, 0, {0, 2, 1}, false},                      // L R C
      {4, true, 0x33, {0, 1, 2, 3}, false},                 // quad is the same
      {6, false, 0, {0, 2, 1, 5, 3, 4}, false},             // plain: the usual 5.1
      {6, true, 0x3F, {0, 2, 1, 5, 3, 4}, false},           // 5.1 with back speakers
      {6, true, 0x60F, {0, 2, 1, 5, 3, 4}, false},          // 5.1 with side speakers
      {7, true, 0x70F, {0, 2, 1, 6, 5, 3, 4}, false},       // 6.1
      {8, true, 0x63F, {0, 2, 1, 7, 5, 6, 3, 4}, false},    // 7.1
      {6, true, 0x3F0, {0, 1, 2, 3, 4, 5}, true},           // no Vorbis layout: kept
      {3, true, 0, {0, 1, 2}, false},                       // no positions at all: kept
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, mask " << c.mask);
    std::vector<double> frame;
    // Each channel has a value of its own, from 1/16 up to 8/16, so a swapped pair cannot pass.
    // The values are exact in 16 bits: channel 3 holds 0.25, stored as 8192.
    for (unsigned ch = 0; ch < c.channels; ++ch) frame.push_back((ch + 1) / 16.0);
    WavFormat f;
    f.channels = c.channels, f.extensible = c.extensible, f.mask = c.mask;
    write_file(dir.path("m.wav"), wav(f, pcm_bytes(frame, {2})));
    cli::AudioInput in;
    std::string error;
    ASSERT_TRUE(in.open(dir.path("m.wav"), nullptr, &error)) << error;
    EXPECT_EQ(!in.note().empty(), c.noted) << in.note();
    const Read r = read_all(in);
    ASSERT_TRUE(r.ok) << r.error;
    for (unsigned ch = 0; ch < c.channels; ++ch)
      EXPECT_EQ(r.channels[static_cast<size_t>(c.vorbis_from_wav[ch])][0], static_cast<float>(frame[ch]));
  }
}

// Data sizes a stream writer leaves unset mean "until the end"; a real zero is an empty input.
TEST(AudioInput, UnknownAndEmptyDataSizes) {
  const std::string data = pcm_bytes(kSamples, {2});
  WavFormat f;
  // Writes both size fields as given, where riff and chunk would compute true ones.
  auto with_sizes = [&](uint32_t riff_size, uint32_t data_size, const std::string &bytes) {
    std::string s = "RIFF";
    put_le(&s, riff_size, 4);
    s += "WAVE" + chunk("fmt ", fmt_body(f)) + "data";
    put_le(&s, data_size, 4);
    return s + bytes;
  };
  // zero_sizes and empty both give a data size of 0. The first has a RIFF size of 0 and 20 bytes
  // of audio behind the header. The second has a true RIFF size, 36 = 4 for WAVE + 24 for the fmt
  // chunk + 8 for the data header, and nothing behind it. A total of -1 stands for a length that
  // is not known.
  struct Case {
    const char *name;
    std::string file;
    int64_t total;
    size_t frames;
  } cases[] = {
      {"ffffffff", with_sizes(0xFFFFFFFFu, 0xFFFFFFFFu, data), -1, kSamples.size() / 2},
      {"zero_sizes", with_sizes(0, 0, data), -1, kSamples.size() / 2},
      {"empty", with_sizes(36, 0, ""), 0, 0},
      // A part frame at the end of an input of unknown length is left out.
      {"part_frame", with_sizes(0xFFFFFFFFu, 0xFFFFFFFFu, data + "x"), -1, kSamples.size() / 2},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path("u.wav"), c.file);
    cli::AudioInput in;
    std::string error;
    ASSERT_TRUE(in.open(dir.path("u.wav"), nullptr, &error)) << error;
    EXPECT_EQ(in.total_frames(), c.total);
    const Read r = read_all(in);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.channels[0].size(), c.frames);
  }
}

// A pipe cannot seek: the header is read as it comes and the audio follows it.
TEST(AudioInput, StreamInputs) {
  const std::string data = pcm_bytes(kSamples, {2});
  WavFormat f;
  // Built by hand to leave the RIFF size at 0xFFFFFFFF and the data size at 0. The INFO list
  // stands before the audio, where a reader that cannot seek still meets it.
  std::string unknown = "RIFF";
  put_le(&unknown, 0xFFFFFFFFu, 4);
  unknown += "WAVE" + chunk("fmt ", fmt_body(f)) + info_list({{"INAM", "Piped"}}) + "data";
  put_le(&unknown, 0, 4);
  unknown += data;
  std::string cut = wav(f, data);
  // The whole file is 44 + 20 = 64 bytes. Without the last 5 the header still promises 20 bytes of
  // audio and 15 are there, so the file opens and the failure appears while reading.
  cut.resize(cut.size() - 5);
  AiffFormat af;
  struct Case {
    const char *name;
    std::string file;
    bool reads;
    const char *failure;
  } cases[] = {
      {"wav_unknown_length", unknown, true, ""},
      {"aiff", aiff(af, pcm_bytes(kSamples, {2, false, true})), true, ""},
      {"wav_cut", cut, false, "truncated WAV file: the audio stops at byte"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Writing from a second thread keeps a full pipe from blocking the test before the reader has
    // started.
    std::thread writer([&] {
      const ssize_t n = ::write(fds[1], c.file.data(), c.file.size());
      EXPECT_EQ(n, static_cast<ssize_t>(c.file.size()));
      // Closing the write end is what gives the reader its end of file; while it stays open, a
      // read on the drained pipe would wait.
      close(fds[1]);
    });
    {
      cli::AudioInput in;
      std::string error;
      // The /dev/fd path lets open, which takes a file name, reach the read end of the pipe.
      const bool opened = in.open("/dev/fd/" + std::to_string(fds[0]), nullptr, &error);
      EXPECT_TRUE(opened) << error;
      if (opened) {
        const Read r = read_all(in);
        EXPECT_EQ(r.ok, c.reads) << r.error;
        if (c.reads) {
          EXPECT_EQ(r.channels[0].size(), kSamples.size() / 2);
        } else {
          EXPECT_NE(r.error.find(c.failure), std::string::npos) << r.error;
        }
        if (std::string(c.name) == "wav_unknown_length") {
          ASSERT_EQ(in.tags().size(), 1u);
          EXPECT_EQ(in.tags()[0].second, "Piped");
        }
      }
    }
    // The thread refers to c and fds, so it must finish before this round of the loop ends.
    writer.join();
    close(fds[0]);
  }
}

// Tags are compared in order as well as content. ISFT is absent from the expected list, the
// trailing spaces of "Pop  " are dropped, and AUTH text that is already UTF-8 must come through
// unchanged.
TEST(AudioInput, TextChunksBecomeTags) {
  WavFormat f;
  const std::string data = pcm_bytes(kSamples, {2});
  // Latin-1 text (as such chunks usually are) becomes UTF-8; a LIST after the audio counts too.
  const std::string w = riff(chunk("fmt ", fmt_body(f)) +
                             info_list({{"INAM", "Song"}, {"IART", "Beyonc\xE9"}, {"ISFT", "skip"}}) +
                             chunk("data", data) + info_list({{"ICRD", "2024"}, {"IGNR", "Pop  "}}));
  AiffFormat af;
  const std::string a = aiff(af, pcm_bytes(kSamples, {2, false, true}),
                             chunk("NAME", "Name", true) + chunk("AUTH", "Auth\xC3\xA9", true) +
                                 chunk("ANNO", "Note", true));
  struct Case {
    const char *name;
    std::string file;
    cli::TagList tags;
  } cases[] = {
      {"wav", w, {{"TITLE", "Song"}, {"ARTIST", "Beyonc\xC3\xA9"}, {"DATE", "2024"}, {"GENRE", "Pop"}}},
      {"aiff", a, {{"TITLE", "Name"}, {"ARTIST", "Auth\xC3\xA9"}, {"COMMENT", "Note"}}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path("t"), c.file);
    cli::AudioInput in;
    std::string error;
    ASSERT_TRUE(in.open(dir.path("t"), nullptr, &error)) << error;
    // Checked before any audio is read, so open must already have found the LIST behind the data
    // chunk. read_all then shows that the reader can still go through the audio.
    EXPECT_EQ(in.tags(), c.tags);
    EXPECT_TRUE(read_all(in).ok);
  }
}

TEST(AudioInput, BadInputsAreRefusedNamingFileAndCause) {
  const std::string data = pcm_bytes(kSamples, {2});
  // Starts from a valid 16-bit stereo format and applies one row's change, so a refusal can be
  // traced to that change.
  auto fmt_with = [](auto edit) {
    WavFormat f;
    edit(f);
    return f;
  };
  WavFormat plain;
  std::string wrong_guid = wav(fmt_with([](WavFormat &f) { f.extensible = true; }), data);
  // 12 bytes of RIFF header, 8 of chunk header and 26 of fmt body lead to byte 46, the first after
  // the 2-byte tag that begins the sub-format.
  wrong_guid[12 + 8 + 26] = 0x7F;  // into the sub-format's shared tail
  // An empty WAV file ends in the 4-byte data size. The steps below turn the magic into RF64 and
  // that size into 0xFFFFFFFF, which points to a ds64 chunk that is not there.
  std::string no_ds64 = wav(plain, "");
  std::memcpy(no_ds64.data(), "RF64", 4);
  no_ds64 = no_ds64.substr(0, no_ds64.size() - 4);
  put_le(&no_ds64, 0xFFFFFFFFu, 4);
  AiffFormat af;
  AiffFormat ulaw;
  ulaw.aifc = true, ulaw.compression = "ulaw";
  AiffFormat too_many;
  // The 20 bytes of audio hold 5 frames of 4 bytes, far from the 100 announced.
  too_many.frames = 100;
  std::string aiff_no_comm = "FORM";
  put_be(&aiff_no_comm, 4 + 16, 4);
  aiff_no_comm += "AIFF" + chunk("SSND", std::string(8, '\0'), true);
  // The fmt body starts at byte 20, so 30 bytes keep 10 of its 16.
  std::string cut_header = wav(plain, data).substr(0, 30);
  // Two rows cut a valid file inside its audio. For WAV, 44 + 6 keeps the whole header and 6 of
  // the 20 audio bytes. For AIFF, 60 keeps 12 bytes of FORM header, 26 of COMM chunk and 16 of
  // SSND header and fields, which again leaves 6 bytes of audio.
  struct Case {
    const char *name;
    std::string file;  // "" with `dir`: the path is a directory
    const char *cause;
  } cases[] = {
      {"empty", "", "empty file"},
      {"riff_only", "RIFF", "truncated WAV file"},
      {"no_chunks", riff(""), "truncated WAV file: no chunks"},
      {"cut_in_fmt", cut_header, "truncated WAV file: it ends at byte"},
      {"short_fmt", riff(chunk("fmt ", std::string(10, '\0')) + chunk("data", data)), "malformed WAV file"},
      {"no_fmt", riff(chunk("data", data)), "the data chunk comes before the fmt chunk"},
      {"no_data", riff(chunk("fmt ", fmt_body(plain))), "malformed WAV file: no data chunk"},
      {"adpcm", wav(fmt_with([](WavFormat &f) { f.tag = 2, f.bits = 4, f.block_align = 2; }), data),
       "unsupported sample format: WAV format tag 0x0002"},
      {"int12", wav(fmt_with([](WavFormat &f) { f.bits = 12, f.block_align = 4; }), data),
       "unsupported sample format: 12-bit integer"},
      {"float16", wav(fmt_with([](WavFormat &f) { f.tag = 3; }), data), "unsupported sample format: 16-bit float"},
      {"zero_channels", wav(fmt_with([](WavFormat &f) { f.channels = 0; }), data), "no channels"},
      {"256_channels", wav(fmt_with([](WavFormat &f) { f.channels = 256; }), data), "256 channels"},
      {"rate_0", wav(fmt_with([](WavFormat &f) { f.rate = 0; }), data), "sample rate of 0"},
      {"rate_200001", wav(fmt_with([](WavFormat &f) { f.rate = 200001; }), data), "200001 Hz is beyond"},
      {"rate_4g", wav(fmt_with([](WavFormat &f) { f.rate = 0xFFFFFFFFu; }), data), "Hz is beyond"},
      {"block_align", wav(fmt_with([](WavFormat &f) { f.block_align = 3; }), data), "malformed WAV file: frames of 3"},
      {"data_cut", wav(plain, data).substr(0, 44 + 6), "truncated WAV file: the header promises 20 bytes"},
      {"wrong_guid", wrong_guid, "unknown WAVE_FORMAT_EXTENSIBLE sub-format"},
      {"rf64_no_ds64", no_ds64, "no ds64 chunk"},
      {"aiff_no_comm", aiff_no_comm, "no COMM chunk"},
      {"aifc_ulaw", aiff(ulaw, data), "compression 'ulaw'"},
      {"aiff_frames", aiff(too_many, data), "the COMM chunk gives 100 frames"},
      {"aiff_zero_channels", aiff([] { AiffFormat f; f.channels = 0; return f; }(), data), "no channels"},
      {"aiff_rate_0", aiff([] { AiffFormat f; f.rate = 0; return f; }(), data), "sample rate of 0"},
      {"aiff_cut", aiff(af, data).substr(0, 60), "truncated AIFF file"},
      {"text", "just some words\n", "not a WAV or AIFF file"},
      {"ogg", "OggS\0\2rest of a page", "already an Ogg file"},
      {"directory", "", "cannot open"},
      {"missing", "", "cannot open"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path(std::string(c.name) + ".wav");
    const std::string name = c.name;
    // Three rows have no bytes to write, and the name tells them apart: empty becomes a
    // zero-length file, directory a directory, and missing is not created.
    if (name == "directory")
      std::filesystem::create_directory(path);
    else if (name != "missing")
      write_file(path, c.file);
    cli::AudioInput in;
    std::string error;
    bool opened = in.open(path, nullptr, &error);
    if (opened) opened = read_all(in).ok;  // a refusal may come only with the audio
    EXPECT_FALSE(opened);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
  }
}

TEST(AudioInput, RawLayoutsAreChecked) {
  TempDir dir;
  // 20 bytes of audio and one extra byte. At 4 bytes a frame that is 5 frames with 1 byte left
  // over.
  write_file(dir.path("r.raw"), pcm_bytes(kSamples, {2}) + "x");
  struct Case {
    cli::RawLayout layout;
    const char *cause;  // "" when it opens
  } cases[] = {
      {{8000, 0, "s16le"}, "no channels"},
      {{8000, 256, "s16le"}, "256 channels"},
      {{0, 2, "s16le"}, "sample rate of 0"},
      {{8000, 2, "s12le"}, "unknown raw sample format 's12le'"},
      {{8000, 2, "s16le"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cause);
    cli::AudioInput in;
    std::string error;
    const bool opened = in.open(dir.path("r.raw"), &c.layout, &error);
    EXPECT_EQ(opened, *c.cause == '\0') << error;
    if (!opened) {
      EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    } else {
      // A trailing part frame is no audio.
      EXPECT_EQ(in.total_frames(), static_cast<int64_t>(kSamples.size() / 2));
    }
  }
}

TEST(AudioInput, NonFiniteFloatsAreTamed) {
  TempDir dir;
  WavFormat f;
  f.tag = 3, f.bits = 32, f.channels = 1;
  // The float branch of pcm_bytes stores bit patterns unscaled, so NaN and the infinities reach
  // the file. One channel makes four frames, one more than a block of read_all.
  write_file(dir.path("nan.wav"), wav(f, pcm_bytes({NAN, INFINITY, -INFINITY, 2.0}, {4, true})));
  cli::AudioInput in;
  std::string error;
  ASSERT_TRUE(in.open(dir.path("nan.wav"), nullptr, &error)) << error;
  const Read r = read_all(in);
  ASSERT_TRUE(r.ok);
  // Out-of-range but finite values are the input's own: kept.
  EXPECT_EQ(r.channels[0], (std::vector<float>{0.0f, 1.0f, -1.0f, 2.0f}));
}

TEST(EncodeTags, NamesAndValuesAreChecked) {
  struct Case {
    std::string assignment;
    bool ok;
  } cases[] = {
      {"ARTIST=x", true},
      {"artist=", true},                       // an empty value is a value
      {"NOTE=a=b", true},                      // the first '=' splits
      {"REPLAYGAIN_TRACK_GAIN=-1 dB", true},
      {"=x", false},                           // no name
      {"noequals", false},
      {"A~B=x", false},                        // beyond printable ASCII names
      {"A\tB=x", false},
      {"T\xC3\xA9=x", false},
      {"TITLE=caf\xC3\xA9 \xE2\x9B\x84", true},
      {"TITLE=caf\xE9", false},                // Latin-1, not UTF-8
      {"TITLE=\xC0\xAF", false},               // overlong
      {"TITLE=\xED\xA0\x80", false},           // a surrogate
      {"TITLE=\x80", false},                   // a stray continuation byte
      {"TITLE=\xE2\x9B", false},               // cut short
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.assignment);
    std::pair<std::string, std::string> tag;
    std::string error;
    // Just the verdict is compared; the split name and value are not looked at.
    EXPECT_EQ(cli::parse_tag_assignment(c.assignment, &tag, &error), c.ok) << error;
  }
}

TEST(EncodeTags, CommandLineTagsReplaceTheInputsOfTheSameName) {
  const cli::TagList from_input = {{"TITLE", "old"}, {"ARTIST", "a"}, {"title", "old too"}, {"DATE", "1999"}};
  const cli::TagList given = {{"Title", "new"}, {"DATE", "2000"}, {"DATE", "2001"}};
  // Names match without regard to case: Title removes both TITLE and title. DATE 1999 gives way to
  // the two given dates, which are both kept, since given tags do not replace one another. What
  // remains of the input comes first, then the given tags in their own order.
  EXPECT_EQ(cli::merge_tags(from_input, given),
            (cli::TagList{{"ARTIST", "a"}, {"Title", "new"}, {"DATE", "2000"}, {"DATE", "2001"}}));
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  cli::add_tags(cli::merge_tags(from_input, given), &vc);
  // The query ignores case as well, so the tag stored as Title is found as TITLE, and both dates
  // are counted.
  EXPECT_EQ(vorbis_comment_query_count(&vc, "DATE"), 2);
  EXPECT_STREQ(vorbis_comment_query(&vc, "TITLE", 0), "new");
  vorbis_comment_clear(&vc);
}

}  // namespace
