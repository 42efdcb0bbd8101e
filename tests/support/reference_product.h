// The external product's step c += c (x) G as separate kernel calls into
// separate arrays, the sequence that gsw::external_product (its scratch
// reused, the last level transformed in place) must match bit for bit: each
// component rotated by (X^e - 1) into its own array (e > 0), each digit
// polynomial transformed (gadget forward_digits), one multiply-and-sum
// (mul_sum), and each output added back into c (backward_add), all with the
// given kernel sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kestrel.h"
#include "ring/fft/fft.h"
#include "ring/gadget.h"
#include "ring/ring.h"

namespace kestrel::test {

// key[q * count + r]: polynomial q of row r of the TRGSW sample, count =
// (k + 1) l; rows in the order of gsw::external_product (component r / l,
// level r % l).
inline void reference_product_add(TRLWE c, int e, const double* const* key, const gadget::Gadget& g,
                                  const fft::Kernels& K, const gadget::Kernels& G, const ring::Kernels& R) {
  const int k = c->k;
  const int N = c->b->N;
  const int count = (k + 1) * g.l;
  const fft::Plan& P = fft::plan(N);
  auto component = [&](int q) { return (q < k ? c->a[q] : c->b)->coeffs; };
  // One 64-byte aligned block: the digit transforms, the sums, the work array.
  const size_t n = static_cast<size_t>(N);
  std::unique_ptr<double[], void (*)(double*)> block(
      static_cast<double*>(std::aligned_alloc(64, sizeof(double) * n * (count + k + 2))),
      [](double* x) { std::free(x); });
  std::vector<double*> D, S;
  for (int r = 0; r < count; ++r) D.push_back(block.get() + n * r);
  for (int q = 0; q <= k; ++q) S.push_back(block.get() + n * (count + q));
  double* work = block.get() + n * (count + k + 1);
  std::vector<Torus> rotated(N);
  for (int p = 0; p <= k; ++p) {
    const Torus* src = component(p);
    if (e > 0) {
      R.rotate_sub(rotated.data(), src, e, N);
      src = rotated.data();
    }
    for (int i = 0; i < g.l; ++i) G.forward_digits(P, D[p * g.l + i], src, g, i, nullptr, 0);
  }
  K.mul_sum(S.data(), k + 1, D.data(), key, count, N);
  for (int q = 0; q <= k; ++q) K.backward_add(P, component(q), S[q], work, nullptr, 0);
}

}  // namespace kestrel::test
