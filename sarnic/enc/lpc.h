/* Linear prediction helpers of the encoder (and a public LSP utility). */
#ifndef SARNIC_ENC_LPC_H
#define SARNIC_ENC_LPC_H

#ifdef __cplusplus
extern "C" {
#endif

/* m coefficients predicting data[0..n); returns the residual error power. */
float vorbis_lpc_from_data(float *data, float *lpc, int n, int m);
/* n samples continuing prime[0..m) (zeros when prime is null). */
void vorbis_lpc_predict(float *coeff, float *prime, int m, float *data, int n);
/* 0, or -1 when the predictor polynomial has a complex root. */
int vorbis_lpc_to_lsp(float *lpc, float *lsp, int m);

#ifdef __cplusplus
}
#endif

#endif
