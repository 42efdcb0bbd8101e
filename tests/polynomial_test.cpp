// Torus polynomials: monomial products, schoolbook products, gadget
// decompositions, automorphisms, odd inverses, in-place arithmetic and the
// transform-based products through the public operations.
#include "polynomial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "kestrel.h"

namespace {

using kestrel::torus_distance;

// Owner of a torus polynomial for the tests.
struct Poly {
  TorusPolynomial p;
  explicit Poly(int N) : p(polynomial_new_torus_polynomial(N)) {}
  ~Poly() { free_polynomial(p); }
  // Each Poly frees its own handle, so a copy would free the same polynomial twice. Declaring this
  // also removes the implicit move, which is why the recombination test below holds Poly objects
  // by pointer in its vectors.
  Poly(const Poly&) = delete;
  Torus& operator[](int i) { return p->coeffs[i]; }
  // A snapshot by value: it stays as it was when the polynomial is later changed in place, and
  // comparing two of them demands equality of every 64-bit word.
  std::vector<Torus> vec() const { return {p->coeffs, p->coeffs + p->N}; }
  void zero() {
    for (int i = 0; i < p->N; ++i) p->coeffs[i] = 0;
  }
  // The same seed gives the same coefficients, which tests use to start two accumulators from
  // equal contents.
  void random(uint64_t seed, int shift = 0) {
    std::mt19937_64 g(seed);
    for (int i = 0; i < p->N; ++i) p->coeffs[i] = g() >> shift;
  }
  // Small signed integers in [-bound, bound].
  void small(uint64_t seed, int64_t bound) {
    std::mt19937_64 g(seed);
    std::uniform_int_distribution<int64_t> d(-bound, bound);
    // The cast wraps negative values modulo 2^64, so -1 becomes 2^64 - 1 and still acts as -1 in
    // wrapping products.
    for (int i = 0; i < p->N; ++i) p->coeffs[i] = static_cast<Torus>(d(g));
  }
};

// For transform products, whose rounding errors rule out exact equality. The loop runs to a's
// size, so b must have at least as many coefficients.
uint64_t max_distance(const Poly& a, const Poly& b) {
  uint64_t m = 0;
  for (int i = 0; i < a.p->N; ++i) m = std::max(m, torus_distance(a.p->coeffs[i], b.p->coeffs[i]));
  return m;
}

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
  // The mask reduces modulo 2N because 2N is a power of two, and it handles negative exponents
  // too. With N = 64, a = -1 becomes 127, which is not below N, so the result is -1 at place 63:
  // X^-1 = -X^63.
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
  // Both sides of the wrap at N and 2N, plus exponents outside [0, 2N). For N = 64, -N - 7 = -71
  // reduces to 57 and gives +X^57, while 1000003 reduces to 67 and gives -X^3.
  for (int a : {0, 1, 5, N - 1, N, N + 3, 2 * N - 1, 2 * N, -1, -N - 7, 2 * N + 5, 1000003}) {
    SCOPED_TRACE(a);
    monomial(x, N, a);
    polynomial_naive_mul_torus(ref.p, in.p, x.p);
    torus_polynomial_mul_by_xai(out.p, in.p, a);
    EXPECT_EQ(out.vec(), ref.vec());

    // The two accumulators start equal and not zero, so an addto that overwrote its output would
    // be caught.
    acc.random(2);
    acc0.random(2);
    torus_polynomial_mul_by_xai_addto(acc.p, in.p, a);
    polynomial_addto_torus_polynomial(acc0.p, ref.p);
    EXPECT_EQ(acc.vec(), acc0.vec());

    torus_polynomial_mul_by_xai_minus_1(out.p, in.p, a);
    // Overwrites ref with in * X^a - in, so the checks that need the plain product have to come
    // before this.
    polynomial_sub_torus_polynomials(ref.p, ref.p, in.p);
    EXPECT_EQ(out.vec(), ref.vec());
  }
}

