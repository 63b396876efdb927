/* All of the codec's private headers at once, for code outside the codec
 * library that has not yet moved to the public interface. The codec's own
 * sources include the focused headers they use; nothing new should include
 * this one. */
#ifndef SARNIC_CODEC_INTERNAL_H
#define SARNIC_CODEC_INTERNAL_H

#include "alloc.h"
#include "backends.h"
#include "codebook.h"
#include "codec_setup.h"
#include "dsp.h"
#include "floors.h"
#include "residues.h"
#include "transforms.h"

#endif
