// AVX-512 kernels of the coefficient-wise polynomial operations: eight words
// per vector; a rotation joins aligned blocks of its input by permutations,
// the end of a sum takes masked loads and stores, so that no scalar loop is
// left and no word outside the arrays is touched.
#include "core/avx512.h"
#include "core/cpu.h"
#include "ring/ring.h"

namespace kestrel::ring {
namespace {

using kestrel::avx512::I;
using kestrel::avx512::ldu;
using kestrel::avx512::stu;
// The first n < 8 lanes.
inline __mmask8 first(int n) {
  return static_cast<__mmask8>((1u << n) - 1);
}

void add_avx512(Torus* t, const Torus* x, int N) {
  int j = 0;
  for (; j + 8 <= N; j += 8) stu(t + j, _mm512_add_epi64(ldu(t + j), ldu(x + j)));
  if (j < N) {
    const __mmask8 m = first(N - j);
    _mm512_mask_storeu_epi64(
        t + j, m, _mm512_add_epi64(_mm512_maskz_loadu_epi64(m, t + j), _mm512_maskz_loadu_epi64(m, x + j)));
  }
}

// Calls step(j, r) for the blocks of eight coefficients j, ..., j + 7 of
// X^e * in (N >= 8), where r holds those coefficients with their signs. For
// E = e mod N, coefficient i is ext(i - E), with ext(t) = in[t] for t >= 0
// and -in[t + N] for t < 0, all negated when e >= N (kFlip). With E = 8q + s
// the block at j = 8m is made of the ext blocks m - q - 1 and m - q, joined
// by one two-source permutation: every load of `in` is a whole aligned
// block, read once, where unaligned loads would each split across two lines.
template <bool kFlip, class Step>
__attribute__((always_inline)) inline void rotated_blocks(const Torus* in, int E, int N, Step step) {
  const I zero = _mm512_setzero_si512();
  auto wrapped = [&](I v) { return kFlip ? v : _mm512_sub_epi64(zero, v); };
  auto direct = [&](I v) { return kFlip ? _mm512_sub_epi64(zero, v) : v; };
  const int blocks = N / 8, q = E >> 3, s = E & 7;
  // Lane i takes element 8 - s + i of the pair (previous block, this block).
  const I idx = _mm512_add_epi64(_mm512_set1_epi64(8 - s), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
  I prev = wrapped(ldu(in + 8 * (blocks - q - 1)));
  int m = 0;
  for (; m < q; ++m) {
    const I cur = wrapped(ldu(in + 8 * (m - q + blocks)));
    step(8 * m, _mm512_permutex2var_epi64(prev, idx, cur));
    prev = cur;
  }
  for (; m < blocks; ++m) {
    const I cur = direct(ldu(in + 8 * (m - q)));
    step(8 * m, _mm512_permutex2var_epi64(prev, idx, cur));
    prev = cur;
  }
}

template <class Step>
__attribute__((always_inline)) inline void rotated(const Torus* in, int e, int N, Step step) {
  if (e < N)
    rotated_blocks<false>(in, e, N, step);
  else
    rotated_blocks<true>(in, e - N, N, step);
}

void rotate_sub_avx512(Torus* out, const Torus* in, int e, int N) {
  if (N < 8) return portable_kernels().rotate_sub(out, in, e, N);
  rotated(in, e, N, [&](int j, I r) { stu(out + j, _mm512_sub_epi64(r, ldu(in + j))); });
}

// monomial_spectrum a block of 16 slots at a time: the four look-ups of the
// block (slots a < 4) in one vector, their real and imaginary parts spread
// over both halves, then per half (slots a + 4b for b = 0, 1 or 2, 3) the
// parts swapped where the quarter turn of b is odd and multiplied by its
// signs: the portable kernel's products by +-1, exact, so the same doubles.
// Below N = 32 (one block) the portable kernel.
void monomial_spectrum_avx512(double* out, const double* root, const int* exponent, int N, int e) {
  if (N < 32) return monomial_spectrum_portable(out, root, exponent, N, e);
  const int h = N / 2;
  const unsigned wrap = 2 * static_cast<unsigned>(N) - 1;
  const unsigned ue = static_cast<unsigned>(e);
  constexpr unsigned kRev2[4] = {0, 2, 1, 3};
  __mmask8 swap[2];
  __m512d sx[2], sy[2];
  for (int half = 0; half < 2; ++half) {
    alignas(64) double x[8], y[8];
    unsigned mask = 0;
    for (int lane = 0; lane < 8; ++lane) {
      const unsigned q = (kRev2[2 * half + lane / 4] * ue) & 3;
      if ((q & 1) != 0) mask |= 1u << lane;
      x[lane] = q == 1 || q == 2 ? -1.0 : 1.0;
      y[lane] = q >= 2 ? -1.0 : 1.0;
    }
    swap[half] = static_cast<__mmask8>(mask);
    sx[half] = _mm512_load_pd(x);
    sy[half] = _mm512_load_pd(y);
  }
  const I even = _mm512_setr_epi64(0, 2, 4, 6, 0, 2, 4, 6);
  const I odd = _mm512_setr_epi64(1, 3, 5, 7, 1, 3, 5, 7);
  for (int g = 0; g < h; g += 16) {
    auto pair = [&](int a) {
      return _mm_loadu_pd(root + 2 * ((static_cast<unsigned>(exponent[g + a]) * ue) & wrap));
    };
    __m512d P = _mm512_castpd128_pd512(pair(0));
    P = _mm512_insertf64x2(P, pair(1), 1);
    P = _mm512_insertf64x2(P, pair(2), 2);
    P = _mm512_insertf64x2(P, pair(3), 3);
    const __m512d re = _mm512_permutexvar_pd(even, P), im = _mm512_permutexvar_pd(odd, P);
    for (int half = 0; half < 2; ++half) {
      const __mmask8 m = swap[half];
      _mm512_storeu_pd(out + g + 8 * half, _mm512_mul_pd(sx[half], _mm512_mask_blend_pd(m, re, im)));
      _mm512_storeu_pd(out + g + 8 * half + h, _mm512_mul_pd(sy[half], _mm512_mask_blend_pd(m, im, re)));
    }
  }
}

// rotate_add keeps the AVX2 kernel: in blind rotation with unfolded keys
// its input and the next one stream from memory, and the AVX-512 loop was
// slower there (BM_functional_bootstrap_unfolded/4: 7.2 to 7.8 ms against
// 6.5 to 6.9 ms), although 1.7 times faster on data in the caches.
Kernels make_avx512_kernels() {
  Kernels k = *avx2_kernels();
  k.name = "avx512";
  k.add = add_avx512;
  k.rotate_sub = rotate_sub_avx512;
  k.monomial_spectrum = monomial_spectrum_avx512;
  return k;
}

}  // namespace

const Kernels* avx512_kernels() {
  if (!cpu_features().avx512) return nullptr;
  static const Kernels table = make_avx512_kernels();
  return &table;
}

}  // namespace kestrel::ring
