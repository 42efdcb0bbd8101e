// Automorphism-based bootstrapping: blind rotation for TLWE keys with small
// integer coefficients, where each key coefficient s_i is encrypted as the
// TRGSW of X^(s_i) and the accumulator moves between the mask exponents by
// the Galois automorphisms X -> X^g of the ring.
#include "bootstrap_ga.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kestrel.h"
#include "scratch.h"

namespace {

int log2_2N(int N) { return static_cast<int>(std::log2(2.0 * N)); }

}  // namespace

uint64_t ga_odd_residue(Torus a, int log_N2) {
  const uint64_t x = torus2int(a, log_N2) & ((uint64_t{1} << log_N2) - 1);
  if (x & 1) return x;
  return (x & 2) ? x - 1 : x + 1;
}

// Memory: the automorphism key set holds N switching keys of k * l DFT
// samples of (k + 1) * N doubles each (64 MiB for N = 2048, k = l = 1); the
// n TRGSW_DFT hold (k + 1)^2 * l * N doubles each (46.5 MiB for n = 744).
Bootstrap_GA_Key new_bootstrap_key_ga(TRGSW_Key out_key, TLWE_Key in_key) {
  const int l = out_key->l;
  const int Bg_bit = out_key->Bg_bit;
  const int k = out_key->trlwe_key->k;
  const int N = out_key->trlwe_key->s[0]->N;
  const int n = in_key->n;

  Bootstrap_GA_Key key = static_cast<Bootstrap_GA_Key>(safe_malloc(sizeof(*key)));
  key->s = trgsw_alloc_new_DFT_sample_array(n, l, Bg_bit, k, N);
  key->su = nullptr;
  // The switching keys decompose with the TRGSW key's own gadget.
  key->ak = trlwe_new_automorphism_KS_keyset(out_key->trlwe_key, true, l, Bg_bit);
  key->n = n;
  key->k = k;
  key->N = N;
  key->Bg_bit = Bg_bit;
  key->l = l;
  key->unfolding = 1;

  TRGSW tmp = trgsw_alloc_new_sample(l, Bg_bit, k, N);
  for (int i = 0; i < n; ++i) {
    const int e = static_cast<int32_t>(static_cast<uint32_t>(in_key->s[i]));
    trgsw_monomial_sample(tmp, 1, e, out_key);
    trgsw_to_DFT(key->s[i], tmp);
  }
  free_trgsw(tmp);
  return key;
}

void free_bootstrap_key_ga(Bootstrap_GA_Key key) {
  if (key == nullptr) return;
  if (key->s != nullptr) {
    for (int i = 0; i < key->n; ++i) free_trgsw(key->s[i]);
    std::free(key->s);
  }
  if (key->ak != nullptr) {
    for (int i = 0; i < key->N; ++i) free_trlwe_ks_key(key->ak[i]);
    std::free(key->ak);
  }
  std::free(key);
}

void blind_rotate_ga(TRLWE tv, Torus* a, TRGSW_DFT* s, TRLWE_KS_Key* ak, int size) {
  if (size <= 0) return;
  const int k = tv->k;
  const int N = tv->b->N;
  const int log_N2 = log2_2N(N);
  const uint64_t mod_mask = 2 * static_cast<uint64_t>(N) - 1;
  static thread_local kestrel::ScratchTRLWE rotated_s;
  static thread_local kestrel::ScratchTRLWE_DFT tmp_s;
  TRLWE rotated_tv = rotated_s.get(k, N);
  TRLWE_DFT tmp = tmp_s.get(k, N);
  const auto inverse = [N](uint64_t x) -> uint64_t {
    return inverse_mod_2N(static_cast<uint16_t>(x), static_cast<uint16_t>(N));
  };

  // Invariant before the product of round i: the accumulator encrypts
  // tv(X^(1/a'_i)) * X^((sum_{j<i} a'_j s_j) / a'_i), exponents modulo 2N.
  uint64_t a_cur = ga_odd_residue(a[0], log_N2);
  const uint64_t w0p = inverse(a_cur);
  trlwe_eval_automorphism(rotated_tv, tv, w0p, ak[(w0p - 1) / 2]);
  for (int i = 0; i + 1 < size; ++i) {
    const uint64_t a_next = ga_odd_residue(a[i + 1], log_N2);
    const uint64_t gen = (a_cur * inverse(a_next)) & mod_mask;
    trgsw_mul_trlwe_DFT(tmp, rotated_tv, s[i]);
    trlwe_from_DFT(tv, tmp);
    trlwe_eval_automorphism(rotated_tv, tv, gen, ak[(gen - 1) / 2]);
    a_cur = a_next;
  }
  trgsw_mul_trlwe_DFT(tmp, rotated_tv, s[size - 1]);
  trlwe_from_DFT(rotated_tv, tmp);
  trlwe_eval_automorphism(tv, rotated_tv, a_cur, ak[(a_cur - 1) / 2]);
}

void functional_bootstrap_wo_extract_ga(TRLWE out, TRLWE tv, TLWE in, Bootstrap_GA_Key key, int torus_base) {
  const int N = tv->b->N;
  const int N2 = 2 * N;
  const int log_N2 = log2_2N(N);
  const Torus prec_offset = double2torus(1.0 / (4 * torus_base));
  trlwe_mul_by_xai(out, tv, N2 - static_cast<int>(torus2int(in->b + prec_offset, log_N2)));
  if (key->unfolding == 1) blind_rotate_ga(out, in->a, key->s, key->ak, in->n);
}

void functional_bootstrap_ga(TLWE out, TRLWE tv, TLWE in, Bootstrap_GA_Key key, int torus_base) {
  static thread_local kestrel::ScratchTRLWE rotated_s;
  TRLWE rotated_tv = rotated_s.get(tv->k, tv->b->N);
  functional_bootstrap_wo_extract_ga(rotated_tv, tv, in, key, torus_base);
  trlwe_extract_tlwe(out, rotated_tv, 0);
}
