// Gadget decompositions: known digits and the recombination of rounded and
// truncated digits through the public decompositions, and every digit kernel
// of every instruction-set level against them.
#include "ring/gadget.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::random_word;
using kestrel::test::ring::Poly;
using kestrel::test::ring::runnable_sets;

TEST(Polynomial, DecompositionExamples) {
  struct Case {
    Torus c;
    int64_t rounded, truncated;
  } cases[] = {
      {0, 0, 0},
      {Torus{1} << 63, -(int64_t{1} << 22), -(int64_t{1} << 22)},
      {Torus{1} << 40, 1, 0},
      {(Torus{1} << 40) - 1, 0, 0},
      {Torus{1} << 41, 1, 1},
  };
  constexpr int N = 16;
  Poly in(N), d(N), t(N);
  TorusPolynomial outs[1] = {t.p};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    in.zero();
    in[3] = c.c;
    polynomial_decompose_i(d.p, in.p, 23, 1, 0);
    polynomial_decompose(outs, in.p, 23, 1);
    EXPECT_EQ(static_cast<int64_t>(d[3]), c.rounded);
    EXPECT_EQ(static_cast<int64_t>(t[3]), c.truncated);
    EXPECT_EQ(d[0], 0u);
  }
}

TEST(Polynomial, DecompositionRecombines) {
  constexpr int N = 64;
  struct Params {
    int Bg_bit, l;
  } params[] = {{10, 3},
                {6, 5},
                {23, 2},
                {8, 7},
                {1, 20},
                // Every bit kept (l * Bg_bit = 64): no rounding term.
                {16, 4},
                {32, 2},
                {8, 8},
                {4, 16},
                {1, 64}};
  Poly in(N);
  in.random(5);
  in[0] = 0;
  in[1] = ~Torus{0};
  in[2] = Torus{1} << 63;
  for (const Params& pr : params) {
    SCOPED_TRACE(pr.Bg_bit * 100 + pr.l);
    const int cut = 64 - pr.l * pr.Bg_bit;
    const Torus low = (Torus{1} << cut) - 1;
    const Torus round_term = cut > 0 ? Torus{1} << (cut - 1) : 0;
    const int64_t half = int64_t{1} << (pr.Bg_bit - 1);
    std::vector<Poly*> trunc, round;
    std::vector<TorusPolynomial> handles;
    for (int i = 0; i < pr.l; ++i) {
      trunc.push_back(new Poly(N));
      round.push_back(new Poly(N));
      handles.push_back(trunc.back()->p);
      polynomial_decompose_i(round.back()->p, in.p, pr.Bg_bit, pr.l, i);
    }
    polynomial_decompose(handles.data(), in.p, pr.Bg_bit, pr.l);
    for (int j = 0; j < N; ++j) {
      Torus st = 0, sr = 0;
      for (int i = 0; i < pr.l; ++i) {
        const int sh = 64 - (i + 1) * pr.Bg_bit;
        const int64_t dt = static_cast<int64_t>((*trunc[i])[j]), dr = static_cast<int64_t>((*round[i])[j]);
        EXPECT_TRUE(dt >= -half && dt < half);
        EXPECT_TRUE(dr >= -half && dr < half);
        st += static_cast<Torus>(dt) << sh;
        sr += static_cast<Torus>(dr) << sh;
      }
      const Torus c = in[j];
      EXPECT_EQ(st, c & ~low) << j;
      EXPECT_EQ(sr, (c + round_term) & ~low) << j;
    }
    for (int i = 0; i < pr.l; ++i) {
      delete trunc[i];
      delete round[i];
    }
  }
}

