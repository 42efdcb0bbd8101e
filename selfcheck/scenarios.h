// The scenarios of the self-check, one function each, and the helpers they
// share. Scenario bodies live in the scenarios_*.cpp files, grouped by the
// family of operations they exercise; the catalogue that runs them in their
// fixed order is in tests.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "harness.h"
#include "kestrel.h"

// Parameters shared by many scenarios.
inline constexpr double kSmallSigma = 7.747831515176779e-06;   // n = 744 keys
inline constexpr double kLargeSigma = 2.2148688116005568e-16;  // N = 2048 keys

// The catalogue, in run order: (function, registration number).
#define KESTREL_SCENARIOS(X)                            \
  X(test_functional_mv_bootstrap_UBR, 2014)             \
  X(test_trgsw_trlwe_mul, 2015)                         \
  X(test_normal_generator, 2017)                        \
  X(test_tlwe, 2018)                                    \
  X(test_tlwe_ks, 2019)                                 \
  X(test_trlwe_ks, 2020)                                \
  X(test_blind_rotate, 2021)                            \
  X(test_functional_bootstrap, 2022)                    \
  X(test_poly_DFT, 2023)                                \
  X(test_poly_DFT_mul, 2024)                            \
  X(test_tlwe_pack1_ks_CDKS21, 2025)                    \
  X(test_trlwe, 2026)                                   \
  X(test_trgsw, 2027)                                   \
  X(test_trgsw_sub, 2028)                               \
  X(test_trgsw_mul_by_xai, 2029)                        \
  X(test_trgsw_dft, 2030)                               \
  X(test_trgsw_mul, 2031)                               \
  X(test_functional_mv_bootstrap, 2032)                 \
  X(test_programmable_bootstrap, 2033)                  \
  X(test_functional_bootstrap_ga, 2034)                 \
  X(test_functional_bootstrap_ga_bounded_key, 2035)     \
  X(test_FDFB_KS21, 2036)                               \
  X(test_FDFB_new, 2037)                                \
  X(test_FDFB_CLOT21, 2038)                             \
  X(test_FDFB_CLOT21_2, 2039)                           \
  X(test_tlwe_mul, 2040)                                \
  X(test_trlwe_mul, 2041)                               \
  X(test_trlwe_poly_mul, 2042)                          \
  X(test_public_mux, 2043)                              \
  X(test_compressed_trlwe, 2044)                        \
  X(test_trlwe_full_packing_ks, 2045)                   \
  X(test_multivalue_bootstrap_CLOT21, 2046)             \
  X(test_trlwe_packing_ks, 2047)                        \
  X(test_circuit_bootstrap, 2048)                       \
  X(test_functional_bootstrap_with_encrypted_LUT, 2049) \
  X(test_tlwe_pack_key_priv_ks, 2051)                   \
  X(test_tlwe_pack1_ks, 2052)                           \
  X(test_trgsw_reg_sub, 2053)                           \
  X(test_functional_bootstrap_trgsw, 2054)              \
  X(test_functional_bootstrap_unfolded, 2055)           \
  X(test_trlwe_pack_key_priv_ks, 2056)

#define KESTREL_DECLARE_SCENARIO(name, number) void name();
KESTREL_SCENARIOS(KESTREL_DECLARE_SCENARIO)
#undef KESTREL_DECLARE_SCENARIO

// Checks of torus values by their cyclic distance.
//
// The runner's within-checks are not cyclic: number checks compare unsigned
// words and array checks signed words, so a correct value whose noise carries
// it across 0 (numbers) or 1/2 (arrays) would look a whole turn away. With
// random messages and the noise of a key switch that happens in a good share
// of runs. These checks pass when every value is within delta of its expected
// value on the torus; otherwise they fail through the runner's own check,
// which then reports the first value that is really off, with its real
// expected and actual words.
inline uint64_t torus_distance(Torus a, Torus b) {
  const uint64_t d = a - b;
  return d > (uint64_t{1} << 63) ? 0 - d : d;
}

