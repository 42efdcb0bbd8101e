// TLWE key switching: trivial inputs, mask words whose digits all round to
// zero, and exact known answers with noiseless keys in both directions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;

// The exact phase a switch must produce when the switching key carries no
// noise: b - sum of s_i times a_i rounded to its top base_bit * t bits.
// With base_bit * t = 64 nothing is rounded.
Torus ideal_switched_phase(TLWE in, TLWE_Key in_key, int t, int base_bit) {
  const int L = base_bit * t;
  const Torus low = L < 64 ? (Torus{1} << (64 - L)) - 1 : 0;
  const Torus half = L < 64 ? Torus{1} << (63 - L) : 0;
  Torus phase = in->b;
  for (int i = 0; i < in->n; ++i) {
    const Torus rounded = (in->a[i] + half) & ~low;
    phase -= rounded * in_key->s[i];
  }
  return phase;
}

void fill_garbage(TLWE c) {
  for (int i = 0; i < c->n; ++i) c->a[i] = 0x5555555555555555ULL + static_cast<Torus>(i);
  c->b = 0xdeadbeefULL;
}

struct Shape {
  const char* name;
  int n_in, n_out, t, base_bit;
};

const Shape kShapes[] = {
    {"128->64 t5 b3", 128, 64, 5, 3},
    {"64->128 t5 b3", 64, 128, 5, 3},
    {"96->64 t2 b6", 96, 64, 2, 6},
    {"64->64 t1 b1", 64, 64, 1, 1},
};

TEST(TlweKeyswitch, NoiselessKeyGivesExactRoundedPhase) {
  for (const Shape& sh : kShapes) {
    SCOPED_TRACE(sh.name);
    // sigma 0: the table entries are noiseless, so the switched phase is
    // exactly the input phase with every mask word rounded to t digits.
    TLWE_Key in_key = tlwe_new_bounded_key(sh.n_in, 4, 0.0);
    TLWE_Key out_key = tlwe_new_binary_key(sh.n_out, 0.0);
    TLWE_KS_Key ks = tlwe_new_KS_key(out_key, in_key, sh.t, sh.base_bit);
    ASSERT_EQ(ks->n, sh.n_in);
    ASSERT_EQ(ks->t, sh.t);
    ASSERT_EQ(ks->base_bit, sh.base_bit);
    TLWE out = tlwe_alloc_sample(sh.n_out);
    for (int trial = 0; trial < 4; ++trial) {
      TLWE c = tlwe_new_sample(random_word(), in_key);
      fill_garbage(out);
      tlwe_keyswitch(out, c, ks);
      EXPECT_EQ(tlwe_phase(out, out_key), ideal_switched_phase(c, in_key, sh.t, sh.base_bit));
      free_tlwe(c);
    }
    free_tlwe(out);
    free_tlwe_ks_key(ks);
    free_tlwe_key(out_key);
    free_tlwe_key(in_key);
  }
}

// Digits over the whole word (t * base_bit = 64): the phase comes through
// exactly for every key. A rounding term shifted by 64 bits would add 2^63
// to some digit cuts and spoil about half of all keys.
TEST(TlweKeyswitch, FullWidthDigitsGiveTheExactPhaseForEveryKey) {
  const int n_in = 32, n_out = 32, t = 16, base_bit = 4;
  for (int key = 0; key < 10; ++key) {
    SCOPED_TRACE(key);
    TLWE_Key in_key = tlwe_new_bounded_key(n_in, 4, 0.0);
    TLWE_Key out_key = tlwe_new_binary_key(n_out, 0.0);
    TLWE_KS_Key ks = tlwe_new_KS_key(out_key, in_key, t, base_bit);
    TLWE out = tlwe_alloc_sample(n_out);
    for (int trial = 0; trial < 4; ++trial) {
      TLWE c = tlwe_new_sample(random_word(), in_key);
      tlwe_keyswitch(out, c, ks);
      EXPECT_EQ(tlwe_phase(out, out_key), tlwe_phase(c, in_key));
      free_tlwe(c);
    }
    free_tlwe(out);
    free_tlwe_ks_key(ks);
    free_tlwe_key(out_key);
    free_tlwe_key(in_key);
  }
}

