// The negacyclic transform: final rounding, layout against a direct
// evaluation, products against the schoolbook product for every size, the
// AVX2 kernels against the portable ones, the multiply-and-sum against the
// pointwise products, FFTW as a cross-check, and the fatal size checks.
#include "ring/fft/fft.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../fixture.h"
#include "kestrel.h"
#include "test_util.h"
#ifdef KESTREL_HAVE_FFTW
#include "fftw.h"
#endif

namespace {

using kestrel::test::random_word;
using kestrel::test::torus_distance;
namespace fft = kestrel::fft;

template <class T>
struct Aligned {
  T* p;
  explicit Aligned(int n) : p(static_cast<T*>(safe_aligned_malloc(static_cast<size_t>(n) * sizeof(T)))) {}
  ~Aligned() { std::free(p); }
  Aligned(const Aligned&) = delete;
  T& operator[](int i) { return p[i]; }
};

std::vector<const fft::Kernels*> kernel_sets() {
  return kestrel::test::ring::runnable_sets(fft::portable_kernels(), fft::avx2_kernels(),
                                            fft::avx512_kernels());
}

void fill_random(uint64_t* a, int N, uint64_t seed, int shift = 0) {
  std::mt19937_64 g(seed);
  for (int i = 0; i < N; ++i) a[i] = g() >> shift;
}

void fill_small(uint64_t* a, int N, uint64_t seed, int64_t bound) {
  std::mt19937_64 g(seed);
  std::uniform_int_distribution<int64_t> d(-bound, bound);
  for (int i = 0; i < N; ++i) a[i] = static_cast<uint64_t>(d(g));
}

void naive(uint64_t* out, const uint64_t* a, const uint64_t* b, int N) {
  kestrel_torus_polynomial pa{const_cast<uint64_t*>(a), N}, pb{const_cast<uint64_t*>(b), N}, po{out, N};
  polynomial_naive_mul_torus(&po, &pa, &pb);
}

TEST(TransformRounding, EdgeValues) {
  struct Case {
    double x;
    uint64_t want;
  } cases[] = {
      {0x1p64 + 4096, 4096},
      {-3.0, ~uint64_t{0} - 2},
      {2.5, 2},
      {3.5, 4},
      {-2.5, ~uint64_t{0} - 1},
      {0.5, 0},
      {-0.5, 0},
      {0.49999999999999994, 0},
      {1e-300, 0},
      {-1e-300, 0},
      {-0.0, 0},
      {0x1p63, uint64_t{1} << 63},
      {-0x1p63, uint64_t{1} << 63},
      {0x1p63 - 1024, (uint64_t{1} << 63) - 1024},
      {-0x1p63 + 1024, (uint64_t{1} << 63) + 1024},
      {0x1p64 - 2048, ~uint64_t{0} - 2047},
      {0x1.8p64, uint64_t{1} << 63},
      {0x1p52 - 0.5, uint64_t{1} << 52},
      {0x1p52 - 1.5, (uint64_t{1} << 52) - 2},
      {-(0x1p52 - 0.5), uint64_t{0} - (uint64_t{1} << 52)},
      {0x1p52 + 1, (uint64_t{1} << 52) + 1},
      {0x1p51 + 0.5, uint64_t{1} << 51},
      {0x1p53 + 2, (uint64_t{1} << 53) + 2},
      {0x1p70 + 0x1p18, uint64_t{1} << 18},
      {-0x1p70 - 0x1p18, uint64_t{0} - (uint64_t{1} << 18)},
      {0x1p120, 0},
      {123456789.75, 123456790},
  };
  std::vector<double> xs;
  for (const Case& c : cases) {
    EXPECT_EQ(fft::round_to_torus(c.x), c.want) << c.x;
    xs.push_back(c.x);
  }
  for (const fft::Kernels* k : kernel_sets()) {
    std::vector<uint64_t> got(xs.size());
    k->round_to_torus(got.data(), xs.data(), xs.size());
    for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << k->name << " " << xs[i];
  }
}

// Doubles of every magnitude, signs and fractions: the vector rounding equals
// the scalar rule bit for bit.
TEST(TransformRounding, KernelsMatchScalarRule) {
  std::mt19937_64 g(1);
  std::vector<double> xs;
  for (int e = -70; e <= 140; ++e)
    for (int r = 0; r < 20; ++r) {
      const double m = static_cast<double>(g() >> 11) * 0x1p-53 + 0.5;  // [0.5, 1.5)
      const double v = std::ldexp(m, e);
      xs.push_back(v);
      xs.push_back(-v);
      xs.push_back(std::floor(v) + 0.5);
    }
  std::vector<uint64_t> got(xs.size());
  for (const fft::Kernels* k : kernel_sets()) {
    k->round_to_torus(got.data(), xs.data(), xs.size());
    for (size_t i = 0; i < xs.size(); ++i)
      ASSERT_EQ(got[i], fft::round_to_torus(xs[i])) << k->name << " " << xs[i];
  }
}

// Boundaries of the rule: zeros and subnormals, ties, the ends of the exact
// integers, next to +-2^63 and to multiples of 2^64, far beyond 2^64 up to
// the largest double, each with its neighbours and negated. Every length up
// to 17 (the vector kernels finish with a partial vector) gives the scalar
// rule's words and leaves the words after the n-th unchanged.
TEST(TransformRounding, KernelsMatchScalarRuleAtBoundaries) {
  const double bases[] = {0.0,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::min(),
                          0x1p-958,
                          0x1p-60,
                          0.5,
                          1.5,
                          2.5,
                          0x1p51 + 0.5,
                          0x1p52 - 0.5,
                          0x1p52 + 1,
                          0x1p53 + 2,
                          0x1p62 + 0x1p61,
                          0x1p63,
                          0x1p63 + 0x1p62,
                          0x1p64,
                          0x1.8p64,
                          0x1.4p65,
                          0x1p65 + 0x1p13,
                          0x1.000000000008p70,
                          0x1p100 + 0x1p63,
                          0x1p116 + 0x1p64,
                          0x1p117,
                          0x1p1000,
                          std::numeric_limits<double>::max()};
  std::vector<double> xs;
  for (double b : bases)
    for (double v : {b, std::nextafter(b, 0.0), std::nextafter(b, HUGE_VAL),
                     std::nextafter(std::nextafter(b, HUGE_VAL), HUGE_VAL)}) {
      if (!std::isfinite(v)) continue;  // past the largest double
      xs.push_back(v);
      xs.push_back(-v);
    }
  const uint64_t kUntouched = 0x5a5a5a5a5a5a5a5a;
  for (const fft::Kernels* k : kernel_sets()) {
    SCOPED_TRACE(k->name);
    std::vector<uint64_t> got(xs.size());
    k->round_to_torus(got.data(), xs.data(), xs.size());
    for (size_t i = 0; i < xs.size(); ++i)
      ASSERT_EQ(got[i], fft::round_to_torus(xs[i])) << std::hexfloat << xs[i];
    for (size_t n = 0; n <= 17; ++n) {
      std::vector<uint64_t> part(24, kUntouched);
      k->round_to_torus(part.data(), xs.data() + 7, n);
      for (size_t i = 0; i < part.size(); ++i)
        ASSERT_EQ(part[i], i < n ? fft::round_to_torus(xs[7 + i]) : kUntouched) << "n=" << n << " at " << i;
    }
  }
}

// A constant spectrum c (real or imaginary parts) is the polynomial c (or
// c X^(N/2)): every stage of the backward transform is exact on it (sums of
// equal values, differences of zero, factors 1 on the sum), so the fused
// rounding of the last pass meets c itself and must give the scalar rule's
// word, at ties, next to 2^63 and far beyond 2^64, alone or added.
TEST(Transform, BackwardRoundsExactValuesByTheScalarRule) {
  const double cs[] = {2.5,
                       3.5,
                       -2.5,
                       0.5,
                       -0.5,
                       1.5,
                       -0.0,
                       1e-310,
                       0x1p52 - 0.5,
                       -0x1p51 - 0.5,
                       0x1p63,
                       -0x1p63,
                       0x1p64 - 2048,
                       0x1.8p64,
                       0x1p70 + 0x1p18,
                       -0x1p70 - 0x1p18,
                       0x1p100 + 0x1.8p63,
                       0x1p200,
                       123456789.75};
  for (int N : {16, 32, 64, 256, 1024, 2048, 8192}) {
    const fft::Plan& p = fft::plan(N);
    const int h = N / 2;
    Aligned<double> d(N), w(N);
    Aligned<uint64_t> out(N);
    for (const fft::Kernels* k : kernel_sets()) {
      for (double c : cs) {
        for (int part : {0, 1}) {
          SCOPED_TRACE(std::string(k->name) + " N=" + std::to_string(N) + " part=" + std::to_string(part));
          for (int i = 0; i < N; ++i) d[i] = (i < h) == (part == 0) ? c : 0.0;
          const uint64_t want = fft::round_to_torus(c);
          k->backward(p, out.p, d.p, w.p);
          for (int i = 0; i < N; ++i)
            ASSERT_EQ(out[i], i == part * h ? want : 0) << std::hexfloat << c << " at " << i;
          for (int i = 0; i < N; ++i) out[i] = static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15;
          k->backward_add(p, out.p, d.p, w.p, nullptr, 0);
          for (int i = 0; i < N; ++i)
            ASSERT_EQ(out[i], static_cast<uint64_t>(i) * 0x9e3779b97f4a7c15 + (i == part * h ? want : 0))
                << std::hexfloat << c << " added, at " << i;
        }
      }
    }
  }
}

// Value m of the layout is sum_i p_i zeta^i, zeta = exp(i pi (4m + 1) / N),
// at slot slot_of(m): checked against a long-double evaluation.
TEST(Transform, ForwardMatchesDirectEvaluation) {
  for (int N : {16, 32, 64, 128, 256}) {
    Aligned<uint64_t> a(N);
    Aligned<double> d(N);
    fill_random(a.p, N, 2 + N);
    for (const fft::Kernels* k : kernel_sets()) {
      SCOPED_TRACE(std::string(k->name) + " N=" + std::to_string(N));
      k->forward(fft::plan(N), d.p, a.p);
      const long double pi = 3.141592653589793238462643383279502884L;
      std::vector<bool> seen(N / 2, false);
      for (int m = 0; m < N / 2; ++m) {
        long double re = 0, im = 0;
        for (int i = 0; i < N; ++i) {
          const long double ang = pi * static_cast<long double>((4 * m + 1) * i % (2 * N)) / N;
          const long double c = static_cast<long double>(static_cast<int64_t>(a[i]));
          re += c * cosl(ang);
          im += c * sinl(ang);
        }
        const int s = fft::slot_of(m, N);
        ASSERT_TRUE(s >= 0 && s < N / 2 && !seen[s]);
        seen[s] = true;
        const double tol = 0x1p63 * N * 0x1p-50;
        EXPECT_NEAR(d[s], static_cast<double>(re), tol) << m;
        EXPECT_NEAR(d[s + N / 2], static_cast<double>(im), tol) << m;
      }
    }
  }
}

// The AVX2 first pass of radix 8 takes its constants from kRadix8Twist
// instead of the plan: both must hold the same doubles for every size.
TEST(Transform, Radix8ConstantsMatchPlans) {
  for (int N = 64; N <= 65536; N *= 2) {
    SCOPED_TRACE(N);
    const fft::Plan& p = fft::plan(N);
    if (p.first_radix != 8) continue;
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(std::bit_cast<uint64_t>(p.first_c[i]), std::bit_cast<uint64_t>(fft::kRadix8Twist[i])) << i;
  }
}

// The tables of eight lanes hold the four-lane tables' factors, moved:
// first_tw8 those of first_tw, untw8 those of first_untw at the scale 2^-64
// instead of 2^-51 (exact), mid_tw8 those of mid_tw, block8_tw those of
// block_tw (1 for column 0), bit for bit, for every size of the vector
// passes.
TEST(Transform, EightLaneTablesHoldTheFourLaneFactors) {
  for (int N = 32; N <= 65536; N *= 2) {
    SCOPED_TRACE(N);
    const fft::Plan& p = fft::plan(N);
    const int R = p.first_radix, q = p.h / R;
    for (int j = 0; j < q; ++j)
      for (int k = 0; k < R; ++k)
        for (int part = 0; part < 2; ++part) {
          const int four = (j / 4) * 8 * R + 8 * k + 4 * part + j % 4;
          const int eight = (j / 8) * 16 * R + 16 * k + 8 * part + j % 8;
          ASSERT_EQ(p.first_tw8[eight], p.first_tw[four]) << j << " " << k;
          ASSERT_EQ(p.untw8[eight], std::ldexp(p.first_untw[four], -13)) << j << " " << k;
        }
    for (int i = 0; i < p.nmid; ++i) {
      const int r = p.mid_radix[i], mq = p.mid_q[i];
      for (int j = 0; j < mq; ++j)
        for (int k = 1; k < r; ++k)
          for (int part = 0; part < 2; ++part)
            ASSERT_EQ(p.mid_tw8[p.mid_off[i] + (j / 8) * 16 * (r - 1) + 16 * (k - 1) + 8 * part + j % 8],
                      p.mid_tw[p.mid_off[i] + (j / 4) * 8 * (r - 1) + 8 * (k - 1) + 4 * part + j % 4])
                << "pass " << i << " " << j << " " << k;
    }
    for (int b = 0; b < 4; ++b)
      for (int a = 0; a < 4; ++a)
        for (int part = 0; part < 2; ++part) {
          const double want = a == 0 ? (part == 0 ? 1.0 : 0.0) : p.block_tw[8 * (a - 1) + 4 * part + b];
          ASSERT_EQ(p.block8_tw[16 * (b >> 1) + 8 * part + 4 * (b & 1) + a], want) << a << " " << b;
        }
  }
}

// Every size: transform products of a full torus polynomial by digits below
// 2^10 stay close to the exact product; small-integer products and round
// trips are exact; full 64-bit round trips stay far inside 2^40.
TEST(Transform, ProductsAndRoundTripsAllSizes) {
  for (int N = 16; N <= 16384; N *= 2) {
    const fft::Plan& p = fft::plan(N);
    Aligned<uint64_t> a(N), b(N), x(N), c(N), s(N), sx(N);
    Aligned<double> da(N), db(N), dc(N), w(N);
    fill_random(a.p, N, 3 + N);
    fill_small(b.p, N, 4 + N, 1023);
    fill_small(s.p, N, 5 + N, 1 << 20);
    naive(x.p, a.p, b.p, N);
    naive(sx.p, s.p, b.p, N);
    for (const fft::Kernels* k : kernel_sets()) {
      SCOPED_TRACE(std::string(k->name) + " N=" + std::to_string(N));
      k->forward(p, da.p, a.p);
      k->forward(p, db.p, b.p);
      k->mul(dc.p, da.p, db.p, N);
      k->backward(p, c.p, dc.p, w.p);
      uint64_t worst = 0;
      for (int i = 0; i < N; ++i) worst = std::max(worst, torus_distance(c[i], x[i]));
      EXPECT_LT(worst, uint64_t{1} << 34);

      k->forward(p, da.p, s.p);
      k->mul(dc.p, da.p, db.p, N);
      k->backward(p, c.p, dc.p, w.p);
      for (int i = 0; i < N; ++i) ASSERT_EQ(c[i], sx[i]) << i;
      k->backward(p, c.p, da.p, w.p);
      for (int i = 0; i < N; ++i) ASSERT_EQ(c[i], s[i]) << i;

      k->forward(p, da.p, a.p);
      k->backward(p, c.p, da.p, w.p);
      worst = 0;
      for (int i = 0; i < N; ++i) worst = std::max(worst, torus_distance(c[i], a[i]));
      EXPECT_LT(worst, uint64_t{1} << 16);
    }
  }
}

// The torus value one half is read as -2^63 and comes back next to 2^63,
// the results on either side wrapping modulo 2^64.
TEST(Transform, HalfTorusRoundTrip) {
  constexpr int N = 2048;
  Aligned<uint64_t> a(N), c(N);
  Aligned<double> d(N), w(N);
  for (int i = 0; i < N; ++i) a[i] = (uint64_t{1} << 63) + static_cast<uint64_t>(i % 7) - 3;
  for (const fft::Kernels* k : kernel_sets()) {
    k->forward(fft::plan(N), d.p, a.p);
    k->backward(fft::plan(N), c.p, d.p, w.p);
    for (int i = 0; i < N; ++i)
      ASSERT_LT(torus_distance(c[i], uint64_t{1} << 63), uint64_t{1} << 14) << k->name;
  }
}

// Transform values scaled by 2^s come back as a 2^s modulo 2^64: outputs up
// to 2^(63 + s), on both sides of 2^100 where the vector kernel switches to
// its general rounding (a random polynomial, whose energy is spread, and one
// coefficient next to -2^63, where the bound on the outputs is tight). A
// rounding used out of its range gives words that are far off; the error of
// the transform itself grows as 2^s.
TEST(Transform, LargeOutputsRoundModulo) {
  constexpr int N = 2048;
  const fft::Plan& p = fft::plan(N);
  Aligned<uint64_t> a(N), c(N);
  Aligned<double> d(N), ds(N), w(N);
  for (bool spread : {true, false}) {
    if (spread) {
      fill_random(a.p, N, 12);
    } else {
      for (int i = 0; i < N; ++i) a[i] = 0;
      a[777] = (uint64_t{1} << 63) + 1;
    }
    fft::portable_kernels().forward(p, d.p, a.p);
    for (int s : {0, 20, 30, 31, 32, 33, 34, 36, 37, 38, 39, 40, 42}) {
      for (int i = 0; i < N; ++i) ds[i] = std::ldexp(d[i], s);
      for (const fft::Kernels* k : kernel_sets()) {
        k->backward(p, c.p, ds.p, w.p);
        uint64_t worst = 0;
        for (int i = 0; i < N; ++i) worst = std::max(worst, torus_distance(c[i], a[i] << s));
        EXPECT_LT(worst, uint64_t{1} << (16 + s)) << k->name << " s=" << s << " spread=" << spread;
      }
    }
  }
}

TEST(Transform, Avx2KernelsMatchPortable) {
  const fft::Kernels* v = fft::avx2_kernels();
  if (v == nullptr) GTEST_SKIP() << "no AVX2 on this processor";
  const fft::Kernels& r = fft::portable_kernels();
  for (int N = 16; N <= 16384; N *= 2) {
    SCOPED_TRACE(N);
    const fft::Plan& p = fft::plan(N);
    Aligned<uint64_t> a(N), ca(N), cb(N);
    Aligned<double> d1(N), d2(N), e1(N), e2(N), w(N);
    fill_random(a.p, N, 6 + N);
    r.forward(p, d1.p, a.p);
    v->forward(p, d2.p, a.p);
    const double tol = 0x1p63 * std::sqrt(static_cast<double>(N)) * 0x1p-48;
    for (int i = 0; i < N; ++i) ASSERT_NEAR(d1[i], d2[i], tol) << i;
    r.backward(p, ca.p, d1.p, w.p);
    v->backward(p, cb.p, d1.p, w.p);
    for (int i = 0; i < N; ++i) ASSERT_LT(torus_distance(ca[i], cb[i]), uint64_t{1} << 16) << i;
    // The pointwise products use the same fused operations: equal bit for bit.
    fill_random(a.p, N, 7 + N);
    r.forward(p, d2.p, a.p);
    r.mul(e1.p, d1.p, d2.p, N);
    v->mul(e2.p, d1.p, d2.p, N);
    for (int i = 0; i < N; ++i) ASSERT_EQ(e1[i], e2[i]) << i;
    r.mul_addto(e1.p, d1.p, d2.p, N);
    v->mul_addto(e2.p, d1.p, d2.p, N);
    for (int i = 0; i < N; ++i) ASSERT_EQ(e1[i], e2[i]) << i;
  }
}

// The AVX-512 forward transform runs the operations of the AVX2 one on eight
// lanes (its own passes and twiddle tables, vcvtqq2pd for the conversion):
// for every size, the same doubles bit for bit as the AVX2 forward, and so
// the portable transform within the same bound. Words at the extremes of the
// conversion (0, -1, -2^63, 2^63 - 1, odd words above 2^53 that round) sit
// in every lane of the first vectors of both halves.
TEST(Transform, Avx512ForwardMatchesAvx2AndPortable) {
  const fft::Kernels* v2 = fft::avx2_kernels();
  const fft::Kernels* v5 = fft::avx512_kernels();
  if (v2 == nullptr || v5 == nullptr) GTEST_SKIP() << "no AVX-512 on this processor";
  const fft::Kernels& r = fft::portable_kernels();
  const uint64_t edges[] = {0,
                            ~uint64_t{0},
                            uint64_t{1} << 63,
                            (uint64_t{1} << 63) - 1,
                            (uint64_t{1} << 53) + 1,
                            0 - (uint64_t{1} << 53) - 3,
                            (uint64_t{1} << 62) + 0x3ff,
                            0x123456789abcdef1};
  for (int N = 16; N <= 16384; N *= 2) {
    SCOPED_TRACE(N);
    const fft::Plan& p = fft::plan(N);
    Aligned<uint64_t> a(N);
    Aligned<double> d1(N), d2(N), d5(N);
    fill_random(a.p, N, 50 + N);
    for (int i = 0; i < 8; ++i) {
      a[i] = edges[i];
      a[N / 2 + i] = edges[(i + 3) % 8];
    }
    r.forward(p, d1.p, a.p);
    v2->forward(p, d2.p, a.p);
    v5->forward(p, d5.p, a.p);
    const double tol = 0x1p63 * std::sqrt(static_cast<double>(N)) * 0x1p-48;
    for (int i = 0; i < N; ++i) {
      ASSERT_EQ(std::bit_cast<uint64_t>(d5[i]), std::bit_cast<uint64_t>(d2[i])) << "against avx2 at " << i;
      ASSERT_NEAR(d5[i], d1[i], tol) << "against portable at " << i;
    }
  }
}

// Every vector backward transform against the portable one, for every size,
// on spectra of full 64-bit polynomials scaled by 2^s (outputs up to
// 2^(63 + s), s = 40 beyond the short rounding of the AVX2 kernel), within
// the transform's error 2^(16 + s); with its input as work buffer it gives
// the same words.
TEST(Transform, VectorBackwardMatchesPortable) {
  const fft::Kernels& r = fft::portable_kernels();
  for (const fft::Kernels* v : kernel_sets()) {
    if (v == &r) continue;
    for (int N = 16; N <= 65536; N *= 2) {
      const fft::Plan& p = fft::plan(N);
      Aligned<uint64_t> a(N), want(N), got(N);
      Aligned<double> d(N), ds(N), w(N);
      fill_random(a.p, N, 50 + N);
      r.forward(p, d.p, a.p);
      for (int s : {0, 24, 40}) {
        SCOPED_TRACE(std::string(v->name) + " N=" + std::to_string(N) + " s=" + std::to_string(s));
        for (int i = 0; i < N; ++i) ds[i] = std::ldexp(d[i], s);
        r.backward(p, want.p, ds.p, w.p);
        v->backward(p, got.p, ds.p, w.p);
        for (int i = 0; i < N; ++i) ASSERT_LT(torus_distance(got[i], want[i]), uint64_t{1} << (16 + s)) << i;
        for (int i = 0; i < N; ++i) want[i] = got[i];
        v->backward(p, got.p, ds.p, ds.p);
        for (int i = 0; i < N; ++i) ASSERT_EQ(got[i], want[i]) << "in place, at " << i;
      }
    }
  }
}

// The multiply-and-sum of the external product is rounded as mul for its
// first term followed by mul_addto for the others, in order, on every path:
// each kernel set gives that sequence of its own pointwise products bit for
// bit, and so the vector kernels give the portable sums exactly. Terms reach
// 2^86, where a differently fused operation would change the low bits.
TEST(Transform, VectorProductsAndSumsMatchPortable) {
  const int count = 4, outs = 2;
  for (int N : {16, 256}) {
    // count digit transforms, then outs * count key polynomials.
    const int polys = count + outs * count;
    Aligned<double> in(polys * N);
    for (int i = 0; i < polys * N; ++i)
      in[i] = static_cast<double>(static_cast<int64_t>(random_word()) >> 20);
    Aligned<double> got0(N), got1(N), want(N), portable0(N), portable1(N);
    double* got[outs] = {got0.p, got1.p};
    double* portable[outs] = {portable0.p, portable1.p};
    const double* D[count];
    const double* key[outs * count];
    for (int r = 0; r < count; ++r) D[r] = in.p + r * N;
    for (int c = 1; c <= count; ++c) {
      // Key polynomial r of output q at key[q * c + r].
      for (int q = 0; q < outs; ++q)
        for (int r = 0; r < c; ++r) key[q * c + r] = in.p + (count + q * count + r) * N;
      for (const fft::Kernels* k : kernel_sets()) {
        SCOPED_TRACE(testing::Message() << k->name << " N " << N << " count " << c);
        k->mul_sum(got, outs, D, key, c, N);
        for (int q = 0; q < outs; ++q) {
          k->mul(want.p, D[0], key[q * c], N);
          for (int r = 1; r < c; ++r) k->mul_addto(want.p, D[r], key[q * c + r], N);
          for (int j = 0; j < N; ++j)
            ASSERT_EQ(std::bit_cast<uint64_t>(got[q][j]), std::bit_cast<uint64_t>(want[j])) << q << " " << j;
        }
        if (k == &fft::portable_kernels()) {
          for (int q = 0; q < outs; ++q)
            for (int j = 0; j < N; ++j) portable[q][j] = got[q][j];
          continue;
        }
        for (int q = 0; q < outs; ++q)
          for (int j = 0; j < N; ++j)
            ASSERT_EQ(std::bit_cast<uint64_t>(got[q][j]), std::bit_cast<uint64_t>(portable[q][j]))
                << "against portable " << q << " " << j;
      }
    }
  }
}

// The monomial sum of the frequency-domain bootstrap key, E[0] plus each
// E[r] W[r] added in order, is the sequence of mul_addto calls on a copy of
// E[0] bit for bit, on every path, and so the vector kernel gives the
// portable sums exactly, with the partial sums in `out` or in a work array
// (the last pass then writes `out` with non-temporal stores; odd and even
// counts end on a single or a paired pass). N = 16 and 32 reach the vector
// kernel's smallest sizes; 512 its main loop. Terms reach 2^86 as in the
// key sums.
TEST(Transform, MonomialSumsFollowMulAddtoAndMatchPortable) {
  constexpr int kMax = 16;
  for (int N : {16, 32, 512}) {
    Aligned<double> in(2 * kMax * N);
    for (int i = 0; i < 2 * kMax * N; ++i)
      in[i] = static_cast<double>(static_cast<int64_t>(random_word()) >> (i < kMax * N ? 0 : 20));
    const double* E[kMax];
    const double* W[kMax];
    for (int r = 0; r < kMax; ++r) {
      E[r] = in.p + r * N;
      W[r] = in.p + (kMax + r) * N;
    }
    Aligned<double> got(N), want(N), portable(N), work(N);
    for (int count : {1, 2, 3, 8, 16})
      for (const bool with_work : {false, true})
        for (const fft::Kernels* k : kernel_sets()) {
          SCOPED_TRACE(testing::Message()
                       << k->name << " N " << N << " count " << count << " work " << with_work);
          for (int j = 0; j < N; ++j) work[j] = -1.5;
          k->monomial_sum(got.p, E, W, count, N, with_work ? work.p : nullptr);
          std::memcpy(want.p, E[0], sizeof(double) * N);
          for (int r = 1; r < count; ++r) k->mul_addto(want.p, E[r], W[r], N);
          for (int j = 0; j < N; ++j)
            ASSERT_EQ(std::bit_cast<uint64_t>(got[j]), std::bit_cast<uint64_t>(want[j])) << j;
          if (k == &fft::portable_kernels()) {
            std::memcpy(portable.p, got.p, sizeof(double) * N);
            continue;
          }
          for (int j = 0; j < N; ++j)
            ASSERT_EQ(std::bit_cast<uint64_t>(got[j]), std::bit_cast<uint64_t>(portable[j]))
                << "against portable " << j;
        }
  }
}

// The prefetching forward and backward transforms and the backward-and-add
// transform are restructured calls: bit for bit the results of forward, of
// backward, and of backward followed by the addition modulo 2^64, for every size of the vector paths,
// with and without a span to request, on both sides of the short rounding's
// range (values scaled by 2^40 take the general rounding), and in place
// (forward over its input words, backward with its input as work buffer).
TEST(Transform, AheadAndAddVariantsMatchPlainCalls) {
  for (const fft::Kernels* k : kernel_sets()) {
    for (int N : {16, 32, 64, 128, 1024, 2048, 4096}) {
      SCOPED_TRACE(std::string(k->name) + " N=" + std::to_string(N));
      const fft::Plan& p = fft::plan(N);
      Aligned<uint64_t> a(N), prior(N), c1(N), c2(N);
      Aligned<double> d1(N), d2(N), w(N), span(N);
      fill_random(a.p, N, 40 + N);
      fill_random(prior.p, N, 41 + N);
      for (int i = 0; i < N; ++i) span[i] = i;
      for (const void* ahead : {static_cast<const void*>(nullptr), static_cast<const void*>(span.p)}) {
        k->forward(p, d1.p, a.p);
        k->forward_ahead(p, d2.p, a.p, ahead, static_cast<size_t>(N) * sizeof(double));
        for (int i = 0; i < N; ++i) ASSERT_EQ(d1[i], d2[i]) << i;
        // In place: the words are replaced by their transform.
        for (int i = 0; i < N; ++i) c2[i] = a[i];
        k->forward_ahead(p, reinterpret_cast<double*>(c2.p), c2.p, ahead,
                         static_cast<size_t>(N) * sizeof(double));
        for (int i = 0; i < N; ++i) {
          double v;
          std::memcpy(&v, &c2[i], sizeof v);
          ASSERT_EQ(v, d1[i]) << "in place, at " << i;
        }
        for (int s : {0, 40}) {
          for (int i = 0; i < N; ++i) d2[i] = std::ldexp(d1[i], s);
          k->backward(p, c1.p, d2.p, w.p);
          k->backward_ahead(p, c2.p, d2.p, w.p, ahead, static_cast<size_t>(N) * sizeof(double));
          for (int i = 0; i < N; ++i) ASSERT_EQ(c2[i], c1[i]) << "backward_ahead at " << i << " s=" << s;
          for (int i = 0; i < N; ++i) c2[i] = prior[i];
          k->backward_add(p, c2.p, d2.p, w.p, ahead, static_cast<size_t>(N) * sizeof(double));
          for (int i = 0; i < N; ++i) ASSERT_EQ(c2[i], prior[i] + c1[i]) << i << " s=" << s;
          for (int i = 0; i < N; ++i) ASSERT_EQ(d2[i], std::ldexp(d1[i], s)) << "input changed at " << i;
          // With the input as its own work buffer.
          for (int i = 0; i < N; ++i) c2[i] = prior[i];
          k->backward_add(p, c2.p, d2.p, d2.p, ahead, static_cast<size_t>(N) * sizeof(double));
          for (int i = 0; i < N; ++i)
            ASSERT_EQ(c2[i], prior[i] + c1[i]) << "in place, at " << i << " s=" << s;
        }
      }
      for (int i = 0; i < N; ++i) ASSERT_EQ(span[i], i);
    }
  }
}

TEST(Transform, PointwiseProductsFollowTheFusedFormulas) {
  constexpr int N = 16;
  Aligned<double> a(N), b(N), o(N), acc(N);
  std::mt19937_64 g(8);
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  for (int i = 0; i < N; ++i) {
    a[i] = u(g);
    b[i] = u(g);
    acc[i] = u(g);
  }
  for (const fft::Kernels* k : kernel_sets()) {
    SCOPED_TRACE(k->name);
    k->mul(o.p, a.p, b.p, N);
    for (int j = 0; j < N / 2; ++j) {
      const double ar = a[j], ai = a[j + 8], br = b[j], bi = b[j + 8];
      EXPECT_EQ(o[j], std::fma(br, ar, -(ai * bi)));
      EXPECT_EQ(o[j + 8], std::fma(bi, ar, ai * br));
    }
    for (int i = 0; i < N; ++i) o[i] = acc[i];
    k->mul_addto(o.p, a.p, b.p, N);
    for (int j = 0; j < N / 2; ++j) {
      const double ar = a[j], ai = a[j + 8], br = b[j], bi = b[j + 8];
      EXPECT_EQ(o[j], std::fma(br, ar, -std::fma(bi, ai, -acc[j])));
      EXPECT_EQ(o[j + 8], std::fma(bi, ar, std::fma(br, ai, acc[j + 8])));
    }
    // Nothing is done below 16 values.
    for (int i = 0; i < N; ++i) o[i] = 7.0;
    k->mul(o.p, a.p, b.p, 8);
    k->mul_addto(o.p, a.p, b.p, 8);
    for (int i = 0; i < N; ++i) EXPECT_EQ(o[i], 7.0);
  }
}

#ifdef KESTREL_HAVE_FFTW
TEST(Transform, AgreesWithFftw) {
  for (int N : {16, 256, 2048}) {
    SCOPED_TRACE(N);
    const int h = N / 2;
    Aligned<uint64_t> a(N), c(N);
    Aligned<double> ours(N), theirs(N), nat(N);
    fill_random(a.p, N, 9 + N);
    fft::forward(ours.p, a.p, N);
    fft::fftw::forward(theirs.p, a.p, N);
    const double tol = 0x1p63 * std::sqrt(static_cast<double>(N)) * 0x1p-48;
    for (int m = 0; m < h; ++m) {
      const int s = fft::slot_of(m, N);
      ASSERT_NEAR(ours[s], theirs[m], tol) << m;
      ASSERT_NEAR(ours[s + h], theirs[m + h], tol) << m;
      nat[m] = ours[s];
      nat[m + h] = ours[s + h];
    }
    fft::fftw::backward(c.p, nat.p, N);
    for (int i = 0; i < N; ++i) ASSERT_LT(torus_distance(c[i], a[i]), uint64_t{1} << 16) << i;
  }
}
#endif

// Runs fn in a child process; returns its exit status and what it printed.
std::pair<int, std::string> run_child(void (*fn)()) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    fn();
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Transform, FatalSizeChecks) {
  struct Case {
    void (*fn)();
    const char* text;
  } cases[] = {
      {[] { init_fft(8); }, "unmet condition: n must be >=16\n"},
      {[] { init_fft(24); }, "unmet condition: n must be a power of 2\n"},
      {[] { init_fft(12); }, "unmet condition: n must be >=16\n"},
      {[] { init_fft(16); }, ""},
  };
  for (const Case& c : cases) {
    const auto [status, out] = run_child(c.fn);
    EXPECT_EQ(out, c.text);
    EXPECT_EQ(status, c.text[0] ? 1 : 0) << c.text;
  }
}

}  // namespace
