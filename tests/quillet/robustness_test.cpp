// Damaged and hostile input: the right result codes, and everything that
// could still be decoded comes out.
#include <random>

#include "quillet_support.h"
#include "tests/support/codec_private.h"

namespace quillet_test {
namespace {

// Feeds damaged, cut and oddly multiplexed Ogg data to the reader, from memory, both as a seekable
// source and as a plain stream. Most tests split a good file into pages, change the list, join it
// again, and compare the open result and the PCM with reference_decode, often run on the same
// damaged bytes. open_and_read does the common open, read and close; tests that seek, inspect the
// handle or make reads fail manage their own MemSource, which has to outlive the ov_file using it.
Bytes file_bytes(const char *name) {
  std::string path = find_file(name);
  EXPECT_FALSE(path.empty()) << name;
  return read_file(path);
}

// The fixed seed makes the bytes the same on every run, so a failure can be repeated.
Bytes noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &c : b) c = static_cast<unsigned char>(rng() % 251);  // 'O' is rare enough; no capture pattern survives a checksum
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// n must not exceed b.size(), as the end iterator is not checked.
Bytes prefix(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Opens the bytes and reads everything; returns the open result.
struct Outcome {
  // When open is not 0, nothing was read and decoded keeps its empty default.
  int open = 0;
  Decoded decoded;
};

Outcome open_and_read(const Bytes &data, bool seekable) {
  Outcome o;
  MemSource src;
  src.data = data;
  ov_file vf;
  o.open = open_memory(&vf, &src, seekable);
  if (o.open == 0) {
    o.decoded = read_all_float(&vf, 100000);
    EXPECT_LE(o.decoded.errors, 50) << "errors are reported once per damage";
    ov_clear(&vf);
  }
  // A successful open hands the source to the handle, which closes it once on ov_clear. After a
  // failed open it stays with the caller and must not have been closed.
  EXPECT_EQ(src.closes, o.open == 0 ? 1 : 0);
  return o;
}

TEST(Damage, NotVorbisAtAll) {
  // A Vorbis identification page has 27 header bytes, one lacing value and a 30-byte packet, 58 in
  // all. A prefix of 40 therefore ends inside it, and one of 58 ends right behind it.
  struct Case {
    const char *name;
    Bytes data;
  } const cases[] = {
      {"noise", noise(20000, 1)},
      {"text", Bytes(3000, 'O')},
      {"opus stream", file_bytes("renpy-demo__pong_beep.opus")},
      {"70000 bytes before the first page", concat({noise(70000, 2), file_bytes("aisleriot__click.ogg")})},
      {"first page cut short", prefix(file_bytes("aisleriot__click.ogg"), 40)},
      {"nothing after the first page", prefix(file_bytes("aisleriot__click.ogg"), 58)},
  };
  for (const Case &c : cases) {
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (seekable ? ", seekable" : ", stream"));
      EXPECT_EQ(open_and_read(c.data, seekable).open, ERR_NOT_VORBIS);
    }
  }
}

