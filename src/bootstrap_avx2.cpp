// AVX2 + FMA kernels of blind rotation: the digit decomposition fused with
// the rotation (X^e - 1) * tv, the pointwise multiply-and-sum of the digit
// transforms with the key rows, and the accumulation of the result.
#include <immintrin.h>

#include "bootstrap.h"
#include "cpu.h"

namespace kestrel::bootstrap {
namespace {

using I = __m256i;
using V = __m256d;

inline I ldu(const Torus* p) {
  return _mm256_loadu_si256(reinterpret_cast<const I*>(p));
}
inline void stu(Torus* p, I v) {
  _mm256_storeu_si256(reinterpret_cast<I*>(p), v);
}

// Constants of the signed, rounded gadget decomposition.
struct Gadget {
  Torus offset;
  Torus mask;
  Torus half;
  int Bg_bit;
  int l;
  Gadget(int bg, int levels) : mask((Torus{1} << bg) - 1), half(Torus{1} << (bg - 1)), Bg_bit(bg), l(levels) {
    offset = Torus{1} << (63 - l * Bg_bit);
    for (int j = 0; j < l; ++j) offset += Torus{1} << (63 - j * Bg_bit);
  }
  Torus digit(Torus v, int i) const { return (((v + offset) >> (64 - (i + 1) * Bg_bit)) & mask) - half; }
};

// Writes the L digits (L > 0 fixed at compile time, or L = 0: g.l digits)
// of the four words v to digits[.][j .. j+3].
template <int L>
inline void store_digits(Torus* const* digits, int j, I v, const Gadget& g, const __m128i* counts) {
  const I x = _mm256_add_epi64(v, _mm256_set1_epi64x(static_cast<long long>(g.offset)));
  const I mask = _mm256_set1_epi64x(static_cast<long long>(g.mask));
  const I half = _mm256_set1_epi64x(static_cast<long long>(g.half));
  const int l = L > 0 ? L : g.l;
  for (int i = 0; i < l; ++i)
    stu(digits[i] + j, _mm256_sub_epi64(_mm256_and_si256(_mm256_srl_epi64(x, counts[i]), mask), half));
}

template <int L>
inline void store_digits(Torus* const* digits, int j, Torus v, const Gadget& g) {
  const int l = L > 0 ? L : g.l;
  for (int i = 0; i < l; ++i) digits[i][j] = g.digit(v, i);
}

// Per-level shift counts of the decomposition.
struct Counts {
  __m128i c[64];
  explicit Counts(const Gadget& g) {
    for (int i = 0; i < g.l; ++i) c[i] = _mm_cvtsi32_si128(64 - (i + 1) * g.Bg_bit);
  }
};

template <int L>
void decompose_l(Torus* const* digits, const Torus* in, int N, const Gadget& g) {
  const Counts counts(g);
  int j = 0;
  for (; j + 4 <= N; j += 4) store_digits<L>(digits, j, ldu(in + j), g, counts.c);
  for (; j < N; ++j) store_digits<L>(digits, j, in[j], g);
}

// Digits of sign * in[j - shift] - in[j] for j in [from, to); the sign is -1
// when `negate`.
template <int L, bool negate>
void segment(Torus* const* digits, const Torus* in, int from, int to, int shift, const Gadget& g,
             const __m128i* counts) {
  int j = from;
  const I zero = _mm256_setzero_si256();
  for (; j + 4 <= to; j += 4) {
    I r = ldu(in + j - shift);
    if (negate) r = _mm256_sub_epi64(zero, r);
    store_digits<L>(digits, j, _mm256_sub_epi64(r, ldu(in + j)), g, counts);
  }
  for (; j < to; ++j) {
    const Torus r = negate ? Torus{0} - in[j - shift] : in[j - shift];
    store_digits<L>(digits, j, r - in[j], g);
  }
}

template <int L>
void rotate_decompose_l(Torus* const* digits, const Torus* in, int e, int N, const Gadget& g) {
  const Counts counts(g);
  // (X^e in)[j] = in[j - e] for j >= e and -in[j - e + N] below (X^N = -1);
  // for e >= N everything is negated once more.
  if (e < N) {
    segment<L, true>(digits, in, 0, e, e - N, g, counts.c);
    segment<L, false>(digits, in, e, N, e, g, counts.c);
  } else {
    e -= N;
    segment<L, false>(digits, in, 0, e, e - N, g, counts.c);
    segment<L, true>(digits, in, e, N, e, g, counts.c);
  }
}

void decompose_avx2(Torus* const* digits, const Torus* in, int N, int Bg_bit, int l) {
  const Gadget g(Bg_bit, l);
  switch (l) {
    case 1:
      return decompose_l<1>(digits, in, N, g);
    case 2:
      return decompose_l<2>(digits, in, N, g);
    case 3:
      return decompose_l<3>(digits, in, N, g);
    default:
      return decompose_l<0>(digits, in, N, g);
  }
}

void rotate_decompose_avx2(Torus* const* digits, const Torus* in, int e, int N, int Bg_bit, int l) {
  const Gadget g(Bg_bit, l);
  switch (l) {
    case 1:
      return rotate_decompose_l<1>(digits, in, e, N, g);
    case 2:
      return rotate_decompose_l<2>(digits, in, e, N, g);
    case 3:
      return rotate_decompose_l<3>(digits, in, e, N, g);
    default:
      return rotate_decompose_l<0>(digits, in, e, N, g);
  }
}

void mul_sum_avx2(double* const* out, int outs, const double* const* D, const double* const* key, int count,
                  int N) {
  const int h = N / 2;
  for (int j = 0; j < h; j += 4) {
    for (int q = 0; q < outs; ++q) {
      const double* const* kq = key + q * count;
      V re = _mm256_setzero_pd(), im = _mm256_setzero_pd();
      for (int r = 0; r < count; ++r) {
        const V a = _mm256_load_pd(D[r] + j), b = _mm256_load_pd(D[r] + j + h);
        const V c = _mm256_load_pd(kq[r] + j), d = _mm256_load_pd(kq[r] + j + h);
        re = _mm256_fnmadd_pd(b, d, _mm256_fmadd_pd(a, c, re));
        im = _mm256_fmadd_pd(b, c, _mm256_fmadd_pd(a, d, im));
      }
      _mm256_store_pd(out[q] + j, re);
      _mm256_store_pd(out[q] + j + h, im);
    }
  }
}

void add_avx2(Torus* t, const Torus* x, int N) {
  int j = 0;
  for (; j + 4 <= N; j += 4) stu(t + j, _mm256_add_epi64(ldu(t + j), ldu(x + j)));
  for (; j < N; ++j) t[j] += x[j];
}

// out[j] += sign * in[j - shift] for j in [from, to); the sign is -1 when
// `negate`. One line of `ahead` is requested per eight words.
template <bool negate>
void add_segment(Torus* out, const Torus* in, int from, int to, int shift, const char* ahead) {
  int j = from;
  for (; j + 4 <= to; j += 4) {
    if (ahead != nullptr && (j & 7) < 4) __builtin_prefetch(ahead + 8 * j, 0, 3);
    const I r = ldu(in + j - shift);
    stu(out + j, negate ? _mm256_sub_epi64(ldu(out + j), r) : _mm256_add_epi64(ldu(out + j), r));
  }
  for (; j < to; ++j) out[j] = negate ? out[j] - in[j - shift] : out[j] + in[j - shift];
}

void rotate_add_avx2(Torus* out, const Torus* in, int e, int N, const Torus* ahead) {
  const char* next = reinterpret_cast<const char*>(ahead);
  if (e < N) {
    add_segment<true>(out, in, 0, e, e - N, next);
    add_segment<false>(out, in, e, N, e, next);
  } else {
    e -= N;
    add_segment<false>(out, in, 0, e, e - N, next);
    add_segment<true>(out, in, e, N, e, next);
  }
}

const Kernels kAvx2 = {"avx2",       decompose_avx2, rotate_decompose_avx2,
                       mul_sum_avx2, add_avx2,       rotate_add_avx2};

}  // namespace

const Kernels* avx2_kernels() {
  return cpu_features().avx2 ? &kAvx2 : nullptr;
}

}  // namespace kestrel::bootstrap
