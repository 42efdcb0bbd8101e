// The negacyclic transform (the bottom of the ring layer): plans with their
// tables per ring size (plan.cpp) and kernels, portable (fft_portable.cpp,
// the reference), AVX2/FMA (fft_avx2.cpp) and AVX-512 (fft_avx512.cpp),
// picked once at first use. It may use the core layer only.
//
// A polynomial p of N real coefficients (N a power of two, N >= 16) is taken
// to its values at the N/2 roots zeta_m = exp(i pi (4m + 1) / N) of X^N + 1,
// one root of each conjugate pair:
//   fold   z_k = p_k + i p_(k + N/2)               k < N/2
//   twist  z_k *= w^k, w = exp(i pi / N)
//   FFT    v_m = sum_k z_k exp(2 pi i m k / (N/2))
// The values are stored split (real parts, then imaginary parts). Slot order:
// v_m goes to position bitrev(m) (over log2(N/2) bits), and then, for N >= 32,
// each block of 16 positions is transposed as a 4 x 4 matrix (position
// 16g + 4q + r moves to 16g + 4r + q), which lets the vector kernels finish
// the forward transform without shuffling back. The backward transform
// undoes the three steps with the factor 2/N and rounds every coefficient to
// the nearest integer modulo 2^64.
//
// Tables (one Plan per ring size) are immutable and shared by all threads;
// the work buffer of the backward transform is per thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrel::fft {

struct Plan {
  int N = 0;      // ring size
  int log2N = 0;  // log2 of N
  int h = 0;      // N / 2 complex points
  // Twist factors w^k, k < h, as real and imaginary parts.
  double* twist_re = nullptr;
  double* twist_im = nullptr;
  // Roots exp(2 pi i t / h), t < h / 2 (radix-2 reference passes).
  double* root_re = nullptr;
  double* root_im = nullptr;
  // The vector passes (ring/fft/fft_avx2.h), for h >= 16. The first forward
  // pass has radix first_radix (1, 2, 4 or 8; 1: the twist alone) and span
  // q = h / first_radix; it multiplies input m of each butterfly by the
  // constant c_m = w^(m q) (first_c: re, im for m < first_radix) and output
  // k of group j (of four values) by w^j exp(2 pi i f j / h), f the
  // frequency of position k, at first_tw + 8 first_radix (j / 4) + 8 k
  // (4 re, then 4 im). first_untw holds the same factors times 2/N 2^-51
  // (exact: a power of two) for the last backward pass, which carries the
  // factor 2/N and the scale of its rounding to words.
  int first_radix = 0;
  double first_c[16] = {};
  double* first_tw = nullptr;
  double* first_untw = nullptr;
  // The constants c_m again for the last backward pass, as vectors: at
  // last_c + 16 m, 4 copies each of re(c_m), im(c_m), re(c_m), im(c_m), one
  // vector for each of the four operations of a product, so that each is
  // read as a memory operand (no broadcast, no register held).
  double* last_c = nullptr;
  // The middle passes in forward order (the backward transform runs them in
  // reverse): radix mid_radix[i] (2, 4 or 8) at span mid_q[i]; the twiddles
  // of output k >= 1 of group j at mid_tw + mid_off[i] + 8 (R - 1) (j / 4)
  // + 8 (k - 1), exp(2 pi i f j / (R q)).
  int nmid = 0;
  int mid_radix[16] = {};
  int mid_q[16] = {};
  size_t mid_off[16] = {};
  double* mid_tw = nullptr;
  // The radix-4 pass of span 4 in the last block of 16 values, laid out as
  // one group of a middle pass.
  double* block_tw = nullptr;
  // The factors of first_tw and mid_tw again for passes of eight lanes
  // (ring/fft/fft_avx512.h), groups j of eight values: output k of the first
  // pass at first_tw8 + 16 first_radix (j / 8) + 16 k, output k >= 1 of
  // middle pass i at mid_tw8 + mid_off[i] + 16 (R - 1) (j / 8) + 16 (k - 1)
  // (8 re, then 8 im; every span is a multiple of 16, so the offsets are
  // those of mid_tw).
  double* first_tw8 = nullptr;
  double* mid_tw8 = nullptr;
  // The backward passes of eight lanes (ring/fft/fft_avx512.h) read the
  // same factors laid out for vectors of eight values: untw8 holds those of
  // first_untw with 2/N 2^-64 instead of 2/N 2^-51 (the rounding to words
  // reduces modulo 2^64 at that scale), output k of group j (eight values)
  // at untw8 + 16 R (j / 8) + 16 k (8 re, then 8 im) (the middle passes
  // read mid_tw8, as the forward ones do); block8_tw those of
  // block_tw as the block pass of eight lanes meets them (fft_avx512.h):
  // twiddle (a, b) of vector a of the four-lane layout and lane b at lane
  // 4 (b & 1) + a of vector b >> 1, 1 for a = 0 (8 re, 8 im per vector).
  double* untw8 = nullptr;
  double* block8_tw = nullptr;
  // Loop iterations of one vector transform (where a prefetch spreads its
  // requests).
  int steps = 1;
};

