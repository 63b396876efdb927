// `sarnic info`: agreement with the corpus manifests, faults in crafted damaged files, links,
// exit status, JSON escaping and behaviour on hostile input.
#include <framel/framel.h>
#include <gtest/gtest.h>
#include <quillet/quillet.h>
#include <sarnic/sarnic.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>

#include "cli_support.h"
#include "tests/support/pcm_decoder.h"

namespace cli_test {
namespace {

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would carry on.
#define REQUIRE_CLI() \
  if (std::string(SARNIC_CLI).empty()) GTEST_SKIP() << "the sarnic tool is not built"

// Many numbers below belong to this one file: serial 704553867, 8 pages, 151 packets and 83734
// samples after a cut of 938. Replacing it means working them out again.
const std::string kShutter =
    std::string(TEST_DATA_DIR) + "/sound-theme-freedesktop__camera-shutter.oga";
const std::string kClick = std::string(TEST_DATA_DIR) + "/aisleriot__click.ogg";

// The exit status is handed to the caller instead of being checked, since 1 and 2 are proper
// results for damaged and unreadable files. A document that fails to parse is a recorded failure,
// and what was read of it is still returned.
Json run_json(const std::vector<std::string> &args, int *exit_code = nullptr) {
  const RunResult r = run_sarnic(args);
  if (exit_code) *exit_code = r.exit_code;
  // A sanitizer report exits with status 1, which would pass for "problems found".
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
  Json doc;
  std::string error;
  EXPECT_TRUE(parse_json(r.out, &doc, &error)) << error << "\n" << r.out << r.err;
  return doc;
}

Json info_json(const std::string &path, int *exit_code = nullptr) {
  return run_json({"info", "--json", path}, exit_code);
}

// Follows getline: an empty part in the middle is kept, but a separator at the very end adds none.
// "a;;b;" gives "a", "" and "b", and an empty text gives no parts at all. The line count in
// WorstFileDecidesTheStatus depends on this.
std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

// The manifest's problem column ("-", or e.g. "granule_decreases=1,negative_granule=1") as
// counts under this tool's kind names.
std::map<std::string, int64_t> expected_problem_counts(const std::string &column) {
  // Left the manifest's word, right the kind in the JSON report; for example seq_gaps is reported
  // as page_gap.
  static const std::map<std::string, std::string> kNames = {
      {"no_eos", "no_eos"},
      {"granule_decreases", "granule_decrease"},
      {"negative_granule", "negative_granule"},
      {"seq_gaps", "page_gap"},
      {"pages_after_eos", "after_eos"},
      {"continuation_mismatch", "continuation_mismatch"},
      {"unfinished_last_packet", "unfinished_last_packet"},
      {"crc_errors", "checksum"},
      {"truncated_tail", "truncated_tail"},
  };
  std::map<std::string, int64_t> counts;
  if (column == "-") return counts;
  for (const std::string &item : split(column, ',')) {
    // An item is a bare name, name=count or name@offset+length. "crc_errors=2" adds 2 to checksum,
    // while "truncated_tail@900+40" counts as 1, its position being checked by the caller.
    const size_t cut = item.find_first_of("=@");
    const std::string name = item.substr(0, cut);
    const int64_t n =
        cut != std::string::npos && item[cut] == '=' ? std::stoll(item.substr(cut + 1)) : 1;
    // A name missing from the table fails the test instead of being dropped, so a new kind in a
    // manifest cannot go unnoticed.
    const auto it = kNames.find(name);
    EXPECT_NE(it, kNames.end()) << "manifest problem " << name;
    if (it != kNames.end()) counts[it->second] += n;
  }
  return counts;
}

// Keys and items of a JSON object are parallel lists, the key at i belonging to the item at i.
std::map<std::string, int64_t> problem_counts(const Json &doc) {
  std::map<std::string, int64_t> counts;
  const Json &table = doc["problem_counts"];
  for (size_t i = 0; i < table.keys.size(); ++i) counts[table.keys[i]] = table.items[i].integer();
  return counts;
}

// The manifest holds a label in place of the vendor text: the first 8 hex digits of its SHA-1 and
// its length in bytes.
std::string vendor_label(const std::string &vendor) {
  return "v-" + sha1_hex(vendor).substr(0, 8) + "-" + std::to_string(vendor.size());
}

void expect_matches_manifest(const std::map<std::string, std::string> &row,
                             const std::string &dir) {
  auto col = [&](const char *name) { return row.at(name); };
  SCOPED_TRACE(col("file"));
  int exit_code;
  const Json doc = info_json(dir + "/" + col("file"), &exit_code);
  // The counts decide more than the first comparison: the exit status, the end-of-stream flag and
  // whether the duration is compared all follow from them further down.
  const std::map<std::string, int64_t> want = expected_problem_counts(col("problems"));
  EXPECT_EQ(problem_counts(doc), want);
  EXPECT_EQ(exit_code, want.empty() ? 0 : 1);
  EXPECT_EQ(doc["size"].integer(), std::stoll(col("size_bytes")));
  EXPECT_EQ(doc["structure"].text, col("structure"));
  EXPECT_EQ(doc["links"].integer(), std::stoll(col("links")));
  // A file without checksum faults has no such key, so this relies on a missing entry reading as
  // 0.
  EXPECT_EQ(int64_t(doc["problem_counts"]["checksum"].integer()), std::stoll(col("crc_errors")));

  // Rebuilds the manifest's notation, offset+length joined by commas, such as "0+16,900+4", with a
  // plain "0" for no runs.
  std::string runs;
  for (const Json &run : doc["non_ogg_bytes"].items)
    runs += (runs.empty() ? "" : ",") + run["offset"].text + "+" + run["length"].text;
  EXPECT_EQ(runs.empty() ? "0" : runs, col("non_ogg_bytes"));
  if (want.count("truncated_tail")) {
    // The 15 skips "truncated_tail@" itself. What remains may go on with further problems after a
    // comma, hence the split.
    const std::string at = col("problems").substr(col("problems").find("truncated_tail@") + 15);
    for (const Json &p : doc["problems"].items) {
      if (p["kind"].text == "truncated_tail") {
        EXPECT_EQ(p["offset"].text + "+" + p["length"].text, split(at, ',')[0]);
      }
    }
  }

  const Json &streams = doc["streams"];
  // Fatal on a mismatch, because the loop reads a column value for each reported stream.
  ASSERT_EQ(int64_t(streams.size()), std::stoll(col("streams")));
  for (size_t i = 0; i < streams.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    const Json &s = streams[i];
    // Per-stream columns hold one value per stream, separated by ';'.
    auto field = [&](const char *name) {
      // When a column has fewer values than there are streams, its last value stands for the rest:
      // "2;1" gives 1 for the third stream. The column must hold at least one value.
      const std::vector<std::string> values = split(col(name), ';');
      return values.size() > i ? values[i] : values.back();
    };
    auto expect_int = [&](const char *column, const char *key) {
      // A dash means the manifest makes no statement, so nothing is compared. Other values are
      // compared as text, which leaves no room for rounding.
      if (field(column) == "-") return;
      EXPECT_EQ(s[key].text, field(column)) << key;
    };
    EXPECT_EQ(s["serial"].text, field("serials"));
    EXPECT_EQ(s["codec"].text, field("codecs"));
    expect_int("pages", "pages");
    expect_int("packets", "packets");
    expect_int("first_granule", "first_granule");
    expect_int("last_granule", "last_granule");
    expect_int("channels", "channels");
    expect_int("rate", "rate");
    expect_int("blocksize_short", "blocksize_short");
    expect_int("blocksize_long", "blocksize_long");
    expect_int("bitrate_nominal", "bitrate_nominal");
    expect_int("bitrate_max", "bitrate_max");
    expect_int("bitrate_min", "bitrate_min");
    expect_int("comments", "comment_count");
    EXPECT_TRUE(s["bos"].boolean);
    // A stream lacks its end flag exactly when the manifest lists no_eos for the file, so one such
    // entry is taken to cover all of its streams.
    EXPECT_EQ(s["eos"].boolean, want.count("no_eos") == 0);
    if (field("vendor_id") != "-") {
      EXPECT_EQ(vendor_label(s["vendor"].text), field("vendor_id"));
    }
    // The manifest's duration is the last granule's. A decode agrees with it unless the
    // granule went back on the way: the decoder's position follows the page that went back,
    // so it cuts differently at the end (the decode itself is compared under InfoDuration).
    if (field("duration_s") != "-" && want.count("granule_decrease") == 0) {
      EXPECT_NEAR(s["duration_s"].number(), std::stod(field("duration_s")), 0.0005);
    }
  }
}

// Returns void so that the skip and the fatal check can be used here. Both leave only this
// function, so the calling tests do nothing after it.
void expect_directory_matches_manifest(const std::string &dir) {
  REQUIRE_CLI();
  const std::string manifest = dir + "/manifest.tsv";
  if (!std::filesystem::exists(manifest)) GTEST_SKIP() << "no manifest in " << dir;
  const auto rows = read_manifest(manifest);
  // Without this an empty manifest would pass, the loop having nothing to compare.
  ASSERT_FALSE(rows.empty());
  for (const auto &row : rows) expect_matches_manifest(row, dir);
}

TEST(InfoManifest, TestDataFilesAgreeWithTheirManifest) {
  expect_directory_matches_manifest(TEST_DATA_DIR);
}

TEST(InfoManifest, CorpusFilesAgreeWithTheirManifest) {
  expect_directory_matches_manifest(CORPUS_DIR);
}

// ---- Damaged files ----------------------------------------------------------

struct Expected {
  const char *kind;
  int64_t offset;
  int64_t length;  // -1: not checked
};

// Puts the reported problems on one line for failure messages, for instance "checksum@4096+4300 ".
std::string problems_text(const Json &doc) {
  std::string text;
  for (const Json &p : doc["problems"].items)
    text += p["kind"].text + "@" + p["offset"].text +
            (p.has("length") ? "+" + p["length"].text : "") + " ";
  return text;
}

// Problems are compared in report order and their number first, so an extra problem fails the test
// just as a missing one does.
void expect_problems(const Json &doc, const std::vector<Expected> &want) {
  const Json &got = doc["problems"];
  ASSERT_EQ(got.size(), want.size()) << problems_text(doc);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i]["kind"].text, want[i].kind) << problems_text(doc);
    EXPECT_EQ(got[i]["offset"].integer(), want[i].offset) << problems_text(doc);
    if (want[i].length >= 0) {
      EXPECT_EQ(got[i]["length"].integer(), want[i].length) << problems_text(doc);
    }
  }
}

