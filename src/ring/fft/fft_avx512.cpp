// AVX-512 kernels of the negacyclic transform, built from the passes of
// fft_avx512.h. An operation without an AVX-512 kernel of its own keeps the
// AVX2 one (every processor with AVX-512 has AVX2).
#include "ring/fft/fft_avx512.h"

#include <immintrin.h>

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

// The fused loop runs over strips of kStrip positions, one strip ahead for
// the digits: while the sums and the backward block passes of strip s run,
// the block pass of every digit finishes strip s + 1 in place. The strips'
// lines stay in the first-level cache from one phase to the next, and each
// iteration mixes the shuffles of the block passes with the loads of the
// key, which the processor overlaps. (One group's block pass, products and
// inverse block pass in sequence, in registers, form one long chain of
// dependent operations: measured slower than the separate loops.)
constexpr int kStrip = 64;
// Strips between the sums and the key lines they request into the first-level
// cache (the current key entry streams from L2 or memory).
constexpr int kKeyLead = 2;

// The sums of one strip, formed as mul_sum_fixed of fft_avx2.cpp forms them
// (mul for r = 0, mul_addto after). kCount, kOuts > 0 fix the counts at
// compile time; 0: the runtime ones.
template <int kCount, int kOuts>
KESTREL_FFT512_INLINE void strip_sums(int h, double* const* out, int outs_, double* const* D,
                                      const double* const* key, int count_, int s, int strip) {
  const int count = kCount > 0 ? kCount : count_;
  const int outs = kOuts > 0 ? kOuts : outs_;
  for (int q = 0; q < outs; ++q) {
    double* ore = out[q];
    double* oim = out[q] + h;
    for (int j = s; j < s + strip; j += 8) {
      C acc;
      for (int r = 0; r < count; ++r) {
        const double* kre = key[q * count + r];
        const V a = ld(D[r] + j), b = ld(D[r] + h + j);
        const V c = ld(kre + j), d = ld(kre + h + j);
        if (r == 0) {
          acc = {_mm512_fmsub_pd(c, a, mul(b, d)), _mm512_fmadd_pd(d, a, mul(b, c))};
        } else {
          acc = {_mm512_fmsub_pd(c, a, _mm512_fmsub_pd(d, b, acc.r)),
                 _mm512_fmadd_pd(d, a, _mm512_fmadd_pd(c, b, acc.i))};
        }
      }
      stc(ore, oim, j, acc);
    }
  }
}

template <int kCount, int kOuts>
void block_mul_sum_with(const Plan& p, double* const* out_, int outs_, double* const* D_,
                        const double* const* key_, int count_, Ahead& ahead) {
  V tw[6];
  forward_block_twiddles(p, tw);
  const BlockConsts bc = block_consts(p);
  const int h = p.h;
  const int count = kCount > 0 ? kCount : count_;
  const int outs = kOuts > 0 ? kOuts : outs_;
  // Local copies of the pointers (fixed counts), which the compiler may then
  // keep in registers across the loop.
  constexpr int kc = kCount > 0 ? kCount : 1, ko = kOuts > 0 ? kOuts : 1;
  double* out_l[ko];
  double* D_l[kc];
  const double* key_l[ko * kc];
  double* const* out = out_;
  double* const* D = D_;
  const double* const* key = key_;
  if constexpr (kCount > 0 && kOuts > 0) {
    for (int q = 0; q < kOuts; ++q) out_l[q] = out_[q];
    for (int r = 0; r < kCount; ++r) D_l[r] = D_[r];
    for (int t = 0; t < kOuts * kCount; ++t) key_l[t] = key_[t];
    out = out_l;
    D = D_l;
    key = key_l;
  }
  // h and kStrip are powers of two, h >= 32.
  const int strip = h < kStrip ? h : kStrip;
  auto digit_blocks = [&](int s) KESTREL_FFT512_LAMBDA {
    for (int r = 0; r < count; ++r)
      for (int g = s; g < s + strip; g += 32) forward_block16x2(D[r], D[r] + h, g, tw);
  };
  digit_blocks(0);
  for (int s = 0; s < h; s += strip) {
    ahead.step();
    if (s + kKeyLead * strip < h)
      for (int t = 0; t < outs * count; ++t)
        for (int j = s + kKeyLead * strip; j < s + (kKeyLead + 1) * strip; j += 8) {
          _mm_prefetch(reinterpret_cast<const char*>(key[t] + j), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(key[t] + h + j), _MM_HINT_T0);
        }
    if (s + strip < h) digit_blocks(s + strip);
    strip_sums<kCount, kOuts>(h, out, outs, D, key, count, s, strip);
    for (int q = 0; q < outs; ++q)
      for (int g = s; g < s + strip; g += 32)
        backward_blocks<2>(out[q], out[q] + h, out[q], out[q] + h, g, bc);
  }
  ahead.rest();
}

void block_mul_sum_avx512(const Plan& p, double* const* out, int outs, double* const* D,
                          const double* const* key, int count, const void* ahead, size_t bytes) {
  const int strip = p.h < kStrip ? p.h : kStrip;
  Ahead span(ahead, bytes, p.h / strip);
  if (outs == 2 && count == 2) return block_mul_sum_with<2, 2>(p, out, outs, D, key, count, span);
  if (outs == 2 && count == 4) return block_mul_sum_with<4, 2>(p, out, outs, D, key, count, span);
  if (outs == 3 && count == 3) return block_mul_sum_with<3, 3>(p, out, outs, D, key, count, span);
  block_mul_sum_with<0, 0>(p, out, outs, D, key, count, span);
}

void backward_tail_add_avx512(const Plan& p, uint64_t* out, double* work, const void* ahead, size_t bytes) {
  Ahead span(ahead, bytes, backward_tail_steps(p));
  backward_tail_passes<true>(p, out, work, span);
  span.rest();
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

Kernels make_avx512_kernels() {
  Kernels k = *avx2_kernels();
  k.name = "avx512";
  k.forward = forward_avx512;
  k.forward_ahead = forward_ahead_avx512;
  k.backward = backward_avx512;
  k.backward_add = backward_add_avx512;
  k.backward_ahead = backward_ahead_avx512;
  k.round_to_torus = round_avx512;
  k.block_mul_sum = block_mul_sum_avx512;
  k.backward_tail_add = backward_tail_add_avx512;
  return k;
}

}  // namespace

const Kernels* avx512_kernels() {
  if (!cpu_features().avx512) return nullptr;
  static const Kernels table = make_avx512_kernels();
  return &table;
}

}  // namespace kestrel::fft
