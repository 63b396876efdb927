// Backend registries: the operation set of each floor, residue and mapping
// type, indexed by the type number the setup header carries.
#include "codec_internal.h"

extern "C" {

const floor_backend *const _floor_P[] = {&floor0_exportbundle, &floor1_exportbundle};

const residue_backend *const _residue_P[] = {&residue0_exportbundle, &residue1_exportbundle,
                                             &residue2_exportbundle};

const mapping_backend *const _mapping_P[] = {&mapping0_exportbundle};

}  // extern "C"

// The header reader range-checks type numbers against these counts.
static_assert(sizeof(_floor_P) / sizeof(_floor_P[0]) == FLOOR_TYPES);
static_assert(sizeof(_residue_P) / sizeof(_residue_P[0]) == RESIDUE_TYPES);
static_assert(sizeof(_mapping_P) / sizeof(_mapping_P[0]) == MAPPING_TYPES);
