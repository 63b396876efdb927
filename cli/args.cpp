// sarnic command-line tool: option parsing shared by the subcommands.
#include "args.h"

#include <algorithm>

namespace cli {

// Turns a command line into an ordered list of options and positional arguments, checked against a
// subcommand's table, and builds the usage text from that same table. parse_args stores an option
// under its long name, whichever spelling was used, so lookups need only that name. An unknown
// long name goes to closest_name, which may add a suggestion to the error.
bool ParsedArgs::has(const char *name) const { return value(name) != nullptr; }

// The pointer leads into options, so adding to that list can make it invalid. A flag is stored
// with an empty value and so yields an empty string here, not null, which has relies on.
const std::string *ParsedArgs::value(const char *name) const {
  const std::string *found = nullptr;
  for (const auto &option : options)
    if (option.first == name) found = &option.second;
  return found;
}

namespace {

const OptionDef *find_long(std::span<const OptionDef> known, const std::string &name) {
  for (const OptionDef &def : known)
    if (name == def.name) return &def;
  return nullptr;
}

const OptionDef *find_short(std::span<const OptionDef> known, char c) {
  for (const OptionDef &def : known)
    if (def.short_name != 0 && def.short_name == c) return &def;
  return nullptr;
}

}  // namespace

// Results are appended to *out as they are found, so after a failure it holds what came before the
// bad argument.
bool parse_args(std::span<const OptionDef> known, int argc, char **argv, int first, ParsedArgs *out,
                std::string *error) {
  bool options_done = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // The size test sends an empty argument and a lone "-" to the positionals, and so arg[1]
    // exists below.
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      out->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const OptionDef *def;
    std::string value;
    bool has_inline_value = false;
    if (arg[1] == '-') {
      const size_t eq = arg.find('=');
      // For "--rate=5" eq is 6, so four characters from index 2 give "rate".
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      def = find_long(known, name);
      if (!def) {
        *error = "unknown option '--" + name + "'";
        std::vector<const char *> names;
        for (const OptionDef &d : known) names.push_back(d.name);
        if (const char *near = closest_name(name, names))
          *error += std::string("; did you mean '--") + near + "'?";
        return false;
      }
      if (eq != std::string::npos) {
        if (!def->value_name) {
          *error = "option '--" + name + "' takes no value";
          return false;
        }
        value = arg.substr(eq + 1);
        has_inline_value = true;
      }
    } else {
      // A run of short options: flags, then perhaps one that takes the rest as its value.
      size_t at = 1;
      // In "-qo OUT", q is stored inside the loop; o takes a value, so it breaks out, finds
      // nothing after it, takes OUT and is stored at the end.
      for (;;) {
        def = find_short(known, arg[at]);
        if (!def) {
          *error = "unknown option '-" + arg.substr(at, 1) + "'";
          if (arg.size() > 2) *error += " in '" + arg + "'";
          return false;
        }
        if (def->value_name || at + 1 == arg.size()) break;
        out->options.emplace_back(def->name, std::string());
        ++at;
      }
      if (def->value_name && at + 1 < arg.size()) {
        value = arg.substr(at + 1);
        has_inline_value = true;
      }
    }
    // An inline value may be empty: "--name=" does not take the next argument. Otherwise the next
    // one is taken even if it begins with a dash.
    if (def->value_name && !has_inline_value) {
      if (i + 1 >= argc) {
        *error = std::string("option '--") + def->name + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    out->options.emplace_back(def->name, value);
  }
  return true;
}

namespace {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn a into b.
size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the cost of turning the first i characters of a into the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // Swapped neighbours cost one edit: "ab" to "ba" is 1, where two substitutions would be 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

// The limit at the end allows one edit for words of up to five letters and two from six on, as 2 *
// 3 <= 6.
const char *closest_name(std::string_view word, std::span<const char *const> names) {
  const char *best = nullptr;
  size_t best_distance = 0;
  for (const char *name : names) {
    const std::string_view n(name);
    // A start of the name counts as close, whatever its length.
    const size_t distance = word.size() >= 2 && n.substr(0, word.size()) == word ? 1 : edit_distance(word, n);
    // Strictly less, so the earlier name wins a tie.
    if (!best || distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  // Up to two edits, and never more than a third of the word.
  return best && best_distance <= 2 && best_distance * 3 <= std::max<size_t>(word.size(), 3) ? best
                                                                                          : nullptr;
}

std::string describe_options(std::span<const OptionDef> known) {
  std::vector<std::string> heads;
  size_t width = 0;
  for (const OptionDef &def : known) {
    std::string head = "  ";
    if (def.short_name != 0) {
      head += '-';
      head += def.short_name;
      head += ", ";
    } else {
      head += "    ";
    }
    head += "--";
    head += def.name;
    if (def.value_name) {
      head += ' ';
      head += def.value_name;
    }
    if (head.size() > width) width = head.size();
    heads.push_back(std::move(head));
  }
  std::string text;
  for (size_t i = 0; i < known.size(); ++i) {
    text += heads[i];
    // The widest head gets two blanks and a narrower one more: with width 20, a head of 15 gets 7.
    text.append(width + 2 - heads[i].size(), ' ');
    text += known[i].help;
    text += '\n';
  }
  return text;
}

}  // namespace cli