// The granule takes bytes 6 to 13 of an Ogg page header, lowest byte first. Going through uint64_t
// gives negative values their two's complement bytes. The page is resealed afterwards; otherwise
// the report would show a checksum fault instead of the granule.
void set_granule(std::string *file, size_t page_offset, int64_t granule) {
  for (int i = 0; i < 8; ++i) (*file)[page_offset + 6 + i] = char(uint64_t(granule) >> (8 * i));
  reseal_page(file, page_offset);
}

TEST(InfoDamage, FaultsAreNamedAtTheirOffsets) {
  REQUIRE_CLI();
  const std::string base = read_file(kShutter);
  const std::vector<PageSpan> pages = page_spans(base);
  // The page indexes and the counts in the cases below hold only for a file of eight pages.
  ASSERT_EQ(pages.size(), 8u);
  const PageSpan p4 = pages[4], last = pages[7];
  const auto at4 = int64_t(p4.offset);
  // Exactly 100 bytes, full of false starts: "OgO" breaks off inside the capture pattern, and the
  // run of O's leads directly into the real "OggS" of page 4.
  const std::string garbage = std::string(40, 'x') + "OgO" + std::string(57, 'O');  // no "OggS"
  // Serial and sequence number continue the stream, pages 0 to 7 being its own, and the granule is
  // above the last one. Its position after the end page is therefore the only thing wrong with it.
  const std::string eos_page = make_page(704553867, 8, 90000, 0, {"late"});

  // The listed problems are the complete set expected. The file has 8 pages and 151 packets when
  // whole, which is what the counts here start from.
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<Expected> problems;
    int64_t pages;  // of the stream; -1: not checked
    int64_t packets;
  };
  std::vector<Case> cases;
  {
    std::string b = base;
    // Not resealed, so the checksum no longer fits and the page is dropped, leaving 7. The hole it
    // makes in the numbering must not be reported a second time as a page_gap.
    b[p4.offset + p4.length / 2] ^= 0x10;  // inside the body
    cases.push_back({"flipped body byte", b, {{"checksum", at4, int64_t(p4.length)}}, 7, -1});
  }
  {
    std::string b = base;
    // Adjacent pages, to show that the search resumes directly after the first bad one and finds
    // the second at its own offset. Six of eight pages remain.
    b[pages[3].offset + 100] ^= 1;
    b[p4.offset + 100] ^= 1;
    cases.push_back({"two damaged pages in a row",
                     b,
                     {{"checksum", int64_t(pages[3].offset), int64_t(pages[3].length)},
                      {"checksum", at4, int64_t(p4.length)}},
                     6,
                     -1});
  }
  {
    std::string b = base;
    // The fixed page header takes 27 bytes, so this is the first entry of the lacing table. As the
    // claimed length is now wrong, only the offset of the fault is checked.
    b[p4.offset + 27] = char(255);  // a lacing value: the header now claims a longer body
    cases.push_back({"lacing value raised", b, {{"checksum", at4, -1}}, 7, -1});
  }
  {
    std::string b = base;
    // Here the pages that remain are intact, so only their numbering gives the loss away. The gap
    // is reported at the old offset of page 4, where page 5 now begins.
    b.erase(p4.offset, p4.length);
    cases.push_back({"page cut out", b, {{"page_gap", at4, -1}}, 7, -1});
  }
  {
    std::string b = base;
    // No page is harmed, so all 8 pages and 151 packets still count and the skipped run is
    // reported with its full length of 100.
    b.insert(p4.offset, garbage);
    cases.push_back(
        {"garbage between pages", b, {{"lost_sync", at4, int64_t(garbage.size())}}, 8, 151});
  }
  cases.push_back(
      {"page after the end", base + eos_page, {{"after_eos", int64_t(base.size()), -1}}, 9, 152});
  // Losing the last page also loses the end flag. The missing end is reported at page 6, the last
  // whole page, and so comes before the tail in offset order.
  cases.push_back(
      {"file cut inside the last page",
       base.substr(0, last.offset + 40),
       {{"no_eos", int64_t(pages[6].offset), -1}, {"truncated_tail", int64_t(last.offset), 40}},
       7,
       -1});
  // Ten bytes do not even fill the fixed header of 27, so the tail has to be recognised without
  // any page length to go by.
  cases.push_back(
      {"file cut inside a page header",
       base.substr(0, last.offset + 10),
       {{"no_eos", int64_t(pages[6].offset), -1}, {"truncated_tail", int64_t(last.offset), 10}},
       7,
       -1});
  {
    std::string b = base;
    // Byte 5 holds the page flags. The last page needs only the end flag, so writing 0 clears it,
    // and the reseal keeps the page itself valid.
    b[last.offset + 5] = 0;  // end-of-stream flag cleared
    reseal_page(&b, last.offset);
    cases.push_back({"end flag missing", b, {{"no_eos", int64_t(last.offset), -1}}, 8, 151});
  }
  {
    std::string b = base;
    // Flag 1 says that the first packet began on an earlier page. With nothing open to continue,
    // that packet cannot be completed and is not counted: 150 instead of 151.
    b[p4.offset + 5] |= 1;  // claims to continue a packet, but page 3 ended on a boundary
    reseal_page(&b, p4.offset);
    cases.push_back({"false continuation", b, {{"continuation_mismatch", at4, -1}}, 8, 150});
  }
  {
    std::string b = base;
    // Page 3 ends at granule 14080, so 5 is a step back. Page 5 then rises again, which leaves a
    // single problem.
    set_granule(&b, p4.offset, 5);
    cases.push_back({"granule goes back", b, {{"granule_decrease", at4, -1}}, 8, 151});
  }
  {
    std::string b = base;
    // One edit, two problems at the same offset: the value is negative and also lower than the one
    // before. The order in which they are reported is fixed here.
    set_granule(&b, p4.offset, -104);
    cases.push_back({"negative granule",
                     b,
                     {{"negative_granule", at4, -1}, {"granule_decrease", at4, -1}},
                     8,
                     151});
  }
  {
    std::string b = base;
    // The page is otherwise sound, so it is reported and still counted.
    b[p4.offset + 4] = 1;  // page structure version
    reseal_page(&b, p4.offset);
    cases.push_back({"unknown page version", b, {{"page_version", at4, -1}}, 8, 151});
  }

  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so a stale copy cannot be read under another name.
    const std::string path = dir.path("damaged.ogg");
    write_file(path, c.bytes);
    int exit_code;
    const Json doc = info_json(path, &exit_code);
    EXPECT_EQ(exit_code, 1);
    expect_problems(doc, c.problems);
    ASSERT_EQ(doc["streams"].size(), 1u);
    if (c.pages >= 0) {
      EXPECT_EQ(doc["streams"][0]["pages"].integer(), c.pages);
    }
    if (c.packets >= 0) {
      EXPECT_EQ(doc["streams"][0]["packets"].integer(), c.packets);
    }
  }
}

