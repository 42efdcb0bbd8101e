// The normal sampler: the Box-Muller formula and the redraw of a zero word,
// the vector conversion against the portable one, the choice of conversion
// by the instruction-set level, and the distribution of bulk arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "hooks.h"
#include "kestrel.h"
#include "rnd/rnd.h"
#include "test_util.h"

namespace {

using kestrel::test::torus_distance;

// A scripted source of 16-byte draws for the sampler.
struct Script {
  static inline std::vector<std::pair<uint64_t, uint64_t>> draws;
  static inline size_t next = 0;
  static void hook(uint64_t w[2]) {
    ASSERT_LT(next, draws.size());
    w[0] = draws[next].first;
    w[1] = draws[next].second;
    ++next;
  }
};

TEST(NormalSampler, FormulaAndRedrawOfZeroSecondWord) {
  const double sigma = 0.001;
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> draws;
    size_t draws_used;
    double expected;
  } cases[] = {
      {"u1 = 0 is drawn again",
       {{Torus{1} << 62, 0}, {0, Torus{1} << 63}},
       2,
       std::sqrt(2 * std::log(2.0)) * sigma},
      {"two zero draws in a row",
       {{5, 0}, {7, 0}, {0, Torus{1} << 63}},
       3,
       std::sqrt(2 * std::log(2.0)) * sigma},
      {"w1 = 1 is a valid draw", {{0, 1}}, 1, std::sqrt(128 * std::log(2.0)) * sigma},
      {"u0 = 1/2 gives cos = -1",
       {{Torus{1} << 63, Torus{1} << 63}},
       1,
       -std::sqrt(2 * std::log(2.0)) * sigma},
      {"u1 = 1 gives 0", {{12345, ~Torus{0}}}, 1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Script::draws = c.draws;
    Script::next = 0;
    kestrel::testing::set_normal_draw_hook(Script::hook);
    const double x = generate_normal_random(sigma);
    kestrel::testing::set_normal_draw_hook(nullptr);
    EXPECT_EQ(Script::next, c.draws_used);
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_NEAR(x, c.expected, 1e-15);
  }
}

// Each vector conversion against the portable one, within a few ulp of the
// radius, and the AVX-512 conversion against the AVX2 one word for word (the
// same operations on wider vectors).
TEST(NormalSampler, VectorConversionMatchesPortable) {
  const kestrel::rnd::NormalKernels* avx2 = kestrel::rnd::avx2_normal_kernels();
  const kestrel::rnd::NormalKernels* avx512 = kestrel::rnd::avx512_normal_kernels();
  if (avx2 == nullptr) GTEST_SKIP() << "no AVX2";
  // A large sigma puts the torus resolution below double precision, so the
  // bound below really is a few ulp of the radius.
  const double sigma = 0.01;
  const size_t n = 4099;  // not a multiple of 4 or 8: the tail goes through the scalar code
  std::vector<uint64_t> w(2 * n);
  generate_random_bytes(8 * w.size(), reinterpret_cast<uint8_t*>(w.data()));
  // Edge words: quarter turns of u0 (cosine zeros and extremes), tiny and unit u1.
  const uint64_t u0s[] = {0, Torus{1} << 62, Torus{1} << 63, Torus{3} << 62, ~Torus{0}, (Torus{1} << 62) + 1};
  const uint64_t u1s[] = {1, 2, 1023, ~Torus{0}, Torus{1} << 63, 3};
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = 0; j < 6; ++j) {
      w[2 * (6 * i + j)] = u0s[i];
      w[2 * (6 * i + j) + 1] = u1s[j];
    }
  std::vector<Torus> ref(n), got(n), got2(n);
  kestrel::rnd::portable_normal_kernels().to_torus(ref.data(), w.data(), n, sigma);
  avx2->to_torus(got2.data(), w.data(), n, sigma);
  for (const kestrel::rnd::NormalKernels* vector : {avx2, avx512}) {
    if (vector == nullptr) continue;
    SCOPED_TRACE(vector->name);
    vector->to_torus(got.data(), w.data(), n, sigma);
    for (size_t i = 0; i < n; ++i) {
      // A few ulp of the radius sqrt(-2 ln u1), in torus units.
      const double radius = std::sqrt(-2 * std::log(torus2double(w[2 * i + 1])));
      const double tol = 2 + 1e-15 * radius * sigma * 0x1p64;
      ASSERT_LE(torus_distance(got[i], ref[i]), tol)
          << "draw " << i << " w0=" << w[2 * i] << " w1=" << w[2 * i + 1];
      // Draws with a zero second word are unspecified (the caller redraws).
      if (w[2 * i + 1] != 0) {
        ASSERT_EQ(got[i], got2[i]) << "against avx2, draw " << i;
      }
    }
  }
}