// The kernels against the public decompositions they stand for. decompose and
// rotate_decompose run with the rounded gadget of blind rotation, on the
// input and on (X^e - 1) times it; decompose_level runs with rounded and
// truncated gadgets (polynomial_decompose_i and polynomial_decompose).
TEST(GadgetKernels, DigitsMatchThePolynomialDecomposition) {
  const int N = 64;
  const auto sets = runnable_sets(kestrel::gadget::portable_kernels(), kestrel::gadget::avx2_kernels(),
                                  kestrel::gadget::avx512_kernels());
  Poly in(N), rotated(N), want(N);
  for (int j = 0; j < N; ++j) in[j] = random_word();
  in[0] = 0;
  in[1] = Torus{1} << 63;
  in[2] = ~Torus{0};
  const struct { int l, Bg_bit; } gadgets[] = {{1, 23}, {2, 12}, {3, 7}, {4, 9}, {6, 10}, {4, 16}, {2, 32}};
  std::vector<Torus> store(6 * N);
  Torus* digits[6];
  for (int i = 0; i < 6; ++i) digits[i] = store.data() + i * N;
  for (const auto* K : sets)
    for (const auto& g : gadgets) {
      const kestrel::gadget::Gadget rounded(g.Bg_bit, g.l, true);
      for (int e : {-1, 0, 1, 3, 5, N - 1, N, N + 3, 2 * N - 1}) {
        SCOPED_TRACE(testing::Message() << K->name << " l " << g.l << " Bg_bit " << g.Bg_bit << " e " << e);
        if (e < 0) {
          K->decompose(digits, in.p->coeffs, N, rounded);
          polynomial_copy_torus_polynomial(rotated.p, in.p);
        } else {
          K->rotate_decompose(digits, in.p->coeffs, e, N, rounded);
          torus_polynomial_mul_by_xai_minus_1(rotated.p, in.p, e);
        }
        for (int i = 0; i < g.l; ++i) {
          polynomial_decompose_i(want.p, rotated.p, g.Bg_bit, g.l, i);
          for (int j = 0; j < N; ++j)
            ASSERT_EQ(digits[i][j], want[j]) << "level " << i << " coefficient " << j;
        }
      }
      SCOPED_TRACE(testing::Message() << K->name << " l " << g.l << " Bg_bit " << g.Bg_bit << " one level");
      const kestrel::gadget::Gadget truncated(g.Bg_bit, g.l, false);
      TorusPolynomial* levels = polynomial_new_array_of_torus_polynomials(N, g.l);
      polynomial_decompose(levels, in.p, g.Bg_bit, g.l);
      for (int i = 0; i < g.l; ++i) {
        K->decompose_level(digits[0], in.p->coeffs, N, rounded, i);
        polynomial_decompose_i(want.p, in.p, g.Bg_bit, g.l, i);
        for (int j = 0; j < N; ++j)
          ASSERT_EQ(digits[0][j], want[j]) << "rounded level " << i << " coefficient " << j;
        K->decompose_level(digits[0], in.p->coeffs, N, truncated, i);
        for (int j = 0; j < N; ++j)
          ASSERT_EQ(digits[0][j], levels[i]->coeffs[j]) << "truncated level " << i << " coefficient " << j;
      }
      free_array_of_polynomials(levels, g.l);
    }
}

