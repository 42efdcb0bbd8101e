// The ring layer: polynomials modulo X^N + 1.
//
// Holds torus and integer polynomials with their linear operations and
// monomial products (polynomial.cpp, with AVX2 kernels), the gadget
// decomposition, home of every digit formula of the library (gadget.h),
// schoolbook and transform-based products and the frequency-domain form
// (product.cpp, on the transform of ring/fft/), automorphisms X -> X^g in
// both domains (automorphism.cpp) and odd inverses modulo 2N
// (odd_inverse.cpp). It may use the core and random layers.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/check.h"
#include "core/scratch.h"
#include "kestrel.h"

namespace kestrel {

namespace scratch_release {
struct PolyArray {  // shape (N, count)
  template <class Handle>
  void operator()(Handle p, int, int count) const {
    free_array_of_polynomials(p, count);
  }
};
}  // namespace scratch_release

// Per-thread polynomial scratch: get(N), or get(N, count) for arrays.
using ScratchPoly = Scratch<polynomial_new_torus_polynomial, scratch_release::One<free_polynomial>, int>;
using ScratchDFT = Scratch<polynomial_new_DFT_polynomial, scratch_release::One<free_DFT_polynomial>, int>;
using ScratchPolyArray =
    Scratch<polynomial_new_array_of_torus_polynomials, scratch_release::PolyArray, int, int>;
using ScratchDFTArray =
    Scratch<polynomial_new_array_of_polynomials_DFT, scratch_release::PolyArray, int, int>;

}  // namespace kestrel

// Argument checks of the ring operations (see core/check.h).
namespace kestrel::check {

// The largest polynomial the library allocates: 2^30 coefficients.
constexpr int kMaxCoefficients = 1 << 30;

// A torus or frequency-domain polynomial (both records have the same
// layout) with its coefficient array; returns its N.
template <class Poly>
int poly(const char* fn, Poly p, const char* name) {
  not_null(fn, p, name);
  if (__builtin_expect(p->coeffs == nullptr, 0)) misuse(fn, "%s has no coefficient array", name);
  if (__builtin_expect(p->N < 1, 0)) misuse(fn, "%s has N = %d", name, p->N);
  return p->N;
}

// Two polynomials of the same size; returns it.
template <class P1, class P2>
int same_poly(const char* fn, P1 a, const char* name_a, P2 b, const char* name_b) {
  const int N = poly(fn, a, name_a);
  equal(fn, "size", name_a, N, name_b, poly(fn, b, name_b));
  return N;
}

// A ring size of X^N + 1: a power of two.
inline void ring_size(const char* fn, int N) {
  if (__builtin_expect(!is_power_of_two(N) || N > kMaxCoefficients, 0))
    misuse(fn, "ring size %d is not a power of two in 1 .. 2^30", N);
}

// Two polynomials whose coefficient arrays must not overlap.
template <class P1, class P2>
void distinct(const char* fn, P1 a, const char* name_a, P2 b, const char* name_b) {
  if (__builtin_expect(static_cast<const void*>(a->coeffs) == static_cast<const void*>(b->coeffs), 0))
    misuse(fn, "%s must not be %s", name_a, name_b);
}

}  // namespace kestrel::check