TEST(NormalSampler, LevelPicksItsConversion) {
  const kestrel::rnd::NormalKernels* avx2 = kestrel::rnd::avx2_normal_kernels();
  const kestrel::rnd::NormalKernels* avx512 = kestrel::rnd::avx512_normal_kernels();
  const kestrel::rnd::NormalKernels* want = &kestrel::rnd::portable_normal_kernels();
  if (kestrel::isa() >= kestrel::Isa::avx2 && avx2 != nullptr) want = avx2;
  if (kestrel::isa() >= kestrel::Isa::avx512 && avx512 != nullptr) want = avx512;
  EXPECT_EQ(&kestrel::rnd::normal_kernels(), want);
  const char* cap = std::getenv("KESTREL_ISA");
  if (cap != nullptr && *cap != '\0' && std::string(cap) != "avx2" && std::string(cap) != "avx512") {
    EXPECT_EQ(want, &kestrel::rnd::portable_normal_kernels());
  }
  if (cap != nullptr && std::string(cap) == "avx2") {
    EXPECT_EQ(want, avx2);
  }
}

// Mean, variance and the share within one sigma of N(0, sigma^2). With n =
// 131072 the bounds are at least 6 standard errors wide.
void expect_normal(const std::vector<Torus>& v, double sigma) {
  const double n = static_cast<double>(v.size());
  double sum = 0, sq = 0, inside = 0;
  for (Torus t : v) {
    const double x = static_cast<double>(static_cast<int64_t>(t)) * 0x1p-64;
    sum += x;
    sq += x * x;
    inside += std::fabs(x) < sigma;
  }
  const double mean = sum / n, var = sq / n - mean * mean;
  EXPECT_LT(std::fabs(mean), 6 * sigma / std::sqrt(n));
  EXPECT_NEAR(var / (sigma * sigma), 1.0, 6.5 * std::sqrt(2 / n));
  EXPECT_NEAR(inside / n, 0.6826894921370859, 6 * std::sqrt(0.2167 / n));
}

TEST(NormalSampler, ArrayPathsAreNormalWithTheRightVariance) {
  const double sigma = 0x1p-25;
  const int total = 131072;
  for (int size : {total - 1, 31}) {  // one bulk array across chunks; many buffer-path arrays
    SCOPED_TRACE(size);
    std::vector<Torus> v;
    std::vector<Torus> part(size);
    while (static_cast<int>(v.size()) + size <= total) {
      generate_torus_normal_random_array(part.data(), sigma, size);
      v.insert(v.end(), part.begin(), part.end());
    }
    expect_normal(v, sigma);
  }
}

TEST(NormalSampler, BulkArraysAreFreshDraws) {
  std::vector<Torus> a(2048), b(2048);
  generate_torus_normal_random_array(a.data(), 0.001, 2048);
  generate_torus_normal_random_array(b.data(), 0.001, 2048);
  EXPECT_NE(a, b);
  // Neighbouring chunks of one array do not repeat each other.
  std::vector<Torus> c(4096);
  generate_torus_normal_random_array(c.data(), 0.001, 4096);
  EXPECT_FALSE(std::equal(c.begin(), c.begin() + 1024, c.begin() + 1024));
}

}  // namespace