// Rounded digits with ties to even: every kernel's digits lie in
// [-B/2, B/2) and recombine to the word rounded to its top l Bg_bit bits
// with ties to the even multiple (an independent formula), on exact ties
// of both parities, next to them and elsewhere; the digits of words that
// are not ties are those of the gadget without the flag. Vector lanes and
// the scalar tail (N = 70 is not a multiple of four) both meet ties.
TEST(GadgetKernels, TiesRoundToEven) {
  constexpr int N = 70;
  const auto sets = runnable_sets(kestrel::gadget::portable_kernels(), kestrel::gadget::avx2_kernels(),
                                  kestrel::gadget::avx512_kernels());
  const auto transforms = runnable_sets(kestrel::fft::portable_kernels(), kestrel::fft::avx2_kernels(),
                                        kestrel::fft::avx512_kernels());
  const struct { int l, Bg_bit; } gadgets[] = {{1, 23}, {2, 16}, {2, 12}, {3, 7}, {1, 60}};
  Poly in(N), rotated(N);
  std::vector<Torus> store(3 * N), plain(N);
  Torus* digits[3] = {store.data(), store.data() + N, store.data() + 2 * N};
  for (size_t k = 0; k < sets.size(); ++k)
    for (const auto& gd : gadgets) {
      const int L = gd.l * gd.Bg_bit;
      const Torus step = Torus{1} << (64 - L);
      for (int j = 0; j < N; ++j) {
        // Kept bits random, their lowest one even or odd; dropped bits a tie,
        // one off it, or random.
        const Torus kept = random_word() & ~(step - 1);
        const Torus low[] = {step / 2, step / 2, step / 2 - 1, step / 2 + 1, random_word() & (step - 1)};
        in[j] = (j % 2 == 0 ? kept : kept ^ step) + low[j % 5];
      }
      in[0] = step / 2;                  // 0 and a tie: down to 0
      in[1] = step + step / 2;           // odd and a tie: up
      in[2] = ~Torus{0} - step / 2 + 1;  // -1/2 step: the tie below 0, down to -step
      const kestrel::gadget::Gadget ties(gd.Bg_bit, gd.l, true, true);
      const kestrel::gadget::Gadget up(gd.Bg_bit, gd.l, true);
      ASSERT_TRUE(ties.ties_to_even);
      const int64_t half = int64_t{1} << (gd.Bg_bit - 1);
      // The digits of level i of every word, from the kernel under test.
      auto check = [&](const Torus* words, const char* what) {
        for (int j = 0; j < N; ++j) {
          const Torus x = words[j];
          const Torus r = x & (step - 1);
          const bool odd = ((x >> (64 - L)) & 1) != 0;
          const Torus want = (x & ~(step - 1)) + (r > step / 2 || (r == step / 2 && odd) ? step : 0);
          Torus sum = 0;
          for (int i = 0; i < gd.l; ++i) {
            const int64_t d = static_cast<int64_t>(digits[i][j]);
            ASSERT_TRUE(d >= -half && d < half) << what << " level " << i << " coefficient " << j;
            sum += static_cast<Torus>(d) << (64 - (i + 1) * gd.Bg_bit);
          }
          ASSERT_EQ(sum, want) << what << " coefficient " << j << std::hex << " word " << x;
          if (r != step / 2) {
            for (int i = 0; i < gd.l; ++i) ASSERT_EQ(digits[i][j], up.digit(x, i)) << what << " not a tie";
          }
        }
      };
      SCOPED_TRACE(testing::Message() << sets[k]->name << " l " << gd.l << " Bg_bit " << gd.Bg_bit);
      sets[k]->decompose(digits, in.p->coeffs, N, ties);
      check(in.p->coeffs, "decompose");
      for (int i = 0; i < gd.l; ++i) sets[k]->decompose_level(digits[i], in.p->coeffs, N, ties, i);
      check(in.p->coeffs, "decompose_level");
      for (int e : {1, 37, N + 5}) {
        sets[k]->rotate_decompose(digits, in.p->coeffs, e, N, ties);
        // (X^e - 1) in, with X^N = -1 (e < 2N).
        for (int j = 0; j < N; ++j) {
          const int from = ((j - e) % (2 * N) + 2 * N) % (2 * N);
          const Torus r = from < N ? in[from] : Torus{0} - in[from - N];
          rotated[j] = r - in[j];
        }
        check(rotated.p->coeffs, "rotate_decompose");
      }
    }
  // The digit transforms take the same digits (N = 64: a ring size).
  for (size_t k = 0; k < sets.size(); ++k) {
    constexpr int M = 64;
    const kestrel::fft::Plan& p = kestrel::fft::plan(M);
    const kestrel::gadget::Gadget ties(16, 2, true, true);
    std::vector<Torus> words(M), level(M);
    for (int j = 0; j < M; ++j) words[j] = (random_word() & ~((Torus{1} << 32) - 1)) | (Torus{1} << 31);
    double* want = static_cast<double*>(safe_aligned_malloc(sizeof(double) * M));
    double* got = static_cast<double*>(safe_aligned_malloc(sizeof(double) * M));
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(testing::Message() << sets[k]->name << " digit transform level " << i);
      for (int j = 0; j < M; ++j) level[j] = ties.digit(words[j], i);
      transforms[k]->forward(p, want, level.data());
      sets[k]->forward_digits(p, got, words.data(), ties, i, nullptr, 0);
      for (int j = 0; j < M; ++j)
        ASSERT_EQ(std::bit_cast<uint64_t>(got[j]), std::bit_cast<uint64_t>(want[j])) << "value " << j;
    }
    std::free(want);
    std::free(got);
  }
}

