// sarnic command-line tool: the input of `sarnic decode`, read through watching callbacks.

// Files over 2 GiB must open on 32-bit builds too; this has to come before any header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "input_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "ogg_scan.h"
#include "stream_headers.h"

namespace cli {

namespace {

// Enough for the beginning-of-stream pages of any real multiplexed file.
constexpr size_t kHeadBytes = 65536;

const char *display_name(Codec codec) {
  switch (codec) {
    case Codec::kVorbis: return "Vorbis";
    case Codec::kOpus: return "Opus";
    case Codec::kFlac: return "FLAC";
    case Codec::kSpeex: return "Speex";
    case Codec::kTheora: return "Theora";
    case Codec::kSkeleton: return "Skeleton";
    case Codec::kUnknown: break;
  }
  return "unknown";
}

// The first packet of a beginning-of-stream page, or as much of it as the page holds.
std::string_view first_packet(const ogg_page &page) {
  const unsigned char *lacing = page.header_data + 27;
  const int segments = page.header_data[26];
  long size = 0;
  for (int i = 0; i < segments; ++i) {
    size += lacing[i];
    if (lacing[i] < 255) break;
  }
  if (size > page.body_size) size = page.body_size;
  return {reinterpret_cast<const char *>(page.body_data), static_cast<size_t>(size)};
}

}  // namespace

std::FILE *open_for_reading(const std::string &path, std::string *error) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file);
    *error = std::strerror(EISDIR);
    return nullptr;
  }
  return file;
}

InputSource::InputSource() { ogg_sync_init(&sync_); }

InputSource::~InputSource() {
  ogg_sync_clear(&sync_);
  if (file_ && owns_file_) std::fclose(file_);
}

bool InputSource::open(const std::string &path, std::string *error) {
  if (path == "-") {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    file_ = stdin;
    return true;
  }
  file_ = open_for_reading(path, error);
  if (!file_) return false;
  owns_file_ = true;
  seekable_ = true;
  return true;
}

int InputSource::open_reader(ov_file *vf) {
  const ov_callbacks callbacks = {read, seekable_ ? seek : nullptr, nullptr,
                                  seekable_ ? tell : nullptr};
  return ov_open_callbacks(this, vf, nullptr, 0, callbacks);
}

size_t InputSource::read(void *ptr, size_t size, size_t count, void *source) {
  auto *self = static_cast<InputSource *>(source);
  const size_t got = std::fread(ptr, size, count, self->file_);
  if (got == 0 && std::ferror(self->file_)) self->read_errno_ = errno;
  self->watch(static_cast<const unsigned char *>(ptr), got * size);
  return got;
}

int InputSource::seek(void *source, int64_t offset, int origin) {
  auto *self = static_cast<InputSource *>(source);
  const int rc = _ov_header_fseek_wrap(self->file_, offset, origin);
  if (rc == 0) {
    ogg_sync_reset(&self->sync_);
    self->moved_ = self->moved_ || offset != 0 || origin != SEEK_CUR;
  }
  return rc;
}

long InputSource::tell(void *source) {
  return _ov_header_ftell_wrap(static_cast<InputSource *>(source)->file_);
}

// Follows the pages of what is read. At the end of the input, whatever the page search still
// holds is the start of a page that never ends.
void InputSource::watch(const unsigned char *bytes, size_t n) {
  if (!moved_ && head_.size() < kHeadBytes)
    head_.append(reinterpret_cast<const char *>(bytes), std::min(n, kHeadBytes - head_.size()));
  if (n == 0) {
    tail_ = sync_.data ? cut_page_bytes(sync_.data + sync_.consumed,
                                        static_cast<size_t>(sync_.filled - sync_.consumed))
                       : 0;
    return;
  }
  tail_ = 0;
  char *dst = ogg_sync_buffer(&sync_, static_cast<long>(n));
  if (!dst) return;  // out of memory: the tail goes unwatched, the decode does not
  std::memcpy(dst, bytes, n);
  ogg_sync_wrote(&sync_, static_cast<long>(n));
  ogg_page page;
  while (ogg_sync_pageseek(&sync_, &page) != 0) {
  }
}

std::string InputSource::why_not_vorbis() const {
  if (head_.empty()) return "empty file";
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char *dst = ogg_sync_buffer(&sync, static_cast<long>(head_.size()));
  if (!dst) {
    ogg_sync_clear(&sync);
    return "";
  }
  std::memcpy(dst, head_.data(), head_.size());
  ogg_sync_wrote(&sync, static_cast<long>(head_.size()));
  std::vector<Codec> codecs;
  bool any_page = false;
  ogg_page page;
  for (long n; (n = ogg_sync_pageseek(&sync, &page)) != 0;) {
    if (n < 0) continue;
    any_page = true;
    if (!ogg_page_bos(&page)) break;  // the streams of the first link all begin before this
    codecs.push_back(identify_codec(first_packet(page)));
  }
  ogg_sync_clear(&sync);
  if (!any_page) return "no Ogg pages found";
  std::string kinds;
  for (size_t i = 0; i < codecs.size(); ++i) {
    if (codecs[i] == Codec::kVorbis) return "";
    if (i > 0) kinds += i + 1 == codecs.size() ? " and " : ", ";
    kinds += display_name(codecs[i]);
  }
  if (codecs.empty()) return "";
  if (codecs.size() == 1)
    return codecs[0] == Codec::kUnknown ? "an Ogg stream of an unknown codec, not Vorbis"
                                        : std::string("an Ogg ") + kinds + " stream, not Vorbis";
  return "Ogg streams of " + kinds + " codecs, none of them Vorbis";
}

}  // namespace cli
