// TRGSW-output bootstrapping: two second phases on one first phase, and the
// blind rotation of every row of a TRGSW accumulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bootstrap/bootstrap.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::bootstrap::blind_rotate_trgsw;
using kestrel::test::fill_random;
using kestrel::test::max_distance;
using kestrel::test::random_word;
using kestrel::test::torus_distance;

// Keys of a small bootstrap: TLWE of dimension 32, ring of size 512.
struct SmallBootstrap {
  static constexpr int n = 32;
  static constexpr int N = 512;
  TLWE_Key key_tlwe;
  TRLWE_Key key_trlwe;
  TLWE_Key key_out;
  TRGSW_Key trgsw_key;
  Bootstrap_Key bk;

  SmallBootstrap(int l, int Bg_bit) {
    key_tlwe = tlwe_new_binary_key(n, 1e-9);
    key_trlwe = trlwe_new_binary_key(N, 1, 1e-13);
    key_out = tlwe_alloc_key(N, 1e-13);
    trlwe_extract_tlwe_key(key_out, key_trlwe);
    trgsw_key = trgsw_new_key(key_trlwe, l, Bg_bit);
    bk = new_bootstrap_key(trgsw_key, key_tlwe, 1);
  }
  ~SmallBootstrap() {
    free_bootstrap_key(bk);
    free_trgsw_key(trgsw_key);
    free_tlwe_key(key_out);
    free_trlwe_key(key_trlwe);
    free_tlwe_key(key_tlwe);
  }
};

// The accumulator rows carry m / Bg^(i+1): the bootstrap key and the output
// need a fine gadget (l = 4, Bg_bit = 9) so that the blind-rotation noise stays
// far below the smallest row message.
TEST(TrgswBootstrap, PhaseTwoTwiceOnOnePhaseOne) {
  SmallBootstrap ks(4, 9);
  const int N = SmallBootstrap::N;
  TRLWE tv[2];
  Torus table[2][4];
  for (int t = 0; t < 2; ++t) {
    for (Torus& x : table[t]) x = random_word();
    tv[t] = trlwe_alloc_new_sample(1, N);
    trlwe_torus_packing(tv[t], table[t], 4);
  }
  TRGSW_DFT c = trgsw_alloc_new_DFT_sample(4, 9, 1, N);
  TLWE in = tlwe_alloc_sample(SmallBootstrap::n);
  TLWE out = tlwe_alloc_sample(N);
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    tlwe_sample(in, static_cast<Torus>(m) << 61, ks.key_tlwe);
    functional_bootstrap_trgsw_phase1(c, in, ks.bk, 4);
    for (int t = 0; t < 2; ++t) {
      functional_bootstrap_trgsw_phase2(out, c, tv[t]);
      EXPECT_LT(torus_distance(table[t][m], tlwe_phase(out, ks.key_out)), uint64_t{1} << 56) << "table " << t;
    }
  }
  free_tlwe(out);
  free_tlwe(in);
  free_trgsw(c);
  free_trlwe(tv[0]);
  free_trlwe(tv[1]);
}

// Applies the TRGSW accumulator to a trivial sample of p: the result's phase
// is p times the accumulator's monomial.
void apply_trgsw(TorusPolynomial phase, TRGSW acc, TorusPolynomial p, TRLWE_Key key) {
  const int N = p->N;
  TRGSW_DFT acc_dft = trgsw_alloc_new_DFT_sample(acc->l, acc->Bg_bit, 1, N);
  trgsw_to_DFT(acc_dft, acc);
  TRLWE c = trlwe_new_noiseless_trivial_sample(p, 1, N);
  TRLWE_DFT r_dft = trlwe_alloc_new_DFT_sample(1, N);
  TRLWE r = trlwe_alloc_new_sample(1, N);
  trgsw_mul_trlwe_DFT(r_dft, c, acc_dft);
  trlwe_from_DFT(r, r_dft);
  trlwe_phase(phase, r, key);
  free_trlwe(r);
  free_trlwe(r_dft);
  free_trlwe(c);
  free_trgsw(acc_dft);
}

TEST(BlindRotateTrgsw, RotatesEveryRowAndSkipsZeroAmounts) {
  const int N = 512;
  const int log_N2 = 10;
  TRLWE_Key key = trlwe_new_binary_key(N, 1, 1e-13);
  TRGSW_Key trgsw_key = trgsw_new_key(key, 4, 9);
  TRGSW one = trgsw_new_monomial_sample(1, 0, trgsw_key);
  TRGSW_DFT s[2];
  for (TRGSW_DFT& x : s) {
    x = trgsw_alloc_new_DFT_sample(4, 9, 1, N);
    trgsw_to_DFT(x, one);
  }
  TRGSW tv = trgsw_new_noiseless_trivial_sample(1, 4, 9, 1, N);
  TRGSW before = trgsw_new_noiseless_trivial_sample(0, 4, 9, 1, N);

  // Amounts that round to 0 from either side do nothing at all: no product,
  // so not even noise.
  trgsw_copy(before, tv);
  Torus zero_amounts[2] = {(Torus{1} << (63 - log_N2)) - 1, Torus{0} - (Torus{1} << (63 - log_N2))};
  blind_rotate_trgsw(tv, zero_amounts, s, 2);
  for (int r = 0; r < 8; ++r) {
    ASSERT_EQ(0, std::memcmp(tv->samples[r]->b->coeffs, before->samples[r]->b->coeffs, sizeof(Torus) * N));
    ASSERT_EQ(0,
              std::memcmp(tv->samples[r]->a[0]->coeffs, before->samples[r]->a[0]->coeffs, sizeof(Torus) * N));
  }

  // Two coefficients encrypting 1 rotate by the sum of their rounded amounts.
  Torus a[2] = {random_word(), random_word()};
  const int e = static_cast<int>((torus2int(a[0], log_N2) + torus2int(a[1], log_N2)) % (2 * N));
  blind_rotate_trgsw(tv, a, s, 2);
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  TorusPolynomial expected = polynomial_new_torus_polynomial(N);
  TorusPolynomial phase = polynomial_new_torus_polynomial(N);
  fill_random(p);
  torus_polynomial_mul_by_xai(expected, p, e);
  apply_trgsw(phase, tv, p, key);
  EXPECT_LT(max_distance(expected, phase), uint64_t{1} << 56);

  free_polynomial(phase);
  free_polynomial(expected);
  free_polynomial(p);
  free_trgsw(before);
  free_trgsw(tv);
  for (TRGSW_DFT x : s) free_trgsw(x);
  free_trgsw(one);
  free_trgsw_key(trgsw_key);
  free_trlwe_key(key);
}

}  // namespace
