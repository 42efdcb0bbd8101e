// Bootstrap keys, blind rotation (plain and unfolded), functional,
// programmable and multi-value bootstrapping, test-vector packing.
//
// Small, low-noise parameters (N = 512, l = 2, Bg_bit = 12, n = 16) keep the
// suite fast. Inputs are built on the 2N grid where a test needs the exact
// rotation amount. Rounding margins are worst cases; the noise (standard
// deviation about 2^-19 at most, for the u = 8 key) stays over a hundred
// standard deviations inside the read-out tolerance 2^-12.
#include "bootstrap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::phase_of;
using kestrel::test::random_word;
using kestrel::test::torus_distance;

constexpr int kN = 512;
constexpr int kLogN2 = 10;  // log2(2N)
constexpr int kL = 2;
constexpr int kBgBit = 12;
constexpr int kn = 16;                                // TLWE dimension: a multiple of 8 for every unfolding
constexpr double kRingSigma = 9.094947017729282e-13;  // 2^-40
constexpr double kTlweSigma = 9.313225746154785e-10;  // 2^-30
constexpr Torus kStep = Torus{1} << (64 - kLogN2);    // 1/(2N)
constexpr uint64_t kTol = uint64_t{1} << 52;          // read-out tolerance 2^-12

// Keys shared by the tests of one fixture: a TLWE key of dimension n with
// chosen or random bits, the ring key, its extraction and the TRGSW key.
struct Keys {
  TLWE_Key tlwe = nullptr;
  TRLWE_Key ring = nullptr;
  TLWE_Key extracted = nullptr;
  TRGSW_Key gadget = nullptr;

  explicit Keys(int n = kn, std::vector<int> bits = {}) {
    tlwe = tlwe_new_binary_key(n, kTlweSigma);
    if (!bits.empty())
      for (int i = 0; i < n; ++i) tlwe->s[i] = static_cast<Integer>(bits[i % bits.size()]);
    ring = trlwe_new_binary_key(kN, 1, kRingSigma);
    extracted = tlwe_alloc_key(kN, kRingSigma);
    trlwe_extract_tlwe_key(extracted, ring);
    gadget = trgsw_new_key(ring, kL, kBgBit);
  }
  ~Keys() {
    free_trgsw_key(gadget);
    free_tlwe_key(extracted);
    free_trlwe_key(ring);
    free_tlwe_key(tlwe);
  }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  // sum a[i] * s[i] over the key, modulo 2^64.
  Torus dot(const TLWE c) const {
    Torus acc = 0;
    for (int i = 0; i < c->n; ++i) acc += c->a[i] * tlwe->s[i];
    return acc;
  }
};

// A TLWE sample of the given exact phase whose mask words lie on the 2N
// grid, so the rotation amount is round(2N * (phase + offset)) exactly.
TLWE grid_sample(const Keys& keys, Torus phase) {
  TLWE c = tlwe_alloc_sample(keys.tlwe->n);
  for (int i = 0; i < c->n; ++i) c->a[i] = (random_word() >> (64 - kLogN2)) << (64 - kLogN2);
  c->b = phase + keys.dot(c);
  return c;
}

// A trivial test vector of four blocks holding v[0..3].
TRLWE four_block_tv(const Torus v[4]) {
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  trlwe_torus_packing(tv, const_cast<Torus*>(v), 4);
  return tv;
}

// Values of a table of distinct entries, far apart from each other.
const Torus kTable[4] = {Torus{0x1111} << 48, Torus{0x5555} << 48, Torus{0x9999} << 48, Torus{0xDDDD} << 48};

// in * X^e (e modulo 2N) of a coefficient vector.
std::vector<Torus> rotate(const std::vector<Torus>& in, int64_t e) {
  const int N = static_cast<int>(in.size());
  e = ((e % (2 * N)) + 2 * N) % (2 * N);
  std::vector<Torus> out(N);
  for (int i = 0; i < N; ++i) {
    const int64_t j = i + e;
    const bool neg = (j / N) % 2 == 1;
    out[j % N] = neg ? Torus{0} - in[i] : in[i];
  }
  return out;
}

