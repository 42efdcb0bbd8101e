// Operations on TRLWE samples: linear combinations, products by monomials,
// the frequency-domain form and its pointwise products, and the gadget
// decomposition of a whole sample.
#include "kestrel.h"
#include "lwe/lwe.h"
#include "ring/gadget.h"

namespace check = kestrel::check;

namespace {

// out and in of one shape; returns it.
template <class Out, class In>
check::RingShape check_pair(const char* fn, Out out, In in) {
  // The two types are independent, so this also covers the conversions, where one side is a TRLWE
  // and the other a TRLWE_DFT.
  const check::RingShape shape = check::trlwe(fn, in, "input");
  check::same_shape(fn, "output", check::trlwe(fn, out, "output"), "input", shape);
  return shape;
}

// out, in1 and in2 of one shape.
void check_triple(const char* fn, TRLWE out, TRLWE in1, TRLWE in2) {
  // The first input sets the shape that the other two samples are compared with.
  const check::RingShape shape = check::trlwe(fn, in1, "first input");
  check::same_shape(fn, "second input", check::trlwe(fn, in2, "second input"), "first input", shape);
  check::same_shape(fn, "output", check::trlwe(fn, out, "output"), "first input", shape);
}

// The monomial products: one shape, a ring size, distinct samples.
void check_monomial(const char* fn, TRLWE out, TRLWE in) {
  // Multiplying by X^a moves coefficients to other positions, so working in place would overwrite
  // values still to be read. Only the bodies are compared, which stands for the whole sample:
  // sharing just a mask polynomial goes unnoticed.
  check::ring_size(fn, check_pair(fn, out, in).N);
  check::distinct(fn, out->b, "output", in->b, "input");
}

// A frequency-domain sample and a polynomial of its size.
void check_dft_product(const char* fn, TRLWE_DFT out, TRLWE_DFT in, DFT_Polynomial in2) {
  // The samples are compared first, so their common N can then be used to check the polynomial.
  const check::RingShape shape = check_pair(fn, out, in);
  check::equal(fn, "size", "polynomial", check::poly(fn, in2, "polynomial"), "sample", shape.N);
}

}  // namespace

