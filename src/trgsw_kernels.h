// Vector kernels of the single-mask external product (trgsw.cpp): the
// rounded gadget digits of one level, and the pointwise accumulation of all
// digit rows in one pass. Each AVX2 kernel computes exactly what its
// reference computes (same integer operations; the same fused operations, in
// the same order, as polynomial_mul_DFT for the first row and
// polynomial_mul_addto_DFT for every later one), so results are bit-identical.
#pragma once

#include <cstdint>

namespace kestrel::trgsw {

// out[j] = (((in[j] + off) >> shift) & mask) - half, j < N (N a multiple of 4).
void decompose_level_avx2(uint64_t* out, const uint64_t* in, int N, uint64_t off, int shift, uint64_t mask,
                          uint64_t half);

// For the split arrays of N doubles: out_a = sum_r digit[r] * row_a[r] and
// out_b = sum_r digit[r] * row_b[r], r < rows (rows >= 1, N a multiple of 8),
// accumulated in row order.
void mul_rows_avx2(double* out_a, double* out_b, const double* const* digit, const double* const* row_a,
                   const double* const* row_b, int rows, int N);

}  // namespace kestrel::trgsw
