// Tensor product of two TRLWE samples with relinearization, and the product
// of two TLWE samples built on it.
//
// Messages are small integers mu in [0, 2^p) carried as mu * 2^(64 - p). Each
// torus coefficient is first scaled down to its top half_prec = 32 + p/2 bits,
// so that a product of two scaled encodings lands at mu1 * mu2 * 2^(64 - p)
// modulo 2^64 and only small integers enter the transform.
//
// Noise: besides the products of each message with the other input's noise,
// the phase gains 2^p * (w1 e2 + w2 e1), where e_i is the noise of input i and
// w_i the polynomial of multiples of 2^64 carried by b_i - a_i S computed over
// the integers from the scaled values. The scaled values are therefore taken
// as centred residues in [-2^(half_prec - 1), 2^(half_prec - 1)): then w_i has
// coefficients of mean 0 and standard deviation about sqrt(N / 24) for binary
// keys (9 for N = 2048), where the residues in [0, 2^half_prec] would give a
// drift of about N / 4 (512). Inputs with noise up to about 2^50 (bootstrap
// outputs, TLWE samples packed with 24-bit digits) multiply correctly at
// p = 4, N = 2048; 15-bit packing (noise about 2^52) does not.
#include <cstring>

#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "lwe/lwe.h"
#include "ring/ring.h"

namespace check = kestrel::check;

namespace {

// dst = transform of the coefficients of src rounded to their top log_scale
// bits, each as the centred residue in [-2^(log_scale - 1), 2^(log_scale - 1)):
// torus2int(c, log_scale) minus 2^log_scale when its top bit is set. Written
// with logical shifts only, so that the loop vectorises.
void scaled_to_DFT(DFT_Polynomial dst, TorusPolynomial scratch, TorusPolynomial src, int log_scale) {
  const int N = src->N;
  const Torus offset = Torus{1} << (63 - log_scale);
  const int shift = 64 - log_scale;
  const Torus* c = src->coeffs;
  Torus* o = scratch->coeffs;
  for (int i = 0; i < N; ++i) {
    const Torus u = (c[i] + offset) >> shift;
    o[i] = u - (((u >> (log_scale - 1)) & 1) << log_scale);
  }
  polynomial_torus_to_DFT(dst, scratch);
}

// The tensor product's operands: k = 1 samples of one ring size, a
// precision whose scaled values fit a word (half_prec = 32 + p/2 <= 63), and
// the relinearization key of that ring.
void check_tensor(const char* fn, TRLWE out, TRLWE in1, TRLWE in2, int precision, TRLWE_KS_Key rl_key) {
  const check::RingShape shape = check::trlwe(fn, in1, "first input");
  check::single_mask(fn, "first input", shape.k);
  check::same_shape(fn, "second input", check::trlwe(fn, in2, "second input"), "first input", shape);
  check::same_shape(fn, "output", check::trlwe(fn, out, "output"), "first input", shape);
  check::range(fn, "precision", precision, 1, 62);
  const check::TrlweKsShape key = check::trlwe_ks_key(fn, rl_key, "relinearization key");
  check::single_mask(fn, "relinearization key input", key.k_in);
  check::same_shape(fn, "relinearization key", key.out, "first input", shape);
}

}  // namespace

extern "C" {

void trlwe_tensor_prod_FFT(TRLWE out, TRLWE in1, TRLWE in2, int precision, TRLWE_KS_Key rl_key) {
  static thread_local kestrel::ScratchPoly tmp_s;
  static thread_local kestrel::ScratchDFT tmp_DFT_s, A1_s, A2_s, B1_s, B2_s;
  static thread_local kestrel::ScratchTRLWE t2_s;
  check_tensor(__func__, out, in1, in2, precision, rl_key);

  const int N = in1->b->N;
  const int half_prec = 32 + precision / 2;
  TorusPolynomial tmp = tmp_s.get(N);
  DFT_Polynomial tmp_DFT = tmp_DFT_s.get(N);
  DFT_Polynomial A1 = A1_s.get(N), A2 = A2_s.get(N), B1 = B1_s.get(N), B2 = B2_s.get(N);
  TRLWE t2 = t2_s.get(1, N);

  // Both inputs are read completely here, before out is written, so out may
  // be in1 or in2.
  scaled_to_DFT(A1, tmp, in1->a[0], half_prec);
  scaled_to_DFT(A2, tmp, in2->a[0], half_prec);
  scaled_to_DFT(B1, tmp, in1->b, half_prec);
  scaled_to_DFT(B2, tmp, in2->b, half_prec);

  // (a1 a2, 0) is a sample under S^2 whose phase is -a1 a2 S^2. Its body is
  // the zero polynomial, whose backward transform is exactly zero.
  polynomial_mul_DFT(tmp_DFT, A1, A2);
  polynomial_DFT_to_torus(t2->a[0], tmp_DFT);
  std::memset(t2->b->coeffs, 0, sizeof(Torus) * static_cast<size_t>(N));

  // (a1 b2 + b1 a2, b1 b2) carries b1 b2 - (a1 b2 + a2 b1) S.
  polynomial_mul_DFT(tmp_DFT, A1, B2);
  polynomial_mul_addto_DFT(tmp_DFT, B1, A2);
  polynomial_DFT_to_torus(out->a[0], tmp_DFT);
  polynomial_mul_DFT(tmp_DFT, B1, B2);
  polynomial_DFT_to_torus(out->b, tmp_DFT);

  // Switch (a1 a2, 0) to S and subtract it: this adds a1 a2 S^2 to the phase.
  trlwe_keyswitch(t2, t2, rl_key);
  trlwe_subto(out, t2);
}

void tlwe_mul(TLWE out, TLWE in1, TLWE in2, int precision, Generic_KS_Key ksk, TRLWE_KS_Key rlk) {
  static thread_local kestrel::ScratchTRLWE tmp1_s, tmp2_s;
  const check::RingShape shape = check::generic_ks_key(__func__, ksk, "packing key");
  check::single_mask(__func__, "packing key output", shape.k);
  KESTREL_CHECK(ksk->include_b == 0, "the packing key is a private key (include_b 1)");
  check::same_dimension(__func__, "first input", check::tlwe(__func__, in1, "first input"), "packing key",
                        ksk->n);
  check::same_dimension(__func__, "second input", check::tlwe(__func__, in2, "second input"), "packing key",
                        ksk->n);
  check::same_dimension(__func__, "output", check::tlwe(__func__, out, "output"), "ring", shape.N);
  check::range(__func__, "precision", precision, 1, 62);
  const check::TrlweKsShape rl = check::trlwe_ks_key(__func__, rlk, "relinearization key");
  check::same_shape(__func__, "relinearization key", rl.out, "packing key", shape);
  const int N = shape.N;
  TRLWE tmp1 = tmp1_s.get(1, N);
  TRLWE tmp2 = tmp2_s.get(1, N);
  trlwe_packing1_keyswitch(tmp1, in1, ksk);
  trlwe_packing1_keyswitch(tmp2, in2, ksk);
  trlwe_tensor_prod_FFT(tmp1, tmp1, tmp2, precision, rlk);
  trlwe_extract_tlwe(out, tmp1, 0);
}

}  // extern "C"
