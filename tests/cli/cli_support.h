// Helpers for tests that run the sarnic tool: spawning it, reading its JSON, crafting files.
#ifndef SARNIC_TESTS_CLI_SUPPORT_H
#define SARNIC_TESTS_CLI_SUPPORT_H

#include <stdint.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cli_test {

struct RunResult {
  int exit_code = -1;  // -1 if the tool did not exit normally (a crash)
  std::string out;
  std::string err;
};

// Runs the built tool with `args`; standard input comes from `stdin_path` (or /dev/null).
RunResult run_sarnic(const std::vector<std::string> &args, const std::string &stdin_path = "");

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string path(const std::string &name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, std::string_view bytes);

// A parsed JSON value. Numbers keep their literal text, so 64-bit integers stay exact.
struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  std::string text;  // string value (UTF-8) or number literal
  std::vector<Json> items;         // array elements, or an object's member values
  std::vector<std::string> keys;   // an object's member names, one per item

  bool has(std::string_view key) const;
  const Json &operator[](std::string_view key) const;  // a null value when absent
  const Json &operator[](size_t index) const;
  size_t size() const { return items.size(); }
  bool is_null() const { return type == Type::kNull; }
  int64_t integer() const;
  double number() const;
};

// Strict RFC 8259 parsing of one document (surrounding whitespace allowed).
bool parse_json(std::string_view text, Json *out, std::string *error);

// Rows of a tab-separated manifest keyed by its header row.
std::vector<std::map<std::string, std::string>> read_manifest(const std::string &path);

// Lower-case hex SHA-1 of the bytes.
std::string sha1_hex(std::string_view bytes);

// ---- Ogg pages -----------------------------------------------------------

struct PageSpan {
  size_t offset;
  size_t length;
};

// The pages of an undamaged file, found back to back from the first capture pattern.
std::vector<PageSpan> page_spans(const std::string &file);

// Recomputes the checksum of the page at `offset` after its bytes were edited.
void reseal_page(std::string *file, size_t offset);

// A page holding one packet-ending segment per entry of `packets` (each under 255 bytes).
std::string make_page(uint32_t serial, uint32_t page_number, int64_t granule, int flags,
                      const std::vector<std::string> &packets);

// The first `count` packets of the first logical stream of an undamaged file.
std::vector<std::string> first_packets(const std::string &file, size_t count);

struct OutPacket {
  std::string bytes;
  int64_t granule;
};

// A complete logical stream: header packets each on their own pages, then the rest, the last
// packet marked as the end of the stream.
std::string build_stream(uint32_t serial, const std::vector<OutPacket> &headers,
                         const std::vector<OutPacket> &audio);

}  // namespace cli_test

#endif  // SARNIC_TESTS_CLI_SUPPORT_H
