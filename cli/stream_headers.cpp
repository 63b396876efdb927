// sarnic command-line tool: naming a logical stream's codec from its first packet, and reading
// the Vorbis and Opus header fields that `sarnic info` shows.
#include "stream_headers.h"

#include <algorithm>

namespace cli {

namespace {

constexpr std::string_view kVorbisId{"\x01vorbis", 7};
constexpr std::string_view kVorbisComment{"\x03vorbis", 7};
constexpr std::string_view kOpusHead{"OpusHead", 8};
constexpr std::string_view kOpusTags{"OpusTags", 8};

uint32_t le32(std::string_view bytes, size_t at) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

unsigned le16(std::string_view bytes, size_t at) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
  return unsigned{p[0]} | unsigned{p[1]} << 8;
}

unsigned be16(std::string_view bytes, size_t at) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
  return unsigned{p[0]} << 8 | unsigned{p[1]};
}

int32_t signed32(uint32_t v) { return static_cast<int32_t>(v); }  // two's complement (C++20)

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

const char *codec_name(Codec codec) {
  switch (codec) {
    case Codec::kVorbis:
      return "vorbis";
    case Codec::kOpus:
      return "opus";
    case Codec::kFlac:
      return "flac";
    case Codec::kSpeex:
      return "speex";
    case Codec::kTheora:
      return "theora";
    case Codec::kSkeleton:
      return "skeleton";
    case Codec::kUnknown:
      break;
  }
  return "unknown";
}

Codec identify_codec(std::string_view first_packet) {
  struct Magic {
    std::string_view bytes;
    Codec codec;
  };
  static constexpr Magic kMagics[] = {
      {kVorbisId, Codec::kVorbis},
      {kOpusHead, Codec::kOpus},
      {{"\x7f"
        "FLAC",
        5},
       Codec::kFlac},
      {{"Speex   ", 8}, Codec::kSpeex},
      {{"\x80theora", 7}, Codec::kTheora},
      {{"fishead\0", 8}, Codec::kSkeleton},
  };
  for (const Magic &m : kMagics)
    if (starts_with(first_packet, m.bytes)) return m.codec;
  return Codec::kUnknown;
}

uint64_t header_packet_count(Codec codec, std::string_view first_packet) {
  switch (codec) {
    case Codec::kVorbis:
    case Codec::kTheora:
      return 3;
    case Codec::kOpus:
      return 2;
    case Codec::kSpeex:
      // The header and the comments, then as many extra headers as the header announces.
      if (first_packet.size() >= 80) return 2 + std::min<uint32_t>(le32(first_packet, 76), 255);
      return 2;
    case Codec::kFlac:
      // The mapping header counts the header packets that follow it (0: unknown).
      if (first_packet.size() >= 9) return 1 + be16(first_packet, 7);
      return 1;
    case Codec::kSkeleton:
      return UINT64_MAX;  // every packet of a skeleton stream is metadata
    case Codec::kUnknown:
      break;
  }
  return 1;  // the packet on a beginning-of-stream page identifies the stream
}

bool parse_vorbis_id(std::string_view packet, VorbisIdHeader *out, const char **why) {
  *out = VorbisIdHeader{};
  if (!starts_with(packet, kVorbisId)) {
    *why = "identification header: no Vorbis signature";
    return false;
  }
  if (packet.size() < 30) {
    *why = "identification header: shorter than 30 bytes";
    return false;
  }
  out->version = le32(packet, 7);
  out->channels = static_cast<unsigned char>(packet[11]);
  out->rate = le32(packet, 12);
  out->bitrate_max = signed32(le32(packet, 16));
  out->bitrate_nominal = signed32(le32(packet, 20));
  out->bitrate_min = signed32(le32(packet, 24));
  const auto sizes = static_cast<unsigned char>(packet[28]);
  out->blocksize_short = 1 << (sizes & 15);
  out->blocksize_long = 1 << (sizes >> 4);
  const bool framing = (static_cast<unsigned char>(packet[29]) & 1) != 0;
  *why = nullptr;
  if (out->version != 0) {
    *why = "identification header: version is not 0";
  } else if (out->rate < 1) {
    *why = "identification header: sample rate 0";
  } else if (out->channels < 1) {
    *why = "identification header: no channels";
  } else if (out->blocksize_short < 64 || out->blocksize_long < out->blocksize_short ||
             out->blocksize_long > 8192) {
    *why = "identification header: impossible block sizes";
  } else if (!framing) {
    *why = "identification header: framing bit missing";
  }
  return *why == nullptr;
}

