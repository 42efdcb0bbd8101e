// The external product on both paths (k = 1 with rounded digits, k = 2 with
// truncated digits), bit for bit against the sequence of public operations it
// stands for, and the products of TRGSW samples, in place where the header
// allows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "gsw/gsw.h"
#include "kestrel.h"
#include "reference_product.h"
#include "ring/fft/fft.h"
#include "ring/gadget.h"
#include "ring/ring.h"
#include "test_util.h"

namespace {

using kestrel::test::random_poly;
using kestrel::test::torus_distance;
using kestrel::test::gsw::Keys;
using kestrel::test::gsw::kN;
using kestrel::test::gsw::kProductBgBit;
using kestrel::test::gsw::kProductL;

struct ProductCase {
  const char* name;
  int k, l, Bg_bit;
};

class TrgswProduct : public ::testing::TestWithParam<ProductCase> {};

// The external product of an encryption of m with encryptions of X^e, -X^e
// and the trivial constant 1 decrypts to the product within the noise. k = 2
// goes through the truncated-digit path.
TEST_P(TrgswProduct, ExternalProductDecryptsToTheProduct) {
  const ProductCase& pc = GetParam();
  Keys keys(pc.k, pc.l, pc.Bg_bit);
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, keys.trlwe);
  TRLWE r = trlwe_alloc_new_sample(pc.k, kN);
  TRLWE_DFT rd = trlwe_alloc_new_DFT_sample(pc.k, kN);
  TRGSW_DFT gd = trgsw_alloc_new_DFT_sample(pc.l, pc.Bg_bit, pc.k, kN);
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  TorusPolynomial want = polynomial_new_torus_polynomial(kN);
  // Digit noise and decomposition error stay far below this for every case.
  const uint64_t tol = uint64_t{1} << 51;
  struct Factor {
    int64_t m;
    int e;
    bool trivial;
  };
  const Factor factors[] = {{1, 0, false}, {1, 3, false}, {-1, 100, false}, {1, kN + 9, false}, {1, 0, true}};
  for (const Factor& f : factors) {
    SCOPED_TRACE(testing::Message() << f.m << " X^" << f.e << (f.trivial ? " trivial" : ""));
    TRGSW g = f.trivial ? trgsw_new_noiseless_trivial_sample(1, pc.l, pc.Bg_bit, pc.k, kN)
                        : trgsw_new_monomial_sample(f.m, f.e, keys.trgsw);
    trgsw_to_DFT(gd, g);
    trgsw_mul_trlwe_DFT(rd, c, gd);
    trlwe_from_DFT(r, rd);
    trlwe_phase(p, r, keys.trlwe);
    torus_polynomial_mul_by_xai(want, m, f.e);
    if (f.m < 0) polynomial_negate_torus_polynomial(want, want);
    for (int j = 0; j < kN; ++j)
      ASSERT_LE(torus_distance(p->coeffs[j], want->coeffs[j]), tol) << "coefficient " << j;
    free_trgsw(g);
  }
  free_trlwe(c);
  free_trlwe(r);
  free_trlwe(rd);
  free_trgsw(gd);
  free_polynomial(m);
  free_polynomial(p);
  free_polynomial(want);
}

