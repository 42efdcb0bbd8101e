// TRLWE key switching.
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

#include "core/parallel.h"
#include "core/secure.h"
#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "lwe/lwe.h"
#include "ring/gadget.h"
#include "ring/ring.h"
#include "rnd/rnd.h"

namespace kestrel::keyswitch {

TRLWE_KS_Key trlwe_ks_key_alloc(TRLWE_Key out_key, int k, int t, int base_bit) {
  const int N_out = out_key->s[0]->N;
  TRLWE_KS_Key res = static_cast<TRLWE_KS_Key>(safe_malloc(sizeof(*res)));
  res->base_bit = base_bit;
  res->t = t;
  res->k = k;
  res->s = static_cast<TRLWE_DFT**>(safe_malloc(sizeof(TRLWE_DFT*) * static_cast<size_t>(k)));
  for (int i = 0; i < k; ++i) {
    res->s[i] = static_cast<TRLWE_DFT*>(safe_malloc(sizeof(TRLWE_DFT) * static_cast<size_t>(t)));
    for (int j = 0; j < t; ++j) res->s[i][j] = trlwe_alloc_new_DFT_sample(out_key->k, N_out);
  }
  // Entry (i, j) takes masks (i t + j) k_out .. (i t + j) k_out + k_out - 1 of
  // the key's own seed; the noise comes from the random source.
  rnd::draw_seed(res->seed);
  return res;
}

void trlwe_ks_key_fill(TRLWE_KS_Key res, TRLWE_Key out_key, TRLWE_Key in_key) {
  // The input key's polynomials may be shorter than the output key's (the
  // full-packing key uses polynomials of one coefficient); their message is
  // then placed in the first N_in coefficients of the body.
  const int N_in = in_key->s[0]->N;
  const int N_out = out_key->s[0]->N;
  const int t = res->t;
  const int base_bit = res->base_bit;
  const rnd::SeedStream stream(res->seed);
  // The entries of input polynomial i are made on the library's threads,
  // each from its own place in the seed's stream.
  for_each_row(res->k, [&](int i) {
    // The message polynomial is secret-derived: zero-padded to N_out and
    // wiped before release.
    TorusPolynomial dec_poly = polynomial_new_torus_polynomial(N_out);
    ring::clear(dec_poly);
    TRLWE tmp = trlwe_alloc_new_sample(out_key->k, N_out);
    const Torus* si = in_key->s[i]->coeffs;
    for (int j = 0; j < t; ++j) {
      const int shift = 64 - (j + 1) * base_bit;
      for (int c = 0; c < N_in; ++c) dec_poly->coeffs[c] = si[c] << shift;
      const uint64_t entry = static_cast<uint64_t>(i) * static_cast<uint64_t>(t) + static_cast<uint64_t>(j);
      lwe::trlwe_sample_seeded(tmp, dec_poly, out_key, stream, entry * static_cast<uint64_t>(out_key->k));
      trlwe_to_DFT(res->s[i][j], tmp);
    }
    secure_wipe(dec_poly->coeffs, sizeof(Torus) * static_cast<size_t>(N_out));
    free_polynomial(dec_poly);
    free_trlwe(tmp);
  });
}

}  // namespace kestrel::keyswitch

namespace check = kestrel::check;

extern "C" {

TRLWE_KS_Key trlwe_new_KS_key(TRLWE_Key out_key, TRLWE_Key in_key, int t, int base_bit) {
  const check::RingShape out_shape = check::trlwe_key(__func__, out_key, "output key");
  const check::RingShape in_shape = check::trlwe_key(__func__, in_key, "input key");
  check::gadget(__func__, t, "t", base_bit, "base_bit");
  KESTREL_CHECK(in_shape.N <= out_shape.N, "input key ring size %d exceeds output key ring size %d",
                in_shape.N, out_shape.N);
  TRLWE_KS_Key res = kestrel::keyswitch::trlwe_ks_key_alloc(out_key, in_key->k, t, base_bit);
  kestrel::keyswitch::trlwe_ks_key_fill(res, out_key, in_key);
  return res;
}

void trlwe_keyswitch(TRLWE out, TRLWE in, TRLWE_KS_Key ks_key) {
  const check::TrlweKsShape key = check::trlwe_ks_key(__func__, ks_key, "key");
  const check::RingShape in_shape = check::trlwe(__func__, in, "input");
  check::equal(__func__, "k", "key input", key.k_in, "input", in_shape.k);
  check::equal(__func__, "ring size", "key", key.out.N, "input", in_shape.N);
  check::same_shape(__func__, "output", check::trlwe(__func__, out, "output"), "key output", key.out);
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
      kestrel::gadget::decompose_i_to_DFT(digit->coeffs, in->a[i]->coeffs, N, base_bit, t, j);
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
