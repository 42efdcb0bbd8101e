// The signed digit formula of ring/gadget.h on four words at a time, for the
// files compiled with AVX2 flags only (names ending in _avx2): the
// decomposition kernels (gadget_avx2.cpp) and the digit transforms
// (digit_transform_avx2.cpp) take their digits from here. Internal linkage,
// as in core/avx2.h.
#pragma once

#include <immintrin.h>

#include "ring/gadget.h"

namespace kestrel::gadget::avx2 {
namespace {

using I = __m256i;

// The gadget's constants in vector registers, with one shift count per level.
struct VGadget {
  I offset, mask, half;
  __m256d biased_half;  // 2^52 + half, as a double
  __m128i parity;       // shift count of the lowest kept bit (ties to even)
  __m128i count[64];
  explicit VGadget(const Gadget& g)
      : offset(_mm256_set1_epi64x(static_cast<long long>(g.offset))),
        mask(_mm256_set1_epi64x(static_cast<long long>(g.mask))),
        half(_mm256_set1_epi64x(static_cast<long long>(g.half))),
        biased_half(_mm256_set1_pd(0x1p52 + static_cast<double>(g.half))),
        parity(_mm_cvtsi32_si128(g.parity)) {
    for (int i = 0; i < g.l; ++i) count[i] = _mm_cvtsi32_si128(g.shift(i));
  }
  // Gadget::biased of four words; kTies: the gadget rounds ties to even (the
  // template keeps the other gadgets' loops as they were).
  template <bool kTies>
  I biased(I x) const {
    const I y = _mm256_add_epi64(x, offset);
    if (!kTies) return y;
    const I even = _mm256_andnot_si256(_mm256_srl_epi64(x, parity), _mm256_set1_epi64x(1));
    return _mm256_sub_epi64(y, even);
  }
  // Gadget::digit(x, i) of four words, given biased(x).
  I digit(I x_biased, int i) const {
    return _mm256_sub_epi64(_mm256_and_si256(_mm256_srl_epi64(x_biased, count[i]), mask), half);
  }
  // The same digits as doubles (exact), for Bg_bit <= 52: the unsigned
  // digit u = d + half is below 2^52, so the bits of 2^52 with u in the low
  // mantissa are the double 2^52 + u, from which 2^52 + half is taken. The
  // top level (kTop, i = 0) needs no mask: nothing lies above it.
  template <bool kTop>
  __m256d digit_as_double(I x_biased, int i) const {
    I u = _mm256_srl_epi64(x_biased, count[i]);
    if (!kTop) u = _mm256_and_si256(u, mask);
    const I biased = _mm256_or_si256(u, _mm256_set1_epi64x(0x4330000000000000));
    return _mm256_sub_pd(_mm256_castsi256_pd(biased), biased_half);
  }
};

}  // namespace
}  // namespace kestrel::gadget::avx2
