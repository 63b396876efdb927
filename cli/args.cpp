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

const OptionSpec *find_long(std::span<const OptionSpec> specs, const std::string &name) {
  for (const OptionSpec &spec : specs)
    if (name == spec.name) return &spec;
  return nullptr;
}

const OptionSpec *find_short(std::span<const OptionSpec> specs, char c) {
  for (const OptionSpec &spec : specs)
    if (spec.short_name != 0 && spec.short_name == c) return &spec;
  return nullptr;
}

}  // namespace

bool parse_args(std::span<const OptionSpec> specs, int argc, char **argv, int first,
                ParsedArgs *out, std::string *error) {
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
    const OptionSpec *spec;
    std::string value;
    bool has_inline_value = false;
    if (arg[1] == '-') {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      spec = find_long(specs, name);
      if (!spec) {
        *error = "unknown option '--" + name + "'";
        return false;
      }
      if (eq != std::string::npos) {
        if (!spec->value_name) {
          *error = "option '--" + name + "' takes no value";
          return false;
        }
        value = arg.substr(eq + 1);
        has_inline_value = true;
      }
    } else {
      spec = find_short(specs, arg[1]);
      if (!spec) {
        *error = "unknown option '" + arg.substr(0, 2) + "'";
        return false;
      }
      if (arg.size() > 2) {
        if (!spec->value_name) {
          *error = "option '" + arg.substr(0, 2) + "' takes no value";
          return false;
        }
        value = arg.substr(2);
        has_inline_value = true;
      }
    }
    if (spec->value_name && !has_inline_value) {
      if (i + 1 >= argc) {
        *error = std::string("option '--") + spec->name + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    out->options.emplace_back(spec->name, value);
  }
  return true;
}

std::string describe_options(std::span<const OptionSpec> specs) {
  std::vector<std::string> heads;
  size_t width = 0;
  for (const OptionSpec &spec : specs) {
    std::string head = "  ";
    if (spec.short_name != 0) {
      head += '-';
      head += spec.short_name;
      head += ", ";
    } else {
      head += "    ";
    }
    head += "--";
    head += spec.name;
    if (spec.value_name) {
      head += ' ';
      head += spec.value_name;
    }
    if (head.size() > width) width = head.size();
    heads.push_back(std::move(head));
  }
  std::string text;
  for (size_t i = 0; i < specs.size(); ++i) {
    text += heads[i];
    text.append(width + 2 - heads[i].size(), ' ');
    text += specs[i].help;
    text += '\n';
  }
  return text;
}

}  // namespace cli