TEST(Damage, GarbageAroundAndBetweenPagesIsSkipped) {
  Bytes file = file_bytes("ufoai-sound__civmaledeath01a.ogg");
  std::vector<Page> pages = split_pages(file);
  // The reference comes from the clean file, because the noise must change neither the samples nor
  // the error count.
  std::vector<Link> want = reference_decode(file);
  Bytes inside;
  for (size_t i = 0; i < pages.size(); ++i) {
    inside.insert(inside.end(), pages[i].bytes.begin(), pages[i].bytes.end());
    if (i == 1 || i == 4) {
      // Puts 666 bytes behind page 1 and 1665 behind page 4. Page sequence numbers stay unbroken,
      // so this is not a hole.
      Bytes g = noise(333 * (i + 1), static_cast<unsigned>(i));
      inside.insert(inside.end(), g.begin(), g.end());
    }
  }
  struct Case {
    const char *name;
    Bytes data;
  } const cases[] = {
      {"before", concat({noise(65000, 3), file})},
      {"after", concat({file, noise(150000, 4)})},
      {"between pages", inside},
  };
  for (const Case &c : cases) {
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (seekable ? ", seekable" : ", stream"));
      Outcome o = open_and_read(c.data, seekable);
      ASSERT_EQ(o.open, 0);
      EXPECT_EQ(o.decoded.errors, 0);
      EXPECT_TRUE(same_pcm(o.decoded.links, want));
    }
  }
  // Seeking still lands exactly with garbage before and after.
  MemSource src;
  src.data = concat({noise(20000, 5), file, noise(90000, 6)});
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src, true), 0);
  Timeline t(want);
  EXPECT_EQ(ov_pcm_total(&vf, -1), t.total);
  // The last position leaves a single sample to read, which checks the very end of the timeline in
  // spite of the noise behind it.
  for (int64_t q : {int64_t{0}, t.total / 3, t.total - 1}) {
    ASSERT_EQ(ov_pcm_seek(&vf, q), 0);
    EXPECT_TRUE(span_matches(read_span(&vf, 500), t, q));
  }
  ov_clear(&vf);
}

TEST(Damage, CutAtEveryPageBoundary) {
  Bytes file = file_bytes("ufoai-sound__civmaledeath01a.ogg");
  std::vector<Page> pages = split_pages(file);
  ASSERT_GE(pages.size(), 4u);
  // k is the number of pages kept. It stops one short of the full count, so every round really
  // loses something.
  for (size_t k = 1; k < pages.size(); ++k) {
    Bytes cut = join_pages(std::vector<Page>(pages.begin(), pages.begin() + static_cast<long>(k)));
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(std::to_string(k) + " pages" + (seekable ? ", seekable" : ", stream"));
      Outcome o = open_and_read(cut, seekable);
      if (k < 2) {
        EXPECT_EQ(o.open, ERR_NOT_VORBIS) << "no page follows the identification header";
        continue;
      }
      ASSERT_EQ(o.open, 0);
      EXPECT_EQ(o.decoded.errors, 0);
      std::vector<Link> want = reference_decode(cut);
      // A cut can leave the headers but no audio. The open still succeeds then, and both sides
      // must have no links at all.
      if (want.empty()) {
        EXPECT_TRUE(o.decoded.links.empty());
      } else {
        EXPECT_TRUE(same_pcm(o.decoded.links, want));
      }
    }
  }
}

TEST(Damage, CutInsidePages) {
  Bytes file = file_bytes("sound-theme-freedesktop__camera-shutter.oga");
  std::vector<Page> pages = split_pages(file);
  // Headers: identification on page 0, comment and setup on pages 1 and 2.
  size_t second_end = pages[1].offset + pages[1].bytes.size();
  size_t headers_end = pages[2].offset + pages[2].bytes.size();
  // The step of 211 bytes puts cuts at many different offsets within pages.
  for (size_t at = 1; at < file.size(); at += 211) {
    Bytes cut(file.begin(), file.begin() + static_cast<long>(at));
    SCOPED_TRACE(at);
    for (bool seekable : {true, false}) {
      Outcome o = open_and_read(cut, seekable);
      // Three zones are expected. Before second_end no second page is complete, so the data does
      // not count as Vorbis; before headers_end the headers are unfinished; from there on it
      // opens. Both limits are exclusive ends: a cut exactly at headers_end still holds the whole
      // third page.
      if (at < second_end) {
        EXPECT_EQ(o.open, ERR_NOT_VORBIS);
      } else if (at < headers_end) {
        EXPECT_EQ(o.open, ERR_BAD_HEADER);
      } else {
        ASSERT_EQ(o.open, 0);
        std::vector<Link> want = reference_decode(cut);
        EXPECT_TRUE(want.empty() ? o.decoded.links.empty() : same_pcm(o.decoded.links, want));
      }
    }
    // Seeks on what is left never fail for positions inside it.
    MemSource src;
    src.data = cut;
    ov_file vf;
    // Cuts inside the headers fail to open and have nothing to seek or clear. With an empty
    // remainder, total / 2 is 0, and seeking there must still work.
    if (open_memory(&vf, &src, true) == 0) {
      int64_t total = ov_pcm_total(&vf, -1);
      ASSERT_GE(total, 0);
      EXPECT_EQ(ov_pcm_seek(&vf, total / 2), 0);
      EXPECT_EQ(ov_pcm_tell(&vf), total / 2);
      ov_clear(&vf);
    }
  }
}

