// Compressed TRLWE samples: the seed, as AES key, regenerates the masks,
// subtraction matches ordinary subtraction of the regenerated sample (k = 1
// and 2, and ring sizes that are not a multiple of one 32-word step).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fixture.h"
#include "kestrel.h"
#include "rnd/aes.h"
#include "test_util.h"

namespace {

using kestrel::test::random_poly;
using kestrel::test::same_sample;
using kestrel::test::torus_distance;
using kestrel::test::lwe::kSigma;
using kestrel::test::lwe::kTol;

// The ordinary sample a compressed one stands for: mask i is block j of the
// counter blocks (nonce i, counter j) encrypted under the seed as AES key,
// two words per block, written out here with the portable cipher.
TRLWE regenerate(TRLWE comp, int N) {
  const int k = comp->k;
  TRLWE c = trlwe_alloc_new_sample(k, N);
  uint8_t key[16];
  std::memcpy(key, comp->a[0]->coeffs, 16);
  kestrel::aes::RoundKeys rk;
  kestrel::aes::expand_key(key, &rk);
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < N / 2; ++j) {
      const uint64_t in[2] = {static_cast<uint64_t>(i), static_cast<uint64_t>(j)};
      kestrel::aes::encrypt_block_portable(rk, reinterpret_cast<const uint8_t*>(in),
                                           reinterpret_cast<uint8_t*>(c->a[i]->coeffs + 2 * j));
    }
  }
  polynomial_copy_torus_polynomial(c->b, comp->b);
  return c;
}

struct Shape {
  int k, N;
};

class CompressedShape : public ::testing::TestWithParam<Shape> {};

// The regenerated sample decrypts to m, and subtracting the compressed sample
// gives exactly what subtracting the regenerated one gives.
TEST_P(CompressedShape, SubtractionMatchesTheRegeneratedSample) {
  const auto [k, N] = GetParam();
  TRLWE_Key key = trlwe_new_binary_key(N, k, kSigma);
  TorusPolynomial m = random_poly(N);
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  TRLWE comp = trlwe_new_compressed_sample(m, key);
  EXPECT_EQ(comp->k, k);
  EXPECT_EQ(comp->a[0]->N, 2);  // 16 bytes of seed in place of k * 8N of mask

  TRLWE full = regenerate(comp, N);
  trlwe_phase(p, full, key);
  for (int j = 0; j < N; ++j) ASSERT_LE(torus_distance(p->coeffs[j], m->coeffs[j]), kTol) << j;

  TorusPolynomial m2 = random_poly(N);
  TRLWE x = trlwe_new_sample(m2, key);
  TRLWE y = trlwe_alloc_new_sample(k, N);
  trlwe_copy(y, x);
  trlwe_subto(x, full);
  trlwe_compressed_subto(y, comp);
  EXPECT_TRUE(same_sample(x, y));

  free_trlwe(comp);
  free_trlwe(full);
  free_trlwe(x);
  free_trlwe(y);
  free_polynomial(m);
  free_polynomial(m2);
  free_polynomial(p);
  free_trlwe_key(key);
}

// Subtracted from a trivial zero sample: phase -m - e, so the negation
// decrypts to m.
TEST_P(CompressedShape, SubtractedFromTrivialZero) {
  const auto [k, N] = GetParam();
  TRLWE_Key key = trlwe_new_binary_key(N, k, kSigma);
  TorusPolynomial m = random_poly(N);
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  TRLWE comp = trlwe_new_compressed_sample(m, key);
  TRLWE c = trlwe_new_noiseless_trivial_sample(nullptr, k, N);
  trlwe_compressed_subto(c, comp);
  trlwe_negate(c, c);
  trlwe_phase(p, c, key);
  for (int j = 0; j < N; ++j) ASSERT_LE(torus_distance(p->coeffs[j], m->coeffs[j]), kTol) << j;
  free_trlwe(comp);
  free_trlwe(c);
  free_polynomial(m);
  free_polynomial(p);
  free_trlwe_key(key);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CompressedShape,
                         ::testing::Values(Shape{1, 1024}, Shape{2, 1024}, Shape{3, 64}, Shape{1, 16},
                                           Shape{2, 16}),
                         [](const auto& info) {
                           std::string name = "k";
                           name += std::to_string(info.param.k);
                           name += "_N";
                           name += std::to_string(info.param.N);
                           return name;
                         });

TEST(CompressedTest, TwoSamplesHaveDifferentSeedsAndBodies) {
  TRLWE_Key key = trlwe_new_binary_key(1024, 1, kSigma);
  TorusPolynomial m = random_poly(1024);
  TRLWE s1 = trlwe_new_compressed_sample(m, key);
  TRLWE s2 = trlwe_new_compressed_sample(m, key);
  EXPECT_FALSE(s1->a[0]->coeffs[0] == s2->a[0]->coeffs[0] && s1->a[0]->coeffs[1] == s2->a[0]->coeffs[1]);
  EXPECT_NE(std::memcmp(s1->b->coeffs, s2->b->coeffs, sizeof(Torus) * 1024), 0);
  free_trlwe(s1);
  free_trlwe(s2);
  free_polynomial(m);
  free_trlwe_key(key);
}

// The scenario's chain: c - s1 - s2 decrypts to m1 - m2 - m3 at full size.
TEST(CompressedTest, ChainedSubtractionsAtFullSize) {
  constexpr int N = 2048;
  TRLWE_Key key = trlwe_new_binary_key(N, 1, 2.2148688116005568e-16);
  TorusPolynomial m1 = random_poly(N), m2 = random_poly(N), m3 = random_poly(N);
  TorusPolynomial x = polynomial_new_torus_polynomial(N);
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  TRLWE c = trlwe_new_sample(m1, key);
  TRLWE s1 = trlwe_new_compressed_sample(m2, key);
  TRLWE s2 = trlwe_new_compressed_sample(m3, key);
  trlwe_compressed_subto(c, s1);
  trlwe_compressed_subto(c, s2);
  polynomial_sub_torus_polynomials(x, m1, m2);
  polynomial_sub_torus_polynomials(x, x, m3);
  trlwe_phase(p, c, key);
  for (int j = 0; j < N; ++j) ASSERT_LE(torus_distance(p->coeffs[j], x->coeffs[j]), uint64_t{1} << 44) << j;
  free_trlwe(c);
  free_trlwe(s1);
  free_trlwe(s2);
  for (TorusPolynomial q : {m1, m2, m3, x, p}) free_polynomial(q);
  free_trlwe_key(key);
}

}  // namespace
