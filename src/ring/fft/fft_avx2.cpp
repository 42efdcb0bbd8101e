// AVX2 + FMA kernels of the negacyclic transform, built from the passes of
// fft_avx2.h (radix-8 passes on the split layout, the conversion from words
// and the twist fused into the first forward pass, the untwist and the
// rounding to words fused into the last backward pass), and the pointwise
// products.
#include "ring/fft/fft_avx2.h"

#include <immintrin.h>

#include <cstring>

#include "core/cpu.h"
#include "ring/fft/fft.h"

namespace kestrel::fft {
namespace {

using namespace avx2;

template <class A>
void forward_core(const Plan& p, double* out, const uint64_t* in, A& ahead) {
  if (p.h < 16) {
    portable_kernels().forward_ahead(p, out, in, nullptr, 0);
    ahead.rest();
    return;
  }
  forward_passes(p, out, WordLoader{in, p.h}, ahead);
}

void forward_avx2(const Plan& p, double* out, const uint64_t* in) {
  NoAhead none;
  forward_core(p, out, in, none);
}

void forward_ahead_avx2(const Plan& p, double* out, const uint64_t* in, const void* ahead, size_t bytes) {
  Ahead span(ahead, bytes, p.steps);
  forward_core(p, out, in, span);
}

// Inverse of forward_block16 up to the factor 16, reading `in`; adds the
// squares of the values read to e0, e1.
KESTREL_FFT_INLINE void backward_block16(double* re, double* im, const double* ire, const double* iim, int g,
                                         const double* tw, V& e0, V& e1) {
  const C y0 = ldc(ire, iim, g), y1 = ldc(ire, iim, g + 4), y2 = ldc(ire, iim, g + 8),
          y3 = ldc(ire, iim, g + 12);
  e0 = _mm256_fmadd_pd(y0.r, y0.r, e0);
  e1 = _mm256_fmadd_pd(y0.i, y0.i, e1);
  e0 = _mm256_fmadd_pd(y1.r, y1.r, e0);
  e1 = _mm256_fmadd_pd(y1.i, y1.i, e1);
  e0 = _mm256_fmadd_pd(y2.r, y2.r, e0);
  e1 = _mm256_fmadd_pd(y2.i, y2.i, e1);
  e0 = _mm256_fmadd_pd(y3.r, y3.r, e0);
  e1 = _mm256_fmadd_pd(y3.i, y3.i, e1);
  const C b0 = y0 + y1, b1 = y0 - y1, b2 = y2 + y3, t = y2 - y3;
  C a0 = b0 + b2, a2 = b0 - b2, a1 = sub_i(b1, t), a3 = add_i(b1, t);
  transpose(a0.r, a1.r, a2.r, a3.r);
  transpose(a0.i, a1.i, a2.i, a3.i);
  a1 = cmulc(a1, ld(tw), ld(tw + 4));
  a2 = cmulc(a2, ld(tw + 8), ld(tw + 12));
  a3 = cmulc(a3, ld(tw + 16), ld(tw + 20));
  dit4_core(a0, a1, a2, a3);
  stc(re, im, g, a0);
  stc(re, im, g + 4, a1);
  stc(re, im, g + 8, a2);
  stc(re, im, g + 12, a3);
}

// a * conj(b), b read from a table that holds each of its vectors twice
// (re, im, re, im at b, b + 4, b + 8, b + 12): each operation reads its own
// copy as a memory operand, where a vector read twice would be broadcast or
// loaded into a register first.
KESTREL_FFT_INLINE C cmulc_twice(C a, const double* b) {
  return {_mm256_fmadd_pd(a.r, ld(b), mul(a.i, ld(b + 4))),
          _mm256_fmsub_pd(a.i, ld(b + 8), mul(a.r, ld(b + 12)))};
}

// Rounds the complex values z (already untwisted and scaled by 2^-51 2/N) of
// coefficients k .. k+3 (real parts) and k+h .. k+h+3 (imaginary parts).
// kWide: any values; otherwise every |value| <= 2^101.
// kAdd: the rounded words are added to out (modulo 2^64) instead of stored.
template <bool kWide, bool kAdd>
KESTREL_FFT_INLINE void store_rounded(uint64_t* out, int h, int k, C z) {
  I lo = kWide ? round_scaled(z.r) : round_scaled_narrow(z.r);
  I hi = kWide ? round_scaled(z.i) : round_scaled_narrow(z.i);
  I* plo = reinterpret_cast<I*>(out + k);
  I* phi = reinterpret_cast<I*>(out + k + h);
  if (kAdd) {
    lo = _mm256_add_epi64(lo, _mm256_loadu_si256(plo));
    hi = _mm256_add_epi64(hi, _mm256_loadu_si256(phi));
  }
  _mm256_storeu_si256(plo, lo);
  _mm256_storeu_si256(phi, hi);
}

// The last backward pass (the inverse of the first forward pass) with the
// untwist, the scale and the rounding: output k of group j is multiplied by
// the conjugate of the merged factor (its table carries 2/N and 2^-51), the
// inverse butterfly runs, and value m is multiplied by conj(c_m).
// H as in first_pass.
template <int R, int H, bool kWide, bool kAdd, class A>
void last_pass(const Plan& p, uint64_t* out, const double* re, const double* im, A& ahead) {
  const int h = H > 0 ? H : p.h;
  const int q = h / R;
  for (int j = 0; j < q; j += 4) {
    ahead.step();
    const double* t = p.first_untw + static_cast<size_t>(j / 4) * 8 * R;
    auto get = [&](int k) KESTREL_FFT_LAMBDA {
      return cmulc(ldc(re, im, j + k * q), ld(t + 8 * k), ld(t + 8 * k + 4));
    };
    auto put = [&](int m, C v) KESTREL_FFT_LAMBDA {
      if (m > 0) v = cmulc_twice(v, p.last_c + 16 * m);
      store_rounded<kWide, kAdd>(out, h, j + m * q, v);
    };
    if constexpr (R == 8) {
      dit8_from_to(get, put);
    } else {
      C x[R];
      for (int k = 0; k < R; ++k) x[k] = get(k);
      butterfly_core<R, false>(x);
      for (int m = 0; m < R; ++m) put(m, x[m]);
    }
  }
}

template <bool kWide, bool kAdd, class A>
void last_pass_of(const Plan& p, uint64_t* out, const double* re, const double* im, A& ahead) {
  if (p.h == 1024 && p.first_radix == 8) return last_pass<8, 1024, kWide, kAdd>(p, out, re, im, ahead);
  if (p.h == 512 && p.first_radix == 8) return last_pass<8, 512, kWide, kAdd>(p, out, re, im, ahead);
  switch (p.first_radix) {
    case 8:
      return last_pass<8, 0, kWide, kAdd>(p, out, re, im, ahead);
    case 4:
      return last_pass<4, 0, kWide, kAdd>(p, out, re, im, ahead);
    case 2:
      return last_pass<2, 0, kWide, kAdd>(p, out, re, im, ahead);
    default:
      return last_pass<1, 0, kWide, kAdd>(p, out, re, im, ahead);
  }
}

template <bool kAdd, class A>
void backward_core(const Plan& p, uint64_t* out, const double* in, double* work, A& ahead) {
  const int h = p.h;
  if (h < 16) {
    if (kAdd) {
      portable_kernels().backward_add(p, out, in, work, nullptr, 0);
    } else {
      portable_kernels().backward(p, out, in, work);
    }
    ahead.rest();
    return;
  }
  // The factor 2/N is carried by the last pass's table (scaling by a power of
  // two is exact, so the result equals scaling the input first).
  double* re = work;
  double* im = work + h;
  V e0 = _mm256_setzero_pd(), e1 = _mm256_setzero_pd();
  for (int g = 0; g < h; g += 16) {
    ahead.step();
    backward_block16(re, im, in, in + h, g, p.block_tw, e0, e1);
  }
  mid_passes<false>(p, re, im, ahead);
  // Parseval: the N results x_k satisfy sum x_k^2 = (sum |v_m|^2) / h, so
  // each |x_k| <= sqrt(energy / h). Below 2^200 h (|x_k| <= 2^100, the
  // rounding errors of the sum and of the transform far inside the margin)
  // the short rounding is exact; larger, infinite or NaN energies take the
  // general one.
  alignas(32) double e[4];
  st(e, add(e0, e1));
  const double energy = (e[0] + e[1]) + (e[2] + e[3]);
  if (energy <= 0x1p200 * h) {
    last_pass_of<false, kAdd>(p, out, re, im, ahead);
  } else {
    last_pass_of<true, kAdd>(p, out, re, im, ahead);
  }
  ahead.rest();
}

void backward_avx2(const Plan& p, uint64_t* out, const double* in, double* work) {
  NoAhead none;
  backward_core<false>(p, out, in, work, none);
}

void backward_add_avx2(const Plan& p, uint64_t* out, const double* in, double* work, const void* ahead,
                       size_t bytes) {
  Ahead span(ahead, bytes, p.steps);
  backward_core<true>(p, out, in, work, span);
}

void backward_ahead_avx2(const Plan& p, uint64_t* out, const double* in, double* work, const void* ahead,
                         size_t bytes) {
  Ahead span(ahead, bytes, p.steps);
  backward_core<false>(p, out, in, work, span);
}

void mul_avx2(double* out, const double* in1, const double* in2, int N) {
  if (N < 16) return;
  const int h = N / 2;
  for (int j = 0; j < h; j += 4) {
    const V a = ld(in1 + j), b = ld(in1 + j + h), c = ld(in2 + j), d = ld(in2 + j + h);
    st(out + j, _mm256_fmsub_pd(c, a, mul(b, d)));
    st(out + j + h, _mm256_fmadd_pd(d, a, mul(b, c)));
  }
}

void mul_addto_avx2(double* out, const double* in1, const double* in2, int N) {
  if (N < 16) return;
  const int h = N / 2;
  for (int j = 0; j < h; j += 4) {
    const V a = ld(in1 + j), b = ld(in1 + j + h), c = ld(in2 + j), d = ld(in2 + j + h);
    st(out + j, _mm256_fmsub_pd(c, a, _mm256_fmsub_pd(d, b, ld(out + j))));
    st(out + j + h, _mm256_fmadd_pd(d, a, _mm256_fmadd_pd(c, b, ld(out + j + h))));
  }
}

// The order of mul for the first term and of mul_addto for the later ones,
// so that the sum is bit for bit the one of those calls in sequence. For up
// to four outputs (k <= 3) the accumulators of all outputs stay in registers
// and each digit value is loaded once.
template <int kOuts>
void mul_sum_fixed(double* const* out, const double* const* D, const double* const* key, int count, int N) {
  const int h = N / 2;
  for (int j = 0; j < h; j += 4) {
    V re[kOuts], im[kOuts];
    {
      const V a = ld(D[0] + j), b = ld(D[0] + j + h);
      for (int q = 0; q < kOuts; ++q) {
        const double* kq = key[q * count];
        const V c = ld(kq + j), d = ld(kq + j + h);
        re[q] = _mm256_fmsub_pd(c, a, mul(b, d));
        im[q] = _mm256_fmadd_pd(d, a, mul(b, c));
      }
    }
    for (int r = 1; r < count; ++r) {
      const V a = ld(D[r] + j), b = ld(D[r] + j + h);
      for (int q = 0; q < kOuts; ++q) {
        const double* kq = key[q * count + r];
        const V c = ld(kq + j), d = ld(kq + j + h);
        re[q] = _mm256_fmsub_pd(c, a, _mm256_fmsub_pd(d, b, re[q]));
        im[q] = _mm256_fmadd_pd(d, a, _mm256_fmadd_pd(c, b, im[q]));
      }
    }
    for (int q = 0; q < kOuts; ++q) {
      st(out[q] + j, re[q]);
      st(out[q] + j + h, im[q]);
    }
  }
}

void mul_sum_avx2(double* const* out, int outs, const double* const* D, const double* const* key, int count,
                  int N) {
  switch (outs) {
    case 1:
      return mul_sum_fixed<1>(out, D, key, count, N);
    case 2:
      return mul_sum_fixed<2>(out, D, key, count, N);
    case 3:
      return mul_sum_fixed<3>(out, D, key, count, N);
    case 4:
      return mul_sum_fixed<4>(out, D, key, count, N);
    default:
      // More outputs than registers: four at a time.
      for (int q = 0; q < outs; q += 4) {
        const int n = outs - q < 4 ? outs - q : 4;
        const double* const* kq = key + static_cast<size_t>(q) * count;
        if (n == 4)
          mul_sum_fixed<4>(out + q, D, kq, count, N);
        else
          mul_sum_avx2(out + q, n, D, kq, count, N);
      }
  }
}

// Two entries per pass over the whole arrays (each point still adds its
// terms in the order r = 1, 2, ...): one pass reads E[r], E[r+1], W[r] and
// W[r+1] as sequential streams and updates `out` in the first-level cache.
// Point by point over all entries instead, the 4 count arrays of a step
// share one cache set (their starts are 4 KiB apart modulo 4 KiB) and evict
// each other: measured 1.6 times slower for a whole bootstrap at count 8, N
// 2048. One entry per pass moves `out` through the cache twice as often:
// 10-50% slower on data from memory (Zen 5). The passes are
// monomial_sum.inc's, shared with the AVX-512 kernel.
#include "ring/fft/monomial_sum.inc"

void monomial_sum_avx2(double* out, const double* const* E, const double* const* W, int count, int N,
                       double* work) {
  const int h = N / 2;
  if (h < 4) return portable_kernels().monomial_sum(out, E, W, count, N, work);
  monomial_passes(out, E, W, count, h, work);
}

void round_avx2(uint64_t* out, const double* x, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_si256(reinterpret_cast<I*>(out + i), round_torus(_mm256_loadu_pd(x + i)));
  for (; i < n; ++i) out[i] = round_to_torus(x[i]);
}

const Kernels kAvx2 = {"avx2",
                       forward_avx2,
                       backward_avx2,
                       mul_avx2,
                       mul_addto_avx2,
                       round_avx2,
                       forward_ahead_avx2,
                       backward_add_avx2,
                       backward_ahead_avx2,
                       mul_sum_avx2,
                       monomial_sum_avx2};

}  // namespace

const Kernels* avx2_kernels() {
  return cpu_features().avx2 ? &kAvx2 : nullptr;
}

}  // namespace kestrel::fft