// The single-mask product equals, bit for bit, the reference sequence: rounded
// digits, one transform each, then polynomial_mul_DFT for the first row and
// polynomial_mul_addto_DFT for the others (whatever kernels the level picks).
TEST(TrgswTest, SingleMaskProductMatchesTheReferenceSequence) {
  for (int l : {1, 2, 3}) {
    SCOPED_TRACE(l);
    const int Bg_bit = l == 1 ? 23 : 12;
    Keys keys(1, l, Bg_bit);
    TorusPolynomial m = random_poly(kN);
    TRLWE c = trlwe_new_sample(m, keys.trlwe);
    TRGSW g = trgsw_new_exp_sample(42, keys.trgsw);
    TRGSW_DFT gd = trgsw_alloc_new_DFT_sample(l, Bg_bit, 1, kN);
    trgsw_to_DFT(gd, g);
    TRLWE_DFT got = trlwe_alloc_new_DFT_sample(1, kN);
    TRLWE_DFT want = trlwe_alloc_new_DFT_sample(1, kN);
    trgsw_mul_trlwe_DFT(got, c, gd);

    TorusPolynomial digit = polynomial_new_torus_polynomial(kN);
    DFT_Polynomial dd = polynomial_new_DFT_polynomial(kN);
    for (int r = 0; r < 2 * l; ++r) {
      polynomial_decompose_i(digit, r < l ? c->a[0] : c->b, Bg_bit, l, r % l);
      polynomial_torus_to_DFT(dd, digit);
      if (r == 0) {
        polynomial_mul_DFT(want->a[0], dd, gd->samples[r]->a[0]);
        polynomial_mul_DFT(want->b, dd, gd->samples[r]->b);
      } else {
        polynomial_mul_addto_DFT(want->a[0], dd, gd->samples[r]->a[0]);
        polynomial_mul_addto_DFT(want->b, dd, gd->samples[r]->b);
      }
    }
    EXPECT_EQ(std::memcmp(got->a[0]->coeffs, want->a[0]->coeffs, sizeof(double) * kN), 0);
    EXPECT_EQ(std::memcmp(got->b->coeffs, want->b->coeffs, sizeof(double) * kN), 0);
    free_polynomial(digit);
    free_polynomial(dd);
    free_trlwe(got);
    free_trlwe(want);
    free_trlwe(c);
    free_trgsw(g);
    free_trgsw(gd);
    free_polynomial(m);
  }
}

// Random spectra of `count` key polynomials of N doubles, 64-byte aligned as
// the library's are: integers below 2^43 in magnitude, as doubles. The
// products then reach 2^53 and beyond, where the last bit of a double is
// worth a unit of the words or more, so that any difference in rounding
// between two paths shows in the words they give.
struct KeyPolys {
  std::unique_ptr<double[], void (*)(double*)> block;
  std::vector<const double*> at;
  KeyPolys(int count, int N)
      : block(static_cast<double*>(std::aligned_alloc(64, sizeof(double) * N * count)),
              [](double* x) { std::free(x); }) {
    for (int t = 0; t < count; ++t) {
      double* v = block.get() + static_cast<size_t>(N) * t;
      for (int j = 0; j < N; ++j)
        v[j] = static_cast<double>(static_cast<int64_t>(kestrel::test::random_word()) >> 20);
      at.push_back(v);
    }
  }
};

