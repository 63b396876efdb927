/* The encoder's built-in configuration: setup templates and their tuning
 * tables, the floor, mapping and residue templates, and the codebooks they
 * name. All of it is constant, shared by every encoder, never released. */
#ifndef SARNIC_TEMPLATES_H
#define SARNIC_TEMPLATES_H

#include "backends.h"
#include "codebook.h"
#include "codec_setup.h"
#include "enc/psy.h"
#include "floors.h"
#include "residues.h"

/* ---- Floor, mapping and residue templates --------------------------------- */

/* The classification and stage books of one residue layout, by
 * [partition class][stage]; an absent entry means no book in that stage. */
typedef struct residue_book_block {
  const static_codebook *books[12][4];
} residue_book_block;

typedef struct residue_template {
  int residue_type;  /* 1 or 2 */
  int limit_type;    /* 0 lowpass, 1 coupling frequency, 2 fixed 250 Hz */
  int grouping;      /* partition size */
  const residue_params *params;
  const static_codebook *book_aux;
  const static_codebook *book_aux_managed;
  const residue_book_block *books_base;
  const residue_book_block *books_base_managed;
} residue_template;

/* Per setting: the short- and long-block mappings and the residue records
 * they name (index = residue number). */
typedef struct mapres_entry {
  const mapping0_params *maps;
  const residue_template *residues;
} mapres_entry;

extern const mode_params _mode_template[2];

#define FLOOR_CONFIGS 11
extern const floor1_params _floor[FLOOR_CONFIGS];
/* For each floor configuration its books, by the numbers its classes use. */
extern const static_codebook *const *const _floor_books[FLOOR_CONFIGS];
extern const int _floor_book_counts[FLOOR_CONFIGS];

extern const int _floor_mapping_44a[11];
extern const int _floor_mapping_44b[11];
extern const int _floor_mapping_44c[11];
extern const int _floor_mapping_16a[3];
extern const int _floor_mapping_16b[3];
extern const int _floor_mapping_11a[2];
extern const int _floor_mapping_8a[2];
extern const int *const _floor_mapping_44[3];
extern const int *const _floor_mapping_16[2];
extern const int *const _floor_mapping_11[1];
extern const int *const _floor_mapping_8[1];

extern const mapping0_params _map_nominal[2];
extern const mapping0_params _map_nominal_u[2];
extern const mapping0_params _map_nominal_51[2];
extern const mapping0_params _map_nominal_51u[2];

extern const residue_params _residue_44_low;
extern const residue_params _residue_44_mid;
extern const residue_params _residue_44_high;
extern const residue_params _residue_44_low_un;
extern const residue_params _residue_44_mid_un;
extern const residue_params _residue_44_hi_un;
extern const residue_params _residue_44p_lo;
extern const residue_params _residue_44p;
extern const residue_params _residue_44p_hi;
extern const residue_params _residue_44p_lfe;

extern const mapres_entry _mapres_template_44_stereo[11];
extern const mapres_entry _mapres_template_44_uncoupled[11];
extern const mapres_entry _mapres_template_44_51[11];
extern const mapres_entry _mapres_template_16_stereo[3];
extern const mapres_entry _mapres_template_16_uncoupled[3];
extern const mapres_entry _mapres_template_8_stereo[2];
extern const mapres_entry _mapres_template_8_uncoupled[2];

/* ---- Setup templates and their tuning tables ------------------------------ */

#define PSY_TEMPLATE_BANDS 17

typedef struct tone_master_row {
  int att[3];  /* tone master attenuation per noise curve, dB */
  float boost;
  float decay;
} tone_master_row;

typedef struct band_adjust_row {
  int band[PSY_TEMPLATE_BANDS];
} band_adjust_row;

typedef struct noise_guard {
  int lo_min;
  int hi_min;
  int fixed;
} noise_guard;

typedef struct noise_bias_row {
  int curve[3][PSY_TEMPLATE_BANDS];
} noise_bias_row;

typedef struct compand_row {
  int level[PSY_NOISE_COMPAND];
} compand_row;

typedef struct stereo_mode_row {  /* index: packet level */
  int pre[PSY_LEVELS];
  int post[PSY_LEVELS];
  float khz[PSY_LEVELS];
  float lowpass_khz[PSY_LEVELS];
} stereo_mode_row;

/* One catalogue entry. Anchor arrays have setting_count + 1 entries and are
 * interpolated at the setting; row arrays have setting_count and are picked
 * by its integer part. Absent (null) fields serve block types that the
 * template never has. */