bool same_sample(TRLWE x, TRLWE y) {
  const size_t bytes = sizeof(Torus) * x->b->N;
  for (int j = 0; j < x->k; ++j)
    if (std::memcmp(x->a[j]->coeffs, y->a[j]->coeffs, bytes) != 0) return false;
  return std::memcmp(x->b->coeffs, y->b->coeffs, bytes) == 0;
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

// Coefficient 0 of the phase of every body row of `c` against m / Bg^(i+1).
void expect_trgsw_constant(TRGSW c, int64_t m, TRLWE_Key key) {
  for (int i = 0; i < c->l; ++i) {
    const std::vector<Torus> ph = phase_of(c->samples[c->l + i], key);
    const Torus expected = static_cast<Torus>(m) << (64 - (i + 1) * c->Bg_bit);
    EXPECT_LT(torus_distance(ph[0], expected), uint64_t{1} << 40) << "level " << i;
  }
}

TEST(BootstrapKey, PlainLayoutEncryptsTheKeyBits) {
  Keys keys(kn, {1, 0, 0, 1, 1});
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  EXPECT_EQ(bk->unfolding, 1);
  EXPECT_EQ(bk->n, kn);
  EXPECT_EQ(bk->N, kN);
  EXPECT_EQ(bk->k, 1);
  EXPECT_EQ(bk->l, kL);
  EXPECT_EQ(bk->Bg_bit, kBgBit);
  EXPECT_EQ(bk->su, nullptr);
  TRGSW row = trgsw_alloc_new_sample(kL, kBgBit, 1, kN);
  for (int i = 0; i < kn; ++i) {
    SCOPED_TRACE(i);
    trgsw_from_DFT(row, bk->s[i]);
    expect_trgsw_constant(row, static_cast<int64_t>(keys.tlwe->s[i]), keys.ring);
  }
  free_trgsw(row);
  free_bootstrap_key(bk);
  free_bootstrap_key(nullptr);
}

TEST(BootstrapKey, UnfoldedEntriesAreGroupIndicators) {
  // A key whose groups take many different patterns.
  Keys keys(kn, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0});
  for (int u : {2, 4, 8}) {
    SCOPED_TRACE(u);
    Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, u);
    ASSERT_EQ(bk->unfolding, u);
    EXPECT_EQ(bk->s, nullptr);
    for (int g = 0; g < kn / u; ++g) {
      int pattern = 0;
      for (int b = 0; b < u; ++b) pattern |= static_cast<int>(keys.tlwe->s[g * u + b]) << b;
      for (int j = 0; j < (1 << u); ++j) {
        SCOPED_TRACE(testing::Message() << "group " << g << " pattern " << j);
        expect_trgsw_constant(bk->su[g * (1 << u) + j], j == pattern ? 1 : 0, keys.ring);
      }
    }
    free_bootstrap_key(bk);
  }
}

TEST(BootstrapKeyDeathTest, UnsupportedUnfoldingEndsTheProcess) {
  Keys keys(12);
  EXPECT_EXIT(new_bootstrap_key(keys.gadget, keys.tlwe, 3), testing::ExitedWithCode(1), "unfolding 3");
  EXPECT_EXIT(new_bootstrap_key(keys.gadget, keys.tlwe, 8), testing::ExitedWithCode(1), "unfolding 8");
  EXPECT_EXIT(new_bootstrap_key(keys.gadget, keys.tlwe, 0), testing::ExitedWithCode(1), "unfolding 0");
}

// ---------------------------------------------------------------------------
// Kernels of the fused external product
// ---------------------------------------------------------------------------

