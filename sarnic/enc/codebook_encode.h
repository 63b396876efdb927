/* Codebooks on the encode side: writing a static codebook into the setup
 * header, expanding it for encoding, and writing entries. */
#ifndef SARNIC_ENC_CODEBOOK_ENCODE_H
#define SARNIC_ENC_CODEBOOK_ENCODE_H

#include "codebook.h"

#ifdef __cplusplus
extern "C" {
#endif

int vorbis_staticbook_pack(const static_codebook *c, oggpack_buffer *b);
int vorbis_book_init_encode(codebook *dest, const static_codebook *source);
int vorbis_book_encode(codebook *book, int a, oggpack_buffer *b);
int vorbis_book_codeword(codebook *book, int entry);
int vorbis_book_codelen(codebook *book, int entry);
long _float32_pack(float val);

#ifdef __cplusplus
}
#endif

#endif
