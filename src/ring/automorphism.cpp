// Ring automorphisms tau_g: p(X) -> p(X^g) modulo X^N + 1, on coefficients
// and on the frequency-domain form.
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

#include "ring/ring.h"

namespace kestrel::ring {

DftAutomorphism::DftAutomorphism(int N) : N_(N), exps_(N / 2), slot_of_exp_(2 * N, -1) {
  TorusPolynomial x = polynomial_new_torus_polynomial(N);
  DFT_Polynomial v = polynomial_new_DFT_polynomial(N);
  for (int j = 0; j < N; ++j) x->coeffs[j] = 0;
  x->coeffs[1] = 1;
  polynomial_torus_to_DFT(v, x);
  const int h = N / 2;
  for (int q = 0; q < h; ++q) {
    const double angle = std::atan2(v->coeffs[h + q], v->coeffs[q]);
    long e = std::lround(angle * N / std::numbers::pi);
    e = ((e % (2 * N)) + 2 * N) % (2 * N);
    exps_[q] = static_cast<uint32_t>(e);
    slot_of_exp_[e] = q;
  }
  free_DFT_polynomial(v);
  free_polynomial(x);
}

void DftAutomorphism::apply(double* out, const double* in, uint64_t g) const {
  const int h = N_ / 2;
  const uint64_t mask = 2 * static_cast<uint64_t>(N_) - 1;
  for (int q = 0; q < h; ++q) {
    const uint64_t t = (exps_[q] * g) & mask;
    const int r = slot_of_exp_[t];
    if (r >= 0) {
      out[q] = in[r];
      out[h + q] = in[h + r];
    } else {
      const int c = slot_of_exp_[(2 * N_ - t) & mask];
      out[q] = in[c];
      out[h + q] = -in[h + c];
    }
  }
}

const DftAutomorphism& dft_automorphism(int N) {
  static std::mutex m;
  static std::map<int, std::unique_ptr<DftAutomorphism>> tables;
  std::lock_guard<std::mutex> lock(m);
  std::unique_ptr<DftAutomorphism>& t = tables[N];
  if (!t) t = std::make_unique<DftAutomorphism>(N);
  return *t;
}

void dft_polynomial_automorphism(DFT_Polynomial out, DFT_Polynomial in, uint64_t gen) {
  dft_automorphism(in->N).apply(out->coeffs, in->coeffs, gen);
}

}  // namespace kestrel::ring

extern "C" {

void polynomial_permute(TorusPolynomial out, TorusPolynomial in, uint64_t gen) {
  const int N = kestrel::check::same_poly(__func__, out, "output", in, "input");
  kestrel::check::ring_size(__func__, N);
  kestrel::check::distinct(__func__, out, "output", in, "input");
  const uint64_t n = static_cast<uint64_t>(N);
  const Torus* x = in->coeffs;
  Torus* o = out->coeffs;
  uint64_t e = 0;
  for (int i = 0; i < N; ++i) {
    const Torus v = x[i];
    o[e & (n - 1)] = (e & n) ? -v : v;
    e += gen;
  }
}

}  // extern "C"
