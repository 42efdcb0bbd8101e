// Helpers shared by the unit tests.
#pragma once

#include <vector>

#include "kestrel.h"
#include "polynomial.h"

namespace kestrel::test {

using kestrel::torus_distance;

// A uniformly random torus word from the library's random source.
inline Torus random_word() {
  Torus t;
  generate_random_bytes(8, reinterpret_cast<uint8_t*>(&t));
  return t;
}

// The phase of a TRLWE sample as a vector of its N coefficients.
inline std::vector<Torus> phase_of(TRLWE c, TRLWE_Key key) {
  TorusPolynomial p = polynomial_new_torus_polynomial(c->b->N);
  trlwe_phase(p, c, key);
  std::vector<Torus> out(p->coeffs, p->coeffs + p->N);
  free_polynomial(p);
  return out;
}

}  // namespace kestrel::test
