// sarnic command-line tool: the comment tags `sarnic encode` writes.
#ifndef SARNIC_CLI_ENCODE_TAGS_H
#define SARNIC_CLI_ENCODE_TAGS_H

#include <sarnic/sarnic.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

using TagList = std::vector<std::pair<std::string, std::string>>;

// Well-formed UTF-8 throughout.
bool valid_utf8(std::string_view text);

// A name readers can match: at least one byte, printable ASCII (0x20 to 0x7D) without '='.
bool valid_tag_name(std::string_view name);

// Checks a tag given on the command line; `option` names it in the message.
bool check_tag(const std::string &option, const std::string &name, const std::string &value,
               std::string *error);

// Splits "NAME=VALUE" (the value may hold '=' and may be empty) and checks both halves.
bool parse_tag_assignment(const std::string &text, std::pair<std::string, std::string> *out,
                          std::string *error);

// What the stream carries: the input's own tags, except those whose names the command line
// gives too (names compare without case), then the command line's in their order.
TagList merge_tags(const TagList &from_input, const TagList &given);

// Appends the tags to a comment record.
void add_tags(const TagList &tags, vorbis_comment *vc);

}  // namespace cli

#endif  // SARNIC_CLI_ENCODE_TAGS_H
