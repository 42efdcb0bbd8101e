// Tensor product with relinearization and the TLWE product: known answers at
// precision 4, whole negacyclic products of 4-bit message polynomials, and
// outputs aliasing an input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::same_sample;
using kestrel::test::torus_distance;
using kestrel::test::keyswitch::kSigma;

constexpr int kN = 512;
constexpr int kPrec = 4;

int random_4bit() {
  uint32_t v;
  generate_random_bytes(4, reinterpret_cast<uint8_t*>(&v));
  return static_cast<int>(v & 15);
}

class TensorProduct : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key = trlwe_new_binary_key(kN, 1, kSigma);
    rlk = trlwe_new_RL_key(key, 2, 20);
  }
  static void TearDownTestSuite() {
    free_trlwe_ks_key(rlk);
    free_trlwe_key(key);
  }

  // Fresh encryption of the message polynomial mu * 2^60.
  static TRLWE encrypt(const std::vector<int>& mu) {
    TorusPolynomial m = polynomial_new_torus_polynomial(kN);
    for (int i = 0; i < kN; ++i) m->coeffs[i] = int2torus(static_cast<uint64_t>(mu[i]), kPrec);
    TRLWE c = trlwe_new_sample(m, key);
    free_polynomial(m);
    return c;
  }

  // The 4-bit messages of every coefficient of the phase.
  static std::vector<int> decrypt(TRLWE c) {
    TorusPolynomial p = polynomial_new_torus_polynomial(kN);
    trlwe_phase(p, c, key);
    std::vector<int> mu(kN);
    for (int i = 0; i < kN; ++i) mu[i] = static_cast<int>(torus2int(p->coeffs[i], kPrec));
    free_polynomial(p);
    return mu;
  }

  // Largest distance of a phase coefficient from its message mu * 2^60.
  static uint64_t worst_distance(TRLWE c, const std::vector<int>& mu) {
    TorusPolynomial p = polynomial_new_torus_polynomial(kN);
    trlwe_phase(p, c, key);
    uint64_t worst = 0;
    for (int i = 0; i < kN; ++i)
      worst = std::max(worst, torus_distance(p->coeffs[i], int2torus(static_cast<uint64_t>(mu[i]), kPrec)));
    free_polynomial(p);
    return worst;
  }

  static TRLWE_Key key;
  static TRLWE_KS_Key rlk;
};

TRLWE_Key TensorProduct::key = nullptr;
TRLWE_KS_Key TensorProduct::rlk = nullptr;

// Negacyclic product of two integer polynomials modulo 16.
std::vector<int> negacyclic_mod16(const std::vector<int>& x, const std::vector<int>& y) {
  const int N = static_cast<int>(x.size());
  std::vector<int> r(N, 0);
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      const int p = x[i] * y[j];
      if (i + j < N)
        r[i + j] += p;
      else
        r[i + j - N] -= p;
    }
  }
  for (int& v : r) v = ((v % 16) + 16) % 16;
  return r;
}

TEST_F(TensorProduct, ConstantKnownAnswers) {
  struct Case {
    int a, b, product;
  };
  const Case cases[] = {{3, 5, 15}, {5, 7, 3}, {9, 0, 0}, {0, 11, 0}, {15, 15, 1}, {1, 13, 13}};
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "*" << c.b);
    std::vector<int> ma(kN, 0), mb(kN, 0), want(kN, 0);
    ma[0] = c.a;
    mb[0] = c.b;
    want[0] = c.product;
    TRLWE ca = encrypt(ma);
    TRLWE cb = encrypt(mb);
    trlwe_tensor_prod_FFT(out, ca, cb, kPrec, rlk);
    // Every coefficient, not only the constant one, is at its message: the
    // product of two constants is a constant.
    EXPECT_LT(worst_distance(out, want), uint64_t{1} << 56);
    free_trlwe(ca);
    free_trlwe(cb);
  }
  free_trlwe(out);
}

TEST_F(TensorProduct, WholeNegacyclicProductOfMessagePolynomials) {
  std::vector<int> ma(kN), mb(kN);
  // Sparse messages keep the product's noise far from the rounding boundary
  // (each coefficient of the noise grows with the number of terms).
  for (int i = 0; i < kN; ++i) {
    ma[i] = (i % 7 == 0) ? random_4bit() : 0;
    mb[i] = (i % 11 == 0) ? random_4bit() : 0;
  }
  ma[kN - 1] = 3;  // a term that wraps past X^N
  mb[5] = 2;
  TRLWE ca = encrypt(ma);
  TRLWE cb = encrypt(mb);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_tensor_prod_FFT(out, ca, cb, kPrec, rlk);
  EXPECT_EQ(decrypt(out), negacyclic_mod16(ma, mb));
  EXPECT_LT(worst_distance(out, negacyclic_mod16(ma, mb)), uint64_t{1} << 57);
  free_trlwe(out);
  free_trlwe(ca);
  free_trlwe(cb);
}

