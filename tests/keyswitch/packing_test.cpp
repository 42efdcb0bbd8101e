// Packing key switches: packing-1, LUT packing, private switching and full
// packing, on a small ring (N = 256) and a small TLWE key (n = 32).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::phase_of;
using kestrel::test::random_word;
using kestrel::test::keyswitch::expect_near;

constexpr int kN = 256;
constexpr int kn = 32;
constexpr double kRingSigma = kestrel::test::keyswitch::kSigma;
constexpr double kTlweSigma = 1e-9;
// Rounding to 15 bits (t = 5, base_bit = 3) costs at most 2^48 per input
// coefficient, so at most 33 * 2^48 < 2^54 in all; the Gaussian noise of the
// entries and the transform error are far below that.
constexpr uint64_t kBound = UINT64_C(1) << 56;

// Every coefficient of the phase of c within kBound of expected (cyclically).
void expect_phase(TRLWE c, TRLWE_Key key, const std::vector<Torus>& expected) {
  expect_near(phase_of(c, key), expected, kBound);
}

// A TLWE sample with the given mask and body (no key involved).
TLWE tlwe_with(const std::vector<Torus>& a, Torus b) {
  TLWE c = tlwe_alloc_sample(static_cast<int>(a.size()));
  std::memcpy(c->a, a.data(), sizeof(Torus) * a.size());
  c->b = b;
  return c;
}

// Fills a sample with garbage so that tests see whether it is overwritten.
void scribble(TRLWE c) {
  for (int q = 0; q < kN; ++q) c->a[0]->coeffs[q] = c->b->coeffs[q] = 0x5a5a5a5a5a5a5a5aULL + q;
}

bool is_trivial_of_body(TRLWE c, Torus b0) {
  for (int q = 0; q < kN; ++q) {
    if (c->a[0]->coeffs[q] != 0) return false;
    if (c->b->coeffs[q] != (q == 0 ? b0 : 0)) return false;
  }
  return true;
}

class Packing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ring_key_ = trlwe_new_binary_key(kN, 1, kRingSigma);
    tlwe_key_ = tlwe_new_binary_key(kn, kTlweSigma);
    pack1_ = trlwe_new_packing1_KS_key(ring_key_, tlwe_key_, 5, 3);
  }
  static void TearDownTestSuite() {
    free_trlwe_generic_ks_key(pack1_);
    free_tlwe_key(tlwe_key_);
    free_trlwe_key(ring_key_);
  }
  static TRLWE_Key ring_key_;
  static TLWE_Key tlwe_key_;
  static Generic_KS_Key pack1_;
};
TRLWE_Key Packing::ring_key_;
TLWE_Key Packing::tlwe_key_;
Generic_KS_Key Packing::pack1_;

TEST_F(Packing, Packing1OfTrivialSampleIsExactTrivialSample) {
  const Torus m = 0x123456789abcdef0ULL;
  TLWE in = tlwe_new_noiseless_trivial_sample(m, kn);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  scribble(out);
  trlwe_packing1_keyswitch(out, in, pack1_);
  EXPECT_TRUE(is_trivial_of_body(out, m));
  free_trlwe(out);
  free_tlwe(in);
}

// prec_offset = 2^63 >> 15 = 2^48: words below it, or at least 2^64 - 2^48,
// round to all-zero digits; the words just across those edges do not.
TEST_F(Packing, MaskWordsWithZeroDigitsSubtractNothing) {
  const Torus offset = UINT64_C(1) << 48;
  struct Case {
    Torus word;
    bool subtracts;
  } cases[] = {
      {0, false},     {offset - 1, false},    {0 - offset, false}, {~UINT64_C(0), false},
      {offset, true}, {0 - offset - 1, true},
  };
  const Torus b = 0x4000000000000000ULL;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask word " << std::hex << c.word);
    std::vector<Torus> a(kn, 0);
    for (int i = 0; i < kn; ++i) a[i] = (i % 3 == 0) ? c.word : 0;
    TLWE in = tlwe_with(a, b);
    TRLWE out = trlwe_alloc_new_sample(1, kN);
    scribble(out);
    trlwe_packing1_keyswitch(out, in, pack1_);
    if (c.subtracts) {
      bool used_key = !is_trivial_of_body(out, b);
      EXPECT_TRUE(used_key);
      std::vector<Torus> expected(kN, 0);
      expected[0] = tlwe_phase(in, tlwe_key_);
      expect_phase(out, ring_key_, expected);
    } else {
      EXPECT_TRUE(is_trivial_of_body(out, b));
    }
    free_trlwe(out);
    free_tlwe(in);
  }
}

TEST_F(Packing, Packing1PutsPhaseInCoefficientZero) {
  const Torus messages[] = {0, UINT64_C(1) << 63, ~UINT64_C(0), random_word(), random_word()};
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (Torus m : messages) {
    SCOPED_TRACE(testing::Message() << "message " << std::hex << m);
    TLWE in = tlwe_new_sample(m, tlwe_key_);
    trlwe_packing1_keyswitch(out, in, pack1_);
    std::vector<Torus> expected(kN, 0);
    expected[0] = m;
    expect_phase(out, ring_key_, expected);
    free_tlwe(in);
  }
  free_trlwe(out);
}

