/* The codec's decode-side private headers at once, for white-box tests. The
 * codec's own sources include the focused headers they use. */
#ifndef TESTS_SUPPORT_CODEC_PRIVATE_H
#define TESTS_SUPPORT_CODEC_PRIVATE_H

#include "alloc.h"
#include "backends.h"
#include "codebook.h"
#include "codec_setup.h"
#include "dsp.h"
#include "floors.h"
#include "residues.h"
#include "transforms.h"

#endif
