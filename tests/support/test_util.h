// Helpers shared by the unit tests.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrel.h"

namespace kestrel::test {

// Cyclic distance of two torus words: |a - b| read as a signed 64-bit value.
inline uint64_t torus_distance(Torus a, Torus b) {
  const int64_t d = static_cast<int64_t>(a - b);
  return d < 0 ? uint64_t{0} - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
}

// A uniformly random torus word from the library's random source.
Torus random_word();

// The phase of a TRLWE sample as a vector of its N coefficients.
std::vector<Torus> phase_of(TRLWE c, TRLWE_Key key);

// Fills every coefficient of p with random words from the library's source.
void fill_random(TorusPolynomial p);

// A new polynomial of N random coefficients (release with free_polynomial).
TorusPolynomial random_poly(int N);

// Largest cyclic distance between the coefficients of two polynomials of the
// same size.
uint64_t max_distance(TorusPolynomial a, TorusPolynomial b);

// Whether two TRLWE samples of the same shape hold the same words.
bool same_sample(TRLWE x, TRLWE y);

// Whether two TLWE samples have the same dimension and hold the same words.
bool same_sample(TLWE x, TLWE y);

// The library's thread setting (kestrel_set_threads) for one scope, back to
// the default (0, every hardware thread) after it.
class ThreadSetting {
 public:
  explicit ThreadSetting(int threads) { kestrel_set_threads(threads); }
  ~ThreadSetting() { kestrel_set_threads(0); }
  ThreadSetting(const ThreadSetting&) = delete;
  ThreadSetting& operator=(const ThreadSetting&) = delete;
};

}  // namespace kestrel::test
