// Scenarios of the negacyclic transform: the round trip and the transform
// products against the schoolbook product.
#include "scenarios.h"

namespace {

// Checks that the negacyclic transform inverts itself and that products taken in the transform
// domain agree with the schoolbook product. Inputs are random torus words, and every comparison
// covers all 2048 coefficients.
constexpr int kN = 2048;
// The transform works in doubles, whose 53-bit mantissa cannot hold a full 64-bit word, so results
// are compared within a tolerance and not for equality.
constexpr uint64_t kDelta40 = uint64_t{1} << 40;

TorusPolynomial random_message() {
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  generate_random_bytes(sizeof(Torus) * kN, reinterpret_cast<uint8_t*>(p->coeffs));
  return p;
}

}  // namespace

void test_poly_DFT() {
  TorusPolynomial m = random_message();
  TorusPolynomial r = polynomial_new_torus_polynomial(kN);
  DFT_Polynomial d = polynomial_new_DFT_polynomial(kN);
  polynomial_torus_to_DFT(d, m);
  polynomial_DFT_to_torus(r, d);
  check_torus_array_within(kDelta40, m->coeffs, r->coeffs, kN, 238, "DFT transform failed.");
  free_polynomial(m);
  free_polynomial(r);
  free_DFT_polynomial(d);
}

void test_poly_DFT_mul() {
  TorusPolynomial a = random_message();
  TorusPolynomial b = random_message();
  // Keeping the top 10 bits makes b a small integer factor of 0 to 1023 (2^63 becomes 512), which
  // limits the size of the products and so their rounding error.
  for (int i = 0; i < kN; ++i) b->coeffs[i] >>= 54;
  TorusPolynomial c = polynomial_new_torus_polynomial(kN);
  TorusPolynomial x = polynomial_new_torus_polynomial(kN);
  DFT_Polynomial da = polynomial_new_DFT_polynomial(kN);
  DFT_Polynomial db = polynomial_new_DFT_polynomial(kN);
  DFT_Polynomial dc = polynomial_new_DFT_polynomial(kN);

  polynomial_torus_to_DFT(da, a);
  polynomial_torus_to_DFT(db, b);
  polynomial_mul_DFT(dc, da, db);
  polynomial_DFT_to_torus(c, dc);
  // The schoolbook routine accumulates, so x has to start at zero.
  for (int i = 0; i < kN; ++i) x->coeffs[i] = 0;
  polynomial_naive_mul_addto_torus(x, a, b);
  check_torus_array_within(kDelta40, x->coeffs, c->coeffs, kN, 262, "DFT multiplication failed.");

  // dc still holds the first product, so this makes it 2ab. x is likewise not cleared before the
  // second schoolbook product.
  polynomial_mul_addto_DFT(dc, da, db);
  polynomial_DFT_to_torus(c, dc);
  polynomial_naive_mul_addto_torus(x, a, b);
  check_torus_array_within(kDelta40, x->coeffs, c->coeffs, kN, 267, "DFT mul_addto failed.");

  free_polynomial(a);
  free_polynomial(b);
  free_polynomial(c);
  free_polynomial(x);
  free_DFT_polynomial(da);
  free_DFT_polynomial(db);
  free_DFT_polynomial(dc);
}
