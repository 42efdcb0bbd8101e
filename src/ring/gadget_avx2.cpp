// AVX2 kernels of the signed gadget decomposition, alone or fused with the
// rotation (X^e - 1) * in of blind rotation, and the digit transforms, whose
// digits are cut as the first pass of the transform loads them. Four
// coefficients per vector; the number of levels is a template constant for
// l <= 3 (the common gadgets), so that the level loop unrolls.
#include "ring/gadget_avx2.h"

#include <immintrin.h>

#include "core/avx2.h"
#include "core/cpu.h"
#include "ring/fft/fft_avx2.h"
#include "ring/gadget.h"

namespace kestrel::gadget {
namespace {

using avx2::VGadget;
using kestrel::avx2::I;
using kestrel::avx2::ldu;
using kestrel::avx2::stu;

// Writes the L digits (L > 0 fixed at compile time, or L = 0: g.l digits)
// of the four words v to digits[.][j .. j+3]. kTies: g rounds ties to even.
// The gadgets that do are met by the unfolded rotations only, whose digits
// come from forward_digits: their other kernels take the generic level
// count.
template <int L, bool kTies = false>
inline void store_digits(Torus* const* digits, int j, I v, const Gadget& g, const VGadget& vg) {
  const I x = vg.biased<kTies>(v);
  const int l = L > 0 ? L : g.l;
  for (int i = 0; i < l; ++i) stu(digits[i] + j, vg.digit(x, i));
}

inline void store_digits(Torus* const* digits, int j, Torus v, const Gadget& g) {
  for (int i = 0; i < g.l; ++i) digits[i][j] = g.digit(v, i);
}

template <int L, bool kTies = false>
void decompose_l(Torus* const* digits, const Torus* in, int N, const Gadget& g) {
  const VGadget vg(g);
  int j = 0;
  for (; j + 4 <= N; j += 4) store_digits<L, kTies>(digits, j, ldu(in + j), g, vg);
  for (; j < N; ++j) store_digits(digits, j, in[j], g);
}

// Digits of sign * in[j - shift] - in[j] for j in [from, to); the sign is -1
// when `negate`.
template <int L, bool kTies, bool negate>
void segment(Torus* const* digits, const Torus* in, int from, int to, int shift, const Gadget& g,
             const VGadget& vg) {
  int j = from;
  const I zero = _mm256_setzero_si256();
  for (; j + 4 <= to; j += 4) {
    I r = ldu(in + j - shift);
    if (negate) r = _mm256_sub_epi64(zero, r);
    store_digits<L, kTies>(digits, j, _mm256_sub_epi64(r, ldu(in + j)), g, vg);
  }
  for (; j < to; ++j) {
    const Torus r = negate ? Torus{0} - in[j - shift] : in[j - shift];
    store_digits(digits, j, r - in[j], g);
  }
}

template <int L, bool kTies = false>
void rotate_decompose_l(Torus* const* digits, const Torus* in, int e, int N, const Gadget& g) {
  const VGadget vg(g);
  // (X^e in)[j] = in[j - e] for j >= e and -in[j - e + N] below (X^N = -1);
  // for e >= N everything is negated once more.
  if (e < N) {
    segment<L, kTies, true>(digits, in, 0, e, e - N, g, vg);
    segment<L, kTies, false>(digits, in, e, N, e, g, vg);
  } else {
    e -= N;
    segment<L, kTies, false>(digits, in, 0, e, e - N, g, vg);
    segment<L, kTies, true>(digits, in, e, N, e, g, vg);
  }
}

void decompose_avx2(Torus* const* digits, const Torus* in, int N, const Gadget& g) {
  if (g.ties_to_even) return decompose_l<0, true>(digits, in, N, g);
  switch (g.l) {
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

template <bool kTies>
void decompose_level_with(Torus* out, const Torus* in, int N, const Gadget& g, int i) {
  const VGadget vg(g);
  int j = 0;
  for (; j + 4 <= N; j += 4) stu(out + j, vg.digit(vg.biased<kTies>(ldu(in + j)), i));
  for (; j < N; ++j) out[j] = g.digit(in[j], i);
}

void decompose_level_avx2(Torus* out, const Torus* in, int N, const Gadget& g, int i) {
  if (g.ties_to_even) return decompose_level_with<true>(out, in, N, g, i);
  decompose_level_with<false>(out, in, N, g, i);
}

void rotate_decompose_avx2(Torus* const* digits, const Torus* in, int e, int N, const Gadget& g) {
  if (g.ties_to_even) return rotate_decompose_l<0, true>(digits, in, e, N, g);
  switch (g.l) {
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

// The loader of the transform's first pass (fft_avx2.h) that cuts digit
// level i of in as it loads. kSmall: Bg_bit <= 52, the digits are built as
// doubles directly; otherwise they are converted as words. Both give the
// same doubles. kTop: level 0. kTies: the gadget rounds ties to even.
template <bool kSmall, bool kTop, bool kTies>
struct DigitLoader {
  const Torus* in;
  int h;
  const VGadget* vg;
  int level;

  KESTREL_FFT_INLINE fft::avx2::V digits(int j) const {
    const I x = vg->template biased<kTies>(ldu(in + j));
    return kSmall ? vg->template digit_as_double<kTop>(x, level)
                  : fft::avx2::i64_to_double(vg->digit(x, level));
  }
  template <int H>
  KESTREL_FFT_INLINE fft::avx2::C at(int k) const {
    const int hh = H > 0 ? H : h;
    return {digits(k), digits(k + hh)};
  }
};

template <bool kTies, class A>
void forward_digits_with(const fft::Plan& p, double* out, const Torus* in, const Gadget& g, int i, A& ahead) {
  const VGadget vg(g);
  if (g.Bg_bit > 52)
    return fft::avx2::forward_passes(p, out, DigitLoader<false, false, kTies>{in, p.h, &vg, i}, ahead);
  if (i == 0)
    return fft::avx2::forward_passes(p, out, DigitLoader<true, true, kTies>{in, p.h, &vg, i}, ahead);
  fft::avx2::forward_passes(p, out, DigitLoader<true, false, kTies>{in, p.h, &vg, i}, ahead);
}

template <class A>
void forward_digits_of(const fft::Plan& p, double* out, const Torus* in, const Gadget& g, int i, A& ahead) {
  if (g.ties_to_even) return forward_digits_with<true>(p, out, in, g, i, ahead);
  forward_digits_with<false>(p, out, in, g, i, ahead);
}

void forward_digits_avx2(const fft::Plan& p, double* out, const Torus* in, const Gadget& g, int i,
                         const void* ahead, size_t bytes) {
  // Below 32 coefficients the transform's vector kernel runs the portable
  // one: so does this.
  if (p.h < 16) return portable_kernels().forward_digits(p, out, in, g, i, ahead, bytes);
  if (ahead == nullptr) {
    fft::avx2::NoAhead none;
    return forward_digits_of(p, out, in, g, i, none);
  }
  fft::avx2::Ahead span(ahead, bytes, p.steps);
  forward_digits_of(p, out, in, g, i, span);
}

const Kernels kAvx2 = {"avx2", decompose_avx2, decompose_level_avx2, rotate_decompose_avx2,
                       forward_digits_avx2};

}  // namespace

const Kernels* avx2_kernels() {
  return cpu_features().avx2 ? &kAvx2 : nullptr;
}

}  // namespace kestrel::gadget
