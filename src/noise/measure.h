// Measurements of the noise of every operation family, to set against the
// formulas of noise.h: named parameter sets, exact phases (no transform
// error in the measurement itself), and one experiment per operation that
// makes keys, runs the operation on fresh inputs and records the phase errors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrel.h"
#include "noise/noise.h"

namespace kestrel::noise {

// A parameter set: keys, gadgets and switching keys of one use of the
// library. A digit count of 0 leaves the operations of that key out.
struct Params {
  std::string name;
  std::string description;
  int n = 0;  // LWE dimension at bootstrap inputs
  double lwe_sigma = 0;
  uint64_t lwe_bound = 2;
  int N = 0;  // ring size
  int k = 1;
  double ring_sigma = 0;
  uint64_t ring_bound = 2;
  int bk_l = 0, bk_Bg_bit = 0;                   // bootstrap key (and every TRGSW)
  int ks_t = 0, ks_base_bit = 0;                 // TLWE switch from the extracted key (k N) to n
  int trlwe_ks_t = 0, trlwe_ks_base_bit = 0;     // TRLWE switch between two ring keys
  int priv_t = 0, priv_base_bit = 0;             // trlwe_priv_keyswitch_2 pair
  int pack_t = 0, pack_base_bit = 0;             // packing-1 and private packing from the n key
  int lut_t = 0, lut_base_bit = 0;               // LUT packing from the n key
  int full_t = 0, full_base_bit = 0;             // full packing from the n key
  int rl_t = 0, rl_base_bit = 0, precision = 4;  // tensor product
  int torus_base = 4;                            // message blocks at bootstrap inputs
  std::vector<int> unfoldings;                   // unfolded layouts besides the plain one
  std::vector<int> groups;                       // frequency-domain layouts (group sizes dividing n)
};

// The sets the library knows: "default" (the self-check's), "selfcheck-l4",
// "clot21", "gate128" (BM_functional_bootstrap_gate128), "tfhe-gate".
const std::vector<Params>& known_params();
// The set of that name, or null.
const Params* find_params(const std::string& name);

// Exact ring product out = s * x modulo X^N + 1 and 2^64 for a polynomial s
// of small integer coefficients (|s_i| < 2^20): x is cut into three limbs
// of at most 22 bits, whose products the transform computes exactly.
void exact_mul(Torus* out, TorusPolynomial s, TorusPolynomial x);
// The phase b - sum a_i s_i computed exactly.
std::vector<Torus> exact_phase(TRLWE c, TRLWE_Key key);
// A torus word as a signed fraction of the torus in [-1/2, 1/2).
double signed_torus(Torus x);

// The operations that the experiments measure.
enum class Op {
  tlwe_encryption,
  trlwe_encryption,
  transform_product,
  tlwe_keyswitch,
  tlwe_compact_keyswitch,  // the compact layout, rows of the width its key takes
  trlwe_keyswitch,
  private_keyswitch,
  packing_one,
  packing_lut,
  packing_private,
  full_packing,
  external_product,
  trgsw_product,
  blind_rotation,
  blind_rotation_fourier,  // the frequency-domain layout, group = unfolding
  sample_extraction,
  tensor_product,
  bootstrap_keyswitch,  // the chain: bootstrap, then TLWE key switch
};

// One row: the measured phase errors (torus units, one or more per run, of
// independent or uncorrelated coefficients) and the predicted variance, from
// the parameters alone and given the actual keys (their norms and the
// measured noise of fresh encryptions under them).
struct Measurement {
  Measurement(Op op_, std::string name_, int unfolding_ = 1)
      : op(op_), name(std::move(name_)), unfolding(unfolding_) {}
  Op op;
  std::string name;
  int unfolding = 1;  // blind rotation and chain rows
  std::vector<double> errors;
  double predicted = 0;
  double given_keys = 0;  // a mean square: it includes given_mean^2
  // The mean of the errors given the keys: zero but for the rows that read
  // one fixed coefficient through a table of unsigned digits (EntryTable).
  double given_mean = 0;
};

// Runs the experiment of `op` for `runs` runs on `threads` threads.
// Unfolding selects the layout of the blind rotation and chain rows.
Measurement measure(Op op, const Params& p, int runs, int threads, int unfolding = 1);

// The rows kestrel-noise prints for a set (operations whose keys the set leaves out are skipped).
std::vector<std::pair<Op, int>> rows_of(const Params& p);

// The mean of the squared errors (their variance about zero).
double mean_square(const std::vector<double>& x);

// The interval that holds the variance sigma^2 of `count` independent
// centred normal errors of mean square `mean_sq` with two-sided confidence
// given by the normal quantile z: count mean_sq / sigma^2 is chi-square with
// `count` degrees of freedom, whose quantiles are taken from the
// Wilson-Hilferty cube (relative error below 1e-3 for count >= 100).
struct Interval {
  double lo = 0, hi = 0;
};
Interval variance_interval(double mean_sq, double count, double z);
// The quantile of chi-square with `dof` degrees of freedom at the normal quantile z.
double chi_square_quantile(double z, double dof);

}  // namespace kestrel::noise
