// Backend registries and operation sets: each floor, residue and mapping
// type's operations, indexed by the type number the setup header carries.
//
// This unit links the two halves of the codec and is built in one of two
// flavours: with SARNIC_ENCODER=1 the encode slots (pack, class_, forward,
// and the DSP state's encoder branches) point into sarnic/enc/; with
// SARNIC_ENCODER=0 (the decoder-only library) they are null. The decode core and the encode side never name each other;
// only this file names both.
#include "backends.h"
#include "dsp.h"
#include "floors.h"
#include "residues.h"

#ifndef SARNIC_ENCODER
#error "build registry.cpp with SARNIC_ENCODER set to 0 or 1"
#endif

#if SARNIC_ENCODER
#include "enc/analysis.h"
#include "enc/dsp_encode.h"
#include "enc/header_pack.h"
#include "enc/residue_encode.h"
#define ENCODE_SLOT(f) &f
#else
#define ENCODE_SLOT(f) nullptr
#endif

extern "C" {

const floor_backend floor0_exportbundle = {
    nullptr,           &floor0_unpack,   &floor0_look,    &floor0_free_info,
    &floor0_free_look, &floor0_inverse1, &floor0_inverse2};

const floor_backend floor1_exportbundle = {
    ENCODE_SLOT(floor1_pack), &floor1_unpack,   &floor1_look,    &floor1_free_info,
    &floor1_free_look,        &floor1_inverse1, &floor1_inverse2};

const residue_backend residue0_exportbundle = {
    nullptr, &res0_unpack, &res0_look, &res0_free_info, &res0_free_look,
    nullptr, nullptr,      &res0_inverse};

const residue_backend residue1_exportbundle = {
    ENCODE_SLOT(res0_pack),  &res0_unpack,             &res0_look,  &res0_free_info,
    &res0_free_look,         ENCODE_SLOT(res1_class), ENCODE_SLOT(res1_forward),
    &res1_inverse};

const residue_backend residue2_exportbundle = {
    ENCODE_SLOT(res0_pack),  &res0_unpack,             &res0_look,  &res0_free_info,
    &res0_free_look,         ENCODE_SLOT(res2_class), ENCODE_SLOT(res2_forward),
    &res2_inverse};

const mapping_backend mapping0_exportbundle = {
    ENCODE_SLOT(mapping0_pack), &mapping0_unpack, &mapping0_free_info,
    ENCODE_SLOT(mapping0_forward), &mapping0_inverse};

const dsp_encode_ops _vorbis_encode_ops = {
    ENCODE_SLOT(_vds_encode_init), ENCODE_SLOT(_vds_encode_clear),
    ENCODE_SLOT(_vorbis_block_encode_init), ENCODE_SLOT(_vorbis_block_encode_clear)};

const floor_backend *const _floor_P[] = {&floor0_exportbundle, &floor1_exportbundle};

const residue_backend *const _residue_P[] = {&residue0_exportbundle, &residue1_exportbundle,
                                             &residue2_exportbundle};

const mapping_backend *const _mapping_P[] = {&mapping0_exportbundle};

}  // extern "C"

// The header reader range-checks type numbers against these counts.
static_assert(sizeof(_floor_P) / sizeof(_floor_P[0]) == FLOOR_TYPES);
static_assert(sizeof(_residue_P) / sizeof(_residue_P[0]) == RESIDUE_TYPES);
static_assert(sizeof(_mapping_P) / sizeof(_mapping_P[0]) == MAPPING_TYPES);
