// AVX2 kernels of the coefficient-wise polynomial operations.
#include <immintrin.h>

#include "core/avx2.h"
#include "core/cpu.h"
#include "ring/ring.h"

namespace kestrel::ring {
namespace {

using avx2::I;
using avx2::ldu;
using avx2::stu;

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

// out[j] = sign * in[j - shift] - in[j] for j in [from, to); the sign is -1
// when `negate`.
template <bool negate>
void sub_segment(Torus* out, const Torus* in, int from, int to, int shift) {
  int j = from;
  const I zero = _mm256_setzero_si256();
  for (; j + 4 <= to; j += 4) {
    const I r = ldu(in + j - shift);
    stu(out + j, _mm256_sub_epi64(negate ? _mm256_sub_epi64(zero, r) : r, ldu(in + j)));
  }
  for (; j < to; ++j) out[j] = (negate ? Torus{0} - in[j - shift] : in[j - shift]) - in[j];
}

void rotate_sub_avx2(Torus* out, const Torus* in, int e, int N) {
  if (e < N) {
    sub_segment<true>(out, in, 0, e, e - N);
    sub_segment<false>(out, in, e, N, e);
  } else {
    e -= N;
    sub_segment<false>(out, in, 0, e, e - N);
    sub_segment<true>(out, in, e, N, e);
  }
}

// The spectra of monomials keep the portable kernel at this level.
const Kernels kAvx2 = {"avx2", add_avx2, rotate_add_avx2, rotate_sub_avx2, monomial_spectrum_portable};

}  // namespace

const Kernels* avx2_kernels() {
  return cpu_features().avx2 ? &kAvx2 : nullptr;
}

}  // namespace kestrel::ring