// The kernels against the polynomial operations they stand for, and every
// vector set against the portable one.
TEST(BootstrapKernels, DigitsMatchThePolynomialDecomposition) {
  const int N = 64;
  std::vector<const kestrel::bootstrap::Kernels*> sets = {&kestrel::bootstrap::portable_kernels()};
  if (kestrel::bootstrap::avx2_kernels() != nullptr) sets.push_back(kestrel::bootstrap::avx2_kernels());
  TorusPolynomial in = polynomial_new_torus_polynomial(N);
  TorusPolynomial rotated = polynomial_new_torus_polynomial(N);
  TorusPolynomial want = polynomial_new_torus_polynomial(N);
  for (int j = 0; j < N; ++j) in->coeffs[j] = random_word();
  in->coeffs[0] = 0;
  in->coeffs[1] = Torus{1} << 63;
  in->coeffs[2] = ~Torus{0};
  const struct { int l, Bg_bit; } gadgets[] = {{1, 23}, {2, 12}, {3, 7}, {4, 9}, {6, 10}};
  std::vector<Torus> store(6 * N);
  Torus* digits[6];
  for (int i = 0; i < 6; ++i) digits[i] = store.data() + i * N;
  for (const auto* K : sets)
    for (const auto& g : gadgets)
      for (int e : {-1, 0, 1, 3, 5, N - 1, N, N + 3, 2 * N - 1}) {
        SCOPED_TRACE(testing::Message() << K->name << " l " << g.l << " Bg_bit " << g.Bg_bit << " e " << e);
        if (e < 0) {
          K->decompose(digits, in->coeffs, N, g.Bg_bit, g.l);
          polynomial_copy_torus_polynomial(rotated, in);
        } else {
          K->rotate_decompose(digits, in->coeffs, e, N, g.Bg_bit, g.l);
          torus_polynomial_mul_by_xai_minus_1(rotated, in, e);
        }
        for (int i = 0; i < g.l; ++i) {
          polynomial_decompose_i(want, rotated, g.Bg_bit, g.l, i);
          for (int j = 0; j < N; ++j)
            ASSERT_EQ(digits[i][j], want->coeffs[j]) << "level " << i << " coefficient " << j;
        }
      }
  free_polynomial(want);
  free_polynomial(rotated);
  free_polynomial(in);
}

TEST(BootstrapKernels, VectorProductsAndSumsMatchPortable) {
  const kestrel::bootstrap::Kernels* V = kestrel::bootstrap::avx2_kernels();
  if (V == nullptr) GTEST_SKIP() << "no AVX2";
  const kestrel::bootstrap::Kernels& P = kestrel::bootstrap::portable_kernels();
  const int N = 256;
  const int count = 4, outs = 2;
  // count digit transforms, outs * count key polynomials, then outs outputs per kernel set.
  std::vector<DFT_Polynomial> polys;
  for (int i = 0; i < count + outs * count + 2 * outs; ++i) {
    polys.push_back(polynomial_new_DFT_polynomial(N));
    for (int j = 0; j < N; ++j)
      polys.back()->coeffs[j] = static_cast<double>(static_cast<int64_t>(random_word()) >> 20);
  }
  const double* D[count];
  const double* key[outs * count];
  double* want[outs];
  double* got[outs];
  DFT_Polynomial ref = polynomial_new_DFT_polynomial(N);
  for (int r = 0; r < count; ++r) D[r] = polys[r]->coeffs;
  for (int c = 1; c <= count; ++c) {
    SCOPED_TRACE(c);
    // Key polynomial r of output q at key[q * c + r].
    for (int q = 0; q < outs; ++q)
      for (int r = 0; r < c; ++r) key[q * c + r] = polys[count + q * count + r]->coeffs;
    for (int q = 0; q < outs; ++q) {
      want[q] = polys[count + outs * count + q]->coeffs;
      got[q] = polys[count + outs * count + outs + q]->coeffs;
    }
    P.mul_sum(want, outs, D, key, c, N);
    V->mul_sum(got, outs, D, key, c, N);
    for (int q = 0; q < outs; ++q)
      for (int j = 0; j < N; ++j) {
        // Fused multiply-adds round differently: terms reach 2^86 (ulp 2^34), so
        // a few ulps of the largest one.
        ASSERT_NEAR(got[q][j], want[q][j], 0x1p40) << q << " " << j;
      }
    // The portable sums against the transform's own pointwise products.
    for (int q = 0; q < outs; ++q) {
      polynomial_mul_DFT(ref, polys[0], polys[count + q * count]);
      for (int r = 1; r < c; ++r) polynomial_mul_addto_DFT(ref, polys[r], polys[count + q * count + r]);
      for (int j = 0; j < N; ++j) ASSERT_NEAR(want[q][j], ref->coeffs[j], 0x1p40) << q << " " << j;
    }
  }
  free_DFT_polynomial(ref);
  std::vector<Torus> t1(N), t2(N), x(N);
  for (int j = 0; j < N; ++j) t1[j] = t2[j] = random_word(), x[j] = random_word();
  P.add(t1.data(), x.data(), N - 3);
  V->add(t2.data(), x.data(), N - 3);
  EXPECT_EQ(t1, t2);
  for (DFT_Polynomial p : polys) free_DFT_polynomial(p);
}

