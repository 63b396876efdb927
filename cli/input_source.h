// sarnic command-line tool: the input of `sarnic decode`, a file or standard input handed to the
// reader through callbacks that watch the bytes going by, so that the tool can say what the
// reader does not: what an input that holds no Vorbis stream is, why a read failed, and whether
// the input ends inside a page.
#ifndef SARNIC_CLI_INPUT_SOURCE_H
#define SARNIC_CLI_INPUT_SOURCE_H

#include <framel/framel.h>
#include <quillet/quillet.h>
#include <stdint.h>

#include <cstdio>
#include <string>

namespace cli {

// Opens a file for reading ("rb"); a directory is refused here rather than on the first read.
// On failure returns null with the reason in *error (the words `sarnic info` uses too).
std::FILE *open_for_reading(const std::string &path, std::string *error);

class InputSource {
 public:
  InputSource();
  ~InputSource();
  InputSource(const InputSource &) = delete;
  InputSource &operator=(const InputSource &) = delete;

  // "-" is standard input, which is read as a stream even when it could seek.
  bool open(const std::string &path, std::string *error);
  // Opens the reader on this source (ov_open_callbacks); the source must outlive `vf`.
  int open_reader(ov_file *vf);

  // Bytes at the end of the input that form no complete page; 0 until the end was read.
  int64_t unfinished_tail() const { return tail_; }
  // errno of the last failed read, or 0.
  int read_errno() const { return read_errno_; }
  // For an input the reader refused as not Vorbis: "empty file", "no Ogg pages found", or the
  // codecs its streams do hold. Empty when its start does hold a Vorbis stream.
  std::string why_not_vorbis() const;

 private:
  static size_t read(void *ptr, size_t size, size_t count, void *source);
  static int seek(void *source, int64_t offset, int origin);
  static long tell(void *source);
  void watch(const unsigned char *bytes, size_t n);

  std::FILE *file_ = nullptr;
  bool owns_file_ = false;
  bool seekable_ = false;
  bool moved_ = false;  // a seek happened: the bytes read are no longer the input's start
  std::string head_;    // the input's first bytes, for why_not_vorbis
  ogg_sync_state sync_;  // pages of the bytes read since the last seek
  int64_t tail_ = 0;
  int read_errno_ = 0;
};

}  // namespace cli

#endif  // SARNIC_CLI_INPUT_SOURCE_H
