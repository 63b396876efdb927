// The plain decode of audio packets through the codec alone, that the
// tests hold the reader, the tool and the memory bounds against.
#ifndef TESTS_SUPPORT_PCM_DECODER_H
#define TESTS_SUPPORT_PCM_DECODER_H

#include "sarnic/sarnic.h"

namespace test_support {

class PcmDecoder {
 public:
  PcmDecoder() = default;
  ~PcmDecoder() { stop(); }
  PcmDecoder(const PcmDecoder &) = delete;
  PcmDecoder &operator=(const PcmDecoder &) = delete;

  // Sets up decoding for the stream whose three headers `info` holds.
  // Returns 0, or the result of the set-up call that refused.
  int start(vorbis_info *info, bool half_rate = false) {
    stop();
    if (half_rate) vorbis_synthesis_halfrate(info, 1);
    int code = vorbis_synthesis_init(&dsp_, info);
    if (code != 0) return code;
    code = vorbis_block_init(&dsp_, &block_);
    if (code != 0) {
      vorbis_block_clear(&block_);
      vorbis_dsp_clear(&dsp_);
      return code;
    }
    ready_ = true;
    return 0;
  }

  bool ready() const { return ready_; }

  // Decodes one audio packet and hands every finished run of samples to
  // sink(pcm, samples_per_channel). Returns 0, or the refusing call's result.
  template <typename Sink>
  int decode(ogg_packet *packet, Sink &&sink) {
    int code = vorbis_synthesis(&block_, packet);
    if (code == 0) code = vorbis_synthesis_blockin(&dsp_, &block_);
    if (code != 0) return code;
    float **pcm = nullptr;
    for (int n; (n = vorbis_synthesis_pcmout(&dsp_, &pcm)) > 0;) {
      sink(pcm, n);
      vorbis_synthesis_read(&dsp_, n);
    }
    return 0;
  }

  void stop() {
    if (!ready_) return;
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    ready_ = false;
  }

 private:
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  bool ready_ = false;
};

}  // namespace test_support

#endif
