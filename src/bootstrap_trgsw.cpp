// TRGSW-output functional bootstrapping, circuit bootstrapping and the public
// multiplexer: the operations that produce or consume gadget encryptions.
#include "bootstrap_trgsw.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "bootstrap.h"
#include "kestrel.h"
#include "scratch.h"

namespace {

// Integer part of log2(2N): the bit count of the rotation exponents.
int log2_2N(int N) {
  return static_cast<int>(std::log2(2.0 * N));
}

}  // namespace

void blind_rotate_trgsw(TRGSW tv, Torus* a, TRGSW_DFT* s, int size) {
  const int l = tv->l;
  const int Bg_bit = tv->Bg_bit;
  const int k = tv->samples[0]->k;
  const int N = tv->samples[0]->b->N;
  const int log_N2 = log2_2N(N);
  static thread_local kestrel::ScratchTRGSW rotated_s;
  static thread_local kestrel::ScratchTRGSW_DFT tmp_s;
  TRGSW rotated_tv = rotated_s.get(l, Bg_bit, k, N);
  TRGSW_DFT tmp = tmp_s.get(l, Bg_bit, k, N);
  for (int i = 0; i < size; ++i) {
    const int a_i = static_cast<int>(torus2int(a[i], log_N2));
    // A zero amount multiplies by X^0: skipping it also spares the noise of
    // (k+1)*l external products.
    if (a_i == 0) continue;
    trgsw_mul_by_xai_minus_1(rotated_tv, tv, a_i);
    trgsw_mul_DFT(tmp, rotated_tv, s[i]);
    trgsw_from_DFT(rotated_tv, tmp);
    trgsw_addto(tv, rotated_tv);
  }
}

void functional_bootstrap_trgsw_phase1(TRGSW_DFT out, TLWE in, Bootstrap_Key key, int torus_base) {
  const int l = out->l;
  const int Bg_bit = out->Bg_bit;
  const int k = out->samples[0]->k;
  const int N = out->samples[0]->b->N;
  const int N2 = 2 * N;
  const int log_N2 = log2_2N(N);
  const Torus prec_offset = double2torus(1.0 / (4 * torus_base));
  static thread_local kestrel::ScratchTRGSW tv_s;
  static thread_local kestrel::ScratchTRGSW tmp_s;
  TRGSW tv = tv_s.get(l, Bg_bit, k, N);
  TRGSW tmp = tmp_s.get(l, Bg_bit, k, N);
  trgsw_noiseless_trivial_sample(tv, 1, l, Bg_bit, k, N);
  trgsw_mul_by_xai(tmp, tv, N2 - static_cast<int>(torus2int(in->b + prec_offset, log_N2)));
  blind_rotate_trgsw(tmp, in->a, key->s, in->n);
  trgsw_to_DFT(out, tmp);
}

void functional_bootstrap_trgsw_phase2(TLWE out, TRGSW_DFT in, TRLWE tv) {
  const int k = tv->k;
  const int N = tv->b->N;
  static thread_local kestrel::ScratchTRLWE_DFT tmp_dft_s;
  static thread_local kestrel::ScratchTRLWE tmp_s;
  TRLWE_DFT tmp_dft = tmp_dft_s.get(k, N);
  TRLWE tmp = tmp_s.get(k, N);
  trgsw_mul_trlwe_DFT(tmp_dft, tv, in);
  trlwe_from_DFT(tmp, tmp_dft);
  trlwe_extract_tlwe(out, tmp, 0);
}

void circuit_bootstrap_3(TRGSW out, TLWE in, Bootstrap_Key key, TRLWE_KS_Key* kska, Generic_KS_Key kskb) {
  const int l = out->l;
  const int Bg_bit = out->Bg_bit;
  const int bit_len = key->l;
  const int k = key->k;
  const int N = key->N;
  const int slot_size = N / (2 * bit_len);
  static thread_local kestrel::ScratchTRLWE tv_s;
  static thread_local kestrel::ScratchTRLWE tmp_s;
  static thread_local kestrel::ScratchTLWE tmp_out_s;
  TRLWE tv = tv_s.get(k, N);
  TRLWE tmp = tmp_s.get(k, N);
  TLWE tmp_out = tmp_out_s.get(k * N);

  // Slots 0 .. bit_len-1 answer the bit 0 with zeros, slots bit_len + i the
  // bit 1 with the gadget value 1/Bg^(i+1).
  Torus* lut = static_cast<Torus*>(safe_malloc(sizeof(Torus) * 2 * bit_len));
  for (int i = 0; i < bit_len; ++i) {
    const int shift = (i + 1) * Bg_bit;
    lut[i] = 0;
    lut[bit_len + i] = shift < 64 ? Torus{1} << (64 - shift) : 0;
  }
  trlwe_torus_packing(tv, lut, 2 * bit_len);
  std::free(lut);

  // With 2*bit_len slots the input b/4 lands in the middle of slot b*bit_len,
  // so coefficient i*slot_size of the rotated table holds b/Bg^(i+1).
  functional_bootstrap_wo_extract(tmp, tv, in, key, 2 * bit_len);
  for (int i = 0; i < l; ++i) {
    trlwe_extract_tlwe(tmp_out, tmp, i * slot_size);
    trlwe_packing1_keyswitch(out->samples[l + i], tmp_out, kskb);
    trlwe_priv_keyswitch_2(out->samples[i], out->samples[l + i], kska);
  }
}

void public_mux(TRLWE out, TorusPolynomial p0, TorusPolynomial p1, TRLWE_DFT* selector, int l, int Bg_bit) {
  const int N = out->b->N;
  const int k = out->k;
  static thread_local kestrel::ScratchPoly p_s;
  static thread_local kestrel::ScratchPoly p0_copy_s;
  static thread_local kestrel::ScratchPolyArray p_dec_s;
  static thread_local kestrel::ScratchTRLWE_DFT acc_s;
  static thread_local kestrel::ScratchDFT tmp_s;
  TorusPolynomial p = p_s.get(N);
  TorusPolynomial* p_dec = p_dec_s.get(N, l);
  TRLWE_DFT acc = acc_s.get(k, N);
  DFT_Polynomial tmp = tmp_s.get(N);

  // p0 is read after out is written: keep a copy when it is one of out's
  // polynomials.
  bool p0_in_out = p0 == out->b;
  for (int i = 0; i < k; ++i) p0_in_out = p0_in_out || p0 == out->a[i];
  if (p0_in_out) {
    TorusPolynomial copy = p0_copy_s.get(N);
    polynomial_copy_torus_polynomial(copy, p0);
    p0 = copy;
  }

  polynomial_sub_torus_polynomials(p, p1, p0);
  polynomial_decompose(p_dec, p, Bg_bit, l);
  polynomial_torus_to_DFT(tmp, p_dec[0]);
  trlwe_DFT_mul_by_polynomial(acc, selector[0], tmp);
  for (int i = 1; i < l; ++i) {
    polynomial_torus_to_DFT(tmp, p_dec[i]);
    trlwe_DFT_mul_addto_by_polynomial(acc, selector[i], tmp);
  }
  trlwe_from_DFT(out, acc);
  polynomial_addto_torus_polynomial(out->b, p0);
}