TEST(BootstrapKernels, RotateAddMatchesTheMonomialProduct) {
  const int N = 64;
  std::vector<const kestrel::bootstrap::Kernels*> sets = {&kestrel::bootstrap::portable_kernels()};
  if (kestrel::bootstrap::avx2_kernels() != nullptr) sets.push_back(kestrel::bootstrap::avx2_kernels());
  TorusPolynomial in = polynomial_new_torus_polynomial(N);
  TorusPolynomial ahead = polynomial_new_torus_polynomial(N);
  TorusPolynomial want = polynomial_new_torus_polynomial(N);
  TorusPolynomial got = polynomial_new_torus_polynomial(N);
  for (int j = 0; j < N; ++j) in->coeffs[j] = random_word(), ahead->coeffs[j] = random_word();
  for (const auto* K : sets)
    for (int e : {0, 1, 3, 5, N - 1, N, N + 3, 2 * N - 1}) {
      SCOPED_TRACE(testing::Message() << K->name << " e " << e);
      for (int j = 0; j < N; ++j) want->coeffs[j] = got->coeffs[j] = random_word();
      torus_polynomial_mul_by_xai_addto(want, in, e);
      K->rotate_add(got->coeffs, in->coeffs, e, N, e % 2 ? ahead->coeffs : nullptr);
      for (int j = 0; j < N; ++j) ASSERT_EQ(got->coeffs[j], want->coeffs[j]) << j;
    }
  for (TorusPolynomial p : {in, ahead, want, got}) free_polynomial(p);
}

// ---------------------------------------------------------------------------
// Blind rotation
// ---------------------------------------------------------------------------

class BlindRotate : public testing::Test {
 protected:
  Keys keys{3, {1}};
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  TRLWE before = trlwe_alloc_new_sample(1, kN);

  void SetUp() override {
    // A real encryption: an external product would change every word of it.
    TorusPolynomial m = polynomial_new_torus_polynomial(kN);
    for (int i = 0; i < kN; ++i) m->coeffs[i] = random_word();
    trlwe_sample(tv, m, keys.ring);
    trlwe_copy(before, tv);
    free_polynomial(m);
  }
  void TearDown() override {
    free_trlwe(before);
    free_trlwe(tv);
    free_bootstrap_key(bk);
  }
};

TEST_F(BlindRotate, SizeZeroLeavesTheAccumulator) {
  Torus a[1] = {Torus{1} << 62};
  blind_rotate(tv, a, bk->s, 0);
  EXPECT_TRUE(same_sample(tv, before));
}

// Amounts that round to 0 are skipped; the accumulator must come out
// bit-identical (an external product of the zero polynomial is exactly zero,
// so this checks the rounding boundaries rather than the skip itself).
TEST_F(BlindRotate, AmountsRoundingToZeroLeaveTheAccumulator) {
  const Torus half = Torus{1} << (63 - kLogN2);
  Torus a[3] = {0, half - 1, Torus{0} - half};
  blind_rotate(tv, a, bk->s, 3);
  EXPECT_TRUE(same_sample(tv, before));
  // Half a step rounds up: the rotation happens.
  Torus a1[1] = {half};
  blind_rotate(tv, a1, bk->s, 1);
  EXPECT_FALSE(same_sample(tv, before));
}