// The unsigned digit cut of the TLWE and packing switches: t digits of
// base_bit bits recombine to the word rounded to its top t base_bit bits,
// and to the word itself when t base_bit = 64.
TEST(DigitCut, DigitsRecombineToTheRoundedWord) {
  const struct {
    int t, base_bit;
  } cuts[] = {{5, 3}, {7, 2}, {1, 1}, {16, 4}, {8, 8}, {4, 16}, {2, 32}, {64, 1}};
  for (const auto& c : cuts) {
    SCOPED_TRACE(testing::Message() << "t " << c.t << " base_bit " << c.base_bit);
    const kestrel::gadget::DigitCut cut(c.base_bit, c.t);
    const int L = c.t * c.base_bit;
    for (int trial = 0; trial < 200; ++trial) {
      const Torus x = trial == 0 ? ~Torus{0} : trial == 1 ? 0 : random_word();
      const Torus rounded = cut.round(x);
      Torus sum = 0;
      for (int j = 0; j < c.t; ++j) {
        const uint64_t d = cut.digit(rounded, j);
        ASSERT_LT(d, uint64_t{1} << c.base_bit);
        sum += d << (64 - (j + 1) * c.base_bit);
      }
      const Torus want = L == 64 ? x : (x + (Torus{1} << (63 - L))) & ~((Torus{1} << (64 - L)) - 1);
      ASSERT_EQ(sum, want) << std::hex << x;
    }
  }
}

// The digit transforms are restructured calls: bit for bit the digits of
// decompose_level transformed by the forward kernel of the same level, for
// every ring size the vector passes treat differently (the twist alone,
// radix 2, 4 and 8 first passes, fixed sizes), rounded and truncated
// gadgets of one to four levels, digits on both sides of the widest ones
// built as doubles directly (Bg_bit 52 and 53, 60), with and without a span
// to request, and in place.
TEST(GadgetKernels, DigitTransformsMatchDigitsThenTransform) {
  const std::vector<const kestrel::gadget::Kernels*> sets =
      runnable_sets(kestrel::gadget::portable_kernels(), kestrel::gadget::avx2_kernels(),
                    kestrel::gadget::avx512_kernels());
  const std::vector<const kestrel::fft::Kernels*> transforms = runnable_sets(
      kestrel::fft::portable_kernels(), kestrel::fft::avx2_kernels(), kestrel::fft::avx512_kernels());
  ASSERT_EQ(sets.size(), transforms.size());
  const struct { int l, Bg_bit; } gadgets[] = {{1, 23}, {2, 12}, {3, 7}, {4, 9}, {1, 60}};
  for (int N : {16, 32, 64, 128, 256, 1024, 2048, 4096}) {
    const kestrel::fft::Plan& p = kestrel::fft::plan(N);
    Poly in(N);
    in.random(70 + N);
    in[0] = 0;
    in[1] = Torus{1} << 63;
    in[2] = ~Torus{0};
    std::vector<Torus> digits(N);
    double* want = static_cast<double*>(safe_aligned_malloc(sizeof(double) * N));
    double* got = static_cast<double*>(safe_aligned_malloc(sizeof(double) * N));
    double* span = static_cast<double*>(safe_aligned_malloc(sizeof(double) * N));
    for (size_t k = 0; k < sets.size(); ++k)
      for (const auto& gd : gadgets)
        for (bool rounded : {true, false}) {
          const kestrel::gadget::Gadget g(gd.Bg_bit, gd.l, rounded);
          for (int i = 0; i < gd.l; ++i) {
            SCOPED_TRACE(testing::Message() << sets[k]->name << " N " << N << " l " << gd.l << " Bg_bit "
                                            << gd.Bg_bit << " rounded " << rounded << " level " << i);
            sets[k]->decompose_level(digits.data(), in.p->coeffs, N, g, i);
            transforms[k]->forward(p, want, digits.data());
            for (const double* ahead :
                 {static_cast<const double*>(nullptr), static_cast<const double*>(span)}) {
              sets[k]->forward_digits(p, got, in.p->coeffs, g, i, ahead, sizeof(double) * N);
              for (int j = 0; j < N; ++j)
                ASSERT_EQ(std::bit_cast<uint64_t>(got[j]), std::bit_cast<uint64_t>(want[j])) << "value " << j;
            }
            // In place: the words are replaced by the transform of their digits.
            std::memcpy(got, in.p->coeffs, sizeof(Torus) * N);
            sets[k]->forward_digits(p, got, reinterpret_cast<const Torus*>(got), g, i, span,
                                    sizeof(double) * N);
            for (int j = 0; j < N; ++j)
              ASSERT_EQ(std::bit_cast<uint64_t>(got[j]), std::bit_cast<uint64_t>(want[j]))
                  << "in place, value " << j;
          }
        }
    std::free(want);
    std::free(got);
    std::free(span);
  }
}

}  // namespace
