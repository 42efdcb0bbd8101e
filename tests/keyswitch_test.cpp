// TRLWE key switching, relinearization keys and private switching: trivial
// inputs, in-place use, agreement with the exactly rounded phase for several
// shapes, the squared-key switch and the -S * m product.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kestrel.h"

namespace {

constexpr int kN = 512;
constexpr double kSigma = 2.2148688116005568e-16;  // about 4086 in torus units

int64_t cyclic(Torus a, Torus b) {
  return static_cast<int64_t>(a - b);
}

TorusPolynomial random_poly(int N) {
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  generate_random_bytes(sizeof(Torus) * static_cast<uint64_t>(N), reinterpret_cast<uint8_t*>(p->coeffs));
  return p;
}

TorusPolynomial zero_poly(int N) {
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  for (int i = 0; i < N; ++i) p->coeffs[i] = 0;
  return p;
}

// Largest cyclic distance between two polynomials.
uint64_t max_distance(TorusPolynomial x, TorusPolynomial y) {
  uint64_t m = 0;
  for (int i = 0; i < x->N; ++i) {
    const int64_t d = cyclic(x->coeffs[i], y->coeffs[i]);
    const uint64_t ad = d < 0 ? static_cast<uint64_t>(-(d + 1)) + 1 : static_cast<uint64_t>(d);
    if (ad > m) m = ad;
  }
  return m;
}

// The phase a switch computes before noise: b - sum_i round_L(a_i) * s_in[i],
// with every mask coefficient rounded to its top L = base_bit * t bits and the
// products exact (schoolbook).
TorusPolynomial ideal_phase(TRLWE in, TRLWE_Key in_key, int t, int base_bit) {
  const int N = in->b->N;
  const int L = base_bit * t;
  const Torus low = (Torus{1} << (64 - L)) - 1;
  TorusPolynomial res = polynomial_new_torus_polynomial(N);
  polynomial_copy_torus_polynomial(res, in->b);
  TorusPolynomial r = polynomial_new_torus_polynomial(N);
  TorusPolynomial prod = polynomial_new_torus_polynomial(N);
  for (int i = 0; i < in->k; ++i) {
    for (int c = 0; c < N; ++c) r->coeffs[c] = (in->a[i]->coeffs[c] + (Torus{1} << (63 - L))) & ~low;
    polynomial_naive_mul_torus(prod, r, in_key->s[i]);
    for (int c = 0; c < N; ++c) res->coeffs[c] -= prod->coeffs[c];
  }
  free_polynomial(r);
  free_polynomial(prod);
  return res;
}

TorusPolynomial phase_of(TRLWE c, TRLWE_Key key) {
  TorusPolynomial p = polynomial_new_torus_polynomial(c->b->N);
  trlwe_phase(p, c, key);
  return p;
}

struct Shape {
  const char* name;
  int k_in, k_out, t, base_bit;
  uint64_t tolerance;  // distance from the exactly rounded phase
};

// Distance from the exactly rounded phase: the key noise, about
// 2^(base_bit - 1) * 4086 * sqrt(k_in * N * t), and the transform error of the
// key entries times the digits (dominant for base_bit = 23). Observed maxima
// over the N coefficients: 2^32.5 (t4 b12), 2^30 (b10), 2^42.6 (t1 b23); the
// tolerances sit 4.5 to 8 bits above, while a wrong digit at level j misses by
// 2^(64 - (j + 1) * base_bit) times a key coefficient.
const Shape kShapes[] = {
    {"k1 t4 b12", 1, 1, 4, 12, uint64_t{1} << 40},     {"k1 t2 b10", 1, 1, 2, 10, uint64_t{1} << 38},
    {"k1 t1 b23", 1, 1, 1, 23, uint64_t{1} << 47},     {"k2->k1 t3 b10", 2, 1, 3, 10, uint64_t{1} << 38},
    {"k1->k2 t3 b10", 1, 2, 3, 10, uint64_t{1} << 38},
};

TEST(TrlweKeyswitch, MatchesTheRoundedPhaseForEveryShape) {
  for (const Shape& sh : kShapes) {
    SCOPED_TRACE(sh.name);
    TRLWE_Key in_key = trlwe_new_binary_key(kN, sh.k_in, kSigma);
    TRLWE_Key out_key = trlwe_new_binary_key(kN, sh.k_out, kSigma);
    TRLWE_KS_Key ks = trlwe_new_KS_key(out_key, in_key, sh.t, sh.base_bit);
    ASSERT_EQ(ks->k, sh.k_in);
    TorusPolynomial m = random_poly(kN);
    TRLWE c = trlwe_new_sample(m, in_key);
    TRLWE out = trlwe_alloc_new_sample(sh.k_out, kN);
    trlwe_keyswitch(out, c, ks);
    TorusPolynomial got = phase_of(out, out_key);
    TorusPolynomial want = ideal_phase(c, in_key, sh.t, sh.base_bit);
    EXPECT_LE(max_distance(got, want), sh.tolerance);
    // And the message itself comes through (rounding error included).
    EXPECT_LE(max_distance(got, m), uint64_t{1} << 58);
    free_polynomial(want);
    free_polynomial(got);
    free_trlwe(out);
    free_trlwe(c);
    free_polynomial(m);
    free_trlwe_ks_key(ks);
    free_trlwe_key(out_key);
    free_trlwe_key(in_key);
  }
}

TEST(TrlweKeyswitch, InputKeyOfOneCoefficientPolynomialsEncryptsConstants) {
  // The full-packing layout: k_in polynomials of one coefficient each; entry
  // (i, j) must encrypt the constant s_i << (64 - (j + 1) * base_bit).
  const int k_in = 3, t = 3, base_bit = 7;
  TRLWE_Key out_key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_Key in_key = trlwe_alloc_key(1, k_in, kSigma);
  const Torus values[k_in] = {1, 0, ~Torus{0}};  // 1, 0, -1
  for (int i = 0; i < k_in; ++i) in_key->s[i]->coeffs[0] = values[i];
  TRLWE_KS_Key ks = trlwe_new_KS_key(out_key, in_key, t, base_bit);
  ASSERT_EQ(ks->k, k_in);
  TRLWE c = trlwe_alloc_new_sample(1, kN);
  TorusPolynomial want = zero_poly(kN);
  for (int i = 0; i < k_in; ++i) {
    for (int j = 0; j < t; ++j) {
      SCOPED_TRACE(testing::Message() << "entry " << i << "," << j);
      trlwe_from_DFT(c, ks->s[i][j]);
      TorusPolynomial got = phase_of(c, out_key);
      want->coeffs[0] = values[i] << (64 - (j + 1) * base_bit);
      EXPECT_LE(max_distance(got, want), uint64_t{1} << 30);
      free_polynomial(got);
    }
  }
  free_polynomial(want);
  free_trlwe(c);
  free_trlwe_ks_key(ks);
  free_trlwe_key(in_key);
  free_trlwe_key(out_key);
}

class TrlweKeyswitchPair : public ::testing::Test {
 protected:
  void SetUp() override {
    key1 = trlwe_new_binary_key(kN, 1, kSigma);
    key2 = trlwe_new_binary_key(kN, 1, kSigma);
    ks12 = trlwe_new_KS_key(key2, key1, 4, 12);
  }
  void TearDown() override {
    free_trlwe_ks_key(ks12);
    free_trlwe_key(key1);
    free_trlwe_key(key2);
  }
  TRLWE_Key key1 = nullptr, key2 = nullptr;
  TRLWE_KS_Key ks12 = nullptr;
};

TEST_F(TrlweKeyswitchPair, ZeroMaskSwitchesToTheTrivialSampleOfTheBody) {
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_noiseless_trivial_sample(m, 1, kN);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_keyswitch(out, c, ks12);
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(out->a[0]->coeffs[i], 0u) << i;
    ASSERT_EQ(out->b->coeffs[i], m->coeffs[i]) << i;
  }
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(m);
}