TEST(Damage, MissingPageIsOneHoleThenDecodingGoesOn) {
  Bytes file = file_bytes("ufoai-sound__civmaledeath01a.ogg");
  std::vector<Page> pages = split_pages(file);
  struct Case {
    const char *name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*damage)(std::vector<Page> *);
  } const cases[] = {
      {"page removed", [](std::vector<Page> *p) { p->erase(p->begin() + 4); }},
      {"checksum broken", [](std::vector<Page> *p) { (*p)[4].bytes[40] ^= 0x20; }},
  };
  for (const Case &c : cases) {
    std::vector<Page> damaged = pages;
    c.damage(&damaged);
    Bytes data = join_pages(damaged);
    // The reference decodes the damaged bytes too, so both sides lack page 4 and the comparison
    // covers what lies around it.
    std::vector<Link> want = reference_decode(data);
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (seekable ? ", seekable" : ", stream"));
      Outcome o = open_and_read(data, seekable);
      ASSERT_EQ(o.open, 0);
      EXPECT_EQ(o.decoded.holes, 1);
      // The one hole must also be the only error, so a gap is not reported again on later reads.
      EXPECT_EQ(o.decoded.errors, 1);
      EXPECT_TRUE(same_pcm(o.decoded.links, want)) << "nothing around the gap is lost";
    }
  }
}

// A damaged page near the end whose header claims more bytes than the file
// has left can never complete; the pages behind it must still be found.
TEST(Damage, OverlongPageNearTheEndHidesNothingBehindIt) {
  Bytes file = file_bytes("ufoai-sound__civmaledeath01a.ogg");
  std::vector<Page> pages = split_pages(file);
  ASSERT_GE(pages.size(), 6u);
  // Two pages remain behind the damaged one; they are what a reader waiting for the claimed length
  // would lose.
  const size_t k = pages.size() - 3;
  std::vector<Page> damaged = pages;
  // Byte 26 of an Ogg page is its segment count. With 255, bytes 27 to 281 are taken as lacing
  // values, most of them really packet data.
  damaged[k].bytes[26] = 255;  // the lacing table now runs into the body
  Bytes data = join_pages(damaged);
  // The claimed size is the 27-byte header, the 255-byte table and the sum of that table. It has
  // to exceed all bytes from page k to the end, or the page could complete and the case would not
  // arise.
  size_t claimed = 27 + 255, left = 0;
  for (size_t i = 0; i < 255; ++i) claimed += damaged[k].bytes[27 + i];
  for (size_t i = k; i < damaged.size(); ++i) left += damaged[i].bytes.size();
  ASSERT_GT(claimed, left) << "the damage must claim more than the file holds";

  // The reference leaves page k out, as the damage should cost that page and no other.
  std::vector<Page> without = pages;
  without.erase(without.begin() + static_cast<long>(k));
  std::vector<Link> want = reference_decode(join_pages(without));
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable" : "stream");
    Outcome o = open_and_read(data, seekable);
    ASSERT_EQ(o.open, 0);
    EXPECT_EQ(o.decoded.holes, 1);
    EXPECT_TRUE(same_pcm(o.decoded.links, want)) << "the last pages are decoded";
  }
}

