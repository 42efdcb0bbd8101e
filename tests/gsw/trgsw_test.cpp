// TRGSW samples: exponent decryption, row-wise operations and the release
// of samples and arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "gsw/gsw.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::gsw::Keys;
using kestrel::test::gsw::kN;

// The position of the monomial, whatever its sign: -X^e (e < N) and X^(e+N)
// both decrypt to e, as does X^(e + 2N).
TEST(TrgswTest, ExponentDecryptionIgnoresTheSign) {
  Keys keys(1, 1, 23);
  struct Case {
    int64_t m;
    int e;
    uint64_t want;
  };
  const Case cases[] = {{1, 0, 0},          {1, 7, 7},           {-1, 7, 7},
                        {1, 7 + kN, 7},     {1, kN - 1, kN - 1}, {-1, 2 * kN - 1, kN - 1},
                        {1, 7 + 2 * kN, 7}, {1, -1, kN - 1}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(testing::Message() << cs.m << " X^" << cs.e);
    TRGSW c = trgsw_new_monomial_sample(cs.m, cs.e, keys.trgsw);
    EXPECT_EQ(_debug_trgsw_decrypt_exp_sample(c, keys.trgsw), cs.want);
    free_trgsw(c);
  }
  // An encryption of 0 has no set coefficient; X^0 + X^5 has two.
  TRGSW zero = trgsw_new_monomial_sample(0, 3, keys.trgsw);
  EXPECT_EQ(_debug_trgsw_decrypt_exp_sample(zero, keys.trgsw), ~uint64_t{0});
  TRGSW two = trgsw_new_exp_sample(5, keys.trgsw);
  TRGSW one = trgsw_new_noiseless_trivial_sample(1, 1, 23, 1, kN);
  trgsw_addto(two, one);
  EXPECT_EQ(_debug_trgsw_decrypt_exp_sample(two, keys.trgsw), ~uint64_t{0});
  free_trgsw(zero);
  free_trgsw(two);
  free_trgsw(one);
}

// A seeded sample's masks are the stream's words as drawn (mask q of row r
// is mask first + r k + q), and every row has the phase of the same row of
// an ordinary sample of m X^e: the gadget multiples of the mask components
// sit in the bodies instead, which is the same sample in distribution.
TEST(TrgswTest, SeededSampleKeepsTheStreamsMasksAndTheRowPhases) {
  for (const int k : {1, 2}) {
    Keys keys(k, 2, 12);
    const uint64_t seed[2] = {0x1234, 0x5678};
    const kestrel::rnd::SeedStream stream(seed);
    const struct {
      int64_t m;
      int e;
    } cases[] = {{1, 5}, {-3, kN + 7}, {1, 0}};
    for (const auto& cs : cases) {
      SCOPED_TRACE(testing::Message() << "k " << k << ": " << cs.m << " X^" << cs.e);
      TRGSW seeded = trgsw_alloc_new_sample(2, 12, k, kN);
      kestrel::gsw::trgsw_monomial_sample_seeded(seeded, cs.m, cs.e, keys.trgsw, stream, 40);
      TRGSW plain = trgsw_new_monomial_sample(cs.m, cs.e, keys.trgsw);
      std::vector<uint64_t> want(kN);
      for (int r = 0; r < (k + 1) * 2; ++r) {
        for (int q = 0; q < k; ++q) {
          stream.fill(40 + static_cast<uint64_t>(r * k + q), want.data(), kN);
          ASSERT_EQ(0, std::memcmp(want.data(), seeded->samples[r]->a[q]->coeffs, sizeof(Torus) * kN)) << r;
        }
        const std::vector<Torus> a = kestrel::test::phase_of(seeded->samples[r], keys.trlwe);
        const std::vector<Torus> b = kestrel::test::phase_of(plain->samples[r], keys.trlwe);
        for (int c = 0; c < kN; ++c)
          ASSERT_LE(kestrel::test::torus_distance(a[c], b[c]), uint64_t{1} << 24)
              << "row " << r << " coefficient " << c;
      }
      EXPECT_EQ(_debug_trgsw_decrypt_exp_sample(seeded, keys.trgsw), static_cast<uint64_t>(cs.e % kN));
      free_trgsw(seeded);
      free_trgsw(plain);
    }
  }
}

