// Compact TLWE key switching: the exactly rounded phase with noiseless keys,
// the noise bound with 32-bit and 24-bit rows, the choice of the row width, and the
// vector kernels against the portable ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;
using kestrel::test::torus_distance;

// b - sum of s_i times a_i rounded to its top base_bit * t bits (not
// rounded at 64 bits).
Torus rounded_phase(TLWE in, TLWE_Key key, int t, int base_bit) {
  const int L = base_bit * t;
  const Torus low = L < 64 ? (Torus{1} << (64 - L)) - 1 : 0;
  const Torus half = L < 64 ? Torus{1} << (63 - L) : 0;
  Torus phase = in->b;
  for (int i = 0; i < in->n; ++i) phase -= ((in->a[i] + half) & ~low) * key->s[i];
  return phase;
}

struct Shape {
  const char* name;
  int n_in, n_out, t, base_bit;
};

// Digit magnitudes grouped (base_bit <= 4) and multiplied row by row (5 and
// more), several key shapes, and every bit kept (t base_bit = 64).
const Shape kShapes[] = {
    {"128->64 t5 b3", 128, 64, 5, 3}, {"64->96 t2 b6", 64, 96, 2, 6},   {"64->64 t1 b1", 64, 64, 1, 1},
    {"64->40 t4 b4", 64, 40, 4, 4},   {"32->32 t16 b4", 32, 32, 16, 4}, {"32->32 t4 b16", 32, 32, 4, 16},
};

// Noiseless keys give 64-bit rows and the exact rounded phase.
TEST(TlweCompactKeyswitch, NoiselessKeyGivesTheExactRoundedPhase) {
  for (const Shape& sh : kShapes) {
    SCOPED_TRACE(sh.name);
    TLWE_Key in_key = tlwe_new_bounded_key(sh.n_in, 4, 0.0);
    TLWE_Key out_key = tlwe_new_binary_key(sh.n_out, 0.0);
    TLWE_KS_Key ks = tlwe_new_compact_KS_key(out_key, in_key, sh.t, sh.base_bit);
    EXPECT_EQ(ks->layout, KESTREL_TLWE_KS_COMPACT);
    EXPECT_EQ(ks->row_bits, 64);
    TLWE out = tlwe_alloc_sample(sh.n_out);
    for (int trial = 0; trial < 8; ++trial) {
      TLWE c = tlwe_new_sample(random_word(), in_key);
      tlwe_keyswitch(out, c, ks);
      EXPECT_EQ(tlwe_phase(out, out_key), rounded_phase(c, in_key, sh.t, sh.base_bit));
      free_tlwe(c);
    }
    free_tlwe(out);
    free_tlwe_ks_key(ks);
    free_tlwe_key(out_key);
    free_tlwe_key(in_key);
  }
}

// With noise above the rounding the rows are 32-bit or 24-bit values; the
// switched phase is the rounded phase within the entries' noise, which has
// standard deviation sqrt(n t E[d^2]) sigma with E[d^2] = 5.5 for digits of 3
// bits (the rounding of the rows adds at most 1/16 of its variance):
// - 32 bits, sigma 2^-28, t 5: sqrt(256 * 5 * 5.5) 2^36 = 2^42.4; the bound
//   2^46 is 12 standard deviations, while a wrong last digit misses by 2^49;
// - 24 bits, sigma 2^-20, t 3: sqrt(256 * 3 * 5.5) 2^44 = 2^50.0; the bound
//   2^54 is 16 standard deviations, a wrong last digit misses by 2^55.
TEST(TlweCompactKeyswitch, NarrowRowsSwitchWithinTheNoise) {
  const struct { int bits, t, sigma_log2, bound_log2; } cases[] = {{32, 5, -28, 46}, {24, 3, -20, 54}};
  const int n_in = 256, n_out = 64, base_bit = 3;
  for (const auto& w : cases) {
    SCOPED_TRACE(w.bits);
    const double sigma = std::ldexp(1.0, w.sigma_log2);
    TLWE_Key in_key = tlwe_new_binary_key(n_in, sigma);
    TLWE_Key out_key = tlwe_new_binary_key(n_out, sigma);
    TLWE_KS_Key ks = tlwe_new_compact_KS_key(out_key, in_key, w.t, base_bit);
    ASSERT_EQ(ks->row_bits, w.bits);
    TLWE out = tlwe_alloc_sample(n_out);
    for (int trial = 0; trial < 32; ++trial) {
      TLWE c = tlwe_new_sample(random_word(), in_key);
      tlwe_keyswitch(out, c, ks);
      EXPECT_LE(torus_distance(tlwe_phase(out, out_key), rounded_phase(c, in_key, w.t, base_bit)),
                Torus{1} << w.bound_log2)
          << "trial " << trial;
      free_tlwe(c);
    }
    free_tlwe(out);
    free_tlwe_ks_key(ks);
    free_tlwe_key(out_key);
    free_tlwe_key(in_key);
  }
}