TEST(Damage, BadHeaderPages) {
  Bytes file = file_bytes("aisleriot__click.ogg");
  std::vector<Page> pages = split_pages(file);
  struct Case {
    const char *name;
    std::vector<Page> (*build)(const std::vector<Page> &);
    int expected;
  } const cases[] = {
      {"same serial opens twice",
       [](const std::vector<Page> &p) {
         std::vector<Page> out = p;
         // The copy keeps its serial number, so the same stream is announced twice in a row.
         out.insert(out.begin() + 1, p[0]);
         return out;
       },
       ERR_BAD_HEADER},
      {"header page missing",
       [](const std::vector<Page> &p) {
         std::vector<Page> out = p;
         out.erase(out.begin() + 1);
         return out;
       },
       ERR_BAD_HEADER},
      {"identification header damaged",
       [](const std::vector<Page> &p) {
         std::vector<Page> out = p;
         // The packet starts after the 27 header bytes and the lacing table. Inside it, one type
         // byte, the six letters of "vorbis" and a four-byte version come before the channel
         // count, hence 11. With one lacing value that is byte 39.
         out[0].bytes[27 + out[0].bytes[26] + 11] = 0;  // channel count 0
         out[0].fix();
         return out;
       },
       ERR_BAD_HEADER},
      {"two other streams open beside it",
       [](const std::vector<Page> &p) {
         std::vector<Page> out = p;
         // The copies are still Vorbis identification pages, but under other serial numbers, so
         // they count as separate streams starting together with the first.
         Page a = p[0], b = p[0];
         a.set_serial(77);
         b.set_serial(78);
         a.set_flags(2), b.set_flags(2);
         out.insert(out.begin() + 1, a);
         out.insert(out.begin() + 2, b);
         // Opening pages of a multiplex: the link's serial list holds all three.
         return out;
       },
       0},
  };
  for (const Case &c : cases) {
    for (bool seekable : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (seekable ? ", seekable" : ", stream"));
      EXPECT_EQ(open_and_read(join_pages(c.build(pages)), seekable).open, c.expected);
    }
  }
}

TEST(Damage, ForeignStreamStartingInsideTheHeaders) {
  // The setup header of this file continues on the third page; opening
  // pages of other streams just before it: one is tolerated, two are not.
  Bytes file = file_bytes("sound-theme-freedesktop__camera-shutter.oga");
  std::vector<Page> pages = split_pages(file);
  // If page 2 opened a stream itself, the insertions at index 2 would not fall between the header
  // pages.
  ASSERT_FALSE(pages[2].bos());
  Page other = split_pages(file_bytes("renpy-demo__pong_beep.opus"))[0];
  // The two foreign pages differ in serial number, so they announce two streams, not one stream
  // twice.
  other.set_serial(5);
  Page other2 = other;
  other2.set_serial(6);
  std::vector<Page> one = pages, two = pages;
  one.insert(one.begin() + 2, other);
  two.insert(two.begin() + 2, other);
  two.insert(two.begin() + 3, other2);
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable" : "stream");
    Outcome o = open_and_read(join_pages(one), seekable);
    EXPECT_EQ(o.open, 0);
    // The reference is the untouched file: the tolerated page must leave the audio as it was.
    EXPECT_TRUE(same_pcm(o.decoded.links, reference_decode(file)));
    EXPECT_EQ(open_and_read(join_pages(two), seekable).open, ERR_BAD_HEADER);
  }
}

