// The noise model: the predicted variance of the phase error of every
// operation family, from its parameters and the variances of its inputs, and
// the probability that a bootstrap reads a phase in the wrong block.
//
// The top layer: used by kestrel-noise and the tests, never by the library's
// operations, and not part of the shipped library (target
// kestrel-noise-model). Each formula is derived in docs/noise.md; the comment
// above each function gives the result and the assumptions.
//
// Units: a variance is in torus units squared (the word w stands for w / 2^64,
// so the noise sigma of a key has variance sigma^2). Every formula assumes
// what the library's operations see in use: uniformly random masks (fresh or
// refreshed samples), so that every gadget digit is uniform and every
// rounding error is uniform, and key-entry noises independent of the digits.
#pragma once

#include <cstdint>

#include "kestrel.h"

namespace kestrel::noise {

// A secret key as the formulas see it.
struct Key {
  int n = 0;                  // coefficients per polynomial (the TLWE dimension, or N)
  int k = 1;                  // polynomials (1 for a TLWE key)
  double sq_norm = 0;         // sum of the squared coefficients over all k polynomials
  double mean = 0.5;          // mean coefficient (1/2 for every bounded key)
  double square_sq_norm = 0;  // sum of the squared coefficients of S * S (first polynomial, ring keys)
  // Mean squared coefficient.
  double m2() const { return sq_norm / (static_cast<double>(n) * k); }
};

// The expected statistics of a key with coefficients uniform over the bound
// consecutive integers -(bound/2 - 1) .. bound/2 (the library's bounded keys;
// bound 2 is the binary key).
Key expected_key(int n, int k, uint64_t bound);
// The statistics of an actual key (S * S computed exactly).
Key key_stats(TLWE_Key key);
Key key_stats(TRLWE_Key key);

// E[d^2] of a signed digit uniform in [-2^(bits-1), 2^(bits-1)): (2^2bits + 2) / 12.
double digit_square(int bits);
// Variance of the error of rounding a uniform torus value to its top `bits`
// bits: 2^(-2 bits) / 12.
double rounding_variance(int bits);

// The error of the double-precision transform, from its kernels. A
// transform-based product of two polynomials whose exact product has the
// coefficient energy E (the mean square of its coefficients, summed over the
// products accumulated before one backward transform) is off by an error of
// variance  product * log2(N) * 2^-106 * E,  and a forward-backward round trip
// of one polynomial of energy E by  round_trip * log2(N) * 2^-106 * E.
struct TransformConstants {
  const char* kernels;  // the kernel set they were measured on
  double product;
  double round_trip;
};
// The constants of this process's transform kernels (kestrel::fft::kernels()).
const TransformConstants& transform_constants();
// The error variance of a transform-based product of ring size N and energy E
// (both in torus units; an integer operand counts by its integer values).
double product_error(int N, double energy);
// The error variance of a round trip through the frequency domain of a
// polynomial of uniform coefficients.
double round_trip_error(int N);
// The energy factor of a small-integer operand (key coefficients) of mean mu and
// mean square m2: the transform errs on it as on a zero-mean operand of mean
// square m2 - mu^2 / 3 (measured; binary keys: 0.83 of their mean square).
double key_operand_energy(const Key& key);

// ---- Encryption ------------------------------------------------------------

// A TLWE encryption: sigma^2.
double tlwe_encryption(double sigma);
// A TRLWE encryption (every coefficient; every row of a TRGSW encryption):
// sigma^2 plus the error of the k transform-based products mask * key.
double trlwe_encryption(const Key& key, double sigma);

// ---- Key switching -----------------------------------------------------------

// TLWE key switch with t unsigned digits of base_bit bits:
//   var_in + ||s_in||^2 rounding_variance(t base_bit) + n t (1 - 2^-base_bit) var_entry
// (each non-zero digit adds one key entry; var_entry is the entries' noise).
// The entry term is an average over the generation of the table: one table's
// entries have fixed errors, so for that table the term has a non-zero mean
// (see EntryTable) and a mean square that differs from the average.
double tlwe_keyswitch(const Key& in_key, int t, int base_bit, double var_in, double var_entry);

// Compact TLWE key switch (one row per digit level, multiplied by the signed
// digit):
//   var_in + ||s_in||^2 rounding_variance(t base_bit)
//     + n t E[d^2] (var_entry + row_rounding)
// with E[d^2] = digit_square(base_bit) and row_rounding the rounding of the
// rows to their stored width (compact_row_rounding).
double compact_keyswitch(const Key& in_key, int t, int base_bit, double var_in, double var_entry,
                         double row_rounding);
// The error a row stored as `row_bits`-bit values adds to its phase under
// out_key: (1 + ||s_out||^2) 2^(-2 row_bits) / 12 (none for 64 bits).
double compact_row_rounding(const Key& out_key, int row_bits);

// The entry term of one table of unsigned digits (TLWE switching, and one
// coefficient of the packing-1 switch), from the errors e_ijk of its entries
// (row i, level j, digit k + 1). Uniform inputs give uniform independent
// digits, so row (i, j) adds e_ijk with probability 2^-b each (nothing for
// the digit 0): the term has mean  M = sum_ij m_ij, m_ij = 2^-b sum_k e_ijk,
// and mean square  sum_ij (2^-b sum_k e_ijk^2 - m_ij^2) + M^2. Over the
// generation of the table, E[M^2] = sum_ij E[m_ij^2]: the mean square
// averages to the formula's n t (1 - 2^-b) var_entry, and M is a fixed draw
// of variance 2^-b times that (a mean of about 0.35 of its sd for b = 3).
class EntryTable {
 public:
  explicit EntryTable(int base_bit) : base_bit_(base_bit) {}
  // The errors of the 2^b - 1 entries of one row and level.
  void add_row(const double* errors);
  double mean() const { return sum_means_; }
  double mean_square() const { return sum_conditional_ + sum_means_ * sum_means_; }
  // The mean square of the entries' errors (the var_entry of the formula).
  double entry_mean_square() const { return entries_ > 0 ? sum_squares_ / entries_ : 0; }