// The rule: the narrowest of 24 and 32 bits with
// (1 + |s_out|^2) / 12 2^(-2 bits) <= sigma^2 / 16, else 64 bits. For the
// 2048 -> 744 switch of the bootstraps (sigma 7.7e-6) 24 bits hold; for 64
// output coefficients 24 bits need sigma above about 6.6 2^-24 and 32 bits
// above 6.6 2^-32.
TEST(TlweCompactKeyswitch, RowWidthFollowsTheNoise) {
  const struct {
    int n_out;
    double sigma;
    int bits;
  } cases[] = {{744, 7.747831515176779e-06, 24},
               {64, std::ldexp(1.0, -40), 64},
               {64, std::ldexp(1.0, -28), 32},
               {64, std::ldexp(1.0, -23), 32},
               {64, std::ldexp(1.0, -20), 24}};
  TLWE_Key in_key = tlwe_new_binary_key(16, 0.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sigma);
    TLWE_Key out_key = tlwe_new_binary_key(c.n_out, c.sigma);
    TLWE_KS_Key ks = tlwe_new_compact_KS_key(out_key, in_key, 5, 3);
    EXPECT_EQ(ks->row_bits, c.bits);
    EXPECT_EQ(ks->n_out, c.n_out);
    free_tlwe_ks_key(ks);
    free_tlwe_key(out_key);
  }
  free_tlwe_key(in_key);
}

// Every kernel set against the portable one, bit for bit.
TEST(TlweCompactKeyswitch, VectorKernelsMatchPortable) {
  if (kestrel::keyswitch::avx2_compact_kernels() == nullptr) GTEST_SKIP() << "no AVX2";
  const kestrel::keyswitch::CompactKernels& P = kestrel::keyswitch::portable_compact_kernels();
  for (const kestrel::keyswitch::CompactKernels* V :
       {kestrel::keyswitch::avx2_compact_kernels(), kestrel::keyswitch::avx512_compact_kernels()}) {
    if (V == nullptr) continue;
    SCOPED_TRACE(V->name);
    const size_t words = 96;
    alignas(64) uint64_t row[words], a[words], b[words];
    alignas(64) uint32_t row32[2 * words], a32[2 * words], b32[2 * words];
    for (size_t k = 0; k < words; ++k) {
      row[k] = random_word();
      a[k] = b[k] = random_word();
    }
    for (size_t k = 0; k < 2 * words; ++k) {
      row32[k] = static_cast<uint32_t>(random_word());
      a32[k] = b32[k] = static_cast<uint32_t>(random_word());
    }
    P.add64(a, row, words, nullptr);
    V->add64(b, row, words, nullptr);
    P.sub64(a, row, words, nullptr);
    V->sub64(b, row, words, nullptr);
    P.sub64(a, row, words, nullptr);
    V->sub64(b, row, words, nullptr);
    for (int64_t c : {int64_t{3}, int64_t{-4}, int64_t{-32768}, int64_t{32767}, int64_t{1} << 40}) {
      P.mul_add64(a, row, words, c);
      V->mul_add64(b, row, words, c);
    }
    for (size_t k = 0; k < words; ++k) ASSERT_EQ(a[k], b[k]) << k;
    P.add32(a32, row32, 2 * words, nullptr);
    V->add32(b32, row32, 2 * words, nullptr);
    P.sub32(a32, row32, 2 * words, nullptr);
    V->sub32(b32, row32, 2 * words, nullptr);
    P.sub32(a32, row32, 2 * words, nullptr);
    V->sub32(b32, row32, 2 * words, nullptr);
    for (int32_t c : {3, -4, -32768, 32767}) {
      P.mul_add32(a32, row32, 2 * words, c);
      V->mul_add32(b32, row32, 2 * words, c);
    }
    for (size_t k = 0; k < 2 * words; ++k) ASSERT_EQ(a32[k], b32[k]) << k;
    // 24-bit rows: 128 values, every byte random (the widening must place
    // each value's three bytes, the top one included).
    alignas(64) uint8_t row24[3 * 128];
    for (uint8_t& x : row24) x = static_cast<uint8_t>(random_word());
    P.add24(a32, row24, 128, nullptr);
    V->add24(b32, row24, 128, nullptr);
    P.sub24(a32, row24, 128, nullptr);
    V->sub24(b32, row24, 128, nullptr);
    P.sub24(a32, row24, 128, nullptr);
    V->sub24(b32, row24, 128, nullptr);
    for (int32_t c : {3, -4, -32768, 32767}) {
      P.mul_add24(a32, row24, 128, c);
      V->mul_add24(b32, row24, 128, c);
    }
    for (size_t k = 0; k < 2 * words; ++k) ASSERT_EQ(a32[k], b32[k]) << k;
  }
}

// A row stored as 24-bit values adds as the top 24 bits of its words,
// rounded: the known answers of the portable kernel.
TEST(TlweCompactKeyswitch, TwentyFourBitRowsKeepTheRoundedTopBits) {
  const Torus mask[3] = {0x123456'7fffffffffULL, 0x123456'8000000000ULL, 0xffffff'8000000000ULL};
  alignas(64) uint8_t row[3 * 64] = {};
  kestrel::keyswitch::compact_store_row(row, mask, 0x000001'0000000000ULL, 3, 24);
  alignas(64) uint32_t acc[64] = {};
  kestrel::keyswitch::portable_compact_kernels().add24(acc, row, 64, nullptr);
  EXPECT_EQ(acc[0], 0x12345600u);
  EXPECT_EQ(acc[1], 0x12345700u);
  EXPECT_EQ(acc[2], 0x00000000u);  // rounds up past the top: the torus wraps
  EXPECT_EQ(acc[3], 0x00000100u);
  for (int k = 4; k < 64; ++k) EXPECT_EQ(acc[k], 0u) << k;
}

}  // namespace
