// Helpers shared by the unit tests.
#include <algorithm>
#include <cstring>

#include "test_util.h"

namespace kestrel::test {

Torus random_word() {
  Torus t;
  generate_random_bytes(8, reinterpret_cast<uint8_t*>(&t));
  return t;
}

// The phase goes into a temporary polynomial sized from c's own N. The coefficients are copied out
// before free_polynomial releases it, so the caller has nothing to free.
std::vector<Torus> phase_of(TRLWE c, TRLWE_Key key) {
  TorusPolynomial p = polynomial_new_torus_polynomial(c->b->N);
  trlwe_phase(p, c, key);
  std::vector<Torus> out(p->coeffs, p->coeffs + p->N);
  free_polynomial(p);
  return out;
}

void fill_random(TorusPolynomial p) {
  generate_random_bytes(sizeof(Torus) * static_cast<uint64_t>(p->N), reinterpret_cast<uint8_t*>(p->coeffs));
}

TorusPolynomial random_poly(int N) {
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  fill_random(p);
  return p;
}

// Distances wrap around the torus: the words 1 and 2^64 - 1 are 2 apart. The loop runs over a's
// size, so b needs at least as many coefficients.
uint64_t max_distance(TorusPolynomial a, TorusPolynomial b) {
  uint64_t worst = 0;
  for (int j = 0; j < a->N; ++j) worst = std::max(worst, torus_distance(a->coeffs[j], b->coeffs[j]));
  return worst;
}

bool same_sample(TRLWE x, TRLWE y) {
  // The byte count and k come from x alone, so both samples must share one shape.
  const size_t bytes = sizeof(Torus) * static_cast<size_t>(x->b->N);
  for (int i = 0; i < x->k; ++i)
    if (std::memcmp(x->a[i]->coeffs, y->a[i]->coeffs, bytes) != 0) return false;
  return std::memcmp(x->b->coeffs, y->b->coeffs, bytes) == 0;
}

bool same_sample(TLWE x, TLWE y) {
  // The dimensions are compared first, so a mismatch ends the test before memcmp could read past
  // the shorter array.
  return x->n == y->n && x->b == y->b &&
         std::memcmp(x->a, y->a, sizeof(Torus) * static_cast<size_t>(x->n)) == 0;
}

}  // namespace kestrel::test
