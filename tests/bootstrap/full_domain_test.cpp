// Full-domain functional bootstrapping: every variant evaluates a table on
// messages spread over the whole torus, including the neighbours of the half
// boundary and of the wrap.
//
// The ring is N = 512 and the input key n = 64, far smaller than the
// self-check's (2048, 744), so that the keys build in a fraction of a second;
// the bootstrap key keeps the self-check's gadget (l = 1, Bg_bit = 23) and
// the packing-1 key has 24 bits (t = 12, base_bit = 2).
//
// Why the tolerances hold with a margin: a rotation picks the right block
// as long as its rounding error stays within half a block, at least 16 of
// the 2N = 1024 steps here, while that error has a standard deviation of
// about 1.7 steps (64 rounded mask words, half of them selected, and the
// switched sign sample's noise of 0.5 steps): more than 9 standard
// deviations. Measured output errors (root mean square, torus words): KS21
// 2^51 and the interleaved-table variant 2^46, against tolerances of 2^58
// and 2^57. CLOT21 and CLOT21_2 feed bootstrap results (noise e about 2^46.5
// here) to ciphertext products, which add about 2^p * w * e, w the integer
// part of the packed factors' phase: with w of the order of sqrt(N) their
// errors are about 2^53 (4-bit messages) and 2^51 (2-bit), against 2^59 and
// 2^61.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;
using kestrel::test::torus_distance;

constexpr int kN = 512;
constexpr int kn = 64;
constexpr double kSmallSigma = 7.747831515176779e-06;
constexpr double kLargeSigma = 2.2148688116005568e-16;

// First `count` values of a random permutation of 0 .. range - 1.
std::vector<int> random_permutation(int range, int count) {
  std::vector<int> p(range);
  for (int i = 0; i < range; ++i) p[i] = i;
  for (int i = range - 1; i > 0; --i) std::swap(p[i], p[random_word() % (i + 1)]);
  p.resize(count);
  return p;
}

// A random table of 2^bits entries whose entries are told apart by every
// tolerance used below, so that reading another block cannot pass by chance.
// out_bits 0: any torus values, entry m = (pi(m) + 1/8 + r_m / 8) * 2^(64 -
// bits) for a permutation pi and r_m in [0, 1): two entries differ by at
// least 7/8 of a message step, and an entry and a negated entry by at least
// 1/4 of it, so reading a block negated cannot pass either. out_bits > 0:
// distinct multiples of 2^(64 - out_bits).
std::vector<Torus> distinct_table(int bits, int out_bits) {
  const int entries = 1 << bits;
  std::vector<Torus> f(entries);
  if (out_bits == 0) {
    const std::vector<int> pi = random_permutation(entries, entries);
    const int shift = 64 - bits;
    for (int m = 0; m < entries; ++m)
      f[m] = (static_cast<Torus>(pi[m]) << shift) + (Torus{1} << (shift - 3)) + (random_word() >> (bits + 3));
  } else {
    const std::vector<int> v = random_permutation(1 << out_bits, entries);
    for (int m = 0; m < entries; ++m) f[m] = static_cast<Torus>(v[m]) << (64 - out_bits);
  }
  return f;
}

enum class Variant { kKS21, kCLOT21, kCLOT21_2, kNew };

const char* name(Variant v) {
  switch (v) {
    case Variant::kKS21:
      return "KS21";
    case Variant::kCLOT21:
      return "CLOT21";
    case Variant::kCLOT21_2:
      return "CLOT21_2";
    case Variant::kNew:
      return "full_domain_functional_bootstrap";
  }
  return "?";
}

class FullDomainTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    key_tlwe = tlwe_new_binary_key(kn, kSmallSigma);
    key_trlwe = trlwe_new_binary_key(kN, 1, kLargeSigma);
    rlk = trlwe_new_RL_key(key_trlwe, 2, 20);
    key_out = tlwe_alloc_key(kN, kLargeSigma);
    trlwe_extract_tlwe_key(key_out, key_trlwe);
    // 24-bit packing with 3 entries per digit position keeps the key small.
    ksk = trlwe_new_packing1_KS_key(key_trlwe, key_out, 12, 2);
    tlwe_ksk = tlwe_new_KS_key(key_tlwe, key_out, 5, 3);
    trgsw_key = trgsw_new_key(key_trlwe, 1, 23);
    bk = new_bootstrap_key(trgsw_key, key_tlwe, 1);
  }
  static void TearDownTestSuite() {
    free_bootstrap_key(bk);
    free_trgsw_key(trgsw_key);
    free_tlwe_ks_key(tlwe_ksk);
    free_trlwe_generic_ks_key(ksk);
    free_tlwe_key(key_out);
    free_trlwe_ks_key(rlk);
    free_trlwe_key(key_trlwe);
    free_tlwe_key(key_tlwe);
  }

  // Bootstraps an encryption of m * 2^(64 - bits) with table f (2^bits
  // entries) and returns the phase of the result. `param` is the variant's
  // torus_base (KS21) or precision.
  static Torus run(Variant v, int param, int bits, const std::vector<Torus>& f, int m) {
    const int entries = 1 << bits;
    TLWE in = tlwe_new_sample(static_cast<Torus>(m) << (64 - bits), key_tlwe);
    TLWE out = tlwe_alloc_sample(kN);
    switch (v) {
      case Variant::kKS21: {
        // 2N coefficients over the whole torus, entries in equal blocks.
        TorusPolynomial tv = polynomial_new_torus_polynomial(2 * kN);
        for (int j = 0; j < 2 * kN; ++j) tv->coeffs[j] = f[static_cast<size_t>(j) * entries / (2 * kN)];
        full_domain_functional_bootstrap_KS21(out, tv, in, bk, ksk, param);
        free_polynomial(tv);
        break;
      }
      case Variant::kCLOT21: {
        TRLWE tv[2] = {trlwe_alloc_new_sample(1, kN), trlwe_alloc_new_sample(1, kN)};
        std::vector<Torus> half(f.begin(), f.end());
        trlwe_torus_packing(tv[0], half.data(), entries / 2);
        trlwe_torus_packing(tv[1], half.data() + entries / 2, entries / 2);
        full_domain_functional_bootstrap_CLOT21(out, tv, in, bk, ksk, rlk, param);
        free_trlwe(tv[0]);
        free_trlwe(tv[1]);
        break;
      }
      case Variant::kCLOT21_2: {
        std::vector<Torus> table(f.begin(), f.end());
        full_domain_functional_bootstrap_CLOT21_2(out, table.data(), in, bk, ksk, rlk, param);
        break;
      }
      case Variant::kNew: {
        TRLWE tv = trlwe_alloc_new_sample(1, kN);
        std::vector<Torus> table(f.begin(), f.end());
        trlwe_torus_packing_many_LUT(tv, table.data(), entries / 2, 2);
        full_domain_functional_bootstrap(out, tv, in, bk, tlwe_ksk, param);
        free_trlwe(tv);
        break;
      }
    }
    const Torus phase = tlwe_phase(out, key_out);
    free_tlwe(out);
    free_tlwe(in);
    return phase;
  }

  static TLWE_Key key_tlwe, key_out;
  static TRLWE_Key key_trlwe;
  static TRLWE_KS_Key rlk;
  static Generic_KS_Key ksk;
  static TLWE_KS_Key tlwe_ksk;
  static TRGSW_Key trgsw_key;
  static Bootstrap_Key bk;
};

TLWE_Key FullDomainTest::key_tlwe = nullptr;
TLWE_Key FullDomainTest::key_out = nullptr;
TRLWE_Key FullDomainTest::key_trlwe = nullptr;
TRLWE_KS_Key FullDomainTest::rlk = nullptr;
Generic_KS_Key FullDomainTest::ksk = nullptr;
TLWE_KS_Key FullDomainTest::tlwe_ksk = nullptr;
TRGSW_Key FullDomainTest::trgsw_key = nullptr;
Bootstrap_Key FullDomainTest::bk = nullptr;

struct Case {
  Variant variant;
  int param;     // torus_base (KS21) or precision
  int bits;      // message bits of the input
  int out_bits;  // 0: any torus value in the table; else values are multiples of 2^(64 - out_bits)
  uint64_t tolerance;
};

