// Torus polynomials: allocation, monomial products, in-place arithmetic, the
// torus scale, and the coefficient kernels of every instruction-set level.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "ring/ring.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;
using kestrel::test::ring::Poly;
using kestrel::test::ring::runnable_sets;

TEST(Polynomial, AllocationIsAlignedAndFreeAcceptsNull) {
  TorusPolynomial* arr = polynomial_new_array_of_torus_polynomials(32, 3);
  DFT_Polynomial* darr = polynomial_new_array_of_polynomials_DFT(32, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(arr[i]->N, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(arr[i]->coeffs) % 64, 0u);
    EXPECT_EQ(darr[i]->N, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(darr[i]->coeffs) % 64, 0u);
  }
  free_array_of_polynomials(arr, 3);
  free_array_of_polynomials(darr, 3);
  free_polynomial(nullptr);
  free_DFT_polynomial(nullptr);
  free_array_of_polynomials(nullptr, 3);
}

// X^a for an exponent reduced modulo 2N, as a polynomial (+-1 at one place).
void monomial(Poly& m, int N, int a) {
  m.zero();
  a &= 2 * N - 1;
  if (a < N)
    m[a] = 1;
  else
    m[a - N] = ~Torus{0};
}

TEST(Polynomial, MonomialProductsAgreeWithSchoolbook) {
  constexpr int N = 64;
  Poly in(N), out(N), ref(N), x(N), acc(N), acc0(N);
  in.random(1);
  for (int a : {0, 1, 5, N - 1, N, N + 3, 2 * N - 1, 2 * N, -1, -N - 7, 2 * N + 5, 1000003}) {
    SCOPED_TRACE(a);
    monomial(x, N, a);
    polynomial_naive_mul_torus(ref.p, in.p, x.p);
    torus_polynomial_mul_by_xai(out.p, in.p, a);
    EXPECT_EQ(out.vec(), ref.vec());

    acc.random(2);
    acc0.random(2);
    torus_polynomial_mul_by_xai_addto(acc.p, in.p, a);
    polynomial_addto_torus_polynomial(acc0.p, ref.p);
    EXPECT_EQ(acc.vec(), acc0.vec());

    torus_polynomial_mul_by_xai_minus_1(out.p, in.p, a);
    polynomial_sub_torus_polynomials(ref.p, ref.p, in.p);
    EXPECT_EQ(out.vec(), ref.vec());
  }
}

TEST(Polynomial, MonomialEdgeExponents) {
  constexpr int N = 32;
  Poly in(N), out(N), back(N);
  in.random(3);
  torus_polynomial_mul_by_xai(out.p, in.p, N);
  for (int i = 0; i < N; ++i) EXPECT_EQ(out[i], -in[i]);
  for (int a : {0, 2 * N}) {
    torus_polynomial_mul_by_xai(out.p, in.p, a);
    EXPECT_EQ(out.vec(), in.vec());
  }
  torus_polynomial_mul_by_xai(out.p, in.p, -1);
  EXPECT_EQ(out[N - 1], -in[0]);
  for (int i = 0; i < N - 1; ++i) EXPECT_EQ(out[i], in[i + 1]);
  torus_polynomial_mul_by_xai(back.p, in.p, 2 * N + 5);
  torus_polynomial_mul_by_xai(out.p, in.p, 5);
  EXPECT_EQ(out.vec(), back.vec());
  torus_polynomial_mul_by_xai_minus_1(out.p, in.p, 0);
  for (int i = 0; i < N; ++i) EXPECT_EQ(out[i], 0u);
  for (int a : {1, 7, N - 1, N, N + 1, 2 * N - 1}) {
    torus_polynomial_mul_by_xai(out.p, in.p, a);
    torus_polynomial_mul_by_xai(back.p, out.p, 2 * N - a);
    EXPECT_EQ(back.vec(), in.vec()) << "a = " << a;
  }
}

TEST(Polynomial, TorusScale) {
  constexpr int N = 8;
  Poly in(N), out(N);
  const Torus vals[N] = {0,         Torus{1} << 63,  (Torus{1} << 59) - 1, Torus{1} << 59,
                         ~Torus{0}, Torus{15} << 60, Torus{3} << 60,       12345};
  for (int i = 0; i < N; ++i) in[i] = vals[i];
  polynomial_torus_scale(out.p, in.p, 4);
  const Torus want[N] = {0, 8, 0, 1, 0, 15, 3, 0};
  for (int i = 0; i < N; ++i) EXPECT_EQ(out[i], want[i]) << i;
  polynomial_torus_scale(in.p, in.p, 4);  // in place
  EXPECT_EQ(in.vec(), out.vec());
}

