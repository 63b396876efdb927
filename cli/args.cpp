// sarnic command-line tool: option parsing shared by the subcommands.
#include "args.h"

namespace cli {

bool ParsedArgs::has(const char *name) const { return value(name) != nullptr; }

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

bool parse_args(std::span<const OptionDef> known, int argc, char **argv, int first, ParsedArgs *out,
                std::string *error) {
  bool options_done = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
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
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      def = find_long(known, name);
      if (!def) {
        *error = "unknown option '--" + name + "'";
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
      def = find_short(known, arg[1]);
      if (!def) {
        *error = "unknown option '" + arg.substr(0, 2) + "'";
        return false;
      }
      if (arg.size() > 2) {
        if (!def->value_name) {
          *error = "option '" + arg.substr(0, 2) + "' takes no value";
          return false;
        }
        value = arg.substr(2);
        has_inline_value = true;
      }
    }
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
    text.append(width + 2 - heads[i].size(), ' ');
    text += known[i].help;
    text += '\n';
  }
  return text;
}

}  // namespace cli
