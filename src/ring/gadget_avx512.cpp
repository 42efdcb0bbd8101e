// AVX-512 kernels of the signed gadget decomposition: one level of digits,
// and the digit transforms, whose digits are cut as the first pass of the
// AVX-512 transform (ring/fft/fft_avx512.h) loads them. Eight coefficients
// per vector.
#include "ring/gadget_avx512.h"

#include "core/avx512.h"
#include "core/cpu.h"
#include "ring/fft/fft_avx512.h"
#include "ring/gadget.h"

namespace kestrel::gadget {
namespace {

using avx512::VGadget;
using kestrel::avx512::I;
using kestrel::avx512::ldu;
using kestrel::avx512::stu;

// decompose and rotate_decompose keep their AVX2 kernels: they write l
// digit arrays per call, more than the first-level cache holds at N = 2048,
// and measured on eight lanes no faster (decompose, l 3: 0.94 times the
// AVX2 speed; rotate_decompose: 1.10 times). decompose_level writes one:
// 1.3 to 1.4 times the AVX2 speed (N 2048, l 3, each level in turn).
template <bool kTies>
void decompose_level_with(Torus* out, const Torus* in, int N, const Gadget& g, int i) {
  const VGadget vg(g);
  int j = 0;
  for (; j + 8 <= N; j += 8) stu(out + j, vg.digit(vg.biased<kTies>(ldu(in + j)), i));
  for (; j < N; ++j) out[j] = g.digit(in[j], i);
}

void decompose_level_avx512(Torus* out, const Torus* in, int N, const Gadget& g, int i) {
  if (g.ties_to_even) return decompose_level_with<true>(out, in, N, g, i);
  decompose_level_with<false>(out, in, N, g, i);
}

// The loader of the transform's first pass that cuts digit level i of in as
// it loads: the digits are exact as doubles (|d| <= 2^63), so converting
// them gives the doubles the plain transform takes from decompose_level's
// words. kTop: level 0. kTies: the gadget rounds ties to even.
template <bool kTop, bool kTies>
struct DigitLoader {
  const Torus* in;
  int h;
  const VGadget* vg;
  int level;

  KESTREL_FFT512_INLINE fft::avx512::V digits(int j) const {
    const I x = vg->template biased<kTies>(ldu(in + j));
    return fft::avx512::i64_to_double(vg->template digit<kTop>(x, level));
  }
  template <int H>
  KESTREL_FFT512_INLINE fft::avx512::C at(int k) const {
    const int hh = H > 0 ? H : h;
    return {digits(k), digits(k + hh)};
  }
};

template <bool kTies, class A>
void forward_digits_with(const fft::Plan& p, double* out, const Torus* in, const Gadget& g, int i, A& ahead) {
  const VGadget vg(g);
  if (i == 0) return fft::avx512::forward_passes(p, out, DigitLoader<true, kTies>{in, p.h, &vg, i}, ahead);
  fft::avx512::forward_passes(p, out, DigitLoader<false, kTies>{in, p.h, &vg, i}, ahead);
}

template <class A>
void forward_digits_of(const fft::Plan& p, double* out, const Torus* in, const Gadget& g, int i, A& ahead) {
  if (g.ties_to_even) return forward_digits_with<true>(p, out, in, g, i, ahead);
  forward_digits_with<false>(p, out, in, g, i, ahead);
}

void forward_digits_avx512(const fft::Plan& p, double* out, const Torus* in, const Gadget& g, int i,
                           const void* ahead, size_t bytes) {
  // Below two blocks of 16 values the transform's AVX-512 kernel runs the
  // AVX2 one: so does this.
  if (p.h < 32) return avx2_kernels()->forward_digits(p, out, in, g, i, ahead, bytes);
  if (ahead == nullptr) {
    fft::avx512::NoAhead none;
    return forward_digits_of(p, out, in, g, i, none);
  }
  fft::avx512::Ahead span(ahead, bytes, fft::avx512::forward_steps(p));
  forward_digits_of(p, out, in, g, i, span);
}

Kernels make_avx512_kernels() {
  Kernels k = *avx2_kernels();
  k.name = "avx512";
  k.decompose_level = decompose_level_avx512;
  k.forward_digits = forward_digits_avx512;
  return k;
}

}  // namespace

const Kernels* avx512_kernels() {
  if (!cpu_features().avx512) return nullptr;
  static const Kernels table = make_avx512_kernels();
  return &table;
}

}  // namespace kestrel::gadget