TEST(InfoDamage, WrapperBytesAreListedButAreNoProblem) {
  REQUIRE_CLI();
  const std::string base = read_file(kShutter);
  TempDir dir;
  const std::string path = dir.path("wrapped.ogg");
  // The prefix is 16 bytes long and the suffix 4. Foreign bytes before the first and after the
  // last page are only listed, unlike the garbage between pages above, which is a lost_sync
  // problem.
  write_file(path, "RIFF....WAVEfmt " + base + "LIST");
  int exit_code;
  const Json doc = info_json(path, &exit_code);
  EXPECT_EQ(exit_code, 0) << problems_text(doc);
  ASSERT_EQ(doc["non_ogg_bytes"].size(), 2u);
  EXPECT_EQ(doc["non_ogg_bytes"][0]["offset"].integer(), 0);
  EXPECT_EQ(doc["non_ogg_bytes"][0]["length"].integer(), 16);
  EXPECT_EQ(doc["non_ogg_bytes"][1]["offset"].integer(), int64_t(16 + base.size()));
  EXPECT_EQ(doc["non_ogg_bytes"][1]["length"].integer(), 4);
  EXPECT_EQ(doc["streams"][0]["offset"].integer(), 16);
}

// ---- Links and multiplexing -------------------------------------------------

TEST(InfoLinks, ConcatenatedStreamsAreLinksInFileOrder) {
  REQUIRE_CLI();
  const std::string a = read_file(kShutter), b = read_file(kClick);
  // The middle case repeats one serial, so a link cannot be recognised by a change of serial; it
  // has to be the new beginning page that starts it.
  struct Case {
    const char *name;
    std::string bytes;
    std::vector<std::string> serials;
  } const cases[] = {
      {"two files", a + b, {"704553867", "1778959879"}},
      {"the same file twice", b + b, {"1778959879", "1778959879"}},
      {"three links", b + a + b, {"1778959879", "704553867", "1778959879"}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path("chain.ogg"), c.bytes);
    int exit_code;
    const Json doc = info_json(dir.path("chain.ogg"), &exit_code);
    EXPECT_EQ(exit_code, 0) << problems_text(doc);
    EXPECT_EQ(doc["structure"].text, "chained");
    EXPECT_EQ(doc["links"].integer(), int64_t(c.serials.size()));
    ASSERT_EQ(doc["streams"].size(), c.serials.size());
    for (size_t i = 0; i < c.serials.size(); ++i) {
      EXPECT_EQ(doc["streams"][i]["serial"].text, c.serials[i]);
      EXPECT_EQ(doc["streams"][i]["link"].integer(), int64_t(i));
      EXPECT_TRUE(doc["streams"][i]["eos"].boolean);
    }
  }
}

TEST(InfoLinks, BeginningPagesTogetherMakeOneLink) {
  REQUIRE_CLI();
  const std::string a = read_file(kShutter), b = read_file(kClick);
  const auto pa = page_spans(a), pb = page_spans(b);
  auto page = [](const std::string &file, const PageSpan &span) {
    return file.substr(span.offset, span.length);
  };
  // Both first pages, then the rest of each stream's pages interleaved.
  std::string mux = page(a, pa[0]) + page(b, pb[0]);
  // Starts at 1 because both first pages are already placed. The shorter file runs out first, and
  // the rest of the longer one follows alone.
  for (size_t i = 1; i < std::max(pa.size(), pb.size()); ++i) {
    if (i < pa.size()) mux += page(a, pa[i]);
    if (i < pb.size()) mux += page(b, pb[i]);
  }
  TempDir dir;
  write_file(dir.path("mux.ogg"), mux + b);  // and a second link after it
  int exit_code;
  const Json doc = info_json(dir.path("mux.ogg"), &exit_code);
  EXPECT_EQ(exit_code, 0) << problems_text(doc);
  EXPECT_EQ(doc["structure"].text, "chained+multiplexed");
  EXPECT_EQ(doc["links"].integer(), 2);
  ASSERT_EQ(doc["streams"].size(), 3u);
  // Streams are listed by their beginning pages: the two multiplexed ones share link 0, and the
  // copy of b appended at the end is link 1 under a serial already used.
  const int64_t links[] = {0, 0, 1};
  const int64_t page_counts[] = {int64_t(pa.size()), int64_t(pb.size()), int64_t(pb.size())};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(doc["streams"][i]["link"].integer(), links[i]);
    EXPECT_EQ(doc["streams"][i]["pages"].integer(), page_counts[i]);
  }
}

TEST(InfoLinks, StreamWithoutBeginningPageIsReported) {
  REQUIRE_CLI();
  const std::string a = read_file(kShutter);
  const auto pages = page_spans(a);
  TempDir dir;
  // The headers were on the pages cut away, so the codec cannot be told, but granules are still
  // read: 14080 belongs to the page that now comes first.
  write_file(dir.path("cut.ogg"), a.substr(pages[3].offset));  // starts at an audio page
  int exit_code;
  const Json doc = info_json(dir.path("cut.ogg"), &exit_code);
  EXPECT_EQ(exit_code, 1);
  expect_problems(doc, {{"no_bos", 0, -1}});
  EXPECT_EQ(doc["streams"][0]["codec"].text, "unknown");
  EXPECT_EQ(doc["streams"][0]["first_granule"].integer(), 14080);
}

// ---- Exit status and command line -------------------------------------------

