// sarnic command-line tool: picks the subcommand.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>

#include <sarnic/sarnic.h>

#include "args.h"
#include "commands.h"

#ifndef SARNIC_VERSION
// Used when the build defines no SARNIC_VERSION, so --version prints "sarnic unknown".
#define SARNIC_VERSION "unknown"
#endif

namespace {

// Runs the subcommand named by the first argument, found by name in this table. The usage listing,
// the lookup and the spelling hint loop over the same rows, so a new row reaches all three. The
// chosen command's return value becomes the exit status, while a standard exception that escapes
// it ends in a message on stderr and kExitUnreadable.
constexpr cli::Command kCommands[] = {
    {"info", "list the logical streams, chain links and damage of Ogg files", cli::info_main,
     cli::info_usage},
    {"decode", "decode an Ogg Vorbis file to WAV or raw PCM", cli::decode_main,
     cli::decode_usage},
    {"encode", "encode WAV, AIFF or raw PCM to Ogg Vorbis", cli::encode_main, cli::encode_usage},
};

void usage(std::FILE *out) {
  std::fputs(
      "usage: sarnic COMMAND [OPTIONS] [ARGS]\n"
      "       sarnic help COMMAND\n"
      "       sarnic --version\n"
      "\n"
      "commands:\n",
      out);
  for (const cli::Command &command : kCommands)
    std::fprintf(out, "  %-8s %s\n", command.name, command.summary);
}

const cli::Command *find_command(const char *name) {
  for (const cli::Command &command : kCommands)
    if (std::strcmp(command.name, name) == 0) return &command;
  return nullptr;
}

// "unknown command", with the command it most likely misspells.
void unknown_command(const char *name) {
  // The two options fill slots 0 and 1, so table names start at index 2; three commands make five
  // candidates.
  const char *names[std::size(kCommands) + 2] = {"--help", "--version"};
  for (size_t i = 0; i < std::size(kCommands); ++i) names[i + 2] = kCommands[i].name;
  if (const char *near = cli::closest_name(name, names))
    std::fprintf(stderr, "sarnic: unknown command '%s'; did you mean '%s'?\n", name, near);
  else
    std::fprintf(stderr, "sarnic: unknown command '%s'\n", name);
}

int dispatch(int argc, char **argv) {
  if (argc < 2) {
    // Usage shown for a missing command is an error and goes to stderr; requested help goes to
    // stdout with kExitClean.
    usage(stderr);
    return cli::kExitUsage;
  }
  const char *first = argv[1];
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
    usage(stdout);
    return cli::kExitClean;
  }
  if (std::strcmp(first, "--version") == 0) {
    std::printf("sarnic %s\ncodec: %s\n", SARNIC_VERSION, vorbis_version_string());
    return cli::kExitClean;
  }
  // Handled before the table lookup because "help" has no row there.
  if (std::strcmp(first, "help") == 0) {
    if (argc < 3) {
      usage(stdout);
      return cli::kExitClean;
    }
    const cli::Command *command = find_command(argv[2]);
    if (!command) {
      unknown_command(argv[2]);
      return cli::kExitUsage;
    }
    command->usage(stdout);
    return cli::kExitClean;
  }
  const cli::Command *command = find_command(first);
  if (!command) {
    unknown_command(first);
    std::fputc('\n', stderr);
    usage(stderr);
    return cli::kExitUsage;
  }
  // Drops the program name: for `sarnic decode a.ogg`, argc 3 becomes 2 and the command sees
  // "decode" as argv[0].
  return command->run(argc - 1, argv + 1);
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return dispatch(argc, argv);
  } catch (const std::bad_alloc &) {
    // Caught ahead of std::exception, its base class, which would otherwise take it first.
    std::fputs("sarnic: out of memory\n", stderr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "sarnic: %s\n", e.what());
  }
  return cli::kExitUnreadable;
}