TEST_F(TrlweKeyswitchPair, InPlaceEqualsSeparateOutput) {
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, key1);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_keyswitch(out, c, ks12);
  trlwe_keyswitch(c, c, ks12);
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(c->a[0]->coeffs[i], out->a[0]->coeffs[i]) << i;
    ASSERT_EQ(c->b->coeffs[i], out->b->coeffs[i]) << i;
  }
  TorusPolynomial p = phase_of(c, key2);
  EXPECT_LE(max_distance(p, m), uint64_t{1} << 40);
  free_polynomial(p);
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(m);
}

TEST(TrlweRelinearizationKey, SwitchesAnEncryptionUnderTheSquareToTheKey) {
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_Key key2 = trlwe_alloc_key(kN, 1, kSigma);
  polynomial_naive_mul_torus(key2->s[0], key->s[0], key->s[0]);
  TRLWE_KS_Key rlk = trlwe_new_RL_key(key, 2, 20);
  ASSERT_EQ(rlk->k, 1);
  ASSERT_EQ(rlk->t, 2);
  ASSERT_EQ(rlk->base_bit, 20);

  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, key2);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_keyswitch(out, c, rlk);
  TorusPolynomial got = phase_of(out, key);
  TorusPolynomial want = ideal_phase(c, key2, 2, 20);
  // Noise about 2^19 * 4086 * sqrt(2N) plus the transform error of the
  // encryption under S^2 (coefficients up to N): far below 2^44. A key for S
  // instead of S^2 would miss by a full-size word.
  EXPECT_LE(max_distance(got, want), uint64_t{1} << 44);
  free_polynomial(want);
  free_polynomial(got);
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(m);
  free_trlwe_ks_key(rlk);
  free_trlwe_key(key2);
  free_trlwe_key(key);
}