TEST(TlweKeyswitch, NoisyKeySwitchesWithinRoundingAndNoise) {
  // 2048 -> 744 shape scaled down: rounding error at most n_in * 2^48 / 2
  // (binary key) plus the noise of at most n_in * t entries.
  const int n_in = 128, n_out = 64;
  const double sigma = std::ldexp(1.0, -30);  // 2^34 in torus units
  TLWE_Key in_key = tlwe_new_binary_key(n_in, sigma);
  TLWE_Key out_key = tlwe_new_binary_key(n_out, sigma);
  TLWE_KS_Key ks = tlwe_new_KS_key(out_key, in_key, 5, 3);
  TLWE out = tlwe_alloc_sample(n_out);
  for (int trial = 0; trial < 8; ++trial) {
    const Torus m = random_word();
    TLWE c = tlwe_new_sample(m, in_key);
    tlwe_keyswitch(out, c, ks);
    const int64_t d = static_cast<int64_t>(tlwe_phase(out, out_key) - m);
    // The rounding error is a sum of at most 128 terms in [-2^48, 2^48]
    // (standard deviation about 2^50.2); the noise of the entries is about
    // 2^39. 2^55 is some 28 standard deviations away.
    EXPECT_LE(std::llabs(d), INT64_C(1) << 55) << "trial " << trial;
    free_tlwe(c);
  }
  free_tlwe(out);
  free_tlwe_ks_key(ks);
  free_tlwe_key(out_key);
  free_tlwe_key(in_key);
}

TEST(TlweKeyswitch, ZeroDigitMasksSwitchToTheTrivialSampleOfTheBody) {
  const int n_in = 64, n_out = 64, t = 5, base_bit = 3;
  TLWE_Key in_key = tlwe_new_binary_key(n_in, 1e-9);
  in_key->s[0] = 1;
  TLWE_Key out_key = tlwe_new_binary_key(n_out, 1e-9);
  TLWE_KS_Key ks = tlwe_new_KS_key(out_key, in_key, t, base_bit);
  const Torus prec_offset = Torus{1} << (63 - t * base_bit);
  // Every word here rounds to zero at 15 bits: no table entry is used.
  const Torus words[] = {0, 1, prec_offset - 1, ~Torus{0}, Torus{0} - prec_offset};
  TLWE in = tlwe_alloc_sample(n_in);
  TLWE out = tlwe_alloc_sample(n_out);
  for (Torus w : words) {
    SCOPED_TRACE(w);
    for (int i = 0; i < n_in; ++i) in->a[i] = w;
    in->b = random_word();
    fill_garbage(out);
    tlwe_keyswitch(out, in, ks);
    EXPECT_EQ(out->b, in->b);
    for (int i = 0; i < n_out; ++i) ASSERT_EQ(out->a[i], 0u) << "mask word " << i;
  }
  // The first word that rounds up to a non-zero digit uses one entry: with
  // s_0 = 1 the phase loses 2^49, the weight of the last digit.
  for (int i = 0; i < n_in; ++i) in->a[i] = 0;
  in->a[0] = prec_offset;
  tlwe_keyswitch(out, in, ks);
  const int64_t d = static_cast<int64_t>(tlwe_phase(out, out_key) - (in->b - (Torus{1} << 49)));
  EXPECT_LE(std::llabs(d), INT64_C(1) << 40);
  free_tlwe(in);
  free_tlwe(out);
  free_tlwe_ks_key(ks);
  free_tlwe_key(out_key);
  free_tlwe_key(in_key);
}

TEST(TlweKeyswitch, FreeAcceptsNull) {
  free_tlwe_ks_key(nullptr);
}

}  // namespace
