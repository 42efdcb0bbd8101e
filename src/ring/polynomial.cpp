// Torus polynomials modulo X^N + 1: allocation, coefficient arithmetic and
// products by monomials X^a, with the portable coefficient kernels.
#include <cstdlib>
#include <cstring>

#include "core/cpu.h"
#include "ring/ring.h"

namespace kestrel::ring {
namespace {

// The monomial product by X^a, 0 <= a < 2N, with the term of coefficient i
// handed to `store(i, value)`.
template <class Store>
inline void mul_by_xai(int N, const Torus* in, int a, Store store) {
  // Since X^N = -1, a coefficient pushed past the top comes back at the bottom negated. With N = 4
  // and a = 1, out[0] = -in[3] and out[1..3] = in[0..2]. The indices stay inside the array only
  // for 0 <= a < 2N, so callers reduce the exponent first.
  if (a < N) {
    for (int i = 0; i < a; ++i) store(i, -in[i - a + N]);
    for (int i = a; i < N; ++i) store(i, in[i - a]);
  } else {
    // The extra factor X^N flips every sign, so now the wrapped part is the positive one: N = 4, a
    // = 5 gives b = 1, out[0] = in[3] and out[1] = -in[0].
    const int b = a - N;
    for (int i = 0; i < b; ++i) store(i, in[i - b + N]);
    for (int i = b; i < N; ++i) store(i, -in[i - b]);
  }
}

// The exponent a taken modulo 2N (negative a allowed).
inline int reduce_exponent(int a, int N) {
  // The mask equals a true modulus only because N is a power of two; in two's complement it also
  // maps negatives correctly, e.g. a = -1 with N = 4 gives 7, and X^7 = -X^3 = X^-1.
  return a & (2 * N - 1);
}

void add_portable(Torus* t, const Torus* x, int N) {
  for (int j = 0; j < N; ++j) t[j] += x[j];
}

// The unnamed last parameter is the prefetch hint, which this kernel ignores. Input words are
// still read after earlier outputs are written, hence the need for distinct arrays.
void rotate_add_portable(Torus* out, const Torus* in, int e, int N, const Torus*) {
  mul_by_xai(N, in, e, [out](int i, Torus t) { out[i] += t; });
}

void rotate_sub_portable(Torus* out, const Torus* in, int e, int N) {
  mul_by_xai(N, in, e, [out, in](int i, Torus t) { out[i] = t - in[i]; });
}

const Kernels kPortable = {"portable", add_portable, rotate_add_portable, rotate_sub_portable,
                           monomial_spectrum_portable};

}  // namespace

const Kernels& portable_kernels() {
  return kPortable;
}

const Kernels& kernels() {
  // The local static makes the choice once, even with concurrent first calls; either vector
  // candidate may be null.
  static const Kernels& chosen = pick_kernels(kPortable, avx2_kernels(), avx512_kernels());
  return chosen;
}

}  // namespace kestrel::ring

using kestrel::ring::mul_by_xai;
using kestrel::ring::reduce_exponent;
namespace check = kestrel::check;

namespace {

// out and in of a monomial product: same power-of-two size, distinct arrays.
int monomial_arguments(const char* fn, TorusPolynomial out, TorusPolynomial in) {
  // This check comes first because the later ones read N and the coefficient pointers through both
  // handles.
  const int N = check::same_poly(fn, out, "output", in, "input");
  check::ring_size(fn, N);
  check::distinct(fn, out, "output", in, "input");
  return N;
}

}  // namespace

