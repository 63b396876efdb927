// sarnic command-line tool: option parsing shared by the subcommands.
#ifndef SARNIC_CLI_ARGS_H
#define SARNIC_CLI_ARGS_H

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// One option of a subcommand: `--name`, optionally also `-c`. An option with a
// `value_name` takes a value (`--name V`, `--name=V`, `-c V` or `-cV`); one without is a flag.
// Short flags combine, and the last of them may take a value: `-qo OUT` is `-q -o OUT`.
struct OptionDef {
  const char *name;
  char short_name;         // 0 when there is none
  const char *value_name;  // null for a flag
  const char *help;
};

struct ParsedArgs {
  std::vector<std::pair<std::string, std::string>> options;  // in command-line order
  std::vector<std::string> positional;

  bool has(const char *name) const;
  // Value of the last occurrence of `name`, or null when it was not given.
  const std::string *value(const char *name) const;
};

// Parses argv[first..argc). "--" ends the options; a lone "-" is positional (standard input).
// On an unknown option or a missing value, returns false with a message in *error.
bool parse_args(std::span<const OptionDef> known, int argc, char **argv, int first, ParsedArgs *out,
                std::string *error);

// The name among `names` that `word` most likely misspells, or null when none is close.
const char *closest_name(std::string_view word, std::span<const char *const> names);

// The option list for a usage text, one option per line, help texts aligned.
std::string describe_options(std::span<const OptionDef> known);

}  // namespace cli

#endif  // SARNIC_CLI_ARGS_H
