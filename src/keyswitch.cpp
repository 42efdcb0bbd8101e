// TRLWE key switching, relinearization keys and the private switching pair.
//
// A TRLWE_KS_Key holds, for every input key polynomial i < k and gadget level
// j < t, a frequency-domain encryption under the output key of
// s_in[i] * 2^(64 - (j + 1) * base_bit). Switching cuts every input mask
// polynomial into t signed digits, multiplies each digit polynomial with its
// key entry in the frequency domain and subtracts the sum from the trivial
// sample of the input body.
//
// Memory: k * t entries of (k_out + 1) DFT polynomials of N doubles each, that
// is 8 * k * t * (k_out + 1) * N bytes: 128 KB for N = 2048, k = k_out = 1,
// t = 4; 122 MB for the full-packing key of 744 rows with t = 5.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kestrel.h"
#include "scratch.h"
#include "secure.h"

namespace {

void zero_poly(TorusPolynomial p) {
  std::memset(p->coeffs, 0, sizeof(Torus) * static_cast<size_t>(p->N));
}

}  // namespace

extern "C" {

TRLWE_KS_Key trlwe_new_KS_key(TRLWE_Key out_key, TRLWE_Key in_key, int t, int base_bit) {
  // The input key's polynomials may be shorter than the output key's (the
  // full-packing key uses polynomials of one coefficient); their message is
  // then placed in the first N_in coefficients of the body.
  const int N_in = in_key->s[0]->N;
  const int N_out = out_key->s[0]->N;
  const int k = in_key->k;
  TRLWE_KS_Key res = static_cast<TRLWE_KS_Key>(safe_malloc(sizeof(*res)));
  res->base_bit = base_bit;
  res->t = t;
  res->k = k;
  res->s = static_cast<TRLWE_DFT**>(safe_malloc(sizeof(TRLWE_DFT*) * static_cast<size_t>(k)));

  // The message polynomial is secret-derived: zero-padded to N_out and wiped
  // before release.
  TorusPolynomial dec_poly = polynomial_new_torus_polynomial(N_out);
  zero_poly(dec_poly);
  TRLWE tmp = trlwe_alloc_new_sample(out_key->k, N_out);
  for (int i = 0; i < k; ++i) {
    res->s[i] = static_cast<TRLWE_DFT*>(safe_malloc(sizeof(TRLWE_DFT) * static_cast<size_t>(t)));
    const Torus* si = in_key->s[i]->coeffs;
    for (int j = 0; j < t; ++j) {
      const int shift = 64 - (j + 1) * base_bit;
      for (int c = 0; c < N_in; ++c) dec_poly->coeffs[c] = si[c] << shift;
      trlwe_sample(tmp, dec_poly, out_key);
      res->s[i][j] = trlwe_alloc_new_DFT_sample(out_key->k, N_out);
      trlwe_to_DFT(res->s[i][j], tmp);
    }
  }
  kestrel::secure_wipe(dec_poly->coeffs, sizeof(Torus) * static_cast<size_t>(N_out));
  free_polynomial(dec_poly);
  free_trlwe(tmp);
  return res;
}

void trlwe_keyswitch(TRLWE out, TRLWE in, TRLWE_KS_Key ks_key) {
  static thread_local kestrel::ScratchPoly dec_scratch;
  static thread_local kestrel::ScratchDFT digit_scratch;
  static thread_local kestrel::ScratchTRLWE_DFT acc_scratch;

  const int N = out->b->N;
  const int k_out = out->k;
  const int t = ks_key->t;
  const int base_bit = ks_key->base_bit;
  TorusPolynomial dec = dec_scratch.get(N);
  DFT_Polynomial digit = digit_scratch.get(N);
  TRLWE_DFT acc = acc_scratch.get(k_out, N);

  // acc = sum over i, j of digit_j(a_i) * s[i][j]. The first product writes
  // the accumulator, the others add to it. The rows of the key (ks_key->k,
  // equal to in->k for a matching key) bound the loop.
  bool first = true;
  for (int i = 0; i < ks_key->k; ++i) {
    for (int j = 0; j < t; ++j) {
      polynomial_decompose_i(dec, in->a[i], base_bit, t, j);
      polynomial_torus_to_DFT(digit, dec);
      if (first) {
        trlwe_DFT_mul_by_polynomial(acc, ks_key->s[i][j], digit);
        first = false;
      } else {
        trlwe_DFT_mul_addto_by_polynomial(acc, ks_key->s[i][j], digit);
      }
    }
  }
  if (first) {
    for (int i = 0; i < k_out; ++i)
      std::memset(acc->a[i]->coeffs, 0, sizeof(double) * static_cast<size_t>(N));
    std::memset(acc->b->coeffs, 0, sizeof(double) * static_cast<size_t>(N));
  }

  // out = (0, in->b) - acc. Every mask of in has been read, so the masks of
  // out (possibly the same polynomials) can be written now; the body is read
  // coefficient by coefficient before it is overwritten.
  for (int i = 0; i < k_out; ++i) {
    polynomial_DFT_to_torus(out->a[i], acc->a[i]);
    polynomial_negate_torus_polynomial(out->a[i], out->a[i]);
  }
  polynomial_DFT_to_torus(dec, acc->b);
  Torus* ob = out->b->coeffs;
  const Torus* ib = in->b->coeffs;
  const Torus* db = dec->coeffs;
  for (int c = 0; c < N; ++c) ob[c] = ib[c] - db[c];
}

TRLWE_KS_Key trlwe_new_RL_key(TRLWE_Key key, int t, int base_bit) {
  // For k > 1 only the first polynomial of the squared key is defined (S_0^2);
  // the other polynomials of the squared key are set to zero, so their rows
  // encrypt zero. The tensor product uses k = 1 only.
  const int N = key->s[0]->N;
  TRLWE_Key key2 = trlwe_alloc_key(N, key->k, key->sigma);
  polynomial_naive_mul_torus(key2->s[0], key->s[0], key->s[0]);
  for (int i = 1; i < key->k; ++i) zero_poly(key2->s[i]);
  TRLWE_KS_Key res = trlwe_new_KS_key(key, key2, t, base_bit);
  free_trlwe_key(key2);
  return res;
}

TRLWE_KS_Key* trlwe_new_priv_KS_key(TRLWE_Key out_key, TRLWE_Key in_key, int t, int base_bit) {
  // Element 1 switches from P1 = -S_out, element 0 from P0 = P1 * S_in, so
  // that trlwe_priv_keyswitch_2 gives an encryption under out_key of
  // -S_out * m for a message m under in_key (with one key: -S * m). Only the
  // first polynomial of each key enters (k = 1 keys).
  const int N = in_key->s[0]->N;
  TRLWE_Key tmp_key = trlwe_alloc_key(N, 1, in_key->sigma);
  TRLWE_KS_Key* res = static_cast<TRLWE_KS_Key*>(safe_malloc(sizeof(TRLWE_KS_Key) * 2));
  polynomial_negate_torus_polynomial(tmp_key->s[0], out_key->s[0]);
  polynomial_mul_torus(tmp_key->s[0], tmp_key->s[0], in_key->s[0]);
  res[0] = trlwe_new_KS_key(out_key, tmp_key, t, base_bit);
  polynomial_negate_torus_polynomial(tmp_key->s[0], out_key->s[0]);
  res[1] = trlwe_new_KS_key(out_key, tmp_key, t, base_bit);
  free_trlwe_key(tmp_key);
  return res;
}

// Phase of out: S_out * S_in * a - S_out * b = -S_out * (b - a S_in). Only the
// first mask polynomial of in enters (keys of one polynomial); out may be in.
void trlwe_priv_keyswitch_2(TRLWE out, TRLWE in, TRLWE_KS_Key* ks_key) {
  static thread_local kestrel::ScratchTRLWE tmp_scratch;
  const int N = in->b->N;
  TRLWE tmp = tmp_scratch.get(out->k, N);

  // tmp = (-b, 0) switched from -S_out: phase -(-b) * (-S_out) = -S_out * b.
  // Read before out is written, so out may be in.
  polynomial_negate_torus_polynomial(tmp->a[0], in->b);
  for (int i = 1; i < tmp->k; ++i) zero_poly(tmp->a[i]);
  zero_poly(tmp->b);
  trlwe_keyswitch(tmp, tmp, ks_key[1]);

  // out = (a, 0) switched from -S_out * S_in: phase S_out * S_in * a.
  if (out->a[0] != in->a[0]) polynomial_copy_torus_polynomial(out->a[0], in->a[0]);
  for (int i = 1; i < out->k; ++i) zero_poly(out->a[i]);
  zero_poly(out->b);
  trlwe_keyswitch(out, out, ks_key[0]);

  trlwe_addto(out, tmp);
}

void free_trlwe_ks_key(TRLWE_KS_Key key) {
  if (key == nullptr) return;
  for (int i = 0; i < key->k; ++i) {
    for (int j = 0; j < key->t; ++j) free_trlwe(key->s[i][j]);
    free(key->s[i]);
  }
  free(key->s);
  free(key);
}

}  // extern "C"