TEST_F(Packing, LutPackingOfFourSamplesGivesFourBoxes) {
  LUT_Packing_KS_Key key = trlwe_new_packing_KS_key(ring_key_, tlwe_key_, 5, 3, 4);
  EXPECT_EQ(4, key->torus_base);
  EXPECT_EQ(kn, key->n);
  Torus m[4] = {random_word(), random_word(), UINT64_C(1) << 62, 0};
  TLWE in[4];
  for (int e = 0; e < 4; ++e) in[e] = tlwe_new_sample(m[e], tlwe_key_);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  scribble(out);
  trlwe_packing_keyswitch(out, in, key);
  std::vector<Torus> expected(kN);
  for (int q = 0; q < kN; ++q) expected[q] = m[q / (kN / 4)];
  expect_phase(out, ring_key_, expected);
  free_trlwe(out);
  for (TLWE c : in) free_tlwe(c);
  free_trlwe_packing_ks_key(key);
}

TEST_F(Packing, PrivateSwitchingGivesMinusMessageTimesS) {
  Generic_KS_Key key = trlwe_new_priv_SK_KS_key(ring_key_, tlwe_key_, 5, 3);
  EXPECT_EQ(1, key->include_b);
  const Torus messages[] = {UINT64_C(1) << 41, random_word()};
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (Torus m : messages) {
    SCOPED_TRACE(testing::Message() << "message " << std::hex << m);
    TLWE in = tlwe_new_sample(m, tlwe_key_);
    scribble(out);
    trlwe_priv_keyswitch(out, in, key);
    // The rounding error of every input word is multiplied by S_q; the phase
    // of the input is m plus a noise far below the bound.
    std::vector<Torus> expected(kN);
    for (int q = 0; q < kN; ++q) expected[q] = (0 - ring_key_->s[0]->coeffs[q]) * m;
    expect_phase(out, ring_key_, expected);
    free_tlwe(in);
  }
  free_trlwe(out);
  free_trlwe_generic_ks_key(key);
}

TEST_F(Packing, FullPackingFillsTheFirstSizeCoefficients) {
  TRLWE_KS_Key key = trlwe_new_full_packing_KS_key(ring_key_, tlwe_key_, 5, 3);
  EXPECT_EQ(kn, key->k);
  for (uint64_t size : {uint64_t{1}, uint64_t{100}, uint64_t{kN}}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    std::vector<Torus> expected(kN, 0);
    TLWE* in = static_cast<TLWE*>(safe_malloc(sizeof(TLWE) * size));
    for (uint64_t j = 0; j < size; ++j) {
      expected[j] = random_word();
      in[j] = tlwe_new_sample(expected[j], tlwe_key_);
    }
    TRLWE out = trlwe_alloc_new_sample(1, kN);
    scribble(out);
    trlwe_full_packing_keyswitch(out, in, size, key);
    expect_phase(out, ring_key_, expected);
    free_trlwe(out);
    for (uint64_t j = 0; j < size; ++j) free_tlwe(in[j]);
    free(in);
  }
  free_trlwe_ks_key(key);
}

// Digits over the whole word (t * base_bit = 64), for many keys: the phase
// comes through with the entries' noise only (no rounding), where a rounding
// term shifted by 64 bits spoiled about half of all keys.
TEST(PackingKeys, FullWidthDigitsForEveryKey) {
  const int t = 16, base_bit = 4, n = 8;
  for (int key = 0; key < 10; ++key) {
    SCOPED_TRACE(key);
    TRLWE_Key ring_key = trlwe_new_binary_key(kN, 1, kRingSigma);
    TLWE_Key tlwe_key = tlwe_new_binary_key(n, kTlweSigma);
    Generic_KS_Key ks = trlwe_new_packing1_KS_key(ring_key, tlwe_key, t, base_bit);
    TLWE in = tlwe_new_sample(random_word(), tlwe_key);
    TRLWE out = trlwe_alloc_new_sample(1, kN);
    trlwe_packing1_keyswitch(out, in, ks);
    std::vector<Torus> want(kN, 0);
    want[0] = tlwe_phase(in, tlwe_key);
    // At most n * t = 128 entries of noise 4086: far below 2^32.
    expect_near(phase_of(out, ring_key), want, uint64_t{1} << 32);
    free_trlwe(out);
    free_tlwe(in);
    free_trlwe_generic_ks_key(ks);
    free_tlwe_key(tlwe_key);
    free_trlwe_key(ring_key);
  }
}

TEST(PackingKeys, ReleaseAcceptsNull) {
  free_trlwe_packing_ks_key(nullptr);
  free_trlwe_generic_ks_key(nullptr);
}

}  // namespace
