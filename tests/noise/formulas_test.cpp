// The noise formulas against measurement, and their known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/cpu.h"
#include "noise/measure.h"
#include "noise/noise.h"
#include "test_util.h"

namespace kestrel::noise {
namespace {

TEST(NoiseFormulas, DigitAndRoundingMoments) {
  // Signed digits in [-B/2, B/2): B = 2 gives {-1, 0}, E[d^2] = 1/2; B = 4
  // gives {-2, -1, 0, 1}, E[d^2] = 6/4.
  EXPECT_DOUBLE_EQ(digit_square(1), 0.5);
  EXPECT_DOUBLE_EQ(digit_square(2), 1.5);
  EXPECT_DOUBLE_EQ(rounding_variance(10), std::ldexp(1.0, -20) / 12);
}

TEST(NoiseFormulas, ExpectedKeyMatchesEnumeration) {
  // Every binary key of N = 4 and N = 8: the mean of ||S||^2 and of ||S * S||^2
  // (negacyclic, exact) equals the closed forms of expected_key.
  for (int N : {4, 8}) {
    SCOPED_TRACE(N);
    TRLWE_Key key = trlwe_alloc_key(N, 1, 0.0);
    TorusPolynomial sq = polynomial_new_torus_polynomial(N);
    double norm = 0, square = 0;
    for (int bits = 0; bits < (1 << N); ++bits) {
      for (int i = 0; i < N; ++i) key->s[0]->coeffs[i] = (bits >> i) & 1;
      polynomial_naive_mul_torus(sq, key->s[0], key->s[0]);
      for (int i = 0; i < N; ++i) {
        const double v = static_cast<double>(static_cast<int64_t>(sq->coeffs[i]));
        square += v * v;
        norm += static_cast<double>(key->s[0]->coeffs[i]);
      }
    }
    const Key e = expected_key(N, 1, 2);
    EXPECT_DOUBLE_EQ(e.sq_norm, norm / (1 << N));
    EXPECT_NEAR(e.square_sq_norm, square / (1 << N), 1e-9 * square);
    free_polynomial(sq);
    free_trlwe_key(key);
  }
  // Bound 4: coefficients -1 .. 2, E[s^2] = 6/4, mean 1/2.
  const Key b4 = expected_key(100, 1, 4);
  EXPECT_DOUBLE_EQ(b4.sq_norm, 150);
  EXPECT_DOUBLE_EQ(b4.mean, 0.5);
}

TEST(NoiseFormulas, FailureProbabilityKnownValues) {
  // Half-width 1/(4 t); at sd = 1/(4 t sqrt 2) the bound sits at x = 1: erfc(1).
  const int t = 4;
  const double sd = 1 / (4.0 * t * std::sqrt(2.0));
  EXPECT_NEAR(failure_probability(sd * sd, t), 0.15729920705028513, 1e-15);
  EXPECT_NEAR(log2_failure_probability(sd * sd, t), std::log2(0.15729920705028513), 1e-12);
  // erfc(5) = 1.5374597944280349e-12.
  EXPECT_NEAR(log2_failure_probability(sd * sd / 25, t), std::log2(1.5374597944280349e-12), 1e-9);
  // The asymptotic branch (x >= 20) agrees with erfc where erfc is still a double.
  for (double x : {20.5, 25.0})
    EXPECT_NEAR(log2_failure_probability(sd * sd / (x * x), t), std::log2(std::erfc(x)), 1e-6);
  // Far tails stay finite where erfc underflows.
  EXPECT_TRUE(std::isfinite(log2_failure_probability(1e-12, t)));
}

TEST(NoiseFormulas, EntryTableMatchesEnumeration) {
  // Three rows of a base-4 table (entries for the digits 1, 2, 3; digit 0
  // adds nothing): every one of the 4^3 digit triples is equally likely,
  // and the mean and mean square of the sum of the chosen entries are the
  // table's.
  const double e[3][3] = {{0.5, -1.25, 2.0}, {-3.0, 0.75, 0.125}, {1.5, 1.0, -0.5}};
  EntryTable table(2);
  for (const auto& row : e) table.add_row(row);
  double sum = 0, sq = 0;
  for (int d0 = 0; d0 < 4; ++d0)
    for (int d1 = 0; d1 < 4; ++d1)
      for (int d2 = 0; d2 < 4; ++d2) {
        double x = 0;
        const int d[3] = {d0, d1, d2};
        for (int r = 0; r < 3; ++r) x += d[r] == 0 ? 0 : e[r][d[r] - 1];
        sum += x;
        sq += x * x;
      }
  EXPECT_DOUBLE_EQ(table.mean(), sum / 64);
  EXPECT_NEAR(table.mean_square(), sq / 64, 1e-12);
  EXPECT_DOUBLE_EQ(table.entry_mean_square(),
                   (0.25 + 1.5625 + 4 + 9 + 0.5625 + 0.015625 + 2.25 + 1 + 0.25) / 9);
}

TEST(NoiseMeasure, ExactProductMatchesSchoolbook) {
  // Binary keys, bound-16 keys and 2^22-sized digits times uniform words.
  struct Case {
    int N;
    int bits;  // small operand: uniform in [-2^(bits-1), 2^(bits-1)), or 0/1 for 0
  };
  for (const Case& c : {Case{16, 0}, Case{512, 0}, Case{2048, 0}, Case{1024, 5}, Case{2048, 23}}) {
    SCOPED_TRACE(c.N);
    TorusPolynomial s = polynomial_new_torus_polynomial(c.N), x = polynomial_new_torus_polynomial(c.N);
    TorusPolynomial want = polynomial_new_torus_polynomial(c.N), got = polynomial_new_torus_polynomial(c.N);
    test::fill_random(x);
    for (int i = 0; i < c.N; ++i) {
      const Torus w = test::random_word();
      s->coeffs[i] =
          c.bits == 0
              ? (w & 1)
              : static_cast<Torus>(static_cast<int64_t>(w >> (64 - c.bits)) - (int64_t{1} << (c.bits - 1)));
    }
    polynomial_naive_mul_torus(want, s, x);
    exact_mul(got->coeffs, s, x);
    EXPECT_EQ(test::max_distance(want, got), 0u);
    for (TorusPolynomial p : {s, x, want, got}) free_polynomial(p);
  }
}

// The statistical check. Each row measures `count` errors of independent
// runs (or uncorrelated coefficients of one run, measure.h) and compares
// their mean square with the formula's prediction given the actual keys.
// For centred normal errors count * mean_sq / variance is chi-square with
// `count` degrees of freedom; the bounds are its quantiles at z = 6 (one
// tail 1e-9: with some 25 rows and checks on three paths a correct
// implementation fails a run with probability below 1e-7). The errors are
// sums of many independent terms, normal or lighter-tailed (uniform
// rounding), whose mean square varies less than a normal's, so the bounds
// hold; an error with a known mean (one table of unsigned digits, EntryTable)
// is a normal one shifted, whose mean square varies less than a centred
// normal's of the same mean square. Rows whose error is a sum of products
// of independent normal-like factors (the tensor product, kurtosis 4.3
// measured) have heavier tails: for them the bounds are 1 +- 6 sd of the
// mean square, with the kurtosis 9 of one product of two normals (sd
// sqrt(8 / count)). Below, a mean of non-negative terms Y = e^2 is
// sub-Gaussian (one-sided Bernstein, P <= exp(-t^2 / (2 count E[Y^2])):
// exp(-36 * 8 / (2 * 9)) = 1e-7 at kurtosis 9, exp(-33) at the measured
// 4.3). Above, the mean square is normal to 6 sd but for single large
// errors: one error alone reaches the bound (|e| > 27 sd for count 2000) with
// probability about count exp(-27) = 4e-9 for a product of two normals.
// Each row also allows its formula's stated precision (`tol`, relative, in
// variance): the transform's constants and the key-dependent transform error
// of encryptions differ by up to 10-25% between keys and kernels.
// Where the keys give the errors a mean, the measured mean must lie within
// 6 standard errors of it (the sample mean is normal to within far less than
// that tail: its terms have bounded kurtosis).
struct Row {
  Op op;
  int unfolding;
  double tol;
  bool products = false;  // a sum of products of normal-like factors (kurtosis up to 9)
};

// Small enough to run on every path. The relinearization key (t 4, base
// 2^10) keeps its own noise below the tensor product's scaling term, which
// the tensor row then checks.
Params small_params() {
  Params p;
  p.name = "small";
  p.n = 64;
  p.lwe_sigma = 2e-4;
  p.N = 512;
  p.ring_sigma = 3e-11;
  p.bk_l = 3;
  p.bk_Bg_bit = 7;
  p.ks_t = 4;
  p.ks_base_bit = 3;
  p.trlwe_ks_t = 3;
  p.trlwe_ks_base_bit = 8;
  p.priv_t = 8;
  p.priv_base_bit = 4;
  p.pack_t = 4;
  p.pack_base_bit = 3;
  p.lut_t = 4;
  p.lut_base_bit = 3;
  p.full_t = 4;
  p.full_base_bit = 3;
  p.rl_t = 4;
  p.rl_base_bit = 10;
  return p;
}

void check_row(const Params& p, const Row& r, int samples) {
  const int per_run = r.op == Op::full_packing ? 16 : r.op == Op::packing_lut ? p.torus_base : 2;
  const Measurement m = measure(r.op, p, (samples + per_run - 1) / per_run, 1, r.unfolding);
  SCOPED_TRACE(m.name);
  const double count = static_cast<double>(m.errors.size());
  ASSERT_GE(count, samples / 2.0);
  const double ratio = mean_square(m.errors) / m.given_keys;
  const double spread = 6 * std::sqrt(8 / count);
  const double lo = (r.products ? 1 - spread : chi_square_quantile(-6, count) / count) / (1 + r.tol);
  const double hi = (r.products ? 1 + spread : chi_square_quantile(6, count) / count) * (1 + r.tol);
  EXPECT_GT(ratio, lo) << "measured sd 2^" << 0.5 * std::log2(mean_square(m.errors)) << ", predicted 2^"
                       << 0.5 * std::log2(m.given_keys);
  EXPECT_LT(ratio, hi) << "measured sd 2^" << 0.5 * std::log2(mean_square(m.errors)) << ", predicted 2^"
                       << 0.5 * std::log2(m.given_keys);
  if (m.given_mean != 0) {
    double sum = 0;
    for (double e : m.errors) sum += e;
    EXPECT_NEAR(sum / count, m.given_mean, 6 * std::sqrt(m.given_keys / count));
  }
}

// The rows whose formulas read the transform's constants, on every path.
TEST(NoiseFormulas, MeasuredVarianceMatchesPredictionOnEveryPath) {
  const Params p = small_params();
  const Row rows[] = {
      {Op::tlwe_encryption, 1, 0.0},  {Op::trlwe_encryption, 1, 0.05},  {Op::transform_product, 1, 0.15},
      {Op::trlwe_keyswitch, 1, 0.10}, {Op::private_keyswitch, 1, 0.30}, {Op::external_product, 1, 0.10},
      {Op::trgsw_product, 1, 0.10},   {Op::sample_extraction, 1, 0.05},
  };
  for (const Row& r : rows) check_row(p, r, 2000);
}

// The heavy rows run on the best path only: their formulas take the
// kernels' part from the transform constants checked above on each path
// (the blind rotations, through the external product), and the rest of
// them (digits, rounding, key entries) is plain integer arithmetic that every
// path computes identically.
TEST(NoiseFormulas, MeasuredVarianceMatchesPredictionHeavy) {
  if (isa() != best_isa()) GTEST_SKIP() << "best path only";
  const Params p = small_params();
  const Row rows[] = {
      {Op::tlwe_keyswitch, 1, 0.02},       {Op::tlwe_compact_keyswitch, 1, 0.02},
      {Op::packing_one, 1, 0.05},          {Op::packing_lut, 1, 0.05},
      {Op::packing_private, 1, 0.05},      {Op::full_packing, 1, 0.05},
      {Op::blind_rotation, 1, 0.10},       {Op::blind_rotation, 2, 0.10},
      {Op::blind_rotation, 4, 0.10},       {Op::bootstrap_keyswitch, 1, 0.05},
      {Op::tensor_product, 1, 0.05, true},
  };
  for (const Row& r : rows) check_row(p, r, 2000);
}

// The self-check's ring and bootstrap key (N 2048, l 1, Bg 2^23, ring noise
// 2^-52) with a short LWE key, so that a bootstrap takes a millisecond. Its
// products' outputs sit on the next decomposition's rounding tie often
// (docs/noise.md): rounding those up instead of to even measured 2.8 (u = 2)
// and 1.65 (u = 4) times the predicted variance, which the bounds below
// reject; to even, 1.0-1.2, as the plain layout measures (key to key, the
// transform's constants move the plain row by up to 25% in variance here,
// hence the tolerance).
Params tie_params() {
  Params p;
  p.name = "ties";
  p.n = 48;
  p.lwe_sigma = 2e-4;
  p.N = 2048;
  p.ring_sigma = 2.2148688116005568e-16;
  p.bk_l = 1;
  p.bk_Bg_bit = 23;
  return p;
}

TEST(NoiseFormulas, UnfoldedRotationsRoundTiesToEven) {
  if (isa() != best_isa()) GTEST_SKIP() << "best path only";
  const Params p = tie_params();
  const Row rows[] = {
      {Op::blind_rotation, 1, 0.25}, {Op::blind_rotation, 2, 0.25}, {Op::blind_rotation, 4, 0.25}};
  for (const Row& r : rows) check_row(p, r, 2000);
}

// The frequency-domain layout for u = 2, 3, 4, on the tie set above (its
// products meet the same ties, and its transform error, with a summed key of
// energy 2^u / 12, is most of its noise there) and on the small set (key
// noise first). On the tie set the formula is an upper bound: measured 0.78,
// 0.78 and 0.86 of its variance (20000 errors per row; the entries' own
// transform errors partly cancel, noise/formulas.cpp), so those rows allow
// 0.35, which keeps 0.78 about 7 standard errors of the mean square above the
// lower bound; the small set measures 1.02 and 0.96.
TEST(NoiseFormulas, FourierRotationsMatchTheirPrediction) {
  if (isa() != best_isa()) GTEST_SKIP() << "best path only";
  // The rotation's words do not depend on the thread count (bootstrap
  // tests); one thread keeps this test from waking the runtime's whole pool
  // for every one of its 7000 bootstraps.
  const int saved = kestrel_threads();
  kestrel_set_threads(1);
  const Row ties[] = {{Op::blind_rotation_fourier, 2, 0.35},
                      {Op::blind_rotation_fourier, 3, 0.35},
                      {Op::blind_rotation_fourier, 4, 0.35}};
  for (const Row& r : ties) check_row(tie_params(), r, 2000);
  const Row small[] = {{Op::blind_rotation_fourier, 2, 0.10}, {Op::blind_rotation_fourier, 4, 0.10}};
  for (const Row& r : small) check_row(small_params(), r, 2000);
  kestrel_set_threads(saved);
}

TEST(NoiseFormulas, TransformDominatedEncryption) {
  // With the self-check's ring noise (2^-52) the transform's error of mask *
  // key is most of a fresh TRLWE sample's noise; its constant varies by
  // about 10% from key to key.
  Params p = small_params();
  p.ring_sigma = 2.2148688116005568e-16;
  check_row(p, Row{Op::trlwe_encryption, 1, 0.25}, 2000);
  const Measurement m = measure(Op::trlwe_encryption, p, 200, 1);
  EXPECT_GT(m.given_keys, 4 * p.ring_sigma * p.ring_sigma);  // the transform, not sigma, dominates
}

TEST(NoiseMeasure, ExtractionIsExact) {
  // The extracted sample's phase is exactly the TRLWE coefficient's.
  TRLWE_Key key = trlwe_new_binary_key(512, 1, 1e-9);
  TLWE_Key ext = tlwe_alloc_key(512, 1e-9);
  trlwe_extract_tlwe_key(ext, key);
  TRLWE c = trlwe_new_sample(nullptr, key);
  TLWE o = tlwe_alloc_sample(512);
  const std::vector<Torus> phase = exact_phase(c, key);
  for (int idx : {0, 1, 255, 511}) {
    trlwe_extract_tlwe(o, c, idx);
    EXPECT_EQ(tlwe_phase(o, ext), phase[static_cast<size_t>(idx)]) << idx;
  }
  free_tlwe(o);
  free_trlwe(c);
  free_tlwe_key(ext);
  free_trlwe_key(key);
}

}  // namespace
}  // namespace kestrel::noise