// -S * m, exact.
TorusPolynomial minus_s_times(TorusPolynomial m, TRLWE_Key key) {
  TorusPolynomial r = polynomial_new_torus_polynomial(m->N);
  polynomial_naive_mul_torus(r, m, key->s[0]);
  for (int i = 0; i < m->N; ++i) r->coeffs[i] = Torus{0} - r->coeffs[i];
  return r;
}

TEST(TrlwePrivateKeyswitch, TrivialSampleGivesMinusSTimesTheMessage) {
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_KS_Key* pair = trlwe_new_priv_KS_key(key, key, 4, 12);
  TorusPolynomial m = random_poly(kN);
  TorusPolynomial want = minus_s_times(m, key);

  // (0, m): phase m.
  TRLWE c = trlwe_new_noiseless_trivial_sample(m, 1, kN);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_priv_keyswitch_2(out, c, pair);
  TorusPolynomial got = phase_of(out, key);
  // Rounding of m and of S * a to 48 bits (at most N * 2^15 each) and the
  // noise of two switches: below 2^40.
  EXPECT_LE(max_distance(got, want), uint64_t{1} << 40);
  free_polynomial(got);

  // A fresh encryption of m, switched in place.
  TRLWE e = trlwe_new_sample(m, key);
  trlwe_priv_keyswitch_2(e, e, pair);
  got = phase_of(e, key);
  // The input noise (about 4086) times S adds at most N * 2^13.
  EXPECT_LE(max_distance(got, want), uint64_t{1} << 40);
  free_polynomial(got);

  free_trlwe(e);
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(want);
  free_polynomial(m);
  free_trlwe_ks_key(pair[0]);
  free_trlwe_ks_key(pair[1]);
  free(pair);
  free_trlwe_key(key);
}

TEST(TrlwePrivateKeyswitch, DistinctKeysGiveMinusOutputKeyTimesTheMessage) {
  // Element 1 switches from -S_out, element 0 from -S_out * S_in: a message
  // m under in_key comes out as -S_out * m under out_key.
  TRLWE_Key in_key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_Key out_key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_KS_Key* pair = trlwe_new_priv_KS_key(out_key, in_key, 4, 12);
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, in_key);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_priv_keyswitch_2(out, c, pair);
  TorusPolynomial got = phase_of(out, out_key);
  TorusPolynomial want = minus_s_times(m, out_key);
  EXPECT_LE(max_distance(got, want), uint64_t{1} << 40);
  free_polynomial(want);
  free_polynomial(got);
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(m);
  free_trlwe_ks_key(pair[0]);
  free_trlwe_ks_key(pair[1]);
  free(pair);
  free_trlwe_key(out_key);
  free_trlwe_key(in_key);
}

TEST(TrlwePrivateKeyswitch, SingleCoefficientMessageWithSmallDigits) {
  // t = 20, base_bit = 2 (the digits of the circuit bootstrap): 40 bits.
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_KS_Key* pair = trlwe_new_priv_KS_key(key, key, 20, 2);
  TRLWE c = trlwe_new_sample(nullptr, key);
  c->b->coeffs[0] += Torus{1} << 41;
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_priv_keyswitch_2(out, c, pair);
  TorusPolynomial got = phase_of(out, key);
  TorusPolynomial m = zero_poly(kN);
  m->coeffs[0] = Torus{1} << 41;
  TorusPolynomial want = minus_s_times(m, key);
  // Rounding to 40 bits: at most 2^23 per coefficient, times S (binary) and
  // S^2 (coefficients up to N / 2): about 2^23 * 2^8 * 2^5; noise 20 * 2 *
  // 4086 * sqrt(N * 20) per switch. Both far below 2^44.
  EXPECT_LE(max_distance(got, want), uint64_t{1} << 44);
  free_polynomial(want);
  free_polynomial(m);
  free_polynomial(got);
  free_trlwe(out);
  free_trlwe(c);
  free_trlwe_ks_key(pair[0]);
  free_trlwe_ks_key(pair[1]);
  free(pair);
  free_trlwe_key(key);
}

TEST(TrlweKeyswitch, FreeAcceptsNull) {
  free_trlwe_ks_key(nullptr);
}

}  // namespace