namespace kestrel::ring {

// p = 0.
inline void clear(TorusPolynomial p) {
  std::memset(p->coeffs, 0, sizeof(Torus) * static_cast<size_t>(p->N));
}

// out = a * s (add false) or out += a * s (add true) through the transform,
// where s is secret (a key polynomial) and, when a_secret, a too: the
// transforms, the product and the transform's work stay in scratch of this
// function, which is wiped before it returns, so that no key-derived value
// outlives the call. The same words as polynomial_mul_torus (then added).
// Sizes are the caller's to check.
void mul_secret(TorusPolynomial out, TorusPolynomial a, TorusPolynomial s, bool add, bool a_secret);

// Spectra of the monomials X^e, 0 <= e < 2N (monomial_spectrum.cpp). The
// transform holds p(zeta_m), zeta_m = exp(i pi (4m + 1) / N), at slot
// fft::slot_of(m, N), so the spectrum of X^e is root[(c_s e) mod 2N] at slot
// s, with c_s = 4m + 1 and root[t] = exp(i pi t / N). One table of 2N roots
// and N/2 slot exponents per ring size (68 KiB for N = 2048) serves every
// exponent; keeping the 2N spectra instead would cost 2N * N doubles (64 MiB
// for N = 2048). Built once per process (thread-safe), immutable.
struct MonomialRoots {
  int N = 0;
  std::vector<double> root;   // root[t] at 2t (real part) and 2t + 1: one line per look-up
  std::vector<int> exponent;  // c_s, s < N/2
};
const MonomialRoots& monomial_roots(int N);

// out (N doubles, split) = the spectrum of X^e, 0 <= e < 2N, in the
// transform's slot order; N a supported ring size.
void monomial_spectrum(double* out, const MonomialRoots& roots, int e);
// The scalar kernel of monomial_spectrum (every level's twin), on the
// tables of `roots` given as arrays (root.data(), exponent.data(), N).
void monomial_spectrum_portable(double* out, const double* root, const int* exponent, int N, int e);

// Kernels of the coefficient-wise operations, one set per instruction-set
// level (portable in polynomial.cpp, AVX2 in polynomial_avx2.cpp, AVX-512 in
// polynomial_avx512.cpp), picked once.
struct Kernels {
  const char* name;
  // t[j] += x[j] modulo 2^64, j < N.
  void (*add)(Torus* t, const Torus* x, int N);
  // out += X^e * in, 0 <= e < 2N, out distinct from in; requests the N words
  // at `ahead` (the next input, or null) line by line along the way.
  void (*rotate_add)(Torus* out, const Torus* in, int e, int N, const Torus* ahead);
  // out = (X^e - 1) * in, 0 <= e < 2N, out distinct from in: the polynomial
  // whose digits a step of blind rotation transforms.
  void (*rotate_sub)(Torus* out, const Torus* in, int e, int N);
  // monomial_spectrum on the arrays of its tables, the same doubles on every
  // path (arrays, so that no template of the standard library is made in
  // the files built for vector instructions).
  void (*monomial_spectrum)(double* out, const double* root, const int* exponent, int N, int e);
};

const Kernels& portable_kernels();
// The AVX2 kernels, or null when the processor cannot run them.
const Kernels* avx2_kernels();
// The AVX-512 kernels, or null when the processor cannot run them.
const Kernels* avx512_kernels();
// The kernels of this process, picked once from kestrel::isa().
const Kernels& kernels();

// The slot map of an automorphism X -> X^g on the frequency-domain form.
// Slot s holds p(w^e_s) (w = exp(2 pi i / 2N)) with e_s = 4 m + 1 for the
// root zeta_m of the transform (ring/fft/fft.h); p(X^g) takes there the
// value p(w^(e_s g)). For g = 1 mod 4 that exponent is 4 m' + 1 again, the
// root of slot slot_of_m[m']; for g = 3 mod 4 its opposite is, and the value
// is the conjugate (p has real coefficients). With factor = g or 2N - g
// accordingly, slot s of p(X^g) is slot r(s) = slot_of_m[((e_s factor) mod
// 2N) / 4] of p, conjugated when conj: the same flag for every slot.
struct SlotMap {
  const uint32_t* exps;       // e_s, s < N/2
  const uint32_t* slot_of_m;  // the slot of root m, m < N/2
  uint32_t factor;
  bool conj;
  int N;
  uint32_t source(int s) const {
    return slot_of_m[((exps[s] * factor) & (2 * static_cast<uint32_t>(N) - 1)) >> 2];
  }
};

// Kernels of the frequency-domain automorphism, one set per instruction-set
// level (portable in automorphism.cpp, AVX2 in automorphism_avx2.cpp,
// AVX-512 in automorphism_avx512.cpp), picked once. Split arrays of N
// doubles, N >= 16 a transform size.
struct AutomorphismKernels {
  const char* name;
  // The key switch of an automorphism in the frequency domain, for one
  // mask (k = 1): with B = body(X^g) and E_r = -D[r](X^g), both read through
  // `map`,
  //   out_a = sum over r < count of E_r * key_a[r]
  //   out_b = B + sum over r < count of E_r * key_b[r]
  // each term rounded as fft mul (the first of out_a) and mul_addto (the
  // others, and every term of out_b onto B) round it, in order r = 0, 1, ...
  // out_a and out_b are distinct from every input.
  void (*switch_sum)(double* out_a, double* out_b, const double* body, const double* const* D,
                     const double* const* key_a, const double* const* key_b, int count, const SlotMap& map);
};

const AutomorphismKernels& portable_automorphism_kernels();
// The AVX2 + FMA kernels, or null when the processor cannot run them.
const AutomorphismKernels* avx2_automorphism_kernels();
// The AVX-512 kernels, or null when the processor cannot run them.
const AutomorphismKernels* avx512_automorphism_kernels();
// The kernels of this process, picked once from kestrel::isa().
const AutomorphismKernels& automorphism_kernels();

// The slot maps of ring size N (N >= 16 a transform size). The exponents e_s
// are read off the transform of X, so the map follows the slot order of the
// transform, whatever it is.
class DftAutomorphism {
 public:
  explicit DftAutomorphism(int N);
  // The map of X -> X^g, g odd.
  SlotMap map(uint64_t g) const;
  // out = in(X^g) in the frequency domain (N doubles each); g odd; out
  // distinct from in.
  void apply(double* out, const double* in, uint64_t g) const;

 private:
  int N_;
  std::vector<uint32_t> exps_;
  std::vector<uint32_t> slot_of_m_;
};

// The table of ring size N, built on first use (thread-safe).
const DftAutomorphism& dft_automorphism(int N);

// out = in(X^gen) computed on the frequency-domain form; gen odd, out
// distinct from in.
void dft_polynomial_automorphism(DFT_Polynomial out, DFT_Polynomial in, uint64_t gen);

}  // namespace kestrel::ring