TEST_F(TensorProduct, ToleratesInputNoiseOf2To48) {
  // Both inputs carry an extra 2^48 in coefficient 0 of their phase, the size
  // of a bootstrap output's noise. The product's phase then holds
  // 2^4 * 2^48 * (w1 + w2), w_i the multiples of 2^64 in b_i - a_i S over the
  // scaled integers: with centred residues a random polynomial of standard
  // deviation about 6.5 (error about 2^54.7 per coefficient, 2^58 is ten
  // times that); residues in [0, 2^34] would drift by -N/4 and give 2^60.
  std::vector<int> ma(kN, 0), mb(kN, 0), want(kN, 0);
  ma[0] = 3;
  mb[0] = 5;
  want[0] = 15;
  TRLWE ca = encrypt(ma);
  TRLWE cb = encrypt(mb);
  ca->b->coeffs[0] += Torus{1} << 48;
  cb->b->coeffs[0] += Torus{1} << 48;
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_tensor_prod_FFT(out, ca, cb, kPrec, rlk);
  EXPECT_LT(worst_distance(out, want), uint64_t{1} << 58);
  free_trlwe(out);
  free_trlwe(ca);
  free_trlwe(cb);
}

TEST_F(TensorProduct, OutputMayAliasEitherInput) {
  std::vector<int> ma(kN, 0), mb(kN, 0);
  ma[0] = 6;
  mb[0] = 7;
  TRLWE ca = encrypt(ma);
  TRLWE cb = encrypt(mb);
  TRLWE sep = trlwe_alloc_new_sample(1, kN);
  trlwe_tensor_prod_FFT(sep, ca, cb, kPrec, rlk);

  TRLWE x = trlwe_alloc_new_sample(1, kN);
  trlwe_copy(x, ca);
  trlwe_tensor_prod_FFT(x, x, cb, kPrec, rlk);
  EXPECT_TRUE(same_sample(x, sep));

  trlwe_copy(x, cb);
  trlwe_tensor_prod_FFT(x, ca, x, kPrec, rlk);
  EXPECT_TRUE(same_sample(x, sep));

  std::vector<int> want(kN, 0);
  want[0] = (6 * 7) & 15;
  EXPECT_EQ(decrypt(sep), want);
  free_trlwe(x);
  free_trlwe(sep);
  free_trlwe(ca);
  free_trlwe(cb);
}

TEST(TlweMul, ProductsOfPackedSamples) {
  constexpr int N = 256;
  TRLWE_Key key = trlwe_new_binary_key(N, 1, kSigma);
  TLWE_Key tlwe_key = tlwe_alloc_key(N, kSigma);
  trlwe_extract_tlwe_key(tlwe_key, key);
  TRLWE_KS_Key rlk = trlwe_new_RL_key(key, 2, 20);
  // The tensor product adds 2^p times each input's noise times a random
  // polynomial of standard deviation about sqrt(N / 24) (3.3 here) to the
  // phase. Packing with 24 bits (t = 12, base_bit = 2) leaves a noise of about
  // 2^42 and a product error of 2^49; 15 bits (t = 5, base_bit = 3) would
  // leave 2^51 and an error of 2^58, too close to the 2^59 of the rounding.
  Generic_KS_Key ksk = trlwe_new_packing1_KS_key(key, tlwe_key, 12, 2);

  struct Case {
    int a, b;
  };
  const Case cases[] = {{3, 5}, {5, 7}, {0, 9}, {15, 15}, {4, 4}};
  TLWE out = tlwe_alloc_sample(N);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "*" << c.b);
    TLWE c1 = tlwe_new_sample(int2torus(static_cast<uint64_t>(c.a), kPrec), tlwe_key);
    TLWE c2 = tlwe_new_sample(int2torus(static_cast<uint64_t>(c.b), kPrec), tlwe_key);
    tlwe_mul(out, c1, c2, kPrec, ksk, rlk);
    EXPECT_EQ(out->n, N);
    EXPECT_EQ(static_cast<int>(torus2int(tlwe_phase(out, tlwe_key), kPrec)), (c.a * c.b) & 15);
    free_tlwe(c1);
    free_tlwe(c2);
  }
  free_tlwe(out);
  free_trlwe_generic_ks_key(ksk);
  free_trlwe_ks_key(rlk);
  free_tlwe_key(tlwe_key);
  free_trlwe_key(key);
}

}  // namespace
