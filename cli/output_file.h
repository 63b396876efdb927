// sarnic command-line tool: an output file of `sarnic decode` that appears only once complete.
#ifndef SARNIC_CLI_OUTPUT_FILE_H
#define SARNIC_CLI_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace cli {

// A regular file, new or existing, is written under a temporary name in its directory and
// renamed over the target only by commit(), so a failed or interrupted decode leaves whatever
// was there before. Standard output ("-") and files that are not regular (a device such as
// /dev/null, a named pipe) are written directly: they cannot be replaced by a rename.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile() { abandon(); }

  bool open(const std::string &path, std::string *error);
  std::FILE *file() const { return file_; }
  // The name messages use: the path given, or "standard output".
  const std::string &name() const { return name_; }

  // Writes out and closes the file; it is not in place yet. Reports a write error.
  bool finish(std::string *error);
  // Puts a finished file in place of its target.
  bool commit(std::string *error);
  // Drops the output: a temporary file is removed and the target stays as it was.
  void abandon();

 private:
  std::FILE *file_ = nullptr;
  bool owns_file_ = false;
  std::string name_;
  std::string target_;  // what commit() replaces; empty when written directly
  std::string temp_;
  unsigned mode_ = 0;   // permissions the committed file gets
  int registered_ = -1;  // slot in the list of files to remove on a signal
};

}  // namespace cli

#endif  // SARNIC_CLI_OUTPUT_FILE_H
