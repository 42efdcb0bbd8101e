// AVX-512 kernels of the negacyclic transform, built from the passes of
// fft_avx512.h. An operation without an AVX-512 kernel of its own keeps the
// AVX2 one (every processor with AVX-512 has AVX2).
#include "ring/fft/fft_avx512.h"

#include <immintrin.h>

#include <cstring>

#include "core/cpu.h"
#include "ring/fft/fft.h"

namespace kestrel::fft {
namespace {

using namespace avx512;

// Below two blocks of 16 values (N = 32) the AVX2 kernel runs, and below 32
// coefficients the portable one, as at the AVX2 level.
template <class A>
void forward_core(const Plan& p, double* out, const uint64_t* in, A& ahead) {
  forward_passes(p, out, WordLoader{in, p.h}, ahead);
}

void forward_avx512(const Plan& p, double* out, const uint64_t* in) {
  if (p.h < 32) return avx2_kernels()->forward(p, out, in);
  NoAhead none;
  forward_core(p, out, in, none);
}

void forward_ahead_avx512(const Plan& p, double* out, const uint64_t* in, const void* ahead, size_t bytes) {
  if (p.h < 32) return avx2_kernels()->forward_ahead(p, out, in, ahead, bytes);
  Ahead span(ahead, bytes, forward_steps(p));
  forward_core(p, out, in, span);
}

template <bool kAdd, class A>
void backward_core(const Plan& p, uint64_t* out, const double* in, double* work, A& ahead) {
  if (p.h < 16) {
    if (kAdd) {
      portable_kernels().backward_add(p, out, in, work, nullptr, 0);
    } else {
      portable_kernels().backward(p, out, in, work);
    }
    ahead.rest();
    return;
  }
  backward_passes<kAdd>(p, out, in, work, ahead);
}

void backward_avx512(const Plan& p, uint64_t* out, const double* in, double* work) {
  NoAhead none;
  backward_core<false>(p, out, in, work, none);
}

void backward_add_avx512(const Plan& p, uint64_t* out, const double* in, double* work, const void* ahead,
                         size_t bytes) {
  Ahead span(ahead, bytes, backward_steps(p));
  backward_core<true>(p, out, in, work, span);
}

void backward_ahead_avx512(const Plan& p, uint64_t* out, const double* in, double* work, const void* ahead,
                           size_t bytes) {
  Ahead span(ahead, bytes, backward_steps(p));
  backward_core<false>(p, out, in, work, span);
}

// Eight values at a time; the last n mod 8 through masked loads and stores.
void round_avx512(uint64_t* out, const double* x, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm512_storeu_si512(out + i, round_words(_mm512_loadu_pd(x + i)));
  if (i < n) {
    const __mmask8 m = static_cast<__mmask8>((1u << (n - i)) - 1);
    _mm512_mask_storeu_epi64(out + i, m, round_words(_mm512_maskz_loadu_pd(m, x + i)));
  }
}

// ---- Pointwise products ----------------------------------------------------------
// Eight points per vector, the fused operations of the portable kernels in
// their order (fft_portable.cpp), so that every value is bit for bit the
// portable one. N >= 16: h = N/2 is a multiple of 8.

void mul_avx512(double* out, const double* in1, const double* in2, int N) {
  if (N < 16) return;
  const int h = N / 2;
  for (int j = 0; j < h; j += 8) {
    const V a = ld(in1 + j), b = ld(in1 + j + h), c = ld(in2 + j), d = ld(in2 + j + h);
    st(out + j, _mm512_fmsub_pd(c, a, mul(b, d)));
    st(out + j + h, _mm512_fmadd_pd(d, a, mul(b, c)));
  }
}

void mul_addto_avx512(double* out, const double* in1, const double* in2, int N) {
  if (N < 16) return;
  const int h = N / 2;
  for (int j = 0; j < h; j += 8) {
    const V a = ld(in1 + j), b = ld(in1 + j + h), c = ld(in2 + j), d = ld(in2 + j + h);
    st(out + j, _mm512_fmsub_pd(c, a, _mm512_fmsub_pd(d, b, ld(out + j))));
    st(out + j + h, _mm512_fmadd_pd(d, a, _mm512_fmadd_pd(c, b, ld(out + j + h))));
  }
}

#include "ring/fft/monomial_sum.inc"

// Two entries per pass (monomial_sum.inc), as the AVX2 kernel.
void monomial_sum_avx512(double* out, const double* const* E, const double* const* W, int count, int N,
                         double* work) {
  const int h = N / 2;
  if (N < 16) return portable_kernels().monomial_sum(out, E, W, count, N, work);
  monomial_passes(out, E, W, count, h, work);
}

// ---- End of pointwise products ---------------------------------------------------

Kernels make_avx512_kernels() {
  Kernels k = *avx2_kernels();
  k.name = "avx512";
  k.forward = forward_avx512;
  k.forward_ahead = forward_ahead_avx512;
  k.backward = backward_avx512;
  k.backward_add = backward_add_avx512;
  k.backward_ahead = backward_ahead_avx512;
  k.round_to_torus = round_avx512;
  k.mul = mul_avx512;
  k.mul_addto = mul_addto_avx512;
  // mul_sum keeps the AVX2 kernel: its 128 KiB per step (N 2048, two
  // outputs, two digits) come from the second-level cache, whose bandwidth
  // bounds both widths alike (0.68 us a call either way, hot in L2).
  k.monomial_sum = monomial_sum_avx512;
  return k;
}

}  // namespace

const Kernels* avx512_kernels() {
  if (!cpu_features().avx512) return nullptr;
  static const Kernels table = make_avx512_kernels();
  return &table;
}

}  // namespace kestrel::fft