TEST(Polynomial, MonomialEdgeExponents) {
  constexpr int N = 32;
  Poly in(N), out(N), back(N);
  in.random(3);
  // X^N = -1, so the product negates every coefficient without moving it.
  torus_polynomial_mul_by_xai(out.p, in.p, N);
  for (int i = 0; i < N; ++i) EXPECT_EQ(out[i], -in[i]);
  for (int a : {0, 2 * N}) {
    torus_polynomial_mul_by_xai(out.p, in.p, a);
    EXPECT_EQ(out.vec(), in.vec());
  }
  torus_polynomial_mul_by_xai(out.p, in.p, -1);
  // The constant term is the one that wraps: in[0] * X^-1 = -in[0] * X^(N-1). The others move down
  // one place and keep their sign.
  EXPECT_EQ(out[N - 1], -in[0]);
  for (int i = 0; i < N - 1; ++i) EXPECT_EQ(out[i], in[i + 1]);
  torus_polynomial_mul_by_xai(back.p, in.p, 2 * N + 5);
  torus_polynomial_mul_by_xai(out.p, in.p, 5);
  EXPECT_EQ(out.vec(), back.vec());
  torus_polynomial_mul_by_xai_minus_1(out.p, in.p, 0);
  for (int i = 0; i < N; ++i) EXPECT_EQ(out[i], 0u);
  for (int a : {1, 7, N - 1, N, N + 1, 2 * N - 1}) {
    torus_polynomial_mul_by_xai(out.p, in.p, a);
    // The exponents add up to 2N and X^(2N) = 1, so the second product undoes the first.
    torus_polynomial_mul_by_xai(back.p, out.p, 2 * N - a);
    EXPECT_EQ(back.vec(), in.vec()) << "a = " << a;
  }
}

TEST(Polynomial, SchoolbookKnownAnswers) {
  constexpr int N = 16;
  Poly a(N), b(N), out(N), shifted(N);
  // (1 + X)(1 + X^(N-1)) = 1 + X + X^(N-1) + X^N = X + X^(N-1).
  a.zero();
  b.zero();
  a[0] = a[1] = 1;
  b[0] = b[N - 1] = 1;
  polynomial_naive_mul_torus(out.p, a.p, b.p);
  for (int i = 0; i < N; ++i) EXPECT_EQ(out[i], (i == 1 || i == N - 1) ? 1u : 0u) << i;
  // Product by X^1 is the monomial shift; wrapping products are exact mod 2^64.
  a.random(4);
  b.zero();
  b[1] = 1;
  polynomial_naive_mul_torus(out.p, a.p, b.p);
  torus_polynomial_mul_by_xai(shifted.p, a.p, 1);
  EXPECT_EQ(out.vec(), shifted.vec());
  // addto accumulates: twice the product of a by 3 X^2.
  b.zero();
  b[2] = 3;
  out.zero();
  polynomial_naive_mul_addto_torus(out.p, a.p, b.p);
  polynomial_naive_mul_addto_torus(out.p, a.p, b.p);
  for (int i = 0; i < N; ++i) {
    // Multiplying by X^2 moves a[i - 2] to place i. Places 0 and 1 receive the wrapped a[14] and
    // a[15], negated.
    const Torus src = i >= 2 ? a[i - 2] : -a[i + N - 2];
    EXPECT_EQ(out[i], 6 * src) << i;
  }
}

TEST(Polynomial, DecompositionExamples) {
  struct Case {
    Torus c;
    // One digit of 23 bits has the unit 2^41, so 2^40 is exactly half a unit: it rounds to 1 and
    // truncates to 0. 2^63 is 2^22 units, one past the largest digit of [-2^22, 2^22), and so
    // wraps to -2^22.
    int64_t rounded, truncated;
  } cases[] = {
      {0, 0, 0},
      {Torus{1} << 63, -(int64_t{1} << 22), -(int64_t{1} << 22)},
      {Torus{1} << 40, 1, 0},
      {(Torus{1} << 40) - 1, 0, 0},
      {Torus{1} << 41, 1, 1},
  };
  constexpr int N = 16;
  Poly in(N), d(N), t(N);
  TorusPolynomial outs[1] = {t.p};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    in.zero();
    in[3] = c.c;
    // The single-digit call is expected to round to the nearest unit, the all-digits call to
    // truncate. Both read the same input.
    polynomial_decompose_i(d.p, in.p, 23, 1, 0);
    polynomial_decompose(outs, in.p, 23, 1);
    EXPECT_EQ(static_cast<int64_t>(d[3]), c.rounded);
    EXPECT_EQ(static_cast<int64_t>(t[3]), c.truncated);
    EXPECT_EQ(d[0], 0u);
  }
}

