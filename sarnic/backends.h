/* Floor, residue and mapping backends: the operation sets, the registries
 * that reach them by the type number in the setup header, and mapping type 0.
 *
 * Each operation set holds decode slots and encode slots (pack, class_,
 * forward). The sets are defined in registry.cpp, which is built in two
 * flavours: with the encoder it fills every slot; in the decoder-only
 * library the encode slots are null. So a backend's decode functions never
 * name its encode half, and the decode core calls only decode slots. */
#ifndef SARNIC_BACKENDS_H
#define SARNIC_BACKENDS_H

#include "sarnic/sarnic.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void vorbis_info_floor;
typedef void vorbis_look_floor;
typedef void vorbis_info_residue;
typedef void vorbis_look_residue;
typedef void vorbis_info_mapping;

typedef struct floor_backend {
  void (*pack)(vorbis_info_floor *, oggpack_buffer *);
  vorbis_info_floor *(*unpack)(vorbis_info *, oggpack_buffer *);
  vorbis_look_floor *(*look)(vorbis_dsp_state *, vorbis_info_floor *);
  void (*free_info)(vorbis_info_floor *);
  void (*free_look)(vorbis_look_floor *);
  void *(*inverse1)(vorbis_block *, vorbis_look_floor *);
  /* 0 exactly when it cleared the spectrum to +0.0 instead of applying a curve. */
  int (*inverse2)(vorbis_block *, vorbis_look_floor *, void *, float *);
} floor_backend;

typedef struct residue_backend {
  void (*pack)(vorbis_info_residue *, oggpack_buffer *);
  vorbis_info_residue *(*unpack)(vorbis_info *, oggpack_buffer *);
  vorbis_look_residue *(*look)(vorbis_dsp_state *, vorbis_info_residue *);
  void (*free_info)(vorbis_info_residue *);
  void (*free_look)(vorbis_look_residue *);
  long **(*class_)(vorbis_block *, vorbis_look_residue *, int **, int *, int);
  int (*forward)(oggpack_buffer *, vorbis_block *, vorbis_look_residue *, int **, int *,
                 int, long **, int);
  int (*inverse)(vorbis_block *, vorbis_look_residue *, float **, int *, int);
} residue_backend;

typedef struct mapping_backend {
  void (*pack)(vorbis_info *, vorbis_info_mapping *, oggpack_buffer *);
  vorbis_info_mapping *(*unpack)(vorbis_info *, oggpack_buffer *);
  void (*free_info)(vorbis_info_mapping *);
  int (*forward)(vorbis_block *);
  int (*inverse)(vorbis_block *, vorbis_info_mapping *);
} mapping_backend;

extern const floor_backend *const _floor_P[];
extern const residue_backend *const _residue_P[];
extern const mapping_backend *const _mapping_P[];

extern const floor_backend floor0_exportbundle;
extern const floor_backend floor1_exportbundle;
extern const residue_backend residue0_exportbundle;
extern const residue_backend residue1_exportbundle;
extern const residue_backend residue2_exportbundle;
extern const mapping_backend mapping0_exportbundle;

/* Number of types each registry knows. */
#define FLOOR_TYPES 2
#define RESIDUE_TYPES 3
#define MAPPING_TYPES 1

typedef struct mapping0_params {
  int submap_count;
  int channel_submap[256];
  int submap_floor[16];
  int submap_residue[16];
  int coupling_steps;
  int coupling_magnitude[256];
  int coupling_angle[256];
} mapping0_params;

/* Mapping type 0, decode side. */
vorbis_info_mapping *mapping0_unpack(vorbis_info *vi, oggpack_buffer *opb);
void mapping0_free_info(vorbis_info_mapping *i);
int mapping0_inverse(vorbis_block *vb, vorbis_info_mapping *l);

#ifdef __cplusplus
}
#endif

#endif