// Row-wise operations on a k = 2 sample: shifts move the exponent, add of a
// trivial zero and copy keep it.
TEST(TrgswTest, RowWiseOperations) {
  Keys keys(2, 2, 12);
  TRGSW c = trgsw_new_exp_sample(10, keys.trgsw);
  TRGSW r = trgsw_alloc_new_sample(2, 12, 2, kN);
  TRGSW z = trgsw_new_noiseless_trivial_sample(0, 2, 12, 2, kN);
  trgsw_mul_by_xai(r, c, kN - 3);
  EXPECT_EQ(_debug_trgsw_decrypt_exp_sample(r, keys.trgsw), 7u);
  trgsw_add(r, c, z);
  EXPECT_EQ(_debug_trgsw_decrypt_exp_sample(r, keys.trgsw), 10u);
  trgsw_copy(r, z);
  trgsw_mul_by_xai_addto(r, c, 5);
  EXPECT_EQ(_debug_trgsw_decrypt_exp_sample(r, keys.trgsw), 15u);
  // (X^4 - 1) X^10 has two set coefficients.
  trgsw_mul_by_xai_minus_1(r, c, 4);
  EXPECT_EQ(_debug_trgsw_decrypt_exp_sample(r, keys.trgsw), ~uint64_t{0});
  free_trgsw(c);
  free_trgsw(r);
  free_trgsw(z);
}

TEST(TrgswTest, ReleaseAcceptsNull) {
  free_trgsw(nullptr);
  free_trgsw_key(nullptr);
  TRGSW* arr = trgsw_alloc_new_sample_array(2, 2, 10, 2, 16);
  EXPECT_EQ(arr[1]->samples[5]->k, 2);
  for (int i = 0; i < 2; ++i) free_trgsw(arr[i]);
  free(arr);
  TRGSW_DFT* darr = trgsw_alloc_new_DFT_sample_array(2, 1, 10, 1, 16);
  for (int i = 0; i < 2; ++i) free_trgsw(darr[i]);
  free(darr);
}

// Polynomial q of row r of sample i at ((i rows + r) (k+1) + q) N doubles
// from the first; one block, 64-byte aligned, on 2 MiB boundaries from 2 MiB
// on. Shapes with several masks and levels, and one block above 2 MiB.
TEST(TrgswTest, BlockArrayLaysOutEveryPolynomialInOrder) {
  struct Shape {
    int count, l, Bg_bit, k, N;
  };
  for (const Shape& sh :
       {Shape{1, 1, 10, 1, 16}, Shape{3, 2, 8, 2, 32}, Shape{2, 3, 6, 3, 16}, Shape{40, 1, 23, 1, 2048}}) {
    SCOPED_TRACE(::testing::Message()
                 << "count " << sh.count << " l " << sh.l << " k " << sh.k << " N " << sh.N);
    TRGSW_DFT* arr = kestrel::gsw::trgsw_alloc_DFT_block_array(sh.count, sh.l, sh.Bg_bit, sh.k, sh.N);
    const double* first = arr[0]->samples[0]->a[0]->coeffs;
    const size_t bytes = sizeof(double) * sh.N * (sh.k + 1) * (sh.k + 1) * sh.l * sh.count;
    const uintptr_t align = bytes >= (size_t{2} << 20) ? uintptr_t{2} << 20 : 64;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % align, 0u);
    const int rows = (sh.k + 1) * sh.l;
    for (int i = 0; i < sh.count; ++i) {
      EXPECT_EQ(arr[i]->l, sh.l);
      EXPECT_EQ(arr[i]->Bg_bit, sh.Bg_bit);
      for (int r = 0; r < rows; ++r) {
        TRLWE_DFT row = arr[i]->samples[r];
        ASSERT_EQ(row->k, sh.k);
        for (int q = 0; q <= sh.k; ++q) {
          DFT_Polynomial p = q < sh.k ? row->a[q] : row->b;
          EXPECT_EQ(p->N, sh.N);
          EXPECT_EQ(p->coeffs, first + (static_cast<size_t>(i * rows + r) * (sh.k + 1) + q) * sh.N)
              << "sample " << i << " row " << r << " component " << q;
        }
      }
    }
    // Every word is the sample's own: a full write of each polynomial, then
    // each reads back its own values.
    for (int i = 0; i < sh.count; ++i)
      for (int r = 0; r < rows; ++r)
        for (int q = 0; q <= sh.k; ++q) {
          DFT_Polynomial p = q < sh.k ? arr[i]->samples[r]->a[q] : arr[i]->samples[r]->b;
          for (int j = 0; j < sh.N; ++j) p->coeffs[j] = ((i * rows + r) * (sh.k + 1) + q) * 1e6 + j;
        }
    for (int i = 0; i < sh.count; ++i)
      for (int r = 0; r < rows; ++r)
        for (int q = 0; q <= sh.k; ++q) {
          DFT_Polynomial p = q < sh.k ? arr[i]->samples[r]->a[q] : arr[i]->samples[r]->b;
          EXPECT_EQ(p->coeffs[sh.N - 1], ((i * rows + r) * (sh.k + 1) + q) * 1e6 + sh.N - 1);
        }
    kestrel::gsw::trgsw_free_DFT_block_array(arr, sh.count);
  }
  kestrel::gsw::trgsw_free_DFT_block_array(nullptr, 0);
}

}  // namespace