TEST(InfoExit, UnreadableInputsGiveTwoAndAnErrorObject) {
  REQUIRE_CLI();
  TempDir dir;
  write_file(dir.path("empty.ogg"), "");
  // The run of O's makes a scanner start on the capture pattern again and again without ever
  // completing it.
  write_file(dir.path("text.ogg"), std::string(5000, 'O') + "this is not an Ogg file");
  std::filesystem::create_directory(dir.path("folder.ogg"));
  // Four ways of having nothing to report on: no file, no bytes, no Ogg page and a directory. Each
  // still gives a JSON object that names the file.
  for (const char *name : {"missing.ogg", "empty.ogg", "text.ogg", "folder.ogg"}) {
    SCOPED_TRACE(name);
    int exit_code;
    const Json doc = info_json(dir.path(name), &exit_code);
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(doc["file"].text, dir.path(name));
    EXPECT_FALSE(doc["error"].text.empty());
  }
}

TEST(InfoExit, WorstFileDecidesTheStatus) {
  REQUIRE_CLI();
  const std::string clean = kShutter;
  const std::string damaged = std::string(TEST_DATA_DIR) + "/kapman__pill.ogg";  // no end page
  // The status is the highest among the files, not that of the last: the third case ends with a
  // clean file and still gives 2.
  struct Case {
    std::vector<std::string> files;
    int status;
  } const cases[] = {
      {{clean, clean}, 0},
      {{clean, damaged}, 1},
      {{damaged, "/nonexistent/x.ogg", clean}, 2},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const RunResult r = run_sarnic(args);
    EXPECT_EQ(r.exit_code, c.status);
    // One JSON object per file, one per line.
    const std::vector<std::string> lines = split(r.out, '\n');
    // The file that could not be opened has its line too, and the lines keep the order of the
    // arguments.
    ASSERT_EQ(lines.size(), c.files.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      Json doc;
      std::string error;
      ASSERT_TRUE(parse_json(lines[i], &doc, &error)) << error;
      EXPECT_EQ(doc["file"].text, c.files[i]);
    }
  }
}

