// sarnic command-line tool: a small streaming JSON writer (one compact line per document).
#include "json_writer.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "text_escape.h"

namespace cli {

// Builds JSON text by appending to one string, guided by a stack of flags, one per open container,
// that tell whether a comma is due. Key and value writers pass through here first; a key sets
// after_key_, which its value then clears instead of adding a comma. In {"a":1,"b":2} the comma
// comes from the second key call.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  // Pushed after before_value, so that the comma and the flag update apply to the enclosing
  // container.
  has_items_.push_back(false);
}

void JsonWriter::end_object() {
  out_.push_back('}');
  has_items_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
}

void JsonWriter::end_array() {
  out_.push_back(']');
  has_items_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(&out_, name);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::number(int64_t value) {
  before_value();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64, value);
  out_.append(buf);
}

void JsonWriter::unsigned_number(uint64_t value) {
  before_value();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRIu64, value);
  out_.append(buf);
}

void JsonWriter::fixed(double value, int decimals) {
  if (!std::isfinite(value)) {
    // null runs before_value itself; running it here too would add a second comma inside an array.
    null();
    return;
  }
  before_value();
  char buf[512];  // room for any finite double in fixed notation
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  out_.append(buf);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

void JsonWriter::string(std::string_view bytes) {
  before_value();
  append_json_string(&out_, bytes);
}

}  // namespace cli
