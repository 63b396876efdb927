// sarnic command-line tool: the subcommands and the exit status they share.
#ifndef SARNIC_CLI_COMMANDS_H
#define SARNIC_CLI_COMMANDS_H

#include <cstdio>

namespace cli {

inline constexpr int kExitClean = 0;       // everything read, nothing wrong
inline constexpr int kExitProblems = 1;    // read, but damage or rule breaks were found
inline constexpr int kExitUnreadable = 2;  // missing, unreadable or not Ogg at all
inline constexpr int kExitUsage = 2;       // bad command line

struct Command {
  const char *name;
  const char *summary;
  int (*run)(int argc, char **argv);  // argv[0] is the command name
  void (*usage)(std::FILE *out);
};

int info_main(int argc, char **argv);
void info_usage(std::FILE *out);
int decode_main(int argc, char **argv);
void decode_usage(std::FILE *out);
int encode_main(int argc, char **argv);
void encode_usage(std::FILE *out);

}  // namespace cli

#endif  // SARNIC_CLI_COMMANDS_H