TEST(Damage, HostileGranulePositionsKeepSeeksBounded) {
  Bytes file = file_bytes("sound-theme-freedesktop__camera-shutter.oga");
  std::vector<Page> pages = split_pages(file);
  // The 64-bit extremes would overflow simple sums and differences of granules, and the small
  // values make positions run backwards from page to page.
  const int64_t values[] = {INT64_MAX, INT64_MIN, -2, 0, 1, INT64_MAX / 2, -1000000, 7};
  // Damage and seek targets draw from this one generator, so adding or removing a draw changes
  // every later round.
  std::mt19937 rng(3);
  for (int round = 0; round < 12; ++round) {
    std::vector<Page> damaged = pages;
    // Pages 0 and 1 keep their granules; each later page has an even chance of a hostile one.
    for (size_t i = 2; i < damaged.size(); ++i)
      if (rng() % 2) damaged[i].set_granule(values[rng() % std::size(values)]);
    MemSource src;
    src.data = join_pages(damaged);
    ov_file vf;
    SCOPED_TRACE(round);
    ASSERT_EQ(open_memory(&vf, &src, true), 0);
    int64_t total = ov_pcm_total(&vf, -1);
    ASSERT_GE(total, 0);
    for (int i = 0; i < 8; ++i) {
      // A total of 0 is possible here and would be a division by zero in the remainder.
      int64_t q = total > 0 ? static_cast<int64_t>(rng() % static_cast<uint64_t>(total)) : 0;
      int r = ov_pcm_seek(&vf, q);
      // A seek may fail on such data, but it must return 0 or a negative code. The calls after it
      // only have to come back, whatever they return.
      EXPECT_LE(r, 0);
      (void)ov_pcm_seek_page(&vf, q);
      (void)ov_raw_seek(&vf, static_cast<int64_t>(rng() % static_cast<uint64_t>(vf.end + 1)));
      (void)ov_time_seek(&vf, ov_time_total(&vf, -1) / 3);
      (void)ov_time_tell(&vf);
      read_span(&vf, 300);
    }
    (void)ov_bitrate(&vf, -1);
    read_all_float(&vf, 10000);
    ov_clear(&vf);
  }
}

TEST(Damage, ReadErrorsReachTheCallerAndSeeksReportThem) {
  MemSource src;
  src.data = file_bytes("ufoai-sound__civmaledeath01a.ogg");
  Timeline t(reference_decode(src.data));
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src, true), 0);
  Span head = read_span(&vf, 3000);
  EXPECT_TRUE(span_matches(head, t, 0));
  src.fail_reads = true;
  // What is buffered still comes out, then the failure: never an end.
  size_t more = 0;
  float **pcm;
  long n;
  while ((n = ov_read_float(&vf, &pcm, 4096, nullptr)) > 0) more += static_cast<size_t>(n);
  // The failure must show as an error, because a 0 would look like a normal end. The second call
  // shows that it lasts while the source keeps failing.
  EXPECT_EQ(n, ERR_READ);
  EXPECT_EQ(ov_read_float(&vf, &pcm, 4096, nullptr), ERR_READ);
  // Fewer samples than the link holds have come out, which proves that the error struck before the
  // real end.
  EXPECT_LT(head.link.size() + more, t.links[0].samples());
  EXPECT_EQ(ov_pcm_seek(&vf, 100), ERR_READ);
  // The failed seek must leave the handle usable: once reads work again, the same seek succeeds
  // and gives the right samples.
  src.fail_reads = false;
  ASSERT_EQ(ov_pcm_seek(&vf, 100), 0);
  EXPECT_TRUE(span_matches(read_span(&vf, 500), t, 100));
  ov_clear(&vf);
}

TEST(Damage, ManyOpeningPagesInOneLink) {
  // A flood of beginning-of-stream pages is refused rather than collected.
  Bytes file = file_bytes("aisleriot__click.ogg");
  std::vector<Page> pages = split_pages(file);
  std::vector<Page> out = {pages[0]};
  Page foreign = pages[0];
  // The foreign pages carry serials 1000 to 2099 and stand between the file's own first page and
  // the rest of its headers.
  for (uint32_t s = 0; s < 1100; ++s) {
    foreign.set_serial(1000 + s);
    out.push_back(foreign);
  }
  out.insert(out.end(), pages.begin() + 1, pages.end());
  EXPECT_EQ(open_and_read(join_pages(out), true).open, ERR_BAD_HEADER);
  // Shrinking keeps the first page and 300 foreign ones and also drops the file pages added above,
  // which are then appended again. The limit thus has to lie somewhere from 300 up to 1099 foreign
  // streams.
  out.resize(1 + 300);
  out.insert(out.end(), pages.begin() + 1, pages.end());
  Outcome o = open_and_read(join_pages(out), true);
  EXPECT_EQ(o.open, 0);
  EXPECT_TRUE(same_pcm(o.decoded.links, reference_decode(file)));
}

