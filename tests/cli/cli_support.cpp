// Helpers for tests that run the sarnic tool: spawning it, reading its JSON, crafting files.
#include "cli_support.h"

#include <fcntl.h>
#include <framel/framel.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs the tool as a child process with its output captured in temporary files, then gives tests
// the means to inspect results and build inputs. JSON text goes through a recursive-descent parser
// that fills a Json tree, whose lookups fall back to an empty value so that chained access needs
// no checks. Ogg data is handled at two levels: page_spans, reseal_page and make_page work on raw
// page bytes, while first_packets and build_stream go through the library's sync and stream
// states. File contents travel as std::string throughout, so embedded zero bytes survive.
extern char **environ;

namespace cli_test {

// Output goes to files instead of pipes, so a child that prints a lot cannot block on a full pipe
// while the parent waits. The files live in a TempDir that is removed on return, which is why both
// are read into the result first.
RunResult run_sarnic(const std::vector<std::string> &args, const std::string &stdin_path) {
  TempDir dir;
  const std::string out_path = dir.path("stdout"), err_path = dir.path("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
      &actions, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // argv holds pointers into these strings, so the vector must be complete before the pointers are
  // collected and must stay untouched until the spawn is done.
  std::vector<std::string> owned{SARNIC_CLI};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  RunResult result;
  const int spawned = posix_spawn(&pid, owned[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno, so that value is what
  // strerror receives.
  if (spawned != 0) {
    result.err = std::string("spawn failed: ") + std::strerror(spawned);
    return result;
  }
  int status = 0;
  // A signal can interrupt the wait, in which case it is simply tried again.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal has no exit status, so exit_code then keeps the default from
  // RunResult.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sarnic-cli-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern holds the real directory name
  // only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which matters because an exception
  // leaving a destructor would end the test program.
  std::filesystem::remove_all(dir_, ignored);
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string &path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// ---- JSON ----------------------------------------------------------------

bool Json::has(std::string_view key) const {
  for (const std::string &k : keys)
    if (k == key) return true;
  return false;
}

// Relies on keys and items running in parallel, as the parser fills them for objects. With
// duplicate keys the first one wins. Arrays have no keys, so a lookup by name on them gives the
// static empty value, which outlives the call and keeps the returned reference valid.
const Json &Json::operator[](std::string_view key) const {
  static const Json kNull;
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return items[i];
  return kNull;
}

const Json &Json::operator[](size_t index) const {
  static const Json kNull;
  return index < items.size() ? items[index] : kNull;
}

// Reads the number's original text, so large 64-bit integers don't lose digits by passing through
// a double. Conversion stops at the first character that is not part of an integer: "1.5" gives 1
// and "1e3" also gives 1, so use number() for such forms.
int64_t Json::integer() const {
  return type == Type::kNumber ? std::strtoll(text.c_str(), nullptr, 10) : 0;
}

double Json::number() const {
  return type == Type::kNumber ? std::strtod(text.c_str(), nullptr) : 0;
}

namespace {

// Works through the text once, with at_ as the shared cursor. Each method starts at the cursor and
// on success leaves it just past what it consumed. The cursor never exceeds the text size, which
// keeps the substr calls and the size subtractions valid. The text is only viewed, so it must
// outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Reports the cursor position at the moment of failure. For "[1 2]" the array has read 1 and
  // skipped the space, so the error ends in "at 3".
  bool document(Json *out, std::string *error) {
    skip_space();
    bool ok = value(out, 0);
    if (ok) {
      skip_space();
      ok = at_ == s_.size();
      if (!ok) fault_ = "trailing characters";
    }
    if (!ok) *error = fault_ + " at " + std::to_string(at_);
    return ok;
  }

 private:
  bool fail(const char *why) {
    fault_ = why;
    return false;
  }
  void skip_space() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  bool literal(std::string_view word) {
    // Only the word itself is matched. In "nullx" this succeeds, and the leftover x is rejected by
    // the caller as trailing characters or a missing separator.
    if (s_.substr(at_, word.size()) != word) return fail("bad literal");
    at_ += word.size();
    return true;
  }

  bool value(Json *out, int depth) {
    // Bounds the recursion, so deeply nested input gives an error instead of exhausting the stack.
    // The root is depth 0, so 65 nested arrays pass and the 66th fails.
    if (depth > 64) return fail("nested too deeply");
    if (at_ >= s_.size()) return fail("unexpected end");
    const char c = s_[at_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out->type = Json::Type::kString;
      return string(&out->text);
    }
    if (c == 't' || c == 'f') {
      out->type = Json::Type::kBool;
      out->boolean = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      out->type = Json::Type::kNull;
      return literal("null");
    }
    // Anything unrecognised lands here too, so a stray character such as the bracket in "[1,]" is
    // reported as a bad number.
    return number(out);
  }

  bool object(Json *out, int depth) {
    out->type = Json::Type::kObject;
    ++at_;
    skip_space();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (at_ >= s_.size() || s_[at_] != '"') return fail("expected a key");
      std::string key;
      if (!string(&key)) return false;
      skip_space();
      if (at_ >= s_.size() || s_[at_] != ':') return fail("expected ':'");
      ++at_;
      skip_space();
      Json member;
      if (!value(&member, depth + 1)) return false;
      // Key and value are added together, and only after the value parsed, so the two vectors keep
      // equal length even when a later member fails.
      out->keys.push_back(std::move(key));
      out->items.push_back(std::move(member));
      skip_space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == '}') {
        ++at_;
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  bool array(Json *out, int depth) {
    out->type = Json::Type::kArray;
    ++at_;
    skip_space();
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      Json item;
      if (!value(&item, depth + 1)) return false;
      out->items.push_back(std::move(item));
      skip_space();
      if (at_ < s_.size() && s_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < s_.size() && s_[at_] == ']') {
        ++at_;
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  bool hex4(unsigned *v) {
    // Checking the length once up front lets the loop read four characters without testing the end
    // each time.
    if (s_.size() - at_ < 4) return fail("short \\u escape");
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      *v <<= 4;
      if (c >= '0' && c <= '9')
        *v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        *v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        *v |= unsigned(c - 'A' + 10);
      else
        return fail("bad hex digit");
    }
    return true;
  }

  // Shifts bind tighter than the bitwise or, so the lead byte is the marker plus the top bits of
  // cp. For 0xE9 that gives 0xC0 | 3 = 0xC3, followed by 0x80 | 0x29 = 0xA9.
  static void put_utf8(std::string *out, unsigned cp) {
    if (cp < 0x80) {
      out->push_back(char(cp));
    } else if (cp < 0x800) {
      out->push_back(char(0xC0 | cp >> 6));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(char(0xE0 | cp >> 12));
      out->push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(char(0xF0 | cp >> 18));
      out->push_back(char(0x80 | (cp >> 12 & 0x3F)));
      out->push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  // Raw bytes must be well-formed UTF-8 and no control characters.
  bool string(std::string *out) {
    ++at_;
    for (;;) {
      if (at_ >= s_.size()) return fail("unterminated string");
      const auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return fail("raw control character in string");
      if (c == '\\') {
        if (++at_ >= s_.size()) return fail("unterminated escape");
        const char e = s_[at_++];
        switch (e) {
          case '"':
            out->push_back('"');
            break;
          case '\\':
            out->push_back('\\');
            break;
          case '/':
            out->push_back('/');
            break;
          case 'b':
            out->push_back('\b');
            break;
          case 'f':
            out->push_back('\f');
            break;
          case 'n':
            out->push_back('\n');
            break;
          case 'r':
            out->push_back('\r');
            break;
          case 't':
            out->push_back('\t');
            break;
          case 'u': {
            unsigned cp;
            if (!hex4(&cp)) return false;
            if (cp >= 0xD800 && cp < 0xDC00) {
              unsigned low;
              if (s_.substr(at_, 2) != "\\u") return fail("lone high surrogate");
              at_ += 2;
              // low is read only if hex4 succeeded, and this message replaces the one hex4 set.
              if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return fail("bad low surrogate");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp < 0xE000) {
              return fail("lone low surrogate");
            }
            put_utf8(out, cp);
            break;
          }
          default:
            return fail("unknown escape");
        }
        continue;
      }
      size_t n = 1;
      if (c >= 0x80) {
        // The lead byte gives the sequence length. Stray continuation bytes and the leads 0xC0 and
        // 0xC1 give 0 and are refused.
        n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (n == 0 || c > 0xF4 || s_.size() - at_ < n) return fail("invalid UTF-8");
        for (size_t i = 1; i < n; ++i)
          if ((static_cast<unsigned char>(s_[at_ + i]) & 0xC0) != 0x80)
            return fail("invalid UTF-8");
      }
      out->append(s_.substr(at_, n));
      at_ += n;
    }
  }

  bool number(Json *out) {
    const size_t start = at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    // A leading zero must stand alone. In "01" only the 0 is consumed, and the caller then trips
    // over the 1.
    if (at_ < s_.size() && s_[at_] == '0') {
      ++at_;
    } else if (!digits()) {
      return fail("bad number");
    }
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (!digits()) return fail("bad fraction");
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return fail("bad exponent");
    }
    out->type = Json::Type::kNumber;
    // The text is kept unconverted, leaving the choice of integer or double to the accessors.
    out->text = std::string(s_.substr(start, at_ - start));
    return true;
  }

  std::string_view s_;
  size_t at_ = 0;
  std::string fault_;
};

}  // namespace

// On failure out may hold the part of the tree parsed so far, so check the return value before
// using it.
bool parse_json(std::string_view text, Json *out, std::string *error) {
  *out = Json{};
  return Parser(text).document(out, error);
}

// The first non-empty line names the columns, and each later one becomes a map from column name to
// cell. A short row lacks its missing columns, and cells beyond the header are dropped.
std::vector<std::map<std::string, std::string>> read_manifest(const std::string &path) {
  std::vector<std::map<std::string, std::string>> rows;
  std::istringstream in(read_file(path));
  std::string line;
  std::vector<std::string> header;
  auto split = [](const std::string &l) {
    std::vector<std::string> cells;
    size_t from = 0;
    for (size_t tab; (tab = l.find('\t', from)) != std::string::npos; from = tab + 1)
      cells.push_back(l.substr(from, tab - from));
    // The piece after the last tab is added even when empty, so "a\t\t" gives three cells and
    // columns stay aligned.
    cells.push_back(l.substr(from));
    return cells;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> cells = split(line);
    if (header.empty()) {
      header = std::move(cells);
      continue;
    }
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string sha1_hex(std::string_view bytes) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string m(bytes);
  const uint64_t bit_length = uint64_t(bytes.size()) * 8;
  // SHA-1 padding: a 0x80 byte, zeros up to 56 modulo 64, then the bit length as eight big-endian
  // bytes. A 3-byte input fills one 64-byte block, while a 56-byte input spills over into a
  // second.
  m.push_back(char(0x80));
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(char(bit_length >> (8 * i)));
  auto rotl = [](uint32_t x, int k) { return (x << k) | (x >> (32 - k)); };
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto *p = reinterpret_cast<const unsigned char *>(m.data() + block + 4 * i);
      // Reading through unsigned char prevents sign extension of bytes from 0x80 up, which would
      // corrupt the higher bits of the word.
      w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  char hex[41];
  // Each call writes eight digits and a terminator, and the next overwrites that terminator. The
  // last one lands at index 40, which is why the buffer has 41 bytes.
  for (int i = 0; i < 5; ++i) std::snprintf(hex + 8 * i, 9, "%08x", h[i]);
  return hex;
}

// ---- Ogg pages -------------------------------------------------------------

std::vector<PageSpan> page_spans(const std::string &file) {
  std::vector<PageSpan> spans;
  size_t at = file.find("OggS");
  while (at != std::string::npos && at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0) {
    // Byte 26 counts the entries of the segment table, and their sum is the body size. With
    // entries 255 and 10 the header is 29 bytes, the body 265 and the span 294.
    const size_t header = 27 + static_cast<unsigned char>(file[at + 26]);
    if (at + header > file.size()) break;
    size_t body = 0;
    for (size_t i = at + 27; i < at + header; ++i) body += static_cast<unsigned char>(file[i]);
    if (at + header + body > file.size()) break;
    spans.push_back({at, header + body});
    at += header + body;
  }
  return spans;
}

// Call this after changing bytes of a page, since its stored checksum no longer matches. The
// offset must be the start of a complete page, because sizes are taken from the page itself
// without bounds checks. The page structure points into the string, so the checksum is updated in
// place.
void reseal_page(std::string *file, size_t offset) {
  auto *p = reinterpret_cast<unsigned char *>(file->data() + offset);
  ogg_page page;
  page.header_data = p;
  page.header_size = 27 + p[26];
  page.body_data = p + page.header_size;
  page.body_size = 0;
  for (long i = 27; i < page.header_size; ++i) page.body_size += p[i];
  ogg_page_checksum_set(&page);
}

// Writes the header by hand, which allows flags, granules and numbering that the library's stream
// layer would not produce. One size byte is written per packet, so packets must be shorter than
// 255 bytes and number at most 255.
std::string make_page(uint32_t serial, uint32_t page_number, int64_t granule, int flags,
                      const std::vector<std::string> &packets) {
  std::string page = "OggS";
  page.push_back(0);
  page.push_back(char(flags));
  // Fields are little-endian. The unsigned cast makes a granule of -1 come out as eight 0xFF
  // bytes.
  for (int i = 0; i < 8; ++i) page.push_back(char(uint64_t(granule) >> (8 * i)));
  for (int i = 0; i < 4; ++i) page.push_back(char(serial >> (8 * i)));
  for (int i = 0; i < 4; ++i) page.push_back(char(page_number >> (8 * i)));
  // Reserves the checksum field at offset 22. It can be filled only once the segment table and
  // body are in place, hence the reseal at the end.
  page.append(4, '\0');
  page.push_back(char(packets.size()));
  for (const std::string &p : packets) page.push_back(char(p.size()));
  for (const std::string &p : packets) page += p;
  reseal_page(&page, 0);
  return page;
}

// Returns fewer than count packets if the file runs out first. A packet that spans pages comes out
// once its last page has been fed in.
std::vector<std::string> first_packets(const std::string &file, size_t count) {
  std::vector<std::string> packets;
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  char *dst = ogg_sync_buffer(&sync, long(file.size()));
  std::memcpy(dst, file.data(), file.size());
  ogg_sync_wrote(&sync, long(file.size()));
  bool started = false;
  ogg_page page;
  while (packets.size() < count && ogg_sync_pageout(&sync, &page) != 0) {
    if (!started) {
      // The stream state needs a serial number, which is known only once a page has been read. It
      // follows that first page's stream, and pages with another serial are refused by
      // ogg_stream_pagein.
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (packets.size() < count && ogg_stream_packetout(&stream, &packet) == 1)
      packets.emplace_back(reinterpret_cast<const char *>(packet.data), size_t(packet.size));
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return packets;
}

std::string build_stream(uint32_t serial, const std::vector<OutPacket> &headers,
                         const std::vector<OutPacket> &audio) {
  std::string out;
  ogg_stream_state stream;
  ogg_stream_init(&stream, int(serial));
  ogg_page page;
  auto put = [&](const OutPacket &p, bool last) {
    ogg_packet packet{};
    // ogg_stream_packetin copies the bytes and does not modify them; the const_cast only satisfies
    // the field's type.
    packet.data = reinterpret_cast<unsigned char *>(const_cast<char *>(p.bytes.data()));
    packet.size = long(p.bytes.size());
    packet.granule_position = p.granule;
    packet.ends_stream = last;
    ogg_stream_packetin(&stream, &packet);
  };
  auto take = [&](int (*next)(ogg_stream_state *, ogg_page *)) {
    while (next(&stream, &page) != 0) {
      // The page points into the stream's own buffers, so header and body are appended before the
      // next page is requested.
      out.append(reinterpret_cast<const char *>(page.header_data), size_t(page.header_size));
      out.append(reinterpret_cast<const char *>(page.body_data), size_t(page.body_size));
    }
  };
  for (const OutPacket &p : headers) {
    put(p, false);
    // Flushing after each header closes its page, so no header shares a page with another or with
    // audio.
    take(ogg_stream_flush);
  }
  for (size_t i = 0; i < audio.size(); ++i) {
    // The last audio packet marks the end of the stream. With no audio, no packet carries that
    // mark.
    put(audio[i], i + 1 == audio.size());
    // Unlike a flush, pageout normally waits until enough data has gathered, so several audio
    // packets can share a page. The flush after the loop writes out whatever remains.
    take(ogg_stream_pageout);
  }
  take(ogg_stream_flush);
  ogg_stream_clear(&stream);
  return out;
}

}  // namespace cli_test
