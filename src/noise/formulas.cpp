// The variance formulas of every operation family. docs/noise.md derives
// each one; the comments here say where each term comes from.
#include <cmath>
#include <cstring>
#include <vector>

#include "noise/noise.h"
#include "ring/fft/fft.h"

namespace kestrel::noise {
namespace {

// 2^x as a double.
double pow2(double x) {
  return std::exp2(x);
}

// Variance 1/12 of a uniform torus word: the energy of a mask coefficient.
constexpr double kUniform = 1.0 / 12;

// E[(eps_b - sum_i eps_a_i * s_i)^2] per coefficient, the gadget's rounding
// error that the product multiplies by its message. Rounded digits leave a
// centred error of variance 2^(-2 l Bg) / 12 in each coefficient. Truncated
// digits leave an error in [0, step): its mean step/2 enters through the
// negacyclic sums P_c(s) = sum_{j<=c} s_j - sum_{j>c} s_j of every key
// polynomial, whose mean square over the coefficients c is
// k mu^2 (N^2 + 2) / 3 + k N Var(s) (docs/noise.md).
double rounding_term(const Key& ring, const Gadget& g) {
  const int bits = g.base_bit * g.levels;
  const double centred = rounding_variance(bits) * (1 + ring.sq_norm);
  if (g.rounded) return centred;
  const double half_step = pow2(-bits - 1);
  const double N = ring.n, k = ring.k, mu = ring.mean;
  const double bias = 1 - 2 * k * mu + k * k * mu * mu * (N * N + 2) / 3 + k * N * (ring.m2() - mu * mu);
  return centred + half_step * half_step * bias;
}

// Moments E[s^j], j = 1, 2, 4, of the uniform distribution over the bound
// integers -(bound/2 - 1) .. bound/2.
struct Moments {
  double m1 = 0, m2 = 0, m4 = 0;
};
Moments bounded_moments(uint64_t bound) {
  Moments m;
  const int64_t lo = -(static_cast<int64_t>(bound / 2) - 1);
  for (uint64_t i = 0; i < bound; ++i) {
    const double v = static_cast<double>(lo + static_cast<int64_t>(i));
    m.m1 += v;
    m.m2 += v * v;
    m.m4 += v * v * v * v;
  }
  const double b = static_cast<double>(bound);
  m.m1 /= b;
  m.m2 /= b;
  m.m4 /= b;
  return m;
}

}  // namespace

Key expected_key(int n, int k, uint64_t bound) {
  const Moments m = bounded_moments(bound);
  Key key;
  key.n = n;
  key.k = k;
  key.mean = m.m1;
  key.sq_norm = static_cast<double>(n) * k * m.m2;
  // E ||S * S||^2 for iid coefficients: every coefficient of the negacyclic
  // square pairs each index with exactly one other, so its terms are
  // independent; the means add up to mu^2 (2c + 2 - N) at coefficient c.
  const double N = n, mu2 = m.m1 * m.m1;
  key.square_sq_norm = (2 * N * N - 2 * N) * (m.m2 * m.m2 - mu2 * mu2) + N * (m.m4 - m.m2 * m.m2) +
                       mu2 * mu2 * N * (N * N + 2) / 3;
  return key;
}

Key key_stats(TLWE_Key key) {
  Key out;
  out.n = key->n;
  double sum = 0, sq = 0;
  for (int i = 0; i < key->n; ++i) {
    const double v = static_cast<double>(static_cast<int64_t>(key->s[i]));
    sum += v;
    sq += v * v;
  }
  out.sq_norm = sq;
  out.mean = sum / key->n;
  return out;
}

Key key_stats(TRLWE_Key key) {
  const int N = key->s[0]->N;
  Key out;
  out.n = N;
  out.k = key->k;
  double sum = 0, sq = 0;
  for (int i = 0; i < key->k; ++i)
    for (int j = 0; j < N; ++j) {
      const double v = static_cast<double>(static_cast<int64_t>(key->s[i]->coeffs[j]));
      sum += v;
      sq += v * v;
    }
  out.sq_norm = sq;
  out.mean = sum / (static_cast<double>(N) * key->k);
  TorusPolynomial square = polynomial_new_torus_polynomial(N);
  polynomial_naive_mul_torus(square, key->s[0], key->s[0]);
  double sq2 = 0;
  for (int j = 0; j < N; ++j) {
    const double v = static_cast<double>(static_cast<int64_t>(square->coeffs[j]));
    sq2 += v * v;
  }
  std::memset(square->coeffs, 0, sizeof(Torus) * static_cast<size_t>(N));
  free_polynomial(square);
  out.square_sq_norm = sq2;
  return out;
}

double digit_square(int bits) {
  const double B = pow2(bits);
  return (B * B + 2) / 12;
}

double rounding_variance(int bits) {
  return pow2(-2.0 * bits) / 12;
}

// Measured on this machine's kernels with the experiments of kestrel-noise
// (row "transform product"): the error of a product grows with the number of
// passes, log2 N, as the rounding errors of the passes add up (Schatzman,
// "Accuracy of the discrete Fourier transform and the fast Fourier
// transform", SIAM J. Sci. Comput. 17, 1996); the fused multiply-adds of the
// AVX2 kernels round less often than the portable passes.
const TransformConstants& transform_constants() {
  static const TransformConstants kPortable = {"portable", 1.32, 0.82};
  static const TransformConstants kAvx2 = {"avx2", 1.07, 0.665};
  // A kernel set without constants of its own gets the portable ones, the
  // larger; kestrel-noise names the kernels it measured on.
  return std::strcmp(fft::kernels().name, "avx2") == 0 ? kAvx2 : kPortable;
}

double product_error(int N, double energy) {
  return transform_constants().product * std::log2(N) * pow2(-106) * energy;
}

double round_trip_error(int N) {
  return transform_constants().round_trip * std::log2(N) * pow2(-106) * kUniform;
}

double key_operand_energy(const Key& key) {
  return key.m2() - key.mean * key.mean / 3;
}

double tlwe_encryption(double sigma) {
  return sigma * sigma;
}

double trlwe_encryption(const Key& key, double sigma) {
  // b = e + sum a_i * s_i: each product of a uniform mask with a key
  // polynomial errs once; the masks themselves are exact.
  return sigma * sigma + key.k * product_error(key.n, key.n * kUniform * key_operand_energy(key));
}

double tlwe_keyswitch(const Key& in_key, int t, int base_bit, double var_in, double var_entry) {
  const double nonzero = 1 - pow2(-base_bit);
  return var_in + in_key.sq_norm * rounding_variance(t * base_bit) +
         static_cast<double>(in_key.n) * t * nonzero * var_entry;
}

double compact_keyswitch(const Key& in_key, int t, int base_bit, double var_in, double var_entry,
                         double row_rounding) {
  return var_in + in_key.sq_norm * rounding_variance(t * base_bit) +
         static_cast<double>(in_key.n) * t * digit_square(base_bit) * (var_entry + row_rounding);
}

double compact_row_rounding(const Key& out_key, int row_bits) {
  return row_bits >= 64 ? 0 : (1 + out_key.sq_norm) * rounding_variance(row_bits);
}

void EntryTable::add_row(const double* errors) {
  const int entries = (1 << base_bit_) - 1;
  const double p = pow2(-base_bit_);
  double sum = 0, sq = 0;
  for (int k = 0; k < entries; ++k) {
    sum += errors[k];
    sq += errors[k] * errors[k];
  }
  const double m = p * sum;
  sum_means_ += m;
  sum_conditional_ += p * sq - m * m;
  sum_squares_ += sq;
  entries_ += entries;
}

double trlwe_keyswitch(const Key& in_key, const Key& out_key, int t, int base_bit, double var_in,
                       double var_entry) {
  const double N = out_key.n;
  const double digits = static_cast<double>(in_key.k) * t * N * digit_square(base_bit);
  // A stored key: the masks' transform error cancels (see KeySource).
  return var_in + in_key.sq_norm * rounding_variance(t * base_bit) + digits * var_entry +
         product_error(out_key.n, digits * kUniform);
}

double private_keyswitch(const Key& key, int t, int base_bit, double var_in, double var_entry) {
  const double digits = static_cast<double>(t) * key.n * digit_square(base_bit);
  return key.sq_norm * var_in + (key.sq_norm + key.square_sq_norm) * rounding_variance(t * base_bit) +
         2 * digits * var_entry + 2 * product_error(key.n, digits * kUniform);
}

double packing_keyswitch(Packing kind, const Key& in_key, const Key& out_key, int t, int base_bit,
                         int torus_base, double var_in, double var_entry) {
  const double Vr = rounding_variance(t * base_bit);
  const double per_row = t * (1 - pow2(-base_bit)) * var_entry;
  switch (kind) {
    case Packing::one:
      return var_in + in_key.sq_norm * Vr + in_key.n * per_row;
    case Packing::lut:
      return var_in + in_key.sq_norm * Vr + static_cast<double>(torus_base) * in_key.n * per_row;
    case Packing::private_key:
      // Coefficient c carries -S_c times the phase and its rounding error: on
      // average over c, m2(S) times their variance.
      return out_key.m2() * (var_in + (in_key.sq_norm + 1) * Vr) + (in_key.n + 1.0) * per_row;
  }
  return 0;
}

double full_packing_keyswitch(const Key& in_key, const Key& out_key, int size, int t, int base_bit,
                              double var_in, double var_entry) {
  // Digit polynomials have `size` non-zero coefficients.
  const double digits = static_cast<double>(in_key.n) * t * size * digit_square(base_bit);
  return var_in + in_key.sq_norm * rounding_variance(t * base_bit) + digits * var_entry +
         product_error(out_key.n, digits * kUniform);
}

Gadget product_gadget(int base_bit, int levels, int k) {
  return Gadget{base_bit, levels, k <= 1};
}

ProductTerms external_product_terms(const Key& ring, const Gadget& g, double message_sq, double var_row,
                                    KeySource source, double key_energy) {
  const double digits = (ring.k + 1.0) * g.levels * ring.n * digit_square(g.base_bit);
  ProductTerms p;
  p.key = digits * var_row;
  p.rounding = message_sq * rounding_term(ring, g);
  const double amplified = source == KeySource::summed ? ring.sq_norm : 0.0;
  p.transform = (1 + amplified) * product_error(ring.n, digits * key_energy);
  return p;
}

double external_product(const Key& ring_key, const Gadget& g, double message_sq, double var_in,
                        double var_row) {
  return message_sq * var_in + external_product_terms(ring_key, g, message_sq, var_row).total();
}

double trgsw_product(const Key& ring_key, const Gadget& g, double message_sq2, double var_row1,
                     double var_row2) {
  // A row of the first operand comes back from the frequency domain with a
  // round-trip error on its body and its masks.
  const double row1 = var_row1 + (1 + ring_key.sq_norm) * round_trip_error(ring_key.n);
  return message_sq2 * row1 + external_product_terms(ring_key, g, message_sq2, var_row2).total();
}

double blind_rotation(const Key& lwe_key, const Key& ring_key, const Gadget& g, int unfolding, double var_row,
                      bool fourier) {
  const double n = lwe_key.n;
  const double k = ring_key.k;
  if (unfolding <= 1) {
    // Product i has message s_i; a rotation amount of 0 (probability 1/2N for
    // a uniform mask word) is skipped.
    const ProductTerms unit = external_product_terms(ring_key, g, 1.0, var_row);
    const double all = n * (unit.key + unit.transform) + lwe_key.sq_norm * unit.rounding;
    // The first product meets the trivial accumulator: no mask digits, no
    // rounding of a mask.
    const double first = k / (k + 1) * (unit.key + unit.transform) +
                         lwe_key.m2() * (unit.rounding - rounding_variance(g.base_bit * g.levels));
    return (1 - 1.0 / (2.0 * ring_key.n)) * (all - first);
  }
  const double patterns = pow2(unfolding);
  // The frequency-domain layout's sums errs as a summed key of energy 2^u /
  // 12: measured at the self-check's set 0.87, 0.90 and 0.90 of the predicted
  // sd for u = 2, 3, 4 (its entries' own transform errors partly cancel as a
  // stored key's do, which predicts 1.08, 1.13 and 1.21: the sum lies between
  // the two, and the bound above is the safe one).
  const ProductTerms group = external_product_terms(ring_key, g, 1.0, patterns * var_row, KeySource::summed,
                                                    (fourier ? patterns : 1.0) / 12);
  const double groups = n / unfolding;
  const double first = k / (k + 1) * (group.key + group.transform) +
                       (group.rounding - rounding_variance(g.base_bit * g.levels));
  return groups * group.total() - first;
}

double sample_extraction(double var_in) {
  return var_in;
}

double modulus_switch(const Key& lwe_key, int N, int unfolding, double nonzero_groups) {
  const double step = 1.0 / (48.0 * N * N);
  if (unfolding <= 1) return (1 + lwe_key.sq_norm) * step;
  if (nonzero_groups < 0) nonzero_groups = (lwe_key.n / unfolding) * (1 - pow2(-unfolding));
  return (1 + nonzero_groups) * step;
}

double tensor_product(const Key& key, int precision, const TensorInputs& in, int t, int base_bit,
                      double var_rl) {
  const double N = key.n;
  const double S2 = key.sq_norm;
  const int h = 32 + precision / 2;
  const double d2 = pow2(2.0 * (2 * h - 64));  // 2^(2 Delta), Delta = 2h - 64 = p
  // Every factor b - a S over the integers is 2^h X + r with X = b - a S over
  // the reals (the phase plus w, the wrap-around multiples of 1) and
  // r = r_b - r_a S (the scaling's rounding errors, uniform, variance 1/12).
  const double Y = (1 + S2) / 12;     // E[X^2] = E[(b - a S)^2] for centred a, b
  const double Ew = Y + in.phase_sq;  // E[w^2]
  // X and r both carry S: X r = b r_b - (b r_a + a r_b) S + a r_a S^2, three
  // uncorrelated parts whose coefficients are uncorrelated, of variance N/144
  // each before the key. For a key of mean 1/2, ||S*S||^2 (order N^3 / 48)
  // far exceeds ||S||^4 (order N^2 / 4): the mask's own rounding a r_a S^2
  // dominates the whole product, and grows as N^4 in variance.
  const double XR = N / 144 * (1 + 2 * S2 + key.square_sq_norm);         // E[(X r)^2], also E[(r1 r2)^2]
  double v = N * (in.message_sq1 * in.var2 + in.message_sq2 * in.var1);  // mu1 e2 + mu2 e1
  v += d2 * N * in.var1 * in.var2;                                       // 2^p e1 e2
  v += d2 * N * (in.var1 * Ew + in.var2 * Ew);                           // 2^p (e1 w2 + e2 w1)
  v += pow2(2.0 * h - 128) * 2 * XR;                                     // 2^(h-64) (X1 r2 + r1 X2)
  v += pow2(-128) * XR;                                                  // 2^-64 r1 r2
  // Relinearization of (a1 a2, 0) from S^2 to S.
  const double digits = t * N * digit_square(base_bit);
  v += key.square_sq_norm * rounding_variance(t * base_bit) + digits * var_rl +
       product_error(key.n, digits * kUniform);
  // The transform's error on the four products of scaled values (mean
  // square 2^2h / 12 each): the body, the mask (times S) and a1 a2 (times S^2).
  const double one = N * pow2(4.0 * h - 128) / 144;
  v += product_error(key.n, one) * (1 + 2 * S2 + key.square_sq_norm);
  return v;
}

double failure_probability(double variance, int torus_base) {
  return std::erfc(1.0 / (4.0 * torus_base * std::sqrt(2 * variance)));
}

double log2_failure_probability(double variance, int torus_base) {
  const double x = 1.0 / (4.0 * torus_base * std::sqrt(2 * variance));
  if (x < 20) return std::log2(std::erfc(x));
  // erfc(x) = exp(-x^2) / (x sqrt(pi)) (1 - 1/(2x^2) + 3/(4x^4) - ...).
  const double x2 = x * x;
  const double series = 1 - 1 / (2 * x2) + 3 / (4 * x2 * x2) - 15 / (8 * x2 * x2 * x2);
  return (-x2 - std::log(x * std::sqrt(M_PI)) + std::log(series)) / std::log(2.0);
}

}  // namespace kestrel::noise
