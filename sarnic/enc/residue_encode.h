/* Residue types 1 and 2 on the encoder side: sorting partitions into
 * classifications and writing them with the lattice stage books. Reached
 * through the residue operation sets. */
#ifndef SARNIC_ENC_RESIDUE_ENCODE_H
#define SARNIC_ENC_RESIDUE_ENCODE_H

#include "dsp.h"
#include "residues.h"

#ifdef __cplusplus
extern "C" {
#endif

long **res1_class(vorbis_block *vb, vorbis_look_residue *vl, int **in, int *nonzero, int ch);
long **res2_class(vorbis_block *vb, vorbis_look_residue *vl, int **in, int *nonzero, int ch);
int res1_forward(oggpack_buffer *opb, vorbis_block *vb, vorbis_look_residue *vl, int **in,
                 int *nonzero, int ch, long **partword, int submap);
int res2_forward(oggpack_buffer *opb, vorbis_block *vb, vorbis_look_residue *vl, int **in,
                 int *nonzero, int ch, long **partword, int submap);

/* Whether the residue's books can code everything its classification and
 * stages produce: every class word has a codeword, every stage book is a
 * lattice book of 1 to 8 dimensions that divides the partition and has a
 * codeword. A setup that fails this cannot be encoded and is refused when
 * the encoder starts; at run time such a residue writes nothing. */
int _res_encodable(const residue_lookup *look);

#ifdef __cplusplus
}
#endif

#endif
