// AVX2 + FMA kernels of the single-mask external product.
#include <immintrin.h>

#include "trgsw_kernels.h"

namespace kestrel::trgsw {

void decompose_level_avx2(uint64_t* out, const uint64_t* in, int N, uint64_t off, int shift, uint64_t mask,
                          uint64_t half) {
  const __m256i voff = _mm256_set1_epi64x(static_cast<long long>(off));
  const __m256i vmask = _mm256_set1_epi64x(static_cast<long long>(mask));
  const __m256i vhalf = _mm256_set1_epi64x(static_cast<long long>(half));
  const __m128i vshift = _mm_cvtsi32_si128(shift);
  for (int j = 0; j < N; j += 4) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + j));
    x = _mm256_srl_epi64(_mm256_add_epi64(x, voff), vshift);
    x = _mm256_sub_epi64(_mm256_and_si256(x, vmask), vhalf);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), x);
  }
}

// Entry j holds the real part, entry j + N/2 the imaginary part. With (a, b)
// the digit and (c, d) the row value:
//   first row  re = c a - (b d),          im = d a + (b c)
//   later rows re = c a - (d b - re),     im = d a + (c b + im)
void mul_rows_avx2(double* out_a, double* out_b, const double* const* digit, const double* const* row_a,
                   const double* const* row_b, int rows, int N) {
  const int h = N / 2;
  for (int j = 0; j < h; j += 4) {
    __m256d a = _mm256_loadu_pd(digit[0] + j);
    __m256d b = _mm256_loadu_pd(digit[0] + j + h);
    __m256d c = _mm256_loadu_pd(row_a[0] + j);
    __m256d d = _mm256_loadu_pd(row_a[0] + j + h);
    __m256d ar = _mm256_fmsub_pd(c, a, _mm256_mul_pd(b, d));
    __m256d ai = _mm256_fmadd_pd(d, a, _mm256_mul_pd(b, c));
    c = _mm256_loadu_pd(row_b[0] + j);
    d = _mm256_loadu_pd(row_b[0] + j + h);
    __m256d br = _mm256_fmsub_pd(c, a, _mm256_mul_pd(b, d));
    __m256d bi = _mm256_fmadd_pd(d, a, _mm256_mul_pd(b, c));
    for (int r = 1; r < rows; ++r) {
      a = _mm256_loadu_pd(digit[r] + j);
      b = _mm256_loadu_pd(digit[r] + j + h);
      c = _mm256_loadu_pd(row_a[r] + j);
      d = _mm256_loadu_pd(row_a[r] + j + h);
      ar = _mm256_fmsub_pd(c, a, _mm256_fmsub_pd(d, b, ar));
      ai = _mm256_fmadd_pd(d, a, _mm256_fmadd_pd(c, b, ai));
      c = _mm256_loadu_pd(row_b[r] + j);
      d = _mm256_loadu_pd(row_b[r] + j + h);
      br = _mm256_fmsub_pd(c, a, _mm256_fmsub_pd(d, b, br));
      bi = _mm256_fmadd_pd(d, a, _mm256_fmadd_pd(c, b, bi));
    }
    _mm256_storeu_pd(out_a + j, ar);
    _mm256_storeu_pd(out_a + j + h, ai);
    _mm256_storeu_pd(out_b + j, br);
    _mm256_storeu_pd(out_b + j + h, bi);
  }
}

}  // namespace kestrel::trgsw
