// sarnic command-line tool: a small streaming JSON writer (one compact line per document).
#ifndef SARNIC_CLI_JSON_WRITER_H
#define SARNIC_CLI_JSON_WRITER_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Commas and nesting are tracked here; the caller only has to pair begin and end calls and
// give a key before every value inside an object.
class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void number(int64_t value);
  void unsigned_number(uint64_t value);
  // Fixed-point with `decimals` digits after the point; non-finite values are written as null.
  void fixed(double value, int decimals);
  void boolean(bool value);
  void null();
  void string(std::string_view bytes);

  const std::string &text() const { return out_; }

 private:
  void before_value();

  std::string out_;
  std::vector<bool> has_items_;  // one entry per open object or array
  bool after_key_ = false;
};

}  // namespace cli

#endif  // SARNIC_CLI_JSON_WRITER_H