TEST(Polynomial, DecompositionRecombines) {
  constexpr int N = 64;
  struct Params {
    int Bg_bit, l;
  } params[] = {{10, 3}, {6, 5}, {23, 2}, {8, 7}, {1, 20}};
  Poly in(N);
  in.random(5);
  // The extremes join the random words. All ones lies just below 2^64: truncated it leaves -1 in
  // the last digit, while rounding carries out of the top and leaves 0.
  in[0] = 0;
  in[1] = ~Torus{0};
  in[2] = Torus{1} << 63;
  for (const Params& pr : params) {
    SCOPED_TRACE(pr.Bg_bit * 100 + pr.l);
    // The bits below the last digit, which the decomposition drops: 34 for three digits of 10
    // bits.
    const int cut = 64 - pr.l * pr.Bg_bit;
    const Torus low = (Torus{1} << cut) - 1;
    const int64_t half = int64_t{1} << (pr.Bg_bit - 1);
    std::vector<Poly*> trunc, round;
    std::vector<TorusPolynomial> handles;
    for (int i = 0; i < pr.l; ++i) {
      trunc.push_back(new Poly(N));
      round.push_back(new Poly(N));
      // Borrowed handles for the array argument of polynomial_decompose. The Poly objects in trunc
      // still own them and must outlive that call.
      handles.push_back(trunc.back()->p);
      polynomial_decompose_i(round.back()->p, in.p, pr.Bg_bit, pr.l, i);
    }
    polynomial_decompose(handles.data(), in.p, pr.Bg_bit, pr.l);
    for (int j = 0; j < N; ++j) {
      Torus st = 0, sr = 0;
      for (int i = 0; i < pr.l; ++i) {
        // Digit 0 is the most significant. With 10-bit digits the shifts are 54, 44 and 34.
        const int sh = 64 - (i + 1) * pr.Bg_bit;
        const int64_t dt = static_cast<int64_t>((*trunc[i])[j]), dr = static_cast<int64_t>((*round[i])[j]);
        EXPECT_TRUE(dt >= -half && dt < half);
        EXPECT_TRUE(dr >= -half && dr < half);
        // Converting to the unsigned word before shifting makes negative digits wrap modulo 2^64,
        // so their borrows cancel in the sum.
        st += static_cast<Torus>(dt) << sh;
        sr += static_cast<Torus>(dr) << sh;
      }
      const Torus c = in[j];
      EXPECT_EQ(st, c & ~low) << j;
      // Adding half of the last unit and then clearing the low bits rounds to nearest, ties
      // upwards.
      EXPECT_EQ(sr, (c + (Torus{1} << (cut - 1))) & ~low) << j;
    }
    for (int i = 0; i < pr.l; ++i) {
      delete trunc[i];
      delete round[i];
    }
  }
}

TEST(Polynomial, TorusScale) {
  constexpr int N = 8;
  Poly in(N), out(N);
  const Torus vals[N] = {0,         Torus{1} << 63,  (Torus{1} << 59) - 1, Torus{1} << 59,
                         ~Torus{0}, Torus{15} << 60, Torus{3} << 60,       12345};
  for (int i = 0; i < N; ++i) in[i] = vals[i];
  // Keeps the top 4 bits, rounded: 2^59 is half a unit of 2^60 and gives 1, 2^59 - 1 gives 0, and
  // all ones rounds up to 16, which wraps to 0.
  polynomial_torus_scale(out.p, in.p, 4);
  const Torus want[N] = {0, 8, 0, 1, 0, 15, 3, 0};
  for (int i = 0; i < N; ++i) EXPECT_EQ(out[i], want[i]) << i;
  polynomial_torus_scale(in.p, in.p, 4);  // in place
  EXPECT_EQ(in.vec(), out.vec());
}

