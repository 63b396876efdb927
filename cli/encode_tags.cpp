// sarnic command-line tool: the comment tags `sarnic encode` writes.
#include "encode_tags.h"

#include <algorithm>

#include "text_escape.h"

namespace cli {

namespace {

// Checks comment tags and merges them before they go into a Vorbis comment record.
// parse_tag_assignment splits one argument and hands both halves to check_tag, which stops at the
// first failure with a message naming the option; merge_tags combines two lists and add_tags
// appends a list to the record. Names are matched by folding only a to z, byte by byte, so title
// equals TITLE whatever the locale.
bool same_name(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

}  // namespace

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const size_t n = utf8_sequence_length(text);
    if (n == 0) return false;
    // n is at least 1 here, so every pass shortens the text and the loop ends; empty text counts
    // as valid.
    text.remove_prefix(n);
  }
  return true;
}

bool valid_tag_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c < 0x20 || c > 0x7D || c == '=') return false;
  return true;
}

bool check_tag(const std::string &option, const std::string &name, const std::string &value,
               std::string *error) {
  if (!valid_tag_name(name)) {
    *error = option + ": tag name '" + name +
             "' must be printable ASCII without '=' or '~', and not empty";
    return false;
  }
  if (!valid_utf8(value)) {
    *error = option + ": the value of " + name + " is not valid UTF-8";
    return false;
  }
  return true;
}

bool parse_tag_assignment(const std::string &text, std::pair<std::string, std::string> *out,
                          std::string *error) {
  // The first '=' splits, so A=B=C gives name A and value B=C. With =X the name is empty and
  // check_tag refuses it, but out is already filled by then, so go by the result.
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = "-c: '" + text + "' is not TAG=VALUE";
    return false;
  }
  out->first = text.substr(0, eq);
  out->second = text.substr(eq + 1);
  return check_tag("-c", out->first, out->second, error);
}

TagList merge_tags(const TagList &from_input, const TagList &given) {
  TagList tags;
  for (const auto &tag : from_input) {
    // Only input tags are dropped. A name repeated within given stays repeated, which lets one
    // name carry several values.
    const bool overridden = std::any_of(given.begin(), given.end(),
                                        [&](const auto &g) { return same_name(g.first, tag.first); });
    if (!overridden) tags.push_back(tag);
  }
  tags.insert(tags.end(), given.begin(), given.end());
  return tags;
}

void add_tags(const TagList &tags, vorbis_comment *vc) {
  for (const auto &tag : tags) vorbis_comment_add_tag(vc, tag.first.c_str(), tag.second.c_str());
}

}  // namespace cli