TEST(InfoCli, UsageHelpAndBadArguments) {
  REQUIRE_CLI();
  // on_stdout separates help that was asked for, which goes to standard output with status 0, from
  // usage shown because of a mistake, which goes to standard error with status 2.
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_stdout;
    const char *says;
  } const cases[] = {
      {{}, 2, false, "usage: sarnic COMMAND"},
      {{"--help"}, 0, true, "usage: sarnic COMMAND"},
      {{"help"}, 0, true, "usage: sarnic COMMAND"},
      {{"help", "info"}, 0, true, "usage: sarnic info"},
      {{"info", "--help"}, 0, true, "usage: sarnic info"},
      {{"info"}, 2, false, "usage: sarnic info"},
      {{"info", "--frobnicate", kShutter}, 2, false, "unknown option '--frobnicate'"},
      {{"info", "--json=yes", kShutter}, 2, false, "'--json' takes no value"},
      {{"frobnicate"}, 2, false, "unknown command 'frobnicate'"},
  };
  for (const Case &c : cases) {
    std::string name;
    for (const std::string &a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    const RunResult r = run_sarnic(c.args);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_NE((c.on_stdout ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
}

TEST(InfoCli, TextAndStandardInputReportTheSame) {
  REQUIRE_CLI();
  const RunResult by_name = run_sarnic({"info", kShutter});
  // The second argument is the file given to the tool as its standard input.
  const RunResult by_stdin = run_sarnic({"info", "-"}, kShutter);
  EXPECT_EQ(by_name.exit_code, 0);
  EXPECT_EQ(by_stdin.exit_code, 0);
  EXPECT_NE(by_name.out.find("stream 704553867: vorbis, 8 pages, 151 packets"), std::string::npos)
      << by_name.out;
  EXPECT_NE(by_name.out.find("no problems"), std::string::npos);
  // The seconds follow from the count: 83734 samples at 96000 Hz are 0.872229 s.
  EXPECT_NE(by_name.out.find("\n      duration 83734 samples, 0.872229 s (938 cut at the end)\n"),
            std::string::npos)
      << by_name.out;
  // The text up to the first colon names the input and so differs; from there on both reports must
  // be identical.
  EXPECT_EQ(by_stdin.out.substr(by_stdin.out.find(':')), by_name.out.substr(by_name.out.find(':')));
}

// ---- Hostile text -----------------------------------------------------------

std::string comment_header(const std::string &vendor, const std::vector<std::string> &comments) {
  auto u32 = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
    return s;
  };
  std::string h = std::string("\x03vorbis", 7) + u32(uint32_t(vendor.size())) + vendor +
                  u32(uint32_t(comments.size()));
  for (const std::string &c : comments) h += u32(uint32_t(c.size())) + c;
  return h + '\x01';
}

TEST(InfoJson, VendorAndCommentBytesAreEscaped) {
  REQUIRE_CLI();
  const std::vector<std::string> real = first_packets(read_file(kShutter), 5);
  ASSERT_EQ(real.size(), 5u);
  // Mixes what an escaper has to tell apart: quote and backslash, control bytes, a stray FF, a
  // valid two-byte character, the bytes ED A0 80, which encode a surrogate and so are not valid
  // UTF-8, and a terminal escape sequence.
  const char kVendor[] = "q\"\\\x01\n\x7f\xff\xc3\xa9\xed\xa0\x80\x1b[31m";
  // The size is given explicitly, less one for the terminating zero, so the bytes are taken as
  // they are whatever the text contains.
  const std::string vendor(kVendor, sizeof kVendor - 1);
  const std::string comment("TITLE=\xe2\x9b\x84 caf\xe9");
  // The identification, setup and audio packets are real, so the crafted comment header is the
  // only unusual part and the file has to pass with status 0.
  const std::string file =
      build_stream(77, {{real[0], 0}, {comment_header(vendor, {comment}), 0}, {real[2], 0}},
                   {{real[3], 256}, {real[4], 512}});
  TempDir dir;
  write_file(dir.path("tags.ogg"), file);
  int exit_code;
  const Json doc = info_json(dir.path("tags.ogg"), &exit_code);
  EXPECT_EQ(exit_code, 0) << problems_text(doc);
  const Json &s = doc["streams"][0];
  // Stray bytes come back as the Latin-1 characters of the same value; UTF-8 stays as it is.
  EXPECT_EQ(s["vendor"].text,
            std::string("q\"\\\x01\n\x7f\xc3\xbf\xc3\xa9\xc3\xad\xc2\xa0\xc2\x80\x1b[31m"));
  EXPECT_EQ(s["comment_count"].integer(), 1);
  EXPECT_EQ(s["comments"][0].text, std::string("TITLE=\xe2\x9b\x84 caf\xc3\xa9"));

  // Text output shows the same texts without any control byte reaching the terminal.
  const RunResult text = run_sarnic({"info", dir.path("tags.ogg")});
  // The cast matters: where char is signed, the bytes of UTF-8 characters are negative and would
  // fail the comparison.
  for (char c : text.out) {
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  }
  EXPECT_NE(text.out.find("q\"\\\\\\x01\\n\\x7f\\xff\xc3\xa9"), std::string::npos) << text.out;
}

TEST(InfoJson, MalformedHeadersAreProblemsNotCrashes) {
  REQUIRE_CLI();
  const std::vector<std::string> real = first_packets(read_file(kShutter), 5);
  ASSERT_EQ(real.size(), 5u);
  std::string bad_id = real[0];
  // This byte packs both block sizes as powers of two, the short one in the low half. 0x5B asks
  // for short blocks of 2^11 = 2048 and long ones of 2^5 = 32, which Vorbis forbids.
  bad_id[28] = char(0x5B);  // long blocks shorter than short ones
  std::string huge_count = comment_header("v", {});
  // Offset 12 is the low byte of the comment count: 7 bytes of signature, 4 of vendor length and
  // the one-byte vendor "v" come before it.
  huge_count[7 + 4 + 1] = char(0xFF);  // comment count 255 with no comments behind it
  // The signature cases put a genuine header in the wrong place, a setup packet as the comment
  // header or a comment packet as the setup, so the packet type is what has to be noticed.
  struct Case {
    const char *name;
    std::vector<OutPacket> headers;
    const char *detail_start;
  } const cases[] = {
      {"block sizes", {{bad_id, 0}, {real[1], 0}, {real[2], 0}}, "identification header"},
      {"short identification",
       {{real[0].substr(0, 20), 0}, {real[1], 0}, {real[2], 0}},
       "identification header"},
      {"comment count", {{real[0], 0}, {huge_count, 0}, {real[2], 0}}, "comment header"},
      {"comment signature", {{real[0], 0}, {real[2], 0}, {real[2], 0}}, "comment header"},
      {"setup signature", {{real[0], 0}, {real[1], 0}, {real[1], 0}}, "setup header"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path("bad.ogg"), build_stream(9, c.headers, {{real[3], 256}}));
    int exit_code;
    const Json doc = info_json(dir.path("bad.ogg"), &exit_code);
    EXPECT_EQ(exit_code, 1);
    // Exactly one problem: a bad header must not set off further reports about the headers or the
    // audio after it.
    ASSERT_EQ(doc["problems"].size(), 1u) << problems_text(doc);
    EXPECT_EQ(doc["problems"][0]["kind"].text, "bad_header");
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(doc["problems"][0]["detail"].text.rfind(c.detail_start, 0), 0u)
        << doc["problems"][0]["detail"].text;
  }
}

TEST(InfoJson, OversizedCommentsAreCutNotRefused) {
  REQUIRE_CLI();
  const std::vector<std::string> real = first_packets(read_file(kShutter), 4);
  ASSERT_EQ(real.size(), 4u);
  // One text over the per-text limit, then one that would pass the 16 MiB kept per header.
  const std::vector<std::string> comments = {"A=1", "B=" + std::string(100000, 'b'),
                                             "C=" + std::string(17 << 20, 'c')};
  TempDir dir;
  // A page body holds at most 255 * 255 = 65025 bytes, so the comment packet stretches over more
  // than 270 pages and has to be put together again.
  write_file(dir.path("big.ogg"),
             build_stream(5, {{real[0], 0}, {comment_header("v", comments), 0}, {real[2], 0}},
                          {{real[3], 256}}));
  int exit_code;
  const Json doc = info_json(dir.path("big.ogg"), &exit_code);
  EXPECT_EQ(exit_code, 0) << problems_text(doc);
  const Json &s = doc["streams"][0];
  EXPECT_EQ(s["comment_count"].integer(), 3);
  EXPECT_TRUE(s["comments_truncated"].boolean);
  // All three comments are counted but only two are kept. B is cut to 65536 bytes, its "B="
  // included, and C is left out entirely, being too large for the total.
  ASSERT_EQ(s["comments"].size(), 2u);
  EXPECT_EQ(s["comments"][0].text, "A=1");
  EXPECT_EQ(s["comments"][1].text, comments[1].substr(0, 65536));
  // Three headers and one audio packet: skipping most of the comment text must not lose count of
  // the packets.
  EXPECT_EQ(s["packets"].integer(), 4);
}

// ---- Hostile structure --------------------------------------------------------

TEST(InfoRobustness, HugeStreamCountsStayBounded) {
  REQUIRE_CLI();
  std::string file;
  const uint32_t kStreams = 3000;
  // Flag 2 marks a beginning page, so each of these pages opens a stream of its own that never
  // ends.
  for (uint32_t serial = 1; serial <= kStreams; ++serial) file += make_page(serial, 0, 0, 2, {"x"});
  TempDir dir;
  write_file(dir.path("many.ogg"), file);
  int exit_code;
  const Json doc = info_json(dir.path("many.ogg"), &exit_code);
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(doc["streams"].size(), 1024u);
  // Pages beyond the limit of 1024 streams are counted without being followed: 3000 - 1024 = 1976.
  EXPECT_EQ(doc["untracked_pages"].integer(), int64_t(kStreams - 1024));
  EXPECT_EQ(doc["problem_counts"]["too_many_streams"].integer(), 1);
  EXPECT_EQ(doc["problem_counts"]["no_eos"].integer(), 1024);
  EXPECT_EQ(doc["problems"].size(), 1000u);
  // The counts cover 1024 missing ends and one too_many_streams, 1025 in all. The list stops at
  // 1000, and the remaining 25 are given as a number.
  EXPECT_EQ(doc["problems_omitted"].integer(), 1025 - 1000);
}

TEST(InfoRobustness, MutatedFilesGiveWellFormedReports) {
  REQUIRE_CLI();
  const std::string base = read_file(kShutter);
  // A fixed seed, so a failing round can be repeated with the same build by its number.
  std::mt19937 rng(20240601);
  // Takes a remainder, so n must not be 0. The callers pass constants or the size of a string that
  // is kept from being empty.
  auto below = [&](size_t n) { return size_t(rng() % n); };
  TempDir dir;
  const std::string path = dir.path("mutant.ogg");
  for (int round = 0; round < 40; ++round) {
    std::string b = base;
    // One to six edits are stacked, so later ones also hit bytes that earlier ones moved or
    // damaged.
    const int edits = 1 + int(below(6));
    for (int e = 0; e < edits; ++e) {
      switch (below(5)) {
        case 0:
          b[below(b.size())] = char(rng());
          break;
        case 1:
          // The count may reach past the end of the string; erase then removes just what is there.
          b.erase(below(b.size()), below(3000));
          break;
        case 2:
          b.insert(below(b.size()), std::string(below(600), char(rng())));
          break;
        // Copies a stretch of the file to another place, which can repeat whole valid pages out of
        // order.
        case 3: {
          const size_t from = below(b.size());
          b.insert(below(b.size()), b.substr(from, below(5000)));
          break;
        }
        case 4:
          b.resize(below(b.size()));
          break;
      }
      // Truncation can leave nothing, and the next edit would then divide by zero in below.
      if (b.empty()) b.push_back('O');
    }
    SCOPED_TRACE("round " + std::to_string(round));
    write_file(path, b);
    int exit_code;
    const Json doc = info_json(path, &exit_code);
    ASSERT_TRUE(exit_code >= 0 && exit_code <= 2) << exit_code;
    // An error report carries only the file name and the message, so there are no offsets to
    // check.
    if (doc.has("error")) continue;
    EXPECT_EQ(doc["size"].integer(), int64_t(b.size()));
    for (const Json &p : doc["problems"].items) {
      EXPECT_GE(p["offset"].integer(), 0);
      // A damaged header can claim a page that reaches beyond the end of the file. The allowance
      // is the largest Ogg page: 27 bytes of header, 255 lacing values and 255 * 255 bytes of
      // body, 65307 in all.
      EXPECT_LE(p["offset"].integer() + std::max<int64_t>(0, p["length"].integer()),
                int64_t(b.size()) + 65307);
    }
    // Tracks the end of the previous run. Each run must begin at or after it, so the runs are in
    // order and none overlap, and the last one ends inside the file.
    int64_t covered = 0;
    for (const Json &run : doc["non_ogg_bytes"].items) {
      EXPECT_GE(run["offset"].integer(), covered);
      covered = run["offset"].integer() + run["length"].integer();
    }
    EXPECT_LE(covered, int64_t(b.size()));
  }
}

// ---- Durations ----------------------------------------------------------------

// A plain decode of one Vorbis stream through the framing and codec libraries, counting the
// samples per channel it hands out; nullopt when its headers never became a decoder.
class StreamDecoder {
 public:
  explicit StreamDecoder(int serial) {
    ogg_stream_init(&stream_, serial);
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
  }
  ~StreamDecoder() {
    // The decoder was started on info_, so it is stopped before info_ is cleared.
    decoder_.stop();
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
    ogg_stream_clear(&stream_);
  }
  // Copying would leave two owners of the same library states, and both would clear them.
  StreamDecoder(const StreamDecoder &) = delete;
  StreamDecoder &operator=(const StreamDecoder &) = delete;

  // Takes the pages of its stream in file order. Each page may complete several packets or none;
  // the first three go to the header parser and the rest to the decoder.
  void page(ogg_page *page) {
    if (done_) return;
    ogg_stream_pagein(&stream_, page);
    ogg_packet packet;
    // A result of 0 means that no packet is ready, a negative one that data is missing before the
    // next, and a positive one that packet is filled.
    for (int got; !done_ && (got = ogg_stream_packetout(&stream_, &packet)) != 0;) {
      if (got < 0) continue;  // a gap: decoding goes on after it
      if (headers_ < 3) {
        // A refused header ends the stream for good. The decoder is then never started, and
        // samples() reports nullopt.
        if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) {
          done_ = true;
        } else if (++headers_ == 3) {
          // Three good headers may still be refused as a set. Setting done_ here keeps audio
          // packets away from a decoder that did not start.
          done_ = decoder_.start(&info_) != 0;
        }
        continue;
      }
      // n is per channel, so the total is in frames and compares directly with duration_samples.
      decoder_.decode(&packet, [this](float **, int n) { samples_ += n; });
      // Whatever follows the end of the stream is ignored, including further pages with the same
      // serial.
      if (packet.ends_stream) done_ = true;
    }
  }

  std::optional<int64_t> samples() const {
    // Distinguishes unknown from empty: a stream with complete headers and no audio gives 0, not
    // nullopt.
    if (!decoder_.ready()) return std::nullopt;
    return samples_;
  }

 private:
  ogg_stream_state stream_;
  vorbis_info info_;
  vorbis_comment comment_;
  test_support::PcmDecoder decoder_;
  int headers_ = 0;
  bool done_ = false;
  int64_t samples_ = 0;
};

// Each Vorbis stream of the file, in the order of their beginning pages. At the end of the
// file, a page header whose lengths run past the end is passed over rather than waited on, so
// the pages behind it still count.
std::vector<std::optional<int64_t>> decoded_samples(const std::string &file) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  auto feed = [&](const char *bytes, size_t n) {
    std::memcpy(ogg_sync_buffer(&sync, long(n)), bytes, n);
    ogg_sync_wrote(&sync, long(n));
  };
  feed(file.data(), file.size());
  std::vector<std::unique_ptr<StreamDecoder>> decoders;
  std::map<int, StreamDecoder *> by_serial;  // the current link's streams
  bool in_bos_group = false;
  ogg_page page;
  for (;;) {
    const int got = ogg_sync_pageout(&sync, &page);
    // The decoder for each stream is owned by decoders, while by_serial only points to those of
    // the current link. Clearing the map at a new link therefore keeps the finished counts.
    if (got == 0) {
      // Out of pages, though bytes may be left behind a header that claims more than there is.
      // They are copied first, because the reset and the next feed reuse the buffer they lie in.
      const std::string rest(reinterpret_cast<const char *>(sync.data) + sync.consumed,
                             size_t(sync.filled - sync.consumed));
      if (rest.size() < 2) break;
      ogg_sync_reset(&sync);
      // Dropping the first byte breaks the capture pattern of the header that was waiting, so the
      // search moves on to the next page. The rest shrinks by at least one byte each time, so the
      // loop ends.
      feed(rest.data() + 1, rest.size() - 1);
      continue;
    }
    if (got < 0) continue;
    const int serial = ogg_page_serialno(&page);
    if (ogg_page_bos(&page)) {
      // Only the first beginning page after other pages starts a new link. Those directly after it
      // belong to the same group and are multiplexed streams.
      if (!in_bos_group) by_serial.clear();  // a new link ends the one before
      in_bos_group = true;
      // A repeated beginning page within the group makes no second decoder; the page is passed to
      // the existing one further down.
      if (!by_serial.count(serial)) {
        // The null entry marks a serial that is known but not Vorbis, whose pages are then passed
        // over. It is replaced when the Vorbis signature is found.
        by_serial[serial] = nullptr;
        if (page.body_size >= 7 && std::memcmp(page.body_data, "\x01vorbis", 7) == 0) {
          decoders.push_back(std::make_unique<StreamDecoder>(serial));
          by_serial[serial] = decoders.back().get();
        }
      }
    } else {
      in_bos_group = false;
    }
    const auto it = by_serial.find(serial);
    // A page whose serial did not begin in this link has no entry and is left out of the counts.
    if (it != by_serial.end() && it->second) it->second->page(&page);
  }
  ogg_sync_clear(&sync);
  std::vector<std::optional<int64_t>> counts;
  for (const auto &d : decoders) counts.push_back(d->samples());
  return counts;
}