// c_m = exp(i pi m / 16) (re, im for m < 8): the constants first_c of every
// plan whose first pass has radix 8 (w^(m h / 8) with w = exp(i pi / N)
// does not depend on N), correctly rounded.
constexpr double kRadix8Twist[16] = {1.0,
                                     0.0,
                                     0x1.f6297cff75cbp-1,
                                     0x1.8f8b83c69a60bp-3,
                                     0x1.d906bcf328d46p-1,
                                     0x1.87de2a6aea963p-2,
                                     0x1.a9b66290ea1a3p-1,
                                     0x1.1c73b39ae68c8p-1,
                                     0x1.6a09e667f3bcdp-1,
                                     0x1.6a09e667f3bcdp-1,
                                     0x1.1c73b39ae68c8p-1,
                                     0x1.a9b66290ea1a3p-1,
                                     0x1.87de2a6aea963p-2,
                                     0x1.d906bcf328d46p-1,
                                     0x1.8f8b83c69a60bp-3,
                                     0x1.f6297cff75cbp-1};

// The smallest ring size the transform serves (one block of 16 positions).
constexpr int kMinSize = 16;

// The plan of ring size N, built once per process (thread-safe). Ends the
// process with "unmet condition: ..." when N < 16 or N is not a power of two.
const Plan& plan(int N);

// Ends the process with the size-check message when N cannot be served.
void check_size(int N);

// One set of kernels. forward reads N words as signed 64-bit integers and
// writes the N doubles of the transform; backward reads N doubles (left
// unchanged), uses `work` (N doubles, 64-byte aligned) and writes N words.
// `work` may be the input itself, which is then overwritten (each value is
// read before its place in `work` is written). forward may write its doubles
// over its own input words (out = in).
// mul / mul_addto are the pointwise products of two split arrays of N doubles
// (nothing is done for N < 16).
struct Kernels {
  const char* name;
  void (*forward)(const Plan& p, double* out, const uint64_t* in);
  void (*backward)(const Plan& p, uint64_t* out, const double* in, double* work);
  void (*mul)(double* out, const double* a, const double* b, int N);
  void (*mul_addto)(double* out, const double* a, const double* b, int N);
  // out[i] = nearest integer to x[i] modulo 2^64, for n values.
  void (*round_to_torus)(uint64_t* out, const double* x, size_t n);
  // forward, requesting along the way the `bytes` bytes at `ahead` (null:
  // none) into the second-level cache, spread over the passes, so that data
  // needed next (a key row streamed from memory) arrives during the
  // arithmetic. Same results as forward. `out` may be the memory of `in`
  // (the words are then replaced by the doubles of their transform).
  void (*forward_ahead)(const Plan& p, double* out, const uint64_t* in, const void* ahead, size_t bytes);
  // out += backward(in) modulo 2^64, with the same requests as forward_ahead.
  // Same results as backward into a separate array followed by the addition.
  void (*backward_add)(const Plan& p, uint64_t* out, const double* in, double* work, const void* ahead,
                       size_t bytes);
  // backward, with the same requests as forward_ahead. Same results as
  // backward.
  void (*backward_ahead)(const Plan& p, uint64_t* out, const double* in, double* work, const void* ahead,
                         size_t bytes);
  // out[q] = sum over r < count of D[r] * key[q * count + r] for q < outs,
  // pointwise on split arrays of N doubles (count >= 1). One pass: each D[r]
  // is read once. Rounded exactly as mul for r = 0 followed by mul_addto for
  // r = 1, 2, ... in order, on every path.
  void (*mul_sum)(double* const* out, int outs, const double* const* D, const double* const* key, int count,
                  int N);
  // out = E[0] + sum over 1 <= r < count of E[r] * W[r], pointwise on split
  // arrays of N doubles (W[0] is not read): the frequency-domain sum of
  // entries E[r] each multiplied by a monomial whose spectrum is W[r]. Each
  // term is added as mul_addto adds it, in order, so every path gives the
  // same doubles. With `work` (N doubles, or null) the vector kernels keep
  // the partial sums there and write `out` once, with stores that bypass
  // the caches: for a sum that another core reads next.
  void (*monomial_sum)(double* out, const double* const* E, const double* const* W, int count, int N,
                       double* work);
};

const Kernels& portable_kernels();
// The AVX2 + FMA kernels, or null when the processor cannot run them.
const Kernels* avx2_kernels();
// The AVX-512 kernels (AVX-512 F, DQ, BW, VL, IFMA, VBMI), or null when the
// processor cannot run them.
const Kernels* avx512_kernels();
// The kernels of this process, picked once from kestrel::isa().
const Kernels& kernels();

// The nearest integer to x modulo 2^64 (ties to even), in three exact steps:
// y = x 2^-64; r = y - rint(y); z = r 2^64; rint(z) as a two's-complement word.
uint64_t round_to_torus(double x);

// Whole conversions on raw arrays with this process's kernels and this
// thread's work buffer (created on first use of the size).
void forward(double* out, const uint64_t* in, int N);
void backward(uint64_t* out, const double* in, int N);

// This thread's work buffer of N doubles (created on first use of the size).
double* thread_work_buffer(int N);

// Slot of the value v_m: bitrev(m) over log2(N/2) bits.
int slot_of(int m, int N);

}  // namespace kestrel::fft
