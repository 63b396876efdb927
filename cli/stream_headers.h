// sarnic command-line tool: naming a logical stream's codec from its first packet, and reading
// the Vorbis and Opus header fields that `sarnic info` shows.
#ifndef SARNIC_CLI_STREAM_HEADERS_H
#define SARNIC_CLI_STREAM_HEADERS_H

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class Codec { kUnknown, kVorbis, kOpus, kFlac, kSpeex, kTheora, kSkeleton };

// Lower-case name used in both output formats.
const char *codec_name(Codec codec);

Codec identify_codec(std::string_view first_packet);

// Leading packets of the stream that are headers rather than media: the granule of a page that
// completes only these does not count as the stream's first granule.
uint64_t header_packet_count(Codec codec, std::string_view first_packet);

struct VorbisIdHeader {
  uint32_t version;
  int channels;
  uint32_t rate;
  int32_t bitrate_max;  // header bitrates are signed 32-bit; -1 and 0 mean "unset"
  int32_t bitrate_nominal;
  int32_t bitrate_min;
  int blocksize_short;
  int blocksize_long;
};

// Reads a Vorbis identification header. On a header that is short or breaks a rule of the
// format, returns false and names the fault in *why (the fields read so far stay in *out).
bool parse_vorbis_id(std::string_view packet, VorbisIdHeader *out, const char **why);

struct OpusHead {
  int version;
  int channels;
  int pre_skip;
  uint32_t input_rate;
  int output_gain;  // Q7.8 dB
  int mapping_family;
};

bool parse_opus_head(std::string_view packet, OpusHead *out, const char **why);

// Vendor text and user comments of a Vorbis comment header or an Opus tags packet. Texts are
// raw bytes. Memory stays bounded on hostile headers: past kMaxComments comments, or past
// kMaxTextBytes of one text, the rest is counted but not kept, and `truncated` is set.
struct CommentList {
  static constexpr size_t kMaxComments = 1024;
  static constexpr size_t kMaxTextBytes = 65536;

  std::string vendor;
  uint64_t count = 0;  // as declared by the header
  std::vector<std::string> comments;
  bool truncated = false;
};

enum class CommentFormat { kVorbis, kOpus };

// `complete` is false when only the first bytes of a larger packet were kept: running out of
// bytes is then not a fault, only `truncated`.
bool parse_comments(std::string_view packet, CommentFormat format, bool complete, CommentList *out,
                    const char **why);

}  // namespace cli

#endif  // SARNIC_CLI_STREAM_HEADERS_H