TEST(Polynomial, PermuteGenerators) {
  constexpr int N = 256;
  Poly in(N), out(N), back(N), x(N), ref(N);
  in.random(6);
  polynomial_permute(out.p, in.p, 1);
  EXPECT_EQ(out.vec(), in.vec());
  // 2N - 1 stands for -1 modulo 2N, so this maps X to X^-1: the constant stays, and X^i becomes
  // -X^(N-i).
  polynomial_permute(out.p, in.p, 2 * N - 1);
  EXPECT_EQ(out[0], in[0]);
  for (int i = 1; i < N; ++i) EXPECT_EQ(out[N - i], -in[i]) << i;
  // For odd gen: X^i -> X^(i gen) with the sign of X^N = -1, and the
  // permutation by the inverse of gen modulo 2N undoes it.
  for (uint64_t gen : {3u, 5u, 77u, 2u * N + 3u, 511u}) {
    SCOPED_TRACE(gen);
    polynomial_permute(out.p, in.p, gen);
    ref.zero();
    for (int i = 0; i < N; ++i) {
      // With N = 256 and gen = 5, i = 100 gives e = 500, so in[100] lands at place 244 negated. An
      // odd gen sends no two i to the same place, so each entry of ref is written once.
      const uint64_t e = (i * gen) % (2 * N);
      if (e < N)
        ref[e] += in[i];
      else
        ref[e - N] -= in[i];
    }
    EXPECT_EQ(out.vec(), ref.vec());
    polynomial_permute(back.p, out.p, inverse_mod_2N(static_cast<uint16_t>(gen % (2 * N)), N));
    EXPECT_EQ(back.vec(), in.vec());
  }
}

TEST(Polynomial, PermuteEvenGeneratorKeepsLastWriteAndUntouchedEntries) {
  constexpr int N = 16;
  Poly in(N), out(N);
  for (int i = 0; i < N; ++i) in[i] = 100 + i;
  // A marker that no source value equals up to sign, so untouched places can be told from written
  // ones: out[0] must be -108, out[1] still 7.
  for (int i = 0; i < N; ++i) out[i] = 7;
  polynomial_permute(out.p, in.p, 2);
  // i and i + 8 both land on 2i mod 16; the later one (i + 8, X^(2i + 16)) wins with a minus sign.
  for (int j = 0; j < N; ++j) {
    if (j % 2 == 0)
      EXPECT_EQ(out[j], -in[j / 2 + 8]) << j;
    else
      EXPECT_EQ(out[j], 7u) << j;
  }
}

TEST(Polynomial, OddInverseTables) {
  // 3 * 2731 = 8193 = 2 * 4096 + 1, and below 5 * 3277 = 16385 = 2 * 8192 + 1.
  EXPECT_EQ(inverse_mod_2N(3, 2048), 2731);
  EXPECT_EQ(inverse_mod_2N(5, 4096), 3277);
  for (int N = 256; N <= 4096; N *= 2) {
    SCOPED_TRACE(N);
    const uint32_t m = 2 * N;
    EXPECT_EQ(inverse_mod_2N(1, N), 1);
    EXPECT_EQ(inverse_mod_2N(m - 1, N), m - 1);
    // Only odd x have an inverse modulo a power of two. The largest product, below 2^26, fits in
    // 32 bits.
    for (uint32_t x = 1; x < m; x += 2) {
      const uint32_t inv = inverse_mod_2N(static_cast<uint16_t>(x), static_cast<uint16_t>(N));
      ASSERT_TRUE(inv >= 1 && inv < m) << x;
      ASSERT_EQ((x * inv) % m, 1u) << x;
    }
  }
  uint16_t* t = pre_compute_odd_inverse_mod(64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 64, 0u);
  // The table holds odd x only, at index x / 2. For x = 3 that is entry 1, where 43 fits: 3 * 43 =
  // 129 = 2 * 64 + 1.
  for (int x = 1; x < 64; x += 2) EXPECT_EQ((x * t[x / 2]) % 64, 1) << x;
  free(t);
  struct Case {
    uint64_t in, mod, inv;
  } cases[] = {{1, 8192, 1}, {3, 7, 5}, {17, 3120, 2753}, {10, 17, 12}, {8191, 8192, 8191}};
  // The general inverse also takes moduli that are not powers of two: 17 * 2753 = 46801 = 15 *
  // 3120 + 1.
  for (const Case& c : cases) EXPECT_EQ(inverse_mod(c.in, c.mod), c.inv) << c.in << " mod " << c.mod;
}