extern "C" {

/* ---- Linear operations --------------------------------------------------- */

void trlwe_add(TRLWE out, TRLWE in1, TRLWE in2) {
  // Adding masks and bodies separately adds the phases, noise included, as long as both inputs are
  // under the same key; that is left to the caller.
  check_triple(__func__, out, in1, in2);
  for (int i = 0; i < in1->k; ++i) polynomial_add_torus_polynomials(out->a[i], in1->a[i], in2->a[i]);
  polynomial_add_torus_polynomials(out->b, in1->b, in2->b);
}

void trlwe_addto(TRLWE out, TRLWE in) {
  check_pair(__func__, out, in);
  for (int i = 0; i < in->k; ++i) polynomial_addto_torus_polynomial(out->a[i], in->a[i]);
  polynomial_addto_torus_polynomial(out->b, in->b);
}

// Every mask polynomial is subtracted, for any k.
void trlwe_sub(TRLWE out, TRLWE in1, TRLWE in2) {
  check_triple(__func__, out, in1, in2);
  for (int i = 0; i < in1->k; ++i) polynomial_sub_torus_polynomials(out->a[i], in1->a[i], in2->a[i]);
  polynomial_sub_torus_polynomials(out->b, in1->b, in2->b);
}

void trlwe_subto(TRLWE out, TRLWE in) {
  check_pair(__func__, out, in);
  // out->a[i] is both the first operand and the destination, so polynomial_sub_torus_polynomials
  // must keep supporting in-place use.
  for (int i = 0; i < in->k; ++i) polynomial_sub_torus_polynomials(out->a[i], out->a[i], in->a[i]);
  polynomial_sub_torus_polynomials(out->b, out->b, in->b);
}

// Negates the whole phase, so the noise changes sign but not size.
void trlwe_negate(TRLWE out, TRLWE in) {
  check_pair(__func__, out, in);
  for (int i = 0; i < in->k; ++i) polynomial_negate_torus_polynomial(out->a[i], in->a[i]);
  polynomial_negate_torus_polynomial(out->b, in->b);
}

// Coefficients go into the polynomials out already owns; the two samples share no storage
// afterwards and are freed separately.
void trlwe_copy(TRLWE out, TRLWE in) {
  check_pair(__func__, out, in);
  for (int i = 0; i < in->k; ++i) polynomial_copy_torus_polynomial(out->a[i], in->a[i]);
  polynomial_copy_torus_polynomial(out->b, in->b);
}

// Multiplying the masks and the body by the same monomial multiplies the phase by it, so the key
// stays the same. As X^N = -1, coefficients that pass the end return negated: for N = 4 and a = 1,
// (c0, c1, c2, c3) becomes (-c3, c0, c1, c2).
void trlwe_mul_by_xai(TRLWE out, TRLWE in, int a) {
  check_monomial(__func__, out, in);
  for (int i = 0; i < in->k; ++i) torus_polynomial_mul_by_xai(out->a[i], in->a[i], a);
  torus_polynomial_mul_by_xai(out->b, in->b, a);
}

// Adds X^a * in to out, so out must already hold a valid sample under the same key.
void trlwe_mul_by_xai_addto(TRLWE out, TRLWE in, int a) {
  check_monomial(__func__, out, in);
  for (int i = 0; i < in->k; ++i) torus_polynomial_mul_by_xai_addto(out->a[i], in->a[i], a);
  torus_polynomial_mul_by_xai_addto(out->b, in->b, a);
}

// Gives (X^a - 1) * in; for a = 0 that is the zero sample. With N = 4 and a = 1, coefficient 0
// becomes -c3 - c0.
void trlwe_mul_by_xai_minus_1(TRLWE out, TRLWE in, int a) {
  check_monomial(__func__, out, in);
  for (int i = 0; i < in->k; ++i) torus_polynomial_mul_by_xai_minus_1(out->a[i], in->a[i], a);
  torus_polynomial_mul_by_xai_minus_1(out->b, in->b, a);
}

/* ---- Frequency domain ---------------------------------------------------- */

void trlwe_to_DFT(TRLWE_DFT out, TRLWE in) {
  check_pair(__func__, out, in);
  for (int i = 0; i < in->k; ++i) polynomial_torus_to_DFT(out->a[i], in->a[i]);
  polynomial_torus_to_DFT(out->b, in->b);
}

// The transforms work in floating point, so going there and back is not exact; round_trip_error in
// the noise formulas accounts for the difference.
void trlwe_from_DFT(TRLWE out, TRLWE_DFT in) {
  check_pair(__func__, out, in);
  for (int i = 0; i < in->k; ++i) polynomial_DFT_to_torus(out->a[i], in->a[i]);
  polynomial_DFT_to_torus(out->b, in->b);
}

// The same polynomial multiplies every mask and the body, so the phase is multiplied by it, and
// the noise along with the message.
void trlwe_DFT_mul_by_polynomial(TRLWE_DFT out, TRLWE_DFT in, DFT_Polynomial in2) {
  check_dft_product(__func__, out, in, in2);
  for (int i = 0; i < in->k; ++i) polynomial_mul_DFT(out->a[i], in->a[i], in2);
  polynomial_mul_DFT(out->b, in->b, in2);
}

// Accumulates into out, which must be initialised beforehand. A sum of products can thus be
// gathered here and brought back with a single trlwe_from_DFT.
void trlwe_DFT_mul_addto_by_polynomial(TRLWE_DFT out, TRLWE_DFT in, DFT_Polynomial in2) {
  check_dft_product(__func__, out, in, in2);
  for (int i = 0; i < in->k; ++i) polynomial_mul_addto_DFT(out->a[i], in->a[i], in2);
  polynomial_mul_addto_DFT(out->b, in->b, in2);
}

/* ---- Decomposition -------------------------------------------------------- */

// Truncated signed digits, most significant level first, in TRGSW row order:
// all levels of a_0, then of a_1, ..., then of b.
void trlwe_decompose(TorusPolynomial* out, TRLWE in, int Bg_bit, int l) {
  // Must come first: l sets how many entries of out are read below.
  check::gadget(__func__, l, "l", Bg_bit, "Bg_bit");
  const check::RingShape shape = check::trlwe(__func__, in, "input");
  check::not_null(__func__, out, "digit array");
  const int N = shape.N;
  const int k = shape.k;
  // The caller supplies (k + 1) * l polynomials, so 6 for k = 1 and l = 3. All are checked before
  // any digit is written, so a bad entry leaves the output untouched.
  for (int r = 0; r < (k + 1) * l; ++r)
    check::equal(__func__, "size", "digit polynomial", check::poly(__func__, out[r], "digit polynomial"),
                 "input", N);
  // The last argument selects truncated rather than rounded digits. With Bg_bit = 8 and l = 3 the
  // digits cover the top 24 bits, and what is dropped is below 2^40.
  const kestrel::gadget::Gadget g(Bg_bit, l, false);
  const kestrel::gadget::Kernels& K = kestrel::gadget::kernels();
  for (int i = 0; i <= k; ++i) {
    // The extra pass i = k takes the body, after all the masks.
    const Torus* src = (i < k ? in->a[i] : in->b)->coeffs;
    // For k = 1 and l = 3, a_0 fills out[0..2] and b fills out[3..5].
    for (int j = 0; j < l; ++j) K.decompose_level(out[i * l + j]->coeffs, src, N, g, j);
  }
}

}  // extern "C"