// The step c += c (x) G of the blind rotation (rotated by X^e - 1 or not;
// e > 0 transforms the last level of each component in place over its
// rotated words, in the scratch of the product) equals the separate kernel
// calls of its level into separate arrays bit for bit: for the smallest
// ring sizes (whose vector kernels fall back to narrower ones), at the size
// of the bootstrap and beyond, with one and two masks, one to three levels,
// rounded and truncated digits, with and without a next key entry to
// request.
TEST(TrgswTest, ProductStepMatchesTheSeparateKernelsBitForBit) {
  namespace kt = kestrel;
  const kt::fft::Kernels& K = kt::fft::kernels();
  const kt::gadget::Kernels& G = kt::gadget::kernels();
  const kt::ring::Kernels& R = kt::ring::kernels();
  struct Case {
    int N, k, l, Bg_bit;
    bool rounded;
  };
  const Case cases[] = {
      {16, 1, 1, 10, true},   {32, 2, 2, 8, false},    {64, 1, 1, 10, true},    {64, 2, 3, 6, false},
      {128, 1, 2, 8, false},  {256, 2, 1, 12, true},   {512, 1, 3, 7, true},    {1024, 2, 2, 9, false},
      {2048, 1, 1, 10, true}, {2048, 1, 1, 10, false}, {2048, 1, 2, 8, true},   {2048, 2, 1, 12, true},
      {2048, 1, 3, 6, false}, {4096, 2, 3, 6, true},   {16384, 1, 1, 10, true}, {16384, 2, 2, 8, false}};
  for (const Case& cs : cases) {
    const kt::gadget::Gadget g(cs.Bg_bit, cs.l, cs.rounded);
    const int count = (cs.k + 1) * cs.l;
    const KeyPolys key((cs.k + 1) * count, cs.N), next((cs.k + 1) * count, cs.N);
    for (const int e : {0, 1, 2 * cs.N - 3, cs.N + 5}) {
      for (const bool ahead : {false, true}) {
        SCOPED_TRACE(testing::Message() << "N " << cs.N << " k " << cs.k << " l " << cs.l << " Bg_bit "
                                        << cs.Bg_bit << (cs.rounded ? " rounded" : " truncated") << " e " << e
                                        << (ahead ? " with next entry" : ""));
        TRLWE got = trlwe_alloc_new_sample(cs.k, cs.N);
        TRLWE want = trlwe_alloc_new_sample(cs.k, cs.N);
        for (int q = 0; q <= cs.k; ++q) {
          TorusPolynomial src = q < cs.k ? got->a[q] : got->b;
          for (int j = 0; j < cs.N; ++j) src->coeffs[j] = kestrel::test::random_word();
          std::memcpy((q < cs.k ? want->a[q] : want->b)->coeffs, src->coeffs, sizeof(Torus) * cs.N);
        }
        kt::gsw::ProductScratch sc;
        kt::gsw::external_product(got, e, key.at.data(), g, sc, kt::gsw::Finish::add, nullptr,
                                  ahead ? next.at.data() : nullptr);
        kestrel::test::reference_product_add(want, e, key.at.data(), g, K, G, R);
        for (int q = 0; q <= cs.k; ++q) {
          SCOPED_TRACE(q);
          const Torus* x = (q < cs.k ? got->a[q] : got->b)->coeffs;
          const Torus* y = (q < cs.k ? want->a[q] : want->b)->coeffs;
          int first = -1;
          for (int j = 0; j < cs.N && first < 0; ++j)
            if (x[j] != y[j]) first = j;
          EXPECT_EQ(first, -1) << "first differing coefficient";
        }
        free_trlwe(got);
        free_trlwe(want);
      }
    }
  }
}