// The same count through the file reader, all links together.
int64_t reader_samples(const std::string &path) {
  ov_file vf;
  // Returns -1 when the file cannot be opened, a value that no correct duration can equal.
  if (ov_fopen(path.c_str(), &vf) < 0) return -1;
  int64_t total = 0;
  for (;;) {
    float **pcm;
    int link;
    const long n = ov_read_float(&vf, &pcm, 4096, &link);
    // A hole is missing data in the middle and reading goes on after it. Any other negative
    // result, like the 0 at the end of the file, stops the loop.
    if (n == ERR_HOLE) continue;
    if (n <= 0) break;
    total += n;
  }
  ov_clear(&vf);
  return total;
}

// The pointers lead into doc, so the caller has to keep the document alive and unchanged while
// using them.
std::vector<const Json *> vorbis_streams(const Json &doc) {
  std::vector<const Json *> streams;
  for (const Json &s : doc["streams"].items)
    if (s["codec"].text == "vorbis") streams.push_back(&s);
  return streams;
}

// Every Vorbis stream's duration against a decode of the same bytes; returns the report.
Json expect_durations_decode(const std::string &path) {
  const Json doc = info_json(path);
  // The reference is a decode of the same bytes, not a stored number, so this works for damaged
  // files whose length nobody has written down.
  const std::vector<std::optional<int64_t>> want = decoded_samples(read_file(path));
  const std::vector<const Json *> got = vorbis_streams(doc);
  EXPECT_EQ(got.size(), want.size());
  // The sizes were compared without stopping, so the loop is held to the shorter list.
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    SCOPED_TRACE("vorbis stream " + std::to_string(i));
    const Json &s = *got[i];
    // When no decoder could be started the report has to admit it: a null count, the rule
    // "unknown" and no seconds at all, rather than a 0 that looks like a real length.
    if (!want[i]) {
      EXPECT_TRUE(s["duration_samples"].is_null()) << s["duration_samples"].text;
      EXPECT_EQ(s["duration_rule"].text, "unknown");
      EXPECT_FALSE(s.has("duration_s"));
      continue;
    }
    EXPECT_EQ(s["duration_samples"].integer(), *want[i]);
    EXPECT_NE(s["duration_rule"].text, "unknown");
    // The tolerance is half a unit in the sixth decimal place.
    EXPECT_NEAR(s["duration_s"].number(), double(*want[i]) / s["rate"].number(), 5e-7);
  }
  return doc;
}