TEST_F(BlindRotate, OneCoefficientRotatesByItsRoundedAmount) {
  const Torus half = Torus{1} << (63 - kLogN2);
  const Torus cases[] = {half,           3 * kStep - half,    5 * kStep + half - 1,
                         Torus{1} << 63, Torus{0} - half - 1, random_word(),
                         random_word()};
  const std::vector<Torus> m = phase_of(before, keys.ring);
  for (Torus a : cases) {
    SCOPED_TRACE(a);
    trlwe_copy(tv, before);
    Torus aa[1] = {a};
    blind_rotate(tv, aa, bk->s, 1);
    const std::vector<Torus> expected = rotate(m, static_cast<int64_t>((a + half) >> (64 - kLogN2)));
    const std::vector<Torus> got = phase_of(tv, keys.ring);
    for (int i = 0; i < kN; ++i) ASSERT_LT(torus_distance(got[i], expected[i]), kTol) << "coefficient " << i;
  }
}

// Exponent the layout with unfolding u applies for the mask a: each
// coefficient rounded alone (u = 1) or each group's selected sum rounded once.
int64_t expected_exponent(const Keys& keys, const Torus* a, int n, int u) {
  int64_t e = 0;
  for (int g = 0; g < n; g += u) {
    Torus sum = 0;
    for (int b = 0; b < u; ++b)
      if (keys.tlwe->s[g + b] != 0) sum += a[g + b];
    e += static_cast<int64_t>(torus2int(sum, kLogN2));
  }
  return e;
}

TEST(BlindRotateLayouts, PlainAndUnfoldedRotateToTheSameMonomial) {
  Keys keys(kn);
  std::vector<Torus> m(kN);
  for (Torus& x : m) x = random_word();
  TorusPolynomial mp = polynomial_new_torus_polynomial(kN);
  std::memcpy(mp->coeffs, m.data(), sizeof(Torus) * kN);
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  std::vector<Torus> grid(kn), any(kn);
  for (int i = 0; i < kn; ++i) {
    grid[i] = (random_word() >> (64 - kLogN2)) << (64 - kLogN2);
    any[i] = random_word();
  }
  for (int u : {1, 2, 4, 8}) {
    SCOPED_TRACE(u);
    Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, u);
    for (const std::vector<Torus>* a : {&grid, &any}) {
      trlwe_noiseless_trivial_sample(tv, mp);
      Torus* aa = const_cast<Torus*>(a->data());
      if (u == 1)
        blind_rotate(tv, aa, bk->s, kn);
      else
        blind_rotate_unfolded(tv, aa, bk->su, kn, u);
      // On the grid every layout gives sum a_i s_i exactly; elsewhere each
      // layout rounds its own sums.
      const int64_t e = expected_exponent(keys, aa, kn, a == &grid ? 1 : u);
      const std::vector<Torus> expected = rotate(m, e);
      const std::vector<Torus> got = phase_of(tv, keys.ring);
      for (int i = 0; i < kN; ++i)
        ASSERT_LT(torus_distance(got[i], expected[i]), kTol) << "coefficient " << i;
    }
    free_bootstrap_key(bk);
  }
  free_trlwe(tv);
  free_polynomial(mp);
}

TEST(BlindRotateLayouts, UnfoldedSizeZeroLeavesTheAccumulator) {
  Keys keys(kn);
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 2);
  TRLWE tv = trlwe_new_sample(nullptr, keys.ring);
  TRLWE before = trlwe_alloc_new_sample(1, kN);
  trlwe_copy(before, tv);
  Torus a[2] = {Torus{1} << 62, Torus{1} << 61};
  blind_rotate_unfolded(tv, a, bk->su, 0, 2);
  EXPECT_TRUE(same_sample(tv, before));
  free_trlwe(before);
  free_trlwe(tv);
  free_bootstrap_key(bk);
}

// ---------------------------------------------------------------------------
// Functional and programmable bootstrapping
// ---------------------------------------------------------------------------

