// The template search and the defaults a choice records, shared by the setup
// calls and the coupling control request.
#ifndef SARNIC_ENC_ENCODE_SETUP_H
#define SARNIC_ENC_ENCODE_SETUP_H

#include "sarnic/sarnic.h"

struct setup_template;

namespace sarnic {

// The first catalogue entry serving `channels` at `rate` whose anchors hold
// `request` (a quality, or bits per second for the whole stream), and the
// setting within it; null when none does. With `any_count_only` only the
// templates without a channel restriction are considered.
const setup_template *find_setup_template(int channels, bool any_count_only, long rate,
                                          double request, bool bitrate, double *setting);

// The stream parameters and the per-setting defaults of the chosen template.
void apply_setup_defaults(vorbis_info *vi, int channels, long rate);

}  // namespace sarnic

#endif
