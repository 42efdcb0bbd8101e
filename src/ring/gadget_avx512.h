// The signed digit formula of ring/gadget.h on eight words at a time, for the
// files compiled with AVX-512 flags only (names ending in _avx512): the
// decomposition kernels and the digit transforms of gadget_avx512.cpp take
// their digits from here. Internal linkage, as in gadget_avx2.h.
#pragma once

#include "core/avx512.h"
#include "ring/fft/fft_avx512.h"
#include "ring/gadget.h"

namespace kestrel::gadget::avx512 {
namespace {

using kestrel::avx512::I;

// The gadget's constants in vector registers, with one shift count per level.
struct VGadget {
  I offset, mask, half;
  __m128i parity;  // shift count of the lowest kept bit (ties to even)
  __m128i count[64];
  explicit VGadget(const Gadget& g)
      : offset(_mm512_set1_epi64(static_cast<long long>(g.offset))),
        mask(_mm512_set1_epi64(static_cast<long long>(g.mask))),
        half(_mm512_set1_epi64(static_cast<long long>(g.half))),
        parity(_mm_cvtsi32_si128(g.parity)) {
    for (int i = 0; i < g.l; ++i) count[i] = _mm_cvtsi32_si128(g.shift(i));
  }
  // Gadget::biased of eight words; kTies: the gadget rounds ties to even.
  template <bool kTies>
  KESTREL_FFT512_INLINE I biased(I x) const {
    const I y = _mm512_add_epi64(x, offset);
    if (!kTies) return y;
    const I even = _mm512_andnot_si512(_mm512_srl_epi64(x, parity), _mm512_set1_epi64(1));
    return _mm512_sub_epi64(y, even);
  }
  // Gadget::digit(x, i) of eight words, given biased(x). The top level
  // (kTop, i = 0) needs no mask: nothing lies above it.
  template <bool kTop = false>
  KESTREL_FFT512_INLINE I digit(I x_biased, int i) const {
    I u = _mm512_srl_epi64(x_biased, count[i]);
    if (!kTop) u = _mm512_and_si512(u, mask);
    return _mm512_sub_epi64(u, half);
  }
};

}  // namespace
}  // namespace kestrel::gadget::avx512
