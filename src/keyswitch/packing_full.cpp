// Full packing: up to N TLWE samples into one TRLWE sample, coefficient j
// carrying the phase of sample j, through a TRLWE switching key whose input
// "polynomials" are the input key's coefficients, with signed digits in the
// frequency domain.
#include <cstring>

#include "keyswitch/keyswitch.h"
#include "lwe/lwe.h"
#include "ring/ring.h"

namespace check = kestrel::check;

// A TRLWE switching key whose input key has n polynomials of one coefficient
// (s_i as a constant): entry s[i][j] encrypts s_i << (64 - (j + 1) * base_bit).
// Cost: n * t frequency-domain samples of (k + 1) * 8N bytes; for n = 744,
// t = 5 and N = 2048, about 122 MB.
TRLWE_KS_Key trlwe_new_full_packing_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  check::trlwe_key(__func__, out_key, "output key");
  check::tlwe_key(__func__, in_key, "input key");
  check::gadget(__func__, t, "t", base_bit, "base_bit");
  TRLWE_Key tmp = trlwe_alloc_key(1, in_key->n, in_key->sigma);
  for (int i = 0; i < in_key->n; ++i) tmp->s[i]->coeffs[0] = in_key->s[i];
  TRLWE_KS_Key res = trlwe_new_KS_key(out_key, tmp, t, base_bit);
  free_trlwe_key(tmp);
  return res;
}

void trlwe_full_packing_keyswitch(TRLWE out, TLWE* in, uint64_t size, TRLWE_KS_Key ks_key) {
  const check::TrlweKsShape key = check::trlwe_ks_key(__func__, ks_key, "key");
  check::same_shape(__func__, "output", check::trlwe(__func__, out, "output"), "key output", key.out);
  KESTREL_CHECK(size >= 1 && size <= static_cast<uint64_t>(key.out.N), "size %llu is outside 1 .. N = %d",
                static_cast<unsigned long long>(size), key.out.N);
  check::not_null(__func__, in, "input array");
  for (uint64_t j = 0; j < size; ++j)
    check::same_dimension(__func__, "input", check::tlwe(__func__, in[j], "input"), "key input", key.k_in);
  static thread_local kestrel::ScratchPoly dec_scratch;
  static thread_local kestrel::ScratchPoly column_scratch;
  static thread_local kestrel::ScratchDFT dft_scratch;
  static thread_local kestrel::ScratchTRLWE_DFT acc_scratch;
  const int N = out->b->N;
  TorusPolynomial dec_in_a = dec_scratch.get(N);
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
      polynomial_decompose_i(dec_in_a, a_i, ks_key->base_bit, ks_key->t, j);
      polynomial_torus_to_DFT(tmp, dec_in_a);
      trlwe_DFT_mul_addto_by_polynomial(acc, ks_key->s[i][j], tmp);
    }
  }
  trlwe_from_DFT(out, acc);
  trlwe_negate(out, out);
  for (uint64_t j = 0; j < size; ++j) out->b->coeffs[j] += in[j]->b;
}