TEST(Damage, LongChainOfTinyLinks) {
  Bytes one = file_bytes("warzone2100-data__silence.ogg");
  Bytes chain;
  const int links = 400;
  for (int i = 0; i < links; ++i) {
    // The links hold the same audio but get serials 100 to 499, so each one is a separate stream
    // and the total is 400 times the first link's.
    Bytes link = with_serial(one, static_cast<uint32_t>(100 + i));
    chain.insert(chain.end(), link.begin(), link.end());
  }
  MemSource src;
  src.data = chain;
  ov_file vf;
  ASSERT_EQ(open_memory(&vf, &src, true), 0);
  ASSERT_EQ(ov_streams(&vf), links);
  int64_t each = ov_pcm_total(&vf, 0);
  EXPECT_EQ(ov_pcm_total(&vf, -1), each * links);
  EXPECT_EQ(ov_serialnumber(&vf, links - 1), 100 + links - 1);
  Timeline t(reference_decode(chain));
  ASSERT_EQ(t.total, each * links);
  // These are sample 17 of link 123, the first sample of the last link, and the last sample of
  // link 6, just before a boundary.
  for (int64_t q : {each * 123 + 17, each * 399, each * 7 - 1}) {
    ASSERT_EQ(ov_pcm_seek(&vf, q), 0);
    EXPECT_TRUE(span_matches(read_span(&vf, 300), t, q));
  }
  ov_clear(&vf);
}

// A page of one empty packet: the smallest page there is.
Page empty_page(uint32_t serial, uint32_t sequence, int64_t granule, unsigned char flags) {
  Page p;
  // 28 bytes are the 27-byte page header and one lacing value. That value stays 0, which makes the
  // page's single packet empty.
  p.bytes.assign(28, 0);
  std::memcpy(p.bytes.data(), "OggS", 4);
  p.bytes[26] = 1;
  p.put32(14, serial);
  p.put32(18, sequence);
  p.set_flags(flags);
  p.set_granule(granule);
  return p;
}

TEST(Damage, LongTailOfAMultiplexedStreamIsCrossedOnce) {
  // A stream announced beside Vorbis at the start of the link goes on long
  // after the Vorbis stream: finding the Vorbis end granule behind its pages
  // reads them once, not once per page.
  Bytes file = file_bytes("aisleriot__click.ogg");
  Bytes next = with_serial(file_bytes("warzone2100-data__silence.ogg"), 99);
  std::vector<Page> pages = split_pages(file);
  // The foreign stream is announced directly after the Vorbis opening page, with flag 2 for
  // beginning of stream, so it belongs to the same link.
  std::vector<Page> mux = {pages[0], empty_page(77, 0, 0, 2)};
  mux.insert(mux.end(), pages.begin() + 1, pages.end());
  // The granules count up to 12000 and belong to the foreign stream; they must not be taken for
  // the end of the Vorbis audio.
  for (uint32_t i = 1; i <= 12000; ++i) mux.push_back(empty_page(77, i, i, 0));
  const Bytes link = join_pages(mux);
  for (bool chained : {false, true}) {
    SCOPED_TRACE(chained ? "link before another" : "last link");
    MemSource src;
    src.data = chained ? concat({link, next}) : link;
    ov_file vf;
    ASSERT_EQ(open_memory(&vf, &src, true), 0);
    // Checked before any decoding, so it counts the reads of opening alone. The tail is 12000 * 28
    // = 336000 bytes, or 164 blocks of 2048, for which the bound allows about 856 reads; going
    // back over the tail for each page would far exceed that.
    EXPECT_LT(src.reads, 4 * static_cast<int>(src.data.size() / 2048) + 200);
    ASSERT_EQ(ov_streams(&vf), chained ? 2 : 1);
    std::vector<Link> want = reference_decode(file);
    EXPECT_EQ(ov_pcm_total(&vf, 0), static_cast<int64_t>(want[0].samples()));
    if (chained) {
      // The second link must start exactly behind the last foreign page.
      EXPECT_EQ(vf.link_offsets[1], static_cast<int64_t>(link.size()));
      std::vector<Link> second = reference_decode(next);
      want.push_back(second[0]);
    }
    EXPECT_TRUE(same_pcm(read_all_float(&vf).links, want));
    ov_clear(&vf);
  }
}