class Bootstrap : public testing::Test {
 protected:
  Keys keys;
  TRLWE tv = four_block_tv(kTable);
  TLWE out = tlwe_alloc_sample(kN);
  void TearDown() override {
    free_tlwe(out);
    free_trlwe(tv);
  }
  Torus read() const { return tlwe_phase(out, keys.extracted); }
};

TEST_F(Bootstrap, EveryMessageSelectsItsBlockForEveryLayout) {
  for (int u : {1, 2, 4, 8}) {
    Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, u);
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(testing::Message() << "unfolding " << u << " m " << m);
      // A fresh, noisy encryption of m / 8: rotation amounts are rounded.
      TLWE c = tlwe_new_sample(Torus(m) << 61, keys.tlwe);
      functional_bootstrap(out, tv, c, bk, 4);
      EXPECT_LT(torus_distance(read(), kTable[m]), kTol);
      free_tlwe(c);
    }
    free_bootstrap_key(bk);
  }
}

TEST_F(Bootstrap, PhaseErrorUpToAlmostAQuarterBlockKeepsTheBlock) {
  // With the offset 1/16, message m / 8 plus an error e lands on coefficient
  // 128 m + 64 + round(2N e) of the test vector (blocks of 128 coefficients):
  // e from -1/16 (first coefficient of the block) to 1/16 - 1/(2N) (last one)
  // keeps the block; half a step more on either side leaves it.
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  const Torus sixteenth = Torus{1} << 60;
  const Torus half = kStep / 2;
  const struct {
    Torus error;
    int shift;  // block reached relative to m
  } cases[] = {{sixteenth - kStep, 0},    {sixteenth - half - 1, 0},
               {Torus{0} - sixteenth, 0}, {Torus{0} - sixteenth - half, 0},
               {sixteenth - half, 1},     {Torus{0} - sixteenth - half - 1, -1}};
  for (int m = 0; m < 4; ++m)
    for (const auto& cs : cases) {
      SCOPED_TRACE(testing::Message() << "m " << m << " error " << static_cast<int64_t>(cs.error));
      TLWE c = grid_sample(keys, (Torus(m) << 61) + cs.error);
      functional_bootstrap(out, tv, c, bk, 4);
      // Blocks past either end read negated (X^N = -1).
      const int block = m + cs.shift;
      const Torus expected = block < 0   ? Torus{0} - kTable[3]
                             : block > 3 ? Torus{0} - kTable[0]
                                         : kTable[block];
      EXPECT_LT(torus_distance(read(), expected), kTol);
      free_tlwe(c);
    }
  free_bootstrap_key(bk);
}

TEST_F(Bootstrap, WithoutExtractLeavesTheTestVectorAndRotatesIt) {
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  TRLWE copy = trlwe_alloc_new_sample(1, kN);
  trlwe_copy(copy, tv);
  TRLWE rotated = trlwe_alloc_new_sample(1, kN);
  // Phase 3/8 + 1/16 - 1/(2N) -> rho = 2N * 7/16 - 1 = 447.
  TLWE c = grid_sample(keys, (Torus{3} << 61) - kStep);
  functional_bootstrap_wo_extract(rotated, tv, c, bk, 4);
  EXPECT_TRUE(same_sample(copy, tv));
  const std::vector<Torus> expected = rotate(phase_of(tv, keys.ring), -447);
  const std::vector<Torus> got = phase_of(rotated, keys.ring);
  for (int i = 0; i < kN; ++i) ASSERT_LT(torus_distance(got[i], expected[i]), kTol) << "coefficient " << i;
  free_tlwe(c);
  free_trlwe(rotated);
  free_trlwe(copy);
  free_bootstrap_key(bk);
}

TEST_F(Bootstrap, ProgrammableDropsTheTopKappaBits) {
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  const struct {
    Torus message;
    int kappa;
    Torus expected;
  } cases[] = {
      {Torus{1} << 61, 0, kTable[1]},
      {Torus{3} << 61, 0, kTable[3]},
      {(Torus{1} << 61) + (Torus{1} << 59), 3, kTable[2]},  // 5/32 * 8 = 1/4 (mod 1)
      {Torus{13} << 59, 3, kTable[2]},                      // 13/32 * 8 = 1/4 (mod 1)
      {Torus{7} << 58, 3, Torus{0} - kTable[3]},            // 7/64 * 8 = 7/8: upper half, negated
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(testing::Message() << "kappa " << cs.kappa << " message " << cs.message);
    TLWE c = tlwe_new_sample(cs.message, keys.tlwe);
    programmable_bootstrap(out, tv, c, bk, 3, cs.kappa, 0);
    EXPECT_LT(torus_distance(read(), cs.expected), kTol);
    free_tlwe(c);
  }
  free_bootstrap_key(bk);
}