extern "C" {

TorusPolynomial polynomial_new_torus_polynomial(int N) {
  check::range(__func__, "N", N, 1, check::kMaxCoefficients);
  TorusPolynomial p = static_cast<TorusPolynomial>(safe_malloc(sizeof(*p)));
  // Record and coefficients are separate blocks, both released by free_polynomial. Nothing here
  // fills the coefficients, so callers write them before reading.
  p->coeffs = static_cast<Torus*>(safe_aligned_malloc(static_cast<size_t>(N) * sizeof(Torus)));
  p->N = N;
  return p;
}

TorusPolynomial* polynomial_new_array_of_torus_polynomials(int N, int size) {
  check::range(__func__, "N", N, 1, check::kMaxCoefficients);
  check::range(__func__, "size", size, 0, INT32_MAX);
  TorusPolynomial* arr =
      static_cast<TorusPolynomial*>(safe_malloc(static_cast<size_t>(size) * sizeof(TorusPolynomial)));
  for (int i = 0; i < size; ++i) arr[i] = polynomial_new_torus_polynomial(N);
  return arr;
}

void free_polynomial(void* p) {
  if (p == nullptr) return;
  // Only the coefficient pointer is read through this cast, so frequency-domain polynomials, whose
  // record has the same layout, can be released here too.
  TorusPolynomial q = static_cast<TorusPolynomial>(p);
  std::free(q->coeffs);
  std::free(q);
}

void free_array_of_polynomials(void* p, int size) {
  if (p == nullptr) return;
  check::range(__func__, "size", size, 0, INT32_MAX);
  void** arr = static_cast<void**>(p);
  // The array does not record its length: size must be the count it was allocated with, or
  // elements leak or are read past the end.
  for (int i = 0; i < size; ++i) free_polynomial(arr[i]);
  std::free(arr);
}

void polynomial_add_torus_polynomials(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  const int N = check::same_poly(__func__, in1, "first input", in2, "second input");
  check::same_poly(__func__, out, "output", in1, "input");
  Torus* o = out->coeffs;
  const Torus* a = in1->coeffs;
  const Torus* b = in2->coeffs;
  for (int i = 0; i < N; ++i) o[i] = a[i] + b[i];
}

void polynomial_sub_torus_polynomials(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  const int N = check::same_poly(__func__, in1, "first input", in2, "second input");
  check::same_poly(__func__, out, "output", in1, "input");
  // This promises the compiler 64-byte alignment; a coefficient array aligned less makes the
  // behaviour undefined.
  Torus* o = static_cast<Torus*>(__builtin_assume_aligned(out->coeffs, 64));
  const Torus* a = static_cast<const Torus*>(__builtin_assume_aligned(in1->coeffs, 64));
  const Torus* b = static_cast<const Torus*>(__builtin_assume_aligned(in2->coeffs, 64));
  int i = 0;
  // Eight words fill one 64-byte block, giving the compiler a fixed-length inner loop; the loop
  // below takes the remainder when N is not a multiple of 8.
  for (; i + 8 <= N; i += 8)
    for (int j = 0; j < 8; ++j) o[i + j] = a[i + j] - b[i + j];
  for (; i < N; ++i) o[i] = a[i] - b[i];
}

void polynomial_addto_torus_polynomial(TorusPolynomial out, TorusPolynomial in) {
  check::same_poly(__func__, out, "output", in, "input");
  kestrel::ring::kernels().add(out->coeffs, in->coeffs, in->N);
}

void polynomial_negate_torus_polynomial(TorusPolynomial out, TorusPolynomial in) {
  const int N = check::same_poly(__func__, out, "output", in, "input");
  Torus* o = out->coeffs;
  const Torus* a = in->coeffs;
  for (int i = 0; i < N; ++i) o[i] = -a[i];
}

void polynomial_copy_torus_polynomial(TorusPolynomial out, TorusPolynomial in) {
  check::same_poly(__func__, out, "output", in, "input");
  // memcpy does not allow overlapping arrays, so copying a polynomial onto itself is skipped.
  if (out->coeffs != in->coeffs)
    std::memcpy(out->coeffs, in->coeffs, static_cast<size_t>(in->N) * sizeof(Torus));
}

void polynomial_torus_scale(TorusPolynomial out, TorusPolynomial in, int log_scale) {
  const int N = check::same_poly(__func__, out, "output", in, "input");
  check::range(__func__, "log_scale", log_scale, 0, 64);
  Torus* o = out->coeffs;
  const Torus* a = in->coeffs;
  // At 0 the right shift below would be by 64, and at 64 the rounding shift would be by -1, both
  // undefined, so these two ends go word by word through torus2int.
  if (log_scale < 1 || log_scale > 63) {
    for (int i = 0; i < N; ++i) o[i] = torus2int(a[i], log_scale);
    return;
  }
  // Adding half a step before the shift rounds to nearest, modulo 2^log_scale. For log_scale = 1,
  // off = 2^62 and sh = 63: a word of 2^62 gives 1, while 3 * 2^62 wraps to 0 and gives 0.
  const Torus off = Torus{1} << (63 - log_scale);
  const int sh = 64 - log_scale;
  for (int i = 0; i < N; ++i) o[i] = (a[i] + off) >> sh;
}

void torus_polynomial_mul_by_xai(TorusPolynomial out, TorusPolynomial in, int a) {
  monomial_arguments(__func__, out, in);
  Torus* o = out->coeffs;
  mul_by_xai(out->N, in->coeffs, reduce_exponent(a, out->N), [o](int i, Torus t) { o[i] = t; });
}

void torus_polynomial_mul_by_xai_addto(TorusPolynomial out, TorusPolynomial in, int a) {
  monomial_arguments(__func__, out, in);
  // No following input is known here, so there is nothing to prefetch.
  kestrel::ring::kernels().rotate_add(out->coeffs, in->coeffs, reduce_exponent(a, out->N), out->N, nullptr);
}

void torus_polynomial_mul_by_xai_minus_1(TorusPolynomial out, TorusPolynomial in, int a) {
  monomial_arguments(__func__, out, in);
  Torus* o = out->coeffs;
  const Torus* x = in->coeffs;
  // With N = 4 and a = -1, reduced to 7, out[0] = in[1] - in[0] and out[3] = -in[0] - in[3]. Any
  // multiple of 2N yields the zero polynomial.
  mul_by_xai(out->N, x, reduce_exponent(a, out->N), [o, x](int i, Torus t) { o[i] = t - x[i]; });
}

}  // extern "C"
