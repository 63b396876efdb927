/* Writing the identification and setup headers, and the backends' halves
 * of the setup header that go with them. */
#ifndef SARNIC_ENC_HEADER_PACK_H
#define SARNIC_ENC_HEADER_PACK_H

#include "backends.h"

#ifdef __cplusplus
extern "C" {
#endif

int _vorbis_pack_info(oggpack_buffer *opb, vorbis_info *vi);
int _vorbis_pack_books(oggpack_buffer *opb, vorbis_info *vi);

void floor1_pack(vorbis_info_floor *i, oggpack_buffer *opb);
void res0_pack(vorbis_info_residue *vr, oggpack_buffer *opb);
void mapping0_pack(vorbis_info *vi, vorbis_info_mapping *vm, oggpack_buffer *opb);

#ifdef __cplusplus
}
#endif

#endif
