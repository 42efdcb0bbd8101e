// Internal operations of bootstrapping (bootstrap.cpp): key layouts, blind
// rotation over an unfolded key, and the rotation of a test vector by the
// phase of a TLWE sample without the final extraction.
#pragma once

#include "kestrel.h"

// Plain bootstrap key: key->s[i] (frequency domain) is a fresh TRGSW
// encryption of the constant in_key->s[i], i < in_key->n; unfolding 1.
// Costs n * (k+1) * l * (k+1) * N doubles (744 * 4 * 2048 * 8 bytes = 46.5 MiB
// for n = 744, N = 2048, k = 1, l = 1).
Bootstrap_Key new_bootstrap_key_wo_unfolding(TRGSW_Key out_key, TLWE_Key in_key);

// tv *= X^(sum over groups g of round(2N * sum_{b in pattern} a[g*u + b])),
// in place, with the unfolded key array `s` (the key's `su`, coefficient
// form, 2^u entries per group of u mask coefficients). One external product
// per group; group sums are rounded once; no group is skipped. size <= 0
// leaves tv unchanged.
void blind_rotate_unfolded(TRLWE tv, Torus* a, TRGSW* s, int size, int unfolding);

// out = tv * X^(-rho), rho = round(2N * (phase(in) + 1/(4 torus_base))) mod 2N,
// by blind rotation with `key` (plain or unfolded). out is caller-allocated
// with the k and N of tv, distinct from tv; tv is not modified. The constant
// coefficient of out is then tv[rho] (rho < N) or -tv[rho - N].
void functional_bootstrap_wo_extract(TRLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base);

namespace kestrel::bootstrap {

// The inner kernels of blind rotation, one set per instruction-set level
// (portable in bootstrap.cpp, AVX2 in bootstrap_avx2.cpp), picked once.
struct Kernels {
  const char* name;
  // digits[i][j] = gadget digit i (of l, base 2^Bg_bit, rounded to l * Bg_bit
  // bits first) of in[j], as polynomial_decompose_i gives it.
  void (*decompose)(Torus* const* digits, const Torus* in, int N, int Bg_bit, int l);
  // The same digits of ((X^e - 1) * in)[j], 0 <= e < 2N.
  void (*rotate_decompose)(Torus* const* digits, const Torus* in, int e, int N, int Bg_bit, int l);
  // out[q] = sum over r < count of D[r] * key[q * count + r] for q < outs,
  // pointwise on N doubles in the split layout of DFT polynomials (real
  // parts, then imaginary parts). One pass: each D[r] is read once.
  void (*mul_sum)(double* const* out, int outs, const double* const* D, const double* const* key, int count,
                  int N);
  // t[j] += x[j] modulo 2^64.
  void (*add)(Torus* t, const Torus* x, int N);
  // out += X^e * in, 0 <= e < 2N; requests the N words at `ahead` (the next
  // input, or null) line by line along the way.
  void (*rotate_add)(Torus* out, const Torus* in, int e, int N, const Torus* ahead);
};

const Kernels& portable_kernels();
// The AVX2 kernels, or null when the processor cannot run them.
const Kernels* avx2_kernels();
// The kernels of this process, picked once from kestrel::isa().
const Kernels& kernels();

}  // namespace kestrel::bootstrap