void check_every_message(const Case& c) {
  SCOPED_TRACE(testing::Message() << name(c.variant) << " param " << c.param);
  const std::vector<Torus> f = distinct_table(c.bits, c.out_bits);
  const int entries = 1 << c.bits;
  for (int m = 0; m < entries; ++m) {
    SCOPED_TRACE(testing::Message() << "m = " << m);
    EXPECT_LE(torus_distance(FullDomainTest::run(c.variant, c.param, c.bits, f, m), f[m]), c.tolerance);
  }
}

// The self-check's parameters first (3-bit messages), then other message
// sizes of the same constructions.
TEST_F(FullDomainTest, TableVariantsGiveEveryEntry) {
  const Case cases[] = {
      {Variant::kKS21, 8, 3, 0, UINT64_C(1) << 58}, {Variant::kNew, 3, 3, 0, UINT64_C(1) << 57},
      {Variant::kKS21, 4, 2, 0, UINT64_C(1) << 58}, {Variant::kNew, 2, 2, 0, UINT64_C(1) << 57},
      {Variant::kNew, 4, 4, 0, UINT64_C(1) << 57},
  };
  for (const Case& c : cases) check_every_message(c);
}

// CLOT21 and CLOT21_2 multiply bootstrap results: 4-bit table values within
// half a message step.
TEST_F(FullDomainTest, ProductVariantsGiveEveryEntry) {
  const Case cases[] = {
      {Variant::kCLOT21, 4, 3, 4, UINT64_C(1) << 59},
      {Variant::kCLOT21_2, 4, 3, 4, UINT64_C(1) << 59},
      {Variant::kCLOT21, 2, 1, 2, UINT64_C(1) << 61},
      {Variant::kCLOT21_2, 2, 1, 2, UINT64_C(1) << 61},
  };
  for (const Case& c : cases) check_every_message(c);
}

TEST(FullDomainParams, UnsupportedValuesEndTheProcess) {
  // Only the ring size of the key is read before the parameter is refused.
  kestrel_bootstrap_key key{};
  key.N = 1024;
  key.k = 1;
  key.l = 1;
  key.Bg_bit = 23;
  struct Bad {
    const char* what;
    void (*call)(Bootstrap_Key);
    const char* message;
  };
  const Bad bad[] = {
      {"KS21 odd torus_base",
       [](Bootstrap_Key k) {
         full_domain_functional_bootstrap_KS21(nullptr, nullptr, nullptr, k, nullptr, 7);
       },
       "full_domain_functional_bootstrap_KS21: unsupported torus_base 7"},
      {"KS21 torus_base 0",
       [](Bootstrap_Key k) {
         full_domain_functional_bootstrap_KS21(nullptr, nullptr, nullptr, k, nullptr, 0);
       },
       "unsupported torus_base 0"},
      {"KS21 more blocks than coefficients",
       [](Bootstrap_Key k) {
         full_domain_functional_bootstrap_KS21(nullptr, nullptr, nullptr, k, nullptr, 4096);
       },
       "unsupported torus_base 4096"},
      {"CLOT21 precision 1",
       [](Bootstrap_Key k) {
         full_domain_functional_bootstrap_CLOT21(nullptr, nullptr, nullptr, k, nullptr, nullptr, 1);
       },
       "full_domain_functional_bootstrap_CLOT21: unsupported precision 1"},
      {"CLOT21 odd precision",
       [](Bootstrap_Key k) {
         full_domain_functional_bootstrap_CLOT21(nullptr, nullptr, nullptr, k, nullptr, nullptr, 3);
       },
       "full_domain_functional_bootstrap_CLOT21: unsupported precision 3"},
      {"CLOT21_2 precision 12 (2^12 > N)",
       [](Bootstrap_Key k) {
         full_domain_functional_bootstrap_CLOT21_2(nullptr, nullptr, nullptr, k, nullptr, nullptr, 12);
       },
       "full_domain_functional_bootstrap_CLOT21_2: unsupported precision 12"},
      {"new precision 0",
       [](Bootstrap_Key k) { full_domain_functional_bootstrap(nullptr, nullptr, nullptr, k, nullptr, 0); },
       "full_domain_functional_bootstrap: unsupported precision 0"},
      {"new precision 63",
       [](Bootstrap_Key k) { full_domain_functional_bootstrap(nullptr, nullptr, nullptr, k, nullptr, 63); },
       "unsupported precision 63"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EXIT(b.call(&key), testing::ExitedWithCode(1), b.message);
  }
}

}  // namespace
