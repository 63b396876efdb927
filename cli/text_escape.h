// sarnic command-line tool: safe rendering of untrusted bytes as JSON strings and terminal text.
#ifndef SARNIC_CLI_TEXT_ESCAPE_H
#define SARNIC_CLI_TEXT_ESCAPE_H

#include <string>
#include <string_view>

namespace cli {

// Length of the well-formed UTF-8 sequence at the start of `bytes` (1 to 4), or 0 when the
// first byte does not start one (stray continuation byte, overlong form, surrogate, above
// U+10FFFF, or cut short).
size_t utf8_sequence_length(std::string_view bytes);

// Appends `bytes` as a quoted JSON string. Well-formed UTF-8 is kept; control characters are
// escaped; every byte that is not part of well-formed UTF-8 becomes \u00XX, its Latin-1
// reading, since untagged legacy texts are usually Latin-1.
void append_json_string(std::string *out, std::string_view bytes);

// Appends `bytes` for a terminal: well-formed UTF-8 is kept, control characters and stray
// bytes become \n, \t or \xNN, so hostile text cannot move the cursor or recolour the screen.
// At most `limit` bytes of input are shown; a longer text ends with "...".
void append_printable(std::string *out, std::string_view bytes, size_t limit);

}  // namespace cli

#endif  // SARNIC_CLI_TEXT_ESCAPE_H