// For k > 1 both entry points agree: the dispatcher takes the general path.
TEST(TrgswTest, GeneralPathIsTheDispatchForSeveralMasks) {
  Keys keys(2, 2, 12);
  TorusPolynomial m = random_poly(kN);
  TRLWE c = trlwe_new_sample(m, keys.trlwe);
  TRGSW g = trgsw_new_exp_sample(11, keys.trgsw);
  TRGSW_DFT gd = trgsw_alloc_new_DFT_sample(2, 12, 2, kN);
  trgsw_to_DFT(gd, g);
  TRLWE_DFT r1 = trlwe_alloc_new_DFT_sample(2, kN);
  TRLWE_DFT r2 = trlwe_alloc_new_DFT_sample(2, kN);
  trgsw_mul_trlwe_DFT(r1, c, gd);
  trgsw_mul_trlwe_DFT_1(r2, c, gd);
  for (int i = 0; i <= 2; ++i) {
    const DFT_Polynomial x = i < 2 ? r1->a[i] : r1->b;
    const DFT_Polynomial y = i < 2 ? r2->a[i] : r2->b;
    EXPECT_EQ(std::memcmp(x->coeffs, y->coeffs, sizeof(double) * kN), 0) << i;
  }
  free_trlwe(c);
  free_trlwe(r1);
  free_trlwe(r2);
  free_trgsw(g);
  free_trgsw(gd);
  free_polynomial(m);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TrgswProduct,
    ::testing::Values(ProductCase{"k1_l1_Bg23", 1, 1, 23}, ProductCase{"k1_l3_Bg10", 1, 3, 10},
                      ProductCase{"k2_l1_Bg23", 2, 1, 23}, ProductCase{"k2_l2_Bg16", 2, 2, 16},
                      // Every bit kept: l * Bg_bit = 64.
                      ProductCase{"k1_l4_Bg16", 1, 4, 16}, ProductCase{"k2_l8_Bg8", 2, 8, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// A gadget that keeps every bit (l * Bg_bit = 64), for many keys: the
// product with X^e comes through within the noise (digits up to 2^15 times
// noise 2^14 over 2 l N terms: about 2^34.5; the transform error is below
// 2^31), where a rounding term shifted by 64 bits moved every digit.
TEST(TrgswTest, FullWidthGadgetForEveryKey) {
  const int l = 4, Bg_bit = 16, e = 7;
  for (int key = 0; key < 10; ++key) {
    SCOPED_TRACE(key);
    Keys keys(1, l, Bg_bit);
    TorusPolynomial m = random_poly(kN);
    TRLWE c = trlwe_new_sample(m, keys.trlwe);
    TRGSW g = trgsw_new_exp_sample(e, keys.trgsw);
    TRGSW_DFT gd = trgsw_alloc_new_DFT_sample(l, Bg_bit, 1, kN);
    trgsw_to_DFT(gd, g);
    TRLWE_DFT rd = trlwe_alloc_new_DFT_sample(1, kN);
    TRLWE r = trlwe_alloc_new_sample(1, kN);
    trgsw_mul_trlwe_DFT(rd, c, gd);
    trlwe_from_DFT(r, rd);
    TorusPolynomial p = polynomial_new_torus_polynomial(kN);
    TorusPolynomial want = polynomial_new_torus_polynomial(kN);
    trlwe_phase(p, r, keys.trlwe);
    torus_polynomial_mul_by_xai(want, m, e);
    for (int j = 0; j < kN; ++j)
      ASSERT_LE(torus_distance(p->coeffs[j], want->coeffs[j]), uint64_t{1} << 44) << "coefficient " << j;
    free_polynomial(want);
    free_polynomial(p);
    free_trlwe(r);
    free_trlwe(rd);
    free_trgsw(gd);
    free_trgsw(g);
    free_trlwe(c);
    free_polynomial(m);
  }
}

// X^a times X^b, with in1 in the coefficient domain (trgsw_mul_DFT) and in the
// frequency domain in place (trgsw_mul_DFT2 with out = in1).
TEST(TrgswTest, ProductsOfMonomials) {
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    Keys keys(k, kProductL, kProductBgBit);
    struct Case {
      int a, b;
    };
    for (Case cs : {Case{0, 0}, Case{3, 5}, Case{kN - 1, 1}, Case{400, 300}, Case{2 * kN - 2, 7}}) {
      SCOPED_TRACE(testing::Message() << cs.a << " + " << cs.b);
      const uint64_t want = static_cast<uint64_t>((cs.a + cs.b) % kN);
      TRGSW c1 = trgsw_new_exp_sample(cs.a, keys.trgsw);
      TRGSW c2 = trgsw_new_exp_sample(cs.b, keys.trgsw);
      TRGSW_DFT d1 = trgsw_alloc_new_DFT_sample(kProductL, kProductBgBit, k, kN);
      TRGSW_DFT d2 = trgsw_alloc_new_DFT_sample(kProductL, kProductBgBit, k, kN);
      TRGSW_DFT d3 = trgsw_alloc_new_DFT_sample(kProductL, kProductBgBit, k, kN);
      trgsw_to_DFT(d2, c2);
      trgsw_mul_DFT(d3, c1, d2);
      TRGSW r = trgsw_alloc_new_sample(kProductL, kProductBgBit, k, kN);
      trgsw_from_DFT(r, d3);
      EXPECT_EQ(_debug_trgsw_decrypt_exp_sample(r, keys.trgsw), want) << "mul_DFT";

      trgsw_to_DFT(d1, c1);
      trgsw_mul_DFT2(d1, d1, d2);
      trgsw_from_DFT(r, d1);
      EXPECT_EQ(_debug_trgsw_decrypt_exp_sample(r, keys.trgsw), want) << "mul_DFT2 in place";
      for (TRGSW t : {c1, c2, r}) free_trgsw(t);
      for (TRGSW_DFT t : {d1, d2, d3}) free_trgsw(t);
    }
  }
}

}  // namespace