TEST(Polynomial, ArithmeticInPlace) {
  constexpr int N = 64;
  Poly a(N), b(N), out(N), ref(N);
  a.random(7);
  b.random(8);
  const std::vector<Torus> a0 = a.vec(), b0 = b.vec();
  polynomial_add_torus_polynomials(out.p, a.p, b.p);
  for (int i = 0; i < N; ++i) EXPECT_EQ(out[i], a0[i] + b0[i]);
  polynomial_add_torus_polynomials(a.p, a.p, b.p);  // out = in1
  EXPECT_EQ(a.vec(), out.vec());
  polynomial_sub_torus_polynomials(b.p, a.p, b.p);  // out = in2: (a + b) - b
  EXPECT_EQ(b.vec(), a0);
  polynomial_negate_torus_polynomial(b.p, b.p);
  for (int i = 0; i < N; ++i) EXPECT_EQ(b[i], -a0[i]);
  polynomial_addto_torus_polynomial(b.p, a.p);  // -a + (a + b)
  EXPECT_EQ(b.vec(), b0);
  polynomial_copy_torus_polynomial(out.p, b.p);
  EXPECT_EQ(out.vec(), b0);
  polynomial_copy_torus_polynomial(out.p, out.p);
  EXPECT_EQ(out.vec(), b0);
}

std::vector<const kestrel::ring::Kernels*> kernel_sets() {
  return runnable_sets(kestrel::ring::portable_kernels(), kestrel::ring::avx2_kernels(),
                       kestrel::ring::avx512_kernels());
}

// rotate_add against the monomial product of the coefficient code added word
// by word, for exponents on both sides of N, on and off the vector widths
// (4 and 8 words), with and without a next input to request, and for ring
// sizes below, at and above one vector of eight words.
TEST(RingKernels, RotateAddMatchesTheMonomialProduct) {
  for (int N : {4, 8, 64}) {
    Poly in(N), ahead(N), rotated(N), want(N), got(N);
    for (int j = 0; j < N; ++j) in[j] = random_word(), ahead[j] = random_word();
    for (const auto* K : kernel_sets())
      for (int e : {0, 1, 3, 5, 7, 8, 9, N - 8, N - 1, N, N + 3, N + 8, 2 * N - 1}) {
        if (e < 0 || e >= 2 * N) continue;
        SCOPED_TRACE(testing::Message() << K->name << " N " << N << " e " << e);
        for (int j = 0; j < N; ++j) want[j] = got[j] = random_word();
        torus_polynomial_mul_by_xai(rotated.p, in.p, e);
        for (int j = 0; j < N; ++j) want[j] += rotated[j];
        K->rotate_add(got.p->coeffs, in.p->coeffs, e, N, e % 2 ? ahead.p->coeffs : nullptr);
        for (int j = 0; j < N; ++j) ASSERT_EQ(got[j], want[j]) << j;
      }
  }
}

// rotate_sub against the public (X^e - 1) product, for exponents on both
// sides of N, multiples of the vector widths (4 and 8 words) and not, ring
// sizes below, at and above one vector of eight words, and a ring size whose
// segments end inside a vector.
TEST(RingKernels, RotateSubMatchesTheMonomialProduct) {
  for (int N : {4, 8, 16, 64, 2048}) {
    Poly in(N), want(N), got(N);
    in.random(90 + N);
    for (const auto* K : kernel_sets())
      for (int e : {0, 1, 3, 4, 5, 7, 8, 9, N / 2 + 2, N - 8, N - 1, N, N + 3, N + 8, N + 13, 2 * N - 1}) {
        if (e < 0 || e >= 2 * N) continue;
        SCOPED_TRACE(testing::Message() << K->name << " N " << N << " e " << e);
        torus_polynomial_mul_by_xai_minus_1(want.p, in.p, e);
        got.random(e);
        K->rotate_sub(got.p->coeffs, in.p->coeffs, e, N);
        for (int j = 0; j < N; ++j) ASSERT_EQ(got[j], want[j]) << j;
      }
  }
}

// add against the sum modulo 2^64, for lengths that leave a tail past the
// vector width; the words past the length stay as they were.
TEST(RingKernels, AddIsTheWordwiseSum) {
  const int N = 64;
  std::vector<Torus> x(N), t(N), want(N);
  for (Torus& w : x) w = random_word();
  for (const auto* K : kernel_sets())
    for (int n : {N, N - 3, N - 8, 9, 8, 5, 1}) {
      SCOPED_TRACE(testing::Message() << K->name << " n " << n);
      for (Torus& w : t) w = random_word();
      want = t;
      for (int j = 0; j < n; ++j) want[j] += x[j];
      K->add(t.data(), x.data(), n);
      EXPECT_EQ(t, want);
    }
}

}  // namespace