bool parse_opus_head(std::string_view packet, OpusHead *out, const char **why) {
  *out = OpusHead{};
  if (!starts_with(packet, kOpusHead) || packet.size() < 19) {
    *why = "identification header: shorter than 19 bytes";
    return false;
  }
  out->version = static_cast<unsigned char>(packet[8]);
  out->channels = static_cast<unsigned char>(packet[9]);
  out->pre_skip = static_cast<int>(le16(packet, 10));
  out->input_rate = le32(packet, 12);
  out->output_gain = static_cast<int16_t>(le16(packet, 16));
  out->mapping_family = static_cast<unsigned char>(packet[18]);
  *why = nullptr;
  if (out->version >> 4 != 0) {
    *why = "identification header: unsupported major version";
  } else if (out->channels < 1) {
    *why = "identification header: no channels";
  } else if (out->mapping_family != 0 && packet.size() < size_t{21} + size_t(out->channels)) {
    *why = "identification header: channel mapping table cut short";
  }
  return *why == nullptr;
}

bool parse_comments(std::string_view packet, CommentFormat format, bool complete, CommentList *out,
                    const char **why) {
  *out = CommentList{};
  *why = nullptr;
  const std::string_view magic = format == CommentFormat::kVorbis ? kVorbisComment : kOpusTags;
  if (!starts_with(packet, magic)) {
    *why = "comment header: wrong signature";
    return false;
  }
  size_t at = magic.size();
  enum class Step { kOk, kEnd };
  // Running out of bytes is a fault only when the whole packet was kept; otherwise reading
  // just stops there.
  const char *fault = nullptr;
  auto ran_out = [&](const char *what) {
    if (complete) fault = what;
    out->truncated = true;
    return Step::kEnd;
  };
  auto take_u32 = [&](uint32_t *value, const char *what) {
    if (packet.size() - at < 4) return ran_out(what);
    *value = le32(packet, at);
    at += 4;
    return Step::kOk;
  };
  auto take_text = [&](std::string *text, const char *what) {
    uint32_t length;
    if (take_u32(&length, what) == Step::kEnd) return Step::kEnd;
    const size_t left = packet.size() - at;
    const size_t kept = std::min<size_t>({length, left, CommentList::kMaxTextBytes});
    if (text) text->assign(packet.substr(at, kept));
    if (length > left) return ran_out(what);
    if (length > CommentList::kMaxTextBytes) out->truncated = true;
    at += length;
    return Step::kOk;
  };
  uint32_t count = 0;
  if (take_text(&out->vendor, "comment header: vendor text runs past the packet") == Step::kOk &&
      take_u32(&count, "comment header: comment count missing") == Step::kOk) {
    out->count = count;
    // Each pass consumes at least four bytes or ends the loop, so a huge count is harmless.
    bool ended = false;
    for (uint32_t i = 0; i < count && !ended; ++i) {
      const bool keep = out->comments.size() < CommentList::kMaxComments;
      std::string text;
      ended = take_text(keep ? &text : nullptr, "comment header: comment runs past the packet") ==
              Step::kEnd;
      if (keep && !ended) out->comments.push_back(std::move(text));
      if (!keep) out->truncated = true;
    }
    if (!ended && format == CommentFormat::kVorbis) {
      if (at >= packet.size()) {
        ran_out("comment header: framing bit missing");
      } else if ((static_cast<unsigned char>(packet[at]) & 1) == 0) {
        fault = "comment header: framing bit is 0";
      }
    }
  }
  *why = fault;
  return fault == nullptr;
}

}  // namespace cli