// Two mask polynomials take the general external product (truncated digits)
// in both layouts.
TEST(BootstrapTwoMasks, EveryMessageSelectsItsBlock) {
  const int N = 256;
  TLWE_Key tlwe = tlwe_new_binary_key(8, kTlweSigma);
  TRLWE_Key ring = trlwe_new_binary_key(N, 2, kRingSigma);
  TLWE_Key extracted = tlwe_alloc_key(2 * N, kRingSigma);
  trlwe_extract_tlwe_key(extracted, ring);
  TRGSW_Key gadget = trgsw_new_key(ring, kL, kBgBit);
  TRLWE tv = trlwe_alloc_new_sample(2, N);
  trlwe_torus_packing(tv, const_cast<Torus*>(kTable), 4);
  TLWE out = tlwe_alloc_sample(2 * N);
  for (int u : {1, 2}) {
    Bootstrap_Key bk = new_bootstrap_key(gadget, tlwe, u);
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(testing::Message() << "unfolding " << u << " m " << m);
      TLWE c = tlwe_new_sample(Torus(m) << 61, tlwe);
      functional_bootstrap(out, tv, c, bk, 4);
      EXPECT_LT(torus_distance(tlwe_phase(out, extracted), kTable[m]), kTol);
      free_tlwe(c);
    }
    free_bootstrap_key(bk);
  }
  free_tlwe(out);
  free_trlwe(tv);
  free_trgsw_key(gadget);
  free_tlwe_key(extracted);
  free_trlwe_key(ring);
  free_tlwe_key(tlwe);
}

// ---------------------------------------------------------------------------
// Packing of test vectors
// ---------------------------------------------------------------------------

TEST(TorusPacking, BlocksHoldTheEntriesInOrder) {
  const int N = 2048;
  std::vector<Torus> in(N);
  for (Torus& x : in) x = random_word();
  TRLWE out = trlwe_alloc_new_sample(1, N);
  for (int size : {1, 4, 16, N}) {
    SCOPED_TRACE(size);
    trlwe_torus_packing(out, in.data(), size);
    for (int i = 0; i < N; ++i) {
      ASSERT_EQ(out->b->coeffs[i], in[i / (N / size)]) << i;
      ASSERT_EQ(out->a[0]->coeffs[i], 0u) << i;
    }
  }
  free_trlwe(out);
}

TEST(TorusPacking, ManyTablesAreInterleavedEntryByEntry) {
  const int N = 2048;
  // Table j, entry i holds 16 j + i + 1.
  Torus in[8];
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) in[j * 4 + i] = 16 * j + i + 1;
  TRLWE out = trlwe_alloc_new_sample(1, N);
  trlwe_torus_packing_many_LUT(out, in, 4, 2);
  // Blocks of 256: (entry 0, table 0), (entry 0, table 1), (entry 1, table 0), ...
  for (int blk = 0; blk < 8; ++blk)
    for (int c = 0; c < 256; ++c) {
      const int i = blk / 2, j = blk % 2;
      ASSERT_EQ(out->b->coeffs[blk * 256 + c], Torus(16 * j + i + 1)) << blk << " " << c;
      ASSERT_EQ(out->a[0]->coeffs[blk * 256 + c], 0u);
    }
  free_trlwe(out);
}

// ---------------------------------------------------------------------------
// Multi-value bootstrapping
// ---------------------------------------------------------------------------