TEST(Damage, ChainCutInsideALinksHeadersKeepsTheLinksBefore) {
  // A chain whose next link has no readable headers (cut short, or a stray
  // page of no announced stream) opens with the links before it, as a
  // stream source plays them.
  Bytes first = file_bytes("aisleriot__click.ogg");
  Bytes second = with_serial(file_bytes("warzone2100-data__silence.ogg"), 99);
  Bytes third = with_serial(file_bytes("fillets-ng-data__steel-x-redalert.ogg"), 123);
  std::vector<Page> pages = split_pages(third);
  // An ordinary page from the end of a file, given a serial that no opening page announces.
  Page stray = pages.back();
  stray.set_serial(4321);
  // Keeps the whole identification page and 100 bytes of the next one, so the link starts properly
  // but its headers never complete.
  const Bytes cut = prefix(third, pages[1].offset + 100);
  struct Case {
    const char *name;
    Bytes file;
    std::vector<Link> want;
  } cases[] = {
      {"cut", concat({first, cut}), reference_decode(first)},
      {"stray page", concat({first, join_pages({stray})}), reference_decode(first)},
      {"cut after two", concat({first, second, cut}), reference_decode(concat({first, second}))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MemSource src;
    src.data = c.file;
    ov_file vf;
    ASSERT_EQ(open_memory(&vf, &src, true), 0);
    ASSERT_EQ(ov_streams(&vf), static_cast<long>(c.want.size()));
    int64_t total = 0;
    for (const Link &l : c.want) total += static_cast<int64_t>(l.samples());
    EXPECT_EQ(ov_pcm_total(&vf, -1), total);
    EXPECT_TRUE(same_pcm(read_all_float(&vf).links, c.want));
    ASSERT_EQ(ov_pcm_seek(&vf, total / 2), 0);
    EXPECT_TRUE(span_matches(read_span(&vf, 200), Timeline(c.want), total / 2));
    // Seeking to the very end of the file must be followed by a clean end of stream, not by an
    // error from the leftover bytes.
    EXPECT_EQ(ov_raw_seek(&vf, vf.end), 0);
    float **pcm;
    EXPECT_EQ(ov_read_float(&vf, &pcm, 100, nullptr), 0);
    ov_clear(&vf);
  }
}

TEST(Damage, LinkWhoseDecoderCannotBeBuiltIsPassedOver) {
  Bytes first = file_bytes("aisleriot__click.ogg");
  Bytes second = file_bytes("hyperrogue-music__click.ogg");
  MemSource src;
  src.data = concat({first, second});
  // The first link yields no audio, so the reference is the second file alone.
  std::vector<Link> want = reference_decode(second);
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable ? "seekable" : "stream");
    // The source is shared by both passes, and the first leaves its position wherever reading
    // stopped.
    src.pos = 0;
    ov_file vf;
    ASSERT_EQ(open_memory(&vf, &src, seekable), 0);
    // A setup the decoder refuses: no modes.
    auto *setup = static_cast<codec_setup *>(vf.link_infos[0].codec_setup);
    int modes = setup->mode_count;
    setup->mode_count = 0;
    float **pcm;
    int link = -1;
    long n = ov_read_float(&vf, &pcm, 100, &link);
    EXPECT_EQ(n, ERR_BAD_LINK);
    // A stream handle refills its one record at the next link, so the setup
    // is put back first; a seekable one keeps the broken link to the end.
    if (!seekable) setup->mode_count = modes;
    Decoded rest = read_all_float(&vf, 1000);
    EXPECT_LE(rest.errors, 5) << "each failure moves on";
    EXPECT_TRUE(same_pcm(rest.links, want)) << "the next link plays";
    if (seekable) setup->mode_count = modes;  // so that clearing releases the modes
    ov_clear(&vf);
  }
}

}  // namespace
}  // namespace quillet_test