typedef struct setup_template {
  int setting_count;
  const double *rate_mapping;     /* bits per second per channel */
  const double *quality_mapping;
  int channel_restriction;        /* -1: any count */
  long rate_min;                  /* Hz, inclusive */
  long rate_max;
  const int *blocksize_short;     /* rows */
  const int *blocksize_long;      /* rows */
  const tone_master_row *psy_tone_masteratt;
  const int *psy_tone_0dB;
  const int *psy_tone_suppress;
  const band_adjust_row *tonemask_adj_impulse;
  const band_adjust_row *tonemask_adj_long;
  const band_adjust_row *tonemask_adj_other;
  const noise_guard *psy_noiseguards;  /* per block type */
  const noise_bias_row *psy_noisebias_impulse;
  const noise_bias_row *psy_noisebias_padding;
  const noise_bias_row *psy_noisebias_trans;
  const noise_bias_row *psy_noisebias_long;
  const int *psy_noise_suppress;
  const compand_row *psy_compand;
  const double *psy_compand_short_mapping;  /* row positions in psy_compand */
  const double *psy_compand_long_mapping;
  const int *noise_start[2];      /* rows: [0] short blocks, [1] long */
  const int *noise_part[2];       /* rows */
  const double *noise_thresh;     /* rows */
  const int *psy_ath_floater;
  const int *psy_ath_abs;
  const double *psy_lowpass;      /* kHz */
  const psy_global_params *psy_global_rows;
  const double *global_mapping;   /* row positions in psy_global_rows */
  const stereo_mode_row *psy_stereo_modes;
  const static_codebook *const *const *floor_books;
  const floor1_params *floor_params;
  int floor_mapping_count;
  const int *const *floor_mapping;    /* per floor: configuration per setting (rows) */
  const mapres_entry *mapres_template;  /* rows */
} setup_template;

#define SETUP_TEMPLATES 17
/* The search order; an absent entry ends it. */
extern const setup_template *const setup_list[SETUP_TEMPLATES + 1];

extern const setup_template ve_setup_44_stereo;
extern const setup_template ve_setup_44_51;
extern const setup_template ve_setup_44_uncoupled;
extern const setup_template ve_setup_32_stereo;
extern const setup_template ve_setup_32_uncoupled;
extern const setup_template ve_setup_22_stereo;
extern const setup_template ve_setup_22_uncoupled;
extern const setup_template ve_setup_16_stereo;
extern const setup_template ve_setup_16_uncoupled;
extern const setup_template ve_setup_11_stereo;
extern const setup_template ve_setup_11_uncoupled;
extern const setup_template ve_setup_8_stereo;
extern const setup_template ve_setup_8_uncoupled;
extern const setup_template ve_setup_X_stereo;
extern const setup_template ve_setup_X_uncoupled;
extern const setup_template ve_setup_XX_stereo;
extern const setup_template ve_setup_XX_uncoupled;

/* Copied into every block type's psychoacoustic record before the
 * per-setting values are written. */
extern const psy_params _psy_info_template;

/* Shared per-setting tables, also read by templates with fewer settings. */
extern const int _psy_tone_0dB[12];
extern const int _psy_tone_suppress[12];
extern const int _psy_noise_suppress[12];
extern const psy_global_params _psy_global_44[5];

extern const tone_master_row _psy_tone_masteratt_44[12];
extern const tone_master_row _psy_tone_masteratt_16[4];
extern const tone_master_row _psy_tone_masteratt_11[3];
extern const tone_master_row _psy_tone_masteratt_8[3];

extern const band_adjust_row _vp_tonemask_adj_longblock[12];
extern const band_adjust_row _vp_tonemask_adj_otherblock[12];
extern const band_adjust_row _vp_tonemask_adj_16[4];
extern const band_adjust_row _vp_tonemask_adj_11[3];
extern const band_adjust_row _vp_tonemask_adj_8[3];

extern const noise_guard _psy_noiseguards_44[4];
extern const noise_guard _psy_noiseguards_16[4];
extern const noise_guard _psy_noiseguards_8[2];

extern const noise_bias_row _psy_noisebias_impulse[12];
extern const noise_bias_row _psy_noisebias_padding[12];
extern const noise_bias_row _psy_noisebias_trans[12];
extern const noise_bias_row _psy_noisebias_long[12];
extern const noise_bias_row _psy_noisebias_16_impulse[4];
extern const noise_bias_row _psy_noisebias_16_short[4];
extern const noise_bias_row _psy_noisebias_16[4];
extern const noise_bias_row _psy_noisebias_11[3];
extern const noise_bias_row _psy_noisebias_8[3];

extern const compand_row _psy_compand_44[6];
extern const compand_row _psy_compand_8[2];

extern const stereo_mode_row _psy_stereo_modes_44[12];
extern const stereo_mode_row _psy_stereo_modes_16[4];
extern const stereo_mode_row _psy_stereo_modes_8[3];

/* Every built-in codebook once, by kind, for the checks and for training. */
#define TEMPLATE_FLOOR_BOOKS 97
#define TEMPLATE_CLASS_BOOKS 97
#define TEMPLATE_STAGE_BOOKS 618
#define TEMPLATE_BOOK_BLOCKS 57
extern const static_codebook *const template_floor_books[TEMPLATE_FLOOR_BOOKS];
extern const static_codebook *const template_class_books[TEMPLATE_CLASS_BOOKS];
extern const static_codebook *const template_stage_books[TEMPLATE_STAGE_BOOKS];
extern const residue_book_block *const template_book_blocks[TEMPLATE_BOOK_BLOCKS];

#include "templates/book_names.h"

#endif