struct CorpusStream {
  std::string dir;
  std::string name;
  bool small;  // a test fixture: also decoded by the file reader
};

// Called while gtest builds the list of tests, before any of them runs, so a directory without a
// manifest is passed over here instead of being skipped or failed.
std::vector<CorpusStream> vorbis_files() {
  std::vector<CorpusStream> files;
  for (const std::string &dir : {std::string(TEST_DATA_DIR), std::string(CORPUS_DIR)}) {
    if (!std::filesystem::exists(dir + "/manifest.tsv")) continue;
    // Rows without a codecs column are left out, and a multiplexed file is taken as soon as one of
    // its streams is Vorbis.
    for (const auto &row : read_manifest(dir + "/manifest.tsv"))
      if (row.count("codecs") && row.at("codecs").find("vorbis") != std::string::npos)
        files.push_back({dir, row.at("file"), dir == TEST_DATA_DIR});
  }
  return files;
}

class InfoDuration : public ::testing::TestWithParam<CorpusStream> {};

TEST_P(InfoDuration, EqualsWhatADecodeHandsOut) {
  REQUIRE_CLI();
  const CorpusStream &f = GetParam();
  const std::string path = f.dir + "/" + f.name;
  const Json doc = expect_durations_decode(path);
  const std::vector<const Json *> streams = vorbis_streams(doc);
  // The file reader adds up all links, while only the first stream's duration is compared, so a
  // small Vorbis file has to consist of a single link.
  if (f.small && !streams.empty()) {
    EXPECT_EQ(reader_samples(path), (*streams[0])["duration_samples"].integer());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, InfoDuration, ::testing::ValuesIn(vorbis_files()),
                         [](const ::testing::TestParamInfo<CorpusStream> &info) {
                           // Test names may hold only letters, digits and underscores, so
                           // aisleriot__click.ogg becomes data_aisleriot__click_ogg. The prefix
                           // keeps files of the same name in both directories apart.
                           std::string name =
                               (info.param.small ? "data_" : "corpus_") + info.param.name;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
// With no manifest found the list is empty, which gtest would otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InfoDuration);

// The corpus file whose page 3 goes back from granule 5312 to -104: the decoder cuts 104
// samples at the first granule, then takes -104 as its position, so at the end it runs 819
// past the final granule and cuts that. The count differs from the last granule.
TEST(InfoDurationQuirks, GranuleGoingBackIsFollowedAsTheDecoderDoes) {
  REQUIRE_CLI();
  const std::string path = std::string(CORPUS_DIR) + "/hyperrogue-music__hr-savino-palace.ogg";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no corpus";
  const Json doc = expect_durations_decode(path);
  const Json &s = doc["streams"][0];
  EXPECT_EQ(s["duration_rule"].text, "front_and_end_trim");
  // Guards the premise: if the two were equal, the file would no longer show a difference between
  // following the decoder and reading the last granule.
  EXPECT_NE(s["duration_samples"].integer(), s["last_granule"].integer());
  const RunResult text = run_sarnic({"info", path});
  EXPECT_NE(text.out.find(" (104 cut at the start, 819 at the end)"), std::string::npos)
      << text.out;
}

// Without an end-of-stream packet nothing is cut at the end: every block counts.
TEST(InfoDurationQuirks, StreamWithoutEndPageKeepsItsLastBlock) {
  REQUIRE_CLI();
  const std::string pill = std::string(TEST_DATA_DIR) + "/kapman__pill.ogg";
  const Json doc = expect_durations_decode(pill);
  const Json &s = doc["streams"][0];
  EXPECT_FALSE(s["eos"].boolean);
  EXPECT_EQ(s["duration_rule"].text, "untrimmed");
  EXPECT_EQ(s["duration_samples"].integer(), 13312);

  std::string b = read_file(kShutter);  // normally cut by 938 at the end
  const PageSpan last = page_spans(b).back();
  // Clears the end flag and leaves the granule alone, so the 938 samples that come back are owed
  // to the flag only.
  b[last.offset + 5] = 0;
  reseal_page(&b, last.offset);
  TempDir dir;
  write_file(dir.path("open.ogg"), b);
  const Json open = expect_durations_decode(dir.path("open.ogg"));
  EXPECT_EQ(open["streams"][0]["duration_samples"].integer(), 83734 + 938);
  EXPECT_EQ(open["streams"][0]["duration_rule"].text, "untrimmed");
}

TEST(InfoDurationQuirks, EditedGranulesAndDamageCountAsInADecode) {
  REQUIRE_CLI();
  const std::string base = read_file(kShutter);
  const std::vector<PageSpan> pages = page_spans(base);
  ASSERT_EQ(pages.size(), 8u);
  // Page 3 is the first with audio (granule 14080), page 7 the last (83734).
  struct Case {
    const char *name;
    std::string bytes;
    const char *rule;
    int64_t samples;  // -1: only compared with the decode
  };
  // The order matters: the check after the loop picks its file out of this list by index 3.
  std::vector<Case> cases;
  cases.push_back({"as encoded", base, "end_trim", 83734});
  {
    std::string b = base;
    // The stream began 500 samples in, but the cut at the front only reaches into the block
    // that completes the page (two short halves, 128 samples); what came before is out.
    set_granule(&b, pages[3].offset, 14080 - 500);
    cases.push_back({"first granule lowered", b, "front_and_end_trim", 83734 - 128});
  }
  {
    std::string b = base;
    set_granule(&b, pages[3].offset, 14080 + 700);  // a stream that starts late: no cut
    cases.push_back({"first granule raised", b, "end_trim", 83734});
  }
  {
    std::string b = base;
    // Only the last page is edited, so the decoder's position is right up to there and the whole
    // excess falls on the final cut.
    set_granule(&b, pages[7].offset, 0);  // the end cut stops at the last block's samples
    cases.push_back({"final granule far too low", b, "end_trim", -1});
  }
  {
    std::string b = base;
    set_granule(&b, pages[4].offset, 5);
    cases.push_back({"granule goes back", b, "end_trim", -1});
  }
  {
    std::string b = base;
    b.erase(pages[4].offset, pages[4].length);  // the gap makes the position unknown again
    cases.push_back({"page cut out", b, "end_trim", -1});
  }
  {
    std::string b = base;
    b[pages[5].offset + 100] ^= 1;  // a page lost to its checksum
    cases.push_back({"damaged page", b, "end_trim", -1});
  }
  // Ends 2000 bytes into page 6, so the end page is gone and nothing is trimmed.
  cases.push_back({"file cut short", base.substr(0, pages[6].offset + 2000), "untrimmed", -1});
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path("edited.ogg"), c.bytes);
    const Json doc = expect_durations_decode(dir.path("edited.ogg"));
    const Json &s = doc["streams"][0];
    EXPECT_EQ(s["duration_rule"].text, c.rule);
    if (c.samples >= 0) {
      EXPECT_EQ(s["duration_samples"].integer(), c.samples);
    }
  }
  // The final-granule cut is capped: it never takes more than the last block finished.
  write_file(dir.path("low.ogg"), cases[3].bytes);  // "final granule far too low"
  const int64_t low = info_json(dir.path("low.ogg"))["streams"][0]["duration_samples"].integer();
  // A final granule of 0 asks for the whole stream to be cut, yet more than 73408 samples have to
  // remain.
  EXPECT_GT(low, 73408);
  EXPECT_LT(low, 83734);
}

TEST(InfoDurationQuirks, HeadersDecideWhetherThereIsADuration) {
  REQUIRE_CLI();
  const std::vector<std::string> real = first_packets(read_file(kShutter), 6);
  ASSERT_EQ(real.size(), 6u);
  std::string cut_setup = real[2].substr(0, real[2].size() / 2);  // signature intact
  TempDir dir;
  // headers and audio go to build_stream as they are, so a case can leave out or shorten any
  // packet. The text is looked for in the plain report, which has to explain an unknown duration
  // in words.
  struct Case {
    const char *name;
    std::vector<OutPacket> headers;
    std::vector<OutPacket> audio;
    const char *problem;  // nullptr: none
    const char *text;
  } const cases[] = {
      {"no audio",
       {{real[0], 0}, {real[1], 0}, {real[2], 0}},
       {},
       nullptr,
       "duration 0 samples, 0.000000 s (whole blocks)"},
      // The first block gives nothing, the next the overlap of both halves.
      {"two blocks",
       {{real[0], 0}, {real[1], 0}, {real[2], 0}},
       {{real[3], 0}, {real[4], 512}},
       nullptr,
       "duration "},
      {"setup the decoder refuses",
       {{real[0], 0}, {real[1], 0}, {cut_setup, 0}},
       {{real[3], 0}, {real[4], 512}},
       "setup header: the decoder refuses it",
       "duration unknown: the decoder refuses its headers"},
      {"headers missing",
       {{real[0], 0}, {real[1], 0}},
       {},
       nullptr,
       "duration unknown: the stream ends before its headers are complete"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.path("h.ogg"), build_stream(3, c.headers, c.audio));
    const Json doc = expect_durations_decode(dir.path("h.ogg"));
    // Other kinds of problem are passed over; only whether a bad header is reported, and with
    // which detail, is under test.
    bool found = false;
    for (const Json &p : doc["problems"].items) {
      if (p["kind"].text != "bad_header") continue;
      found = true;
      // A null problem cannot become a string, so it is compared as "". An unexpected bad header
      // then fails with its detail shown.
      EXPECT_EQ(p["detail"].text, c.problem ? c.problem : "");
    }
    EXPECT_EQ(found, c.problem != nullptr) << problems_text(doc);
    const RunResult text = run_sarnic({"info", dir.path("h.ogg")});
    EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
  }
}

TEST(InfoDurationQuirks, EachLinkAndEachMultiplexedStreamHasItsOwn) {
  REQUIRE_CLI();
  const std::string a = read_file(kShutter), b = read_file(kClick);
  const auto pa = page_spans(a), pb = page_spans(b);
  std::string mux = a.substr(pa[0].offset, pa[0].length) + b.substr(pb[0].offset, pb[0].length);
  for (size_t i = 1; i < std::max(pa.size(), pb.size()); ++i) {
    if (i < pa.size()) mux += a.substr(pa[i].offset, pa[i].length);
    if (i < pb.size()) mux += b.substr(pb[i].offset, pb[i].length);
  }
  TempDir dir;
  // Four links with five streams: a, b, both multiplexed, then b again. Serials recur from link to
  // link, so a count carried over from an earlier link would show.
  write_file(dir.path("mix.ogg"), a + b + mux + b);
  const Json doc = expect_durations_decode(dir.path("mix.ogg"));
  const int64_t want[] = {83734, 1174, 83734, 1174, 1174};
  ASSERT_EQ(doc["streams"].size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(doc["streams"][i]["duration_samples"].integer(), want[i]) << i;
  }
}

TEST(InfoDurationQuirks, StreamsOverTheTrackingLimitAreUnknownNotDropped) {
  REQUIRE_CLI();
  const std::vector<std::string> real = first_packets(read_file(kClick), 4);
  ASSERT_EQ(real.size(), 4u);
  // Seventy streams begin together; each then gets its headers and one audio packet.
  std::string file;
  // Six more than the 64 streams whose durations are followed at the same time.
  const uint32_t kStreams = 70;
  for (uint32_t serial = 1; serial <= kStreams; ++serial)
    file += make_page(serial, 0, 0, 2, {real[0]});
  for (uint32_t serial = 1; serial <= kStreams; ++serial) {
    std::string rest =
        build_stream(serial, {{real[0], 0}, {real[1], 0}, {real[2], 0}}, {{real[3], 0}});
    // The stream's own first page is already in the opening group; repeated here it would be a
    // second beginning page for the same serial.
    file += rest.substr(page_spans(rest)[0].length);  // without its own first page
  }
  TempDir dir;
  write_file(dir.path("many.ogg"), file);
  int exit_code;
  const Json doc = info_json(dir.path("many.ogg"), &exit_code);
  EXPECT_EQ(exit_code, 0) << problems_text(doc);
  ASSERT_EQ(doc["streams"].size(), kStreams);
  for (size_t i = 0; i < kStreams; ++i) {
    const Json &s = doc["streams"][i];
    // The first 64 streams have a known length of 0, since a single audio packet only primes the
    // decoder. The others are still listed, with their duration unknown, and the exit status stays
    // 0.
    if (i < 64) {
      EXPECT_EQ(s["duration_samples"].integer(), 0) << i;
    } else {
      EXPECT_EQ(s["duration_rule"].text, "unknown") << i;
    }
  }
}

// Damage of every kind, to one stream and to a chain: the count still follows the decode, gaps,
// lost pages, duplicated beginning pages and all.
TEST(InfoDurationQuirks, DamagedFilesCountAsTheirDecode) {
  REQUIRE_CLI();
  const std::string shutter = read_file(kShutter);
  std::mt19937 rng(777);
  auto below = [&](size_t n) { return size_t(rng() % n); };
  TempDir dir;
  const std::string path = dir.path("damaged.ogg");
  for (const std::string &base : {shutter, shutter + read_file(kClick)}) {
    // Stops at the first failing round, so the output shows one damaged file instead of twenty.
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
      std::string b = base;
      for (int e = 1 + int(below(4)); e > 0; --e) {
        switch (below(4)) {
          case 0:
            b[below(b.size())] = char(rng());
            break;
          case 1:
            b.erase(below(b.size()), below(5000));
            break;
          case 2: {
            const size_t from = below(b.size());
            // Copying a stretch can repeat a beginning page, in the same group or later, which the
            // decode and the report must treat alike.
            b.insert(below(b.size()), b.substr(from, below(5000)));
            break;
          }
          case 3:
            b.resize(below(b.size()));
            break;
        }
        if (b.empty()) b.push_back('O');
      }
      SCOPED_TRACE("round " + std::to_string(round));
      write_file(path, b);
      // A file damaged beyond recognition gives an error object without streams, so there is
      // nothing to compare with a decode.
      if (!info_json(path).has("error")) expect_durations_decode(path);
    }
  }
}

TEST(InfoDurationQuirks, OtherCodecsKeepTheGranuleDuration) {
  REQUIRE_CLI();
  const std::string opus = std::string(TEST_DATA_DIR) + "/renpy-demo__pong_beep.opus";
  const Json doc = info_json(opus);
  const Json &s = doc["streams"][0];
  EXPECT_EQ(s["codec"].text, "opus");
  EXPECT_EQ(s["duration_s"].text, "0.057417");  // last granule 2756 at 48 kHz
  // Sample counts and the rule belong to the Vorbis decode; for another codec they have to be
  // absent, not empty.
  EXPECT_FALSE(s.has("duration_samples"));
  EXPECT_FALSE(s.has("duration_rule"));
  const RunResult text = run_sarnic({"info", opus});
  EXPECT_NE(text.out.find("      0.057 s by the last granule\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("duration"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace cli_test
