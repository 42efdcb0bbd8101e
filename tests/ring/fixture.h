// What the ring tests share: an owner of a torus polynomial with seeded
// fillings, the distance of two of them, and the kernel tables of a family
// that this processor can run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "kestrel.h"
#include "test_util.h"

namespace kestrel::test::ring {

// Owner of a torus polynomial for the tests.
struct Poly {
  TorusPolynomial p;
  explicit Poly(int N) : p(polynomial_new_torus_polynomial(N)) {}
  ~Poly() { free_polynomial(p); }
  Poly(const Poly&) = delete;
  Torus& operator[](int i) { return p->coeffs[i]; }
  std::vector<Torus> vec() const { return {p->coeffs, p->coeffs + p->N}; }
  void zero() {
    for (int i = 0; i < p->N; ++i) p->coeffs[i] = 0;
  }
  void random(uint64_t seed, int shift = 0) {
    std::mt19937_64 g(seed);
    for (int i = 0; i < p->N; ++i) p->coeffs[i] = g() >> shift;
  }
  // Small signed integers in [-bound, bound].
  void small(uint64_t seed, int64_t bound) {
    std::mt19937_64 g(seed);
    std::uniform_int_distribution<int64_t> d(-bound, bound);
    for (int i = 0; i < p->N; ++i) p->coeffs[i] = static_cast<Torus>(d(g));
  }
};

inline uint64_t max_distance(const Poly& a, const Poly& b) {
  return test::max_distance(a.p, b.p);
}

// The portable table of a kernel family and, when the processor can run
// them, its AVX2 and AVX-512 tables (a family without AVX-512 kernels
// passes null).
template <class Table>
std::vector<const Table*> runnable_sets(const Table& portable, const Table* avx2,
                                        const Table* avx512 = nullptr) {
  std::vector<const Table*> sets = {&portable};
  if (avx2 != nullptr) sets.push_back(avx2);
  if (avx512 != nullptr) sets.push_back(avx512);
  return sets;
}

}  // namespace kestrel::test::ring