 private:
  int base_bit_;
  double sum_means_ = 0;        // sum of m_ij
  double sum_conditional_ = 0;  // sum of 2^-b sum_k e_ijk^2 - m_ij^2
  double sum_squares_ = 0;      // sum of e_ijk^2
  double entries_ = 0;
};

// TRLWE key switch (signed rounded digits, products in the frequency domain):
//   var_in + ||S_in||^2 rounding_variance(t base_bit) + k_in t N digit_square(base_bit) var_entry
//   + (1 + ||S_out||^2) product_error(k_in t N digit_square / 12)
// (the transform errs on the output masks too, and a mask error enters the
// phase multiplied by the output key).
double trlwe_keyswitch(const Key& in_key, const Key& out_key, int t, int base_bit, double var_in,
                       double var_entry);

// trlwe_priv_keyswitch_2 (k = 1, one key S): the message becomes -S m, and
//   ||S||^2 var_in + (||S||^2 + ||S*S||^2) rounding_variance(t base_bit)
//   + 2 t N digit_square(base_bit) var_entry + 2 (1 + ||S||^2) product_error(...)
// (two TRLWE switches, from -S and from -S*S).
double private_keyswitch(const Key& key, int t, int base_bit, double var_in, double var_entry);

// The packing switches of TLWE samples into TRLWE samples with compressed
// entries (unsigned digits, entries subtracted exactly).
enum class Packing {
  one,          // trlwe_packing1_keyswitch: coefficient 0
  lut,          // trlwe_packing_keyswitch: torus_base inputs, one block each
  private_key,  // trlwe_priv_keyswitch: the phase times -S
};
// Variance of a coefficient that carries an input's phase:
//   one:         var_in + ||s_in||^2 V_r + n t (1 - 2^-b) var_entry
//   lut:         var_in + ||s_in||^2 V_r + torus_base n t (1 - 2^-b) var_entry
//   private_key: ||S||^2 (var_in + (||s_in||^2 + 1) V_r) + (n + 1) t (1 - 2^-b) var_entry
// with V_r = rounding_variance(t b).
double packing_keyswitch(Packing kind, const Key& in_key, const Key& out_key, int t, int base_bit,
                         int torus_base, double var_in, double var_entry);
// trlwe_full_packing_keyswitch of `size` samples (signed digits, frequency domain):
//   var_in + ||s_in||^2 V_r + n t size digit_square(b) var_entry + (1 + ||S||^2) product_error(...)
double full_packing_keyswitch(const Key& in_key, const Key& out_key, int size, int t, int base_bit,
                              double var_in, double var_entry);

// ---- TRGSW -------------------------------------------------------------------

// A gadget: base 2^base_bit, `levels` levels, rounded digits (one mask
// polynomial) or truncated digits (the library's path for k > 1).
struct Gadget {
  int base_bit = 0;
  int levels = 0;
  bool rounded = true;
};
// The gadget of the library's external product for keys of k polynomials.
Gadget product_gadget(int base_bit, int levels, int k);

// One external product c (x) C added to a phase, where C's rows have noise
// var_row (in the domain where the digits meet them) and C encrypts a
// message of squared norm message_sq; the digits of c are uniform.
struct ProductTerms {
  double key;        // (k+1) l N digit_square(Bg) var_row: the digits times the rows' noise
  double rounding;   // message_sq E[(eps_b - sum eps_a s)^2]: the gadget's rounding times the message
  double transform;  // (1 + ||S||^2) product_error: the transform on the body and the masks
  double total() const { return key + rounding + transform; }
};
// Where the product's key comes from, for its transform error:
//  - stored: rows encrypted and then transformed once by the same kernels
//    (plain bootstrap key, trgsw_to_DFT, switching keys). The forward
//    transform of a row's mask errs identically in its encryption (through
//    the body) and in the product (through the mask): the two cancel in the
//    phase, and so does the error of the digits' transform, common to the
//    body and the masks. What is left is the body's own error (measured: the
//    masks' share is gone, docs/noise.md).
//  - summed: rows summed in coefficient form and transformed at use (the
//    unfolded layout): nothing cancels, and an error of the output masks
//    enters the phase multiplied by the key.
// key_energy is the mean square of the rows' coefficients where the product
// meets them: 1/12 for uniform words; a sum of m rows kept in the frequency
// domain (the frequency-domain unfolded layout) has m / 12 and errs as summed.
enum class KeySource { stored, summed };
ProductTerms external_product_terms(const Key& ring_key, const Gadget& g, double message_sq, double var_row,
                                    KeySource source = KeySource::stored, double key_energy = 1.0 / 12);

// trgsw_mul_trlwe_DFT then trlwe_from_DFT: message_sq var_in + the terms above.
double external_product(const Key& ring_key, const Gadget& g, double message_sq, double var_in,
                        double var_row);
// trgsw_mul_DFT2: each row of the first operand (noise var_row1, brought back
// from the frequency domain) times the second (message of squared norm
// message_sq2, rows var_row2).
double trgsw_product(const Key& ring_key, const Gadget& g, double message_sq2, double var_row1,
                     double var_row2);

// ---- Bootstrapping -------------------------------------------------------------

// Blind rotation of a trivial test vector over an LWE key (binary for
// unfolding > 1): unfolding 1 is the plain layout (one product per
// coefficient whose rotation is not 0, message s_i), u > 1 the unfolded
// layout (n/u products, each with the sum of 2^u rotated entries of noise
// var_row and a monomial message). The first product sees the trivial
// accumulator: its mask digits are zero.
// fourier: the frequency-domain layout of group u = unfolding: the same
// products, whose summed key is the sum of the 2^u entries' spectra, not
// reduced modulo 1 (key energy 2^u / 12).
double blind_rotation(const Key& lwe_key, const Key& ring_key, const Gadget& g, int unfolding, double var_row,
                      bool fourier = false);
// Sample extraction is exact: the coefficient's variance.
double sample_extraction(double var_in);

// The rounding of a bootstrap's input to Z_2N (b once and each a_i, or each
// group sum of the unfolded layout): (1 + ||s||^2) / (48 N^2), or
// (1 + groups whose key bits are not all zero) / (48 N^2). nonzero_groups < 0
// takes the expected count (n/u)(1 - 2^-u).
double modulus_switch(const Key& lwe_key, int N, int unfolding, double nonzero_groups = -1);

// ---- Tensor product --------------------------------------------------------------

// trlwe_tensor_prod_FFT of two samples under one key (k = 1) whose coefficient
// noises have variance var1, var2 and whose messages mu_i * 2^(64-p) have
// E[mu^2] = message_sq1, message_sq2 (per coefficient) and centred phases of
// mean square phase_sq; precision p even. The relinearization key has t
// digits of base_bit bits and entry noise var_rl.
struct TensorInputs {
  double var1 = 0, var2 = 0;
  double message_sq1 = 0, message_sq2 = 0;
  double phase_sq = 1.0 / 12;
};
// Besides the products of each message with the other input's noise, the
// scaling's rounding errors r = r_b - r_a S meet the other factor X = b - a S
// (over the reals): 2^(h-64) (X1 r2 + r1 X2), h = 32 + p/2, whose variance is
// 2^(2h-128) 2 N/144 (1 + 2 ||S||^2 + ||S*S||^2): the term a r_a S^2 makes
// it grow with ||S*S||^2, order N^3 for keys of mean 1/2 (docs/noise.md). It
// does not depend on the input noise and dominates at every ring size the
// library uses (2^-13.9 at N = 2048, p = 4).
double tensor_product(const Key& key, int precision, const TensorInputs& in, int t, int base_bit,
                      double var_rl);

// ---- Failure probability ---------------------------------------------------------

// The probability that an error of variance `variance` moves a phase out of
// its block of a torus_base-block table (half-width 1/(4 torus_base)):
// erfc(1 / (4 torus_base sqrt(2 variance))).
double failure_probability(double variance, int torus_base);
// Its base-2 logarithm, exact also where the probability underflows a double.
double log2_failure_probability(double variance, int torus_base);

}  // namespace kestrel::noise