TEST(Polynomial, ArithmeticInPlace) {
  constexpr int N = 64;
  Poly a(N), b(N), out(N), ref(N);
  a.random(7);
  b.random(8);
  // Taken before the in-place steps, each of which works on what the one before left in a and b,
  // so their order matters.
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

// Transform products through the public operations.
TEST(Polynomial, TransformProductsMatchSchoolbook) {
  for (int N : {16, 64, 512, 2048}) {
    SCOPED_TRACE(N);
    Poly a(N), b(N), c(N), x(N), acc(N);
    a.random(9 + N);
    b.small(10 + N, 1024);
    polynomial_naive_mul_torus(x.p, a.p, b.p);
    polynomial_mul_torus(c.p, a.p, b.p);
    // The product's coefficients outgrow the 53-bit mantissa of a double, so the transform loses
    // low bits. The bound allows an error of 2^-28 of the torus.
    EXPECT_LT(max_distance(c, x), uint64_t{1} << 36);
    acc.random(11);
    Poly acc0(N);
    // Has to run before the accumulating product changes acc.
    for (int i = 0; i < N; ++i) acc0[i] = acc[i] + x[i];
    polynomial_mul_addto_torus(acc.p, a.p, b.p);
    EXPECT_LT(max_distance(acc, acc0), uint64_t{1} << 36);
  }
}

TEST(Polynomial, DFTProductsInPlaceAndAccumulated) {
  constexpr int N = 256;
  Poly a(N), b(N), c(N), x(N);
  a.random(12);
  b.small(13, 1000);
  DFT_Polynomial da = polynomial_new_DFT_polynomial(N), db = polynomial_new_DFT_polynomial(N);
  DFT_Polynomial acc = polynomial_new_DFT_polynomial(N);
  polynomial_torus_to_DFT(da, a.p);
  polynomial_torus_to_DFT(db, b.p);
  polynomial_mul_DFT(acc, da, db);
  polynomial_mul_addto_DFT(acc, da, db);  // twice the product
  // Destroys the transform of a, so it has to follow both products into acc.
  polynomial_mul_DFT(da, da, db);         // out = in1
  polynomial_naive_mul_torus(x.p, a.p, b.p);
  polynomial_DFT_to_torus(c.p, da);
  EXPECT_LT(max_distance(c, x), uint64_t{1} << 32);
  polynomial_addto_torus_polynomial(x.p, x.p);
  polynomial_DFT_to_torus(c.p, acc);
  // Twice the single product's bound, since acc holds the sum of two products.
  EXPECT_LT(max_distance(c, x), uint64_t{1} << 33);
  free_DFT_polynomial(da);
  free_DFT_polynomial(db);
  free_DFT_polynomial(acc);
}

// Several ring sizes below 1024 in one thread each keep their own scratch.
TEST(Polynomial, SmallRingSizesCoexistInOneThread) {
  // The second round returns to each size after the others have run, so scratch that one size had
  // spoiled for another would give a wrong product.
  for (int round = 0; round < 2; ++round) {
    for (int N : {64, 128, 32, 512}) {
      SCOPED_TRACE(N);
      Poly a(N), b(N), c(N), x(N);
      a.random(14 + N);
      b.small(15 + N, 100);
      polynomial_naive_mul_torus(x.p, a.p, b.p);
      polynomial_mul_torus(c.p, a.p, b.p);
      EXPECT_LT(max_distance(c, x), uint64_t{1} << 32);
    }
  }
}

// A value transformed in one thread converts back in a thread that has never
// transformed that size, and threads transform at once with the same results.
TEST(Polynomial, TransformsInOtherThreads) {
  constexpr int N = 4096;
  Poly a(N), b(N), c(N), here(N);
  a.random(16);
  b.small(17, 512);
  DFT_Polynomial d = polynomial_new_DFT_polynomial(N);
  polynomial_torus_to_DFT(d, a.p);
  std::thread([&] { polynomial_DFT_to_torus(c.p, d); }).join();
  // A double cannot hold all 64 bits of a random word, so even a plain round trip loses low bits.
  EXPECT_LT(max_distance(c, a), uint64_t{1} << 20);
  polynomial_mul_torus(here.p, a.p, b.p);
  // Sized up front, so each thread assigns its own element and the vector never reallocates under
  // them.
  std::vector<std::vector<Torus>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own output. The inputs a and b are shared but only read.
      Poly r(N);
      for (int rep = 0; rep < 3; ++rep) polynomial_mul_torus(r.p, a.p, b.p);
      results[t] = r.vec();
    });
  for (auto& th : threads) th.join();
  // Exact equality, not a bound: the same floating-point steps on the same input must give the
  // same words in every thread.
  for (const auto& r : results) EXPECT_EQ(r, here.vec());
  free_DFT_polynomial(d);
}

}  // namespace
