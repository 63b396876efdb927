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
