// Full packing: up to N TLWE samples into one TRLWE sample, coefficient j
// carrying the phase of sample j, through a TRLWE switching key whose input
// "polynomials" are the input key's coefficients, with signed digits in the
// frequency domain.
#include <cstring>

#include "lwe/lwe.h"
#include "ring/gadget.h"
#include "ring/ring.h"

// A TRLWE switching key whose input key has n polynomials of one coefficient
// (s_i as a constant): entry s[i][j] encrypts s_i << (64 - (j + 1) * base_bit).
// Cost: n * t frequency-domain samples of (k + 1) * 8N bytes; for n = 744,
// t = 5 and N = 2048, about 122 MB.
TRLWE_KS_Key trlwe_new_full_packing_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  TRLWE_Key tmp = trlwe_alloc_key(1, in_key->n, in_key->sigma);
  for (int i = 0; i < in_key->n; ++i) tmp->s[i]->coeffs[0] = in_key->s[i];
  TRLWE_KS_Key res = trlwe_new_KS_key(out_key, tmp, t, base_bit);
  free_trlwe_key(tmp);
  return res;
}

void trlwe_full_packing_keyswitch(TRLWE out, TLWE* in, uint64_t size, TRLWE_KS_Key ks_key) {
  static thread_local kestrel::ScratchPoly column_scratch;
  static thread_local kestrel::ScratchDFT dft_scratch;
  static thread_local kestrel::ScratchTRLWE_DFT acc_scratch;
  const int N = out->b->N;
  TorusPolynomial a_i = column_scratch.get(N);
  DFT_Polynomial tmp = dft_scratch.get(N);
  TRLWE_DFT acc = acc_scratch.get(out->k, N);
  const size_t bytes = sizeof(double) * static_cast<size_t>(N);
  for (int q = 0; q < acc->k; ++q) std::memset(acc->a[q]->coeffs, 0, bytes);
  std::memset(acc->b->coeffs, 0, bytes);
  // Coefficients from size on stay zero for every i.
  std::memset(a_i->coeffs, 0, sizeof(Torus) * static_cast<size_t>(N));

  for (int i = 0; i < in[0]->n; ++i) {
    for (uint64_t j = 0; j < size; ++j) a_i->coeffs[j] = in[j]->a[i];
    for (int j = 0; j < ks_key->t; ++j) {
      kestrel::gadget::decompose_i_to_DFT(tmp->coeffs, a_i->coeffs, N, ks_key->base_bit, ks_key->t, j);
      trlwe_DFT_mul_addto_by_polynomial(acc, ks_key->s[i][j], tmp);
    }
  }
  trlwe_from_DFT(out, acc);
  trlwe_negate(out, out);
  for (uint64_t j = 0; j < size; ++j) out->b->coeffs[j] += in[j]->b;
}