inline void check_torus_within(uint64_t delta, Torus expected, Torus actual, uint32_t number,
                               const char* msg) {
  if (torus_distance(expected, actual) <= delta) return;
  check_within_hex64(delta, expected, actual, number, msg);
}

inline void check_torus_array_within(uint64_t delta, const Torus* expected, const Torus* actual,
                                     uint32_t count, uint32_t number, const char* msg) {
  for (uint32_t i = 0; i < count; ++i) {
    if (torus_distance(expected[i], actual[i]) <= delta) continue;
    // Elements before i pass cyclically: show them as equal so that the
    // runner's check reports element i.
    std::vector<Torus> shown(actual, actual + count);
    for (uint32_t j = 0; j < i; ++j) shown[j] = expected[j];
    check_array_within(delta, expected, shown.data(), count, number, msg);
    return;
  }
}

// The common set-up of the bootstrap scenarios: keys with N = 2048, k = 1,
// a table of four random values in[0..3], the samples c[0..5] (c[5]
// encrypts 1/8, table entry 1 with torus_base 4, under the input key) and the
// clear test vector of four blocks of 512 coefficients.
struct BootstrapSetup {
  TLWE_Key key_tlwe = nullptr;
  TLWE_Key key_tlwe_out = nullptr;
  TRLWE_Key key_trlwe = nullptr;
  TRGSW_Key trgsw_key = nullptr;
  Torus in[5] = {0, 0, 0, 0, 0};
  TLWE c[6] = {};
  TorusPolynomial poly_res = nullptr;
  TRLWE lut_c = nullptr;

  BootstrapSetup() = default;
  // Binary keys with an input key of dimension n, then the samples.
  BootstrapSetup(int n, bool with_lut) {
    make_keys(false, n);
    make_samples(with_lut);
  }

  // Keys of the given kinds: bounded keys (input coefficients -1 .. 2, ring
  // coefficients -7 .. 8) when `bounded` is set, binary ones otherwise.
  void make_keys(bool bounded, int n = 744) {
    if (bounded) {
      key_tlwe = tlwe_new_bounded_key(n, 4, kSmallSigma);
      key_trlwe = trlwe_new_bounded_key(2048, 1, 16, kLargeSigma);
    } else {
      key_tlwe = tlwe_new_binary_key(n, kSmallSigma);
      key_trlwe = trlwe_new_binary_key(2048, 1, kLargeSigma);
    }
    key_tlwe_out = tlwe_new_binary_key(2048, kLargeSigma);
    trlwe_extract_tlwe_key(key_tlwe_out, key_trlwe);
    trgsw_key = trgsw_new_key(key_trlwe, 1, 23);
  }

  void make_samples(bool with_lut) {
    generate_random_bytes(32, reinterpret_cast<uint8_t*>(in));
    for (int i = 0; i < 5; ++i) c[i] = tlwe_new_sample(in[i], key_tlwe_out);
    c[5] = tlwe_new_sample(Torus{1} << 61, key_tlwe);
    poly_res = polynomial_new_torus_polynomial(2048);
    for (int i = 0; i < 2048; ++i) poly_res->coeffs[i] = in[i >> 9];
    if (with_lut) lut_c = trlwe_new_noiseless_trivial_sample(poly_res, 1, 2048);
  }

  Torus read_out() const { return tlwe_phase(c[4], key_tlwe_out); }

  void release() {
    free_trlwe(lut_c);
    free_polynomial(poly_res);
    for (TLWE& x : c) free_tlwe(x);
    free_trgsw_key(trgsw_key);
    free_trlwe_key(key_trlwe);
    free_tlwe_key(key_tlwe_out);
    free_tlwe_key(key_tlwe);
  }
};

// A random torus word (8 bytes of the random source).
inline Torus random_torus() {
  Torus t;
  generate_random_bytes(8, reinterpret_cast<uint8_t*>(&t));
  return t;
}