TEST(MultiValue, CLOT21TwoMessagesEightTables) {
  Keys keys;
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  // Eight tables of two entries with distinct, well separated values.
  Torus in[16];
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 2; ++i) in[j * 2 + i] = (Torus(j * 2 + i) << 59) + (Torus{1} << 57);
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  trlwe_torus_packing_many_LUT(tv, in, 2, 8);
  TLWE* out = tlwe_alloc_sample_array(8, kN);
  for (int m = 0; m < 2; ++m) {
    TLWE c = tlwe_new_sample(Torus(m) << 62, keys.tlwe);
    multivalue_bootstrap_CLOT21(out, tv, c, bk, 2, 8);
    for (int j = 0; j < 8; ++j)
      EXPECT_LT(torus_distance(tlwe_phase(out[j], keys.extracted), in[j * 2 + m]), kTol)
          << "m " << m << " table " << j;
    free_tlwe(c);
  }
  free_tlwe_array(out, 8);
  free_trlwe(tv);
  free_bootstrap_key(bk);
}

TEST(MultiValue, PhasesOneAndTwoEvaluateEveryTable) {
  Keys keys;
  Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, 1);
  const Torus c = Torus{1} << 60;  // 1/(4 torus_base)
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    TRLWE* rot = trlwe_alloc_new_sample_array(5, 1, kN);
    TLWE in = tlwe_new_sample(Torus(m) << 61, keys.tlwe);
    multivalue_bootstrap_phase1(rot, in, bk, 4);
    // The sum entry carries 2c on both sides of coefficient 0 (the scaling
    // extraction reads positions -1 and 0).
    const std::vector<Torus> sum = phase_of(rot[4], keys.ring);
    EXPECT_LT(torus_distance(sum[0], 2 * c), kTol);
    EXPECT_LT(torus_distance(Torus{0} - sum[kN - 1], 2 * c), kTol);
    // Every table of four 2-bit entries, including those whose last entry
    // has a bit set ({3, 1, 2, 3} among them).
    TLWE out = tlwe_alloc_sample(kN);
    for (int t = 0; t < 256; ++t) {
      int table[4] = {t & 3, (t >> 2) & 3, (t >> 4) & 3, (t >> 6) & 3};
      multivalue_bootstrap_phase2(out, table, rot, 4, 2);
      ASSERT_LT(torus_distance(tlwe_phase(out, keys.extracted), Torus(table[m]) << 61), kTol)
          << "table " << table[0] << table[1] << table[2] << table[3];
    }
    free_tlwe(out);
    free_tlwe(in);
    free_trlwe_array(rot, 5);
  }
  free_bootstrap_key(bk);
}

TEST(MultiValue, UnfoldedPhaseTwoServesSeveralTestVectors) {
  Keys keys;
  for (int u : {2, 4}) {
    SCOPED_TRACE(u);
    Bootstrap_Key bk = new_bootstrap_key(keys.gadget, keys.tlwe, u);
    const Torus other[4] = {kTable[3], kTable[1], kTable[0], kTable[2]};
    TRLWE tv1 = four_block_tv(kTable);
    TRLWE tv2 = four_block_tv(other);
    TRGSW_DFT* sa = trgsw_alloc_new_DFT_sample_array(kn / u, kL, kBgBit, 1, kN);
    TLWE out = tlwe_alloc_sample(kN);
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(m);
      TLWE in = tlwe_new_sample(Torus(m) << 61, keys.tlwe);
      multivalue_bootstrap_UBR_phase1(sa, in, bk);
      multivalue_bootstrap_UBR_phase2(out, tv1, in, sa, bk, 4);
      EXPECT_LT(torus_distance(tlwe_phase(out, keys.extracted), kTable[m]), kTol);
      multivalue_bootstrap_UBR_phase2(out, tv2, in, sa, bk, 4);
      EXPECT_LT(torus_distance(tlwe_phase(out, keys.extracted), other[m]), kTol);
      free_tlwe(in);
    }
    free_tlwe(out);
    for (int i = 0; i < kn / u; ++i) free_trgsw(sa[i]);
    std::free(sa);
    free_trlwe(tv2);
    free_trlwe(tv1);
    free_bootstrap_key(bk);
  }
}

}  // namespace
