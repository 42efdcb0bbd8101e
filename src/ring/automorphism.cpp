// Ring automorphisms tau_g: p(X) -> p(X^g) modulo X^N + 1, on coefficients
// and on the frequency-domain form.
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

#include "core/core.h"
#include "core/cpu.h"
#include "ring/ring.h"

namespace kestrel::ring {

// Learns the slot order by measurement: the transform of the monomial X leaves in each slot the
// root itself, exp(i pi e / N), so its angle gives e. exps_ and slot_of_m_ are then inverse tables
// between slots and m = e / 4.
DftAutomorphism::DftAutomorphism(int N) : N_(N), exps_(N / 2), slot_of_m_(N / 2, 0) {
  TorusPolynomial x = polynomial_new_torus_polynomial(N);
  DFT_Polynomial v = polynomial_new_DFT_polynomial(N);
  for (int j = 0; j < N; ++j) x->coeffs[j] = 0;
  x->coeffs[1] = 1;
  polynomial_torus_to_DFT(v, x);
  const int h = N / 2;
  std::vector<bool> seen(h, false);
  for (int q = 0; q < h; ++q) {
    const double angle = std::atan2(v->coeffs[h + q], v->coeffs[q]);
    long e = std::lround(angle * N / std::numbers::pi);
    // atan2 returns negative angles for the lower half circle and % keeps the sign, hence the
    // added 2N. For N = 16, the root of exponent 29 reads as -3 and becomes 29, so m = 7.
    e = ((e % (2 * N)) + 2 * N) % (2 * N);
    // The slot map needs one root 4 m + 1 of each conjugate pair, each once.
    if (e % 4 != 1 || seen[e / 4])
      fatal(Channel::err, "dft_automorphism: slot %d of the transform holds root exponent %ld\n", q, e);
    seen[e / 4] = true;
    exps_[q] = static_cast<uint32_t>(e);
    slot_of_m_[e / 4] = static_cast<uint32_t>(q);
  }
  free_DFT_polynomial(v);
  free_polynomial(x);
  // The block layout the vector switch kernel reads the sources by: slot
  // 16 b + l holds root m(16 b) + J[l] h/16 with m(16 b) < h/16 and J[l] =
  // m(l) / (h/16), and slot 0 holds root 0 (the bit reversal of the roots
  // and the transpose inside blocks of 16 of ring/fft/fft.h).
  if (N >= 32) {
    // A transform with another slot order must stop here, because the vector kernels compute
    // sources from this layout and would otherwise read wrong slots silently. Below N = 32 they
    // fall back to the portable kernel.
    const uint32_t lane = static_cast<uint32_t>(h / 16);
    const auto m = [&](int q) { return exps_[q] >> 2; };
    for (int q = 0; q < h; ++q) {
      const int first = q & ~15;
      if (m(0) != 0 || m(first) >= lane || m(q) != m(first) + (m(q & 15) / lane) * lane)
        fatal(Channel::err, "dft_automorphism: slot %d is outside the block layout\n", q);
    }
  }
}

// Slot e of p(X^g) is p at exponent e g. For g = 3 mod 4 that exponent is not of the stored form
// 4m + 1, but its conjugate e (2N - g) is. With N = 16, g = 3, e = 5: the factor is 29, 145 mod 32
// = 17, the conjugate of 15. The result points into this object's tables, so it must not outlive
// it.
SlotMap DftAutomorphism::map(uint64_t g) const {
  const uint64_t mask = 2 * static_cast<uint64_t>(N_) - 1;
  const bool conj = (g & 3) == 3;
  const uint64_t factor = (conj ? 2 * static_cast<uint64_t>(N_) - g : g) & mask;
  return {exps_.data(), slot_of_m_.data(), static_cast<uint32_t>(factor), conj, N_};
}

// Reads permuted slots while writing in order, so out must not overlap in.
void DftAutomorphism::apply(double* out, const double* in, uint64_t g) const {
  const int h = N_ / 2;
  const SlotMap m = map(g);
  const double sign = m.conj ? -1.0 : 1.0;
  for (int s = 0; s < h; ++s) {
    const uint32_t r = m.source(s);
    out[s] = in[r];
    out[h + s] = sign * in[h + r];
  }
}

namespace {

// E_r = -D[r](X^g) at slot s, as (re, im).
inline void negated_image(double& re, double& im, const double* d, uint32_t r, int h, bool conj) {
  re = -d[r];
  im = conj ? d[h + r] : -d[h + r];
}

// Computes out_a = sum of E_t key_a[t] and out_b = image of body + sum of E_t key_b[t], for count
// >= 1. The nesting of the fma calls fixes the rounding, so regrouping them here alone would break
// bit equality with the vector kernels.
void switch_sum_portable(double* out_a, double* out_b, const double* body, const double* const* D,
                         const double* const* key_a, const double* const* key_b, int count,
                         const SlotMap& map) {
  const int h = map.N / 2;
  for (int s = 0; s < h; ++s) {
    const uint32_t r = map.source(s);
    double a, b;
    negated_image(a, b, D[0], r, h, map.conj);
    double c = key_a[0][s], d = key_a[0][s + h];
    double are = std::fma(c, a, -(b * d));
    double aim = std::fma(d, a, b * c);
    double bre = body[r];
    double bim = map.conj ? -body[h + r] : body[h + r];
    for (int t = 0;;) {
      c = key_b[t][s], d = key_b[t][s + h];
      bre = std::fma(c, a, -std::fma(d, b, -bre));
      bim = std::fma(d, a, std::fma(c, b, bim));
      // Leaves before D[count] is read; the key_a product of term 0 was already formed above the
      // loop.
      if (++t == count) break;
      negated_image(a, b, D[t], r, h, map.conj);
      c = key_a[t][s], d = key_a[t][s + h];
      are = std::fma(c, a, -std::fma(d, b, -are));
      aim = std::fma(d, a, std::fma(c, b, aim));
    }
    out_a[s] = are;
    out_a[s + h] = aim;
    out_b[s] = bre;
    out_b[s + h] = bim;
  }
}

const AutomorphismKernels kPortable = {"portable", switch_sum_portable};

}  // namespace

const AutomorphismKernels& portable_automorphism_kernels() {
  return kPortable;
}

const AutomorphismKernels& automorphism_kernels() {
  static const AutomorphismKernels& chosen =
      pick_kernels(kPortable, avx2_automorphism_kernels(), avx512_automorphism_kernels());
  return chosen;
}

// Tables are built under the lock on first use and never erased, so the returned reference stays
// valid after unlocking.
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
    // X^N = -1, so bit N of the exponent is the sign. With N = 16, gen = 5, coefficient 4 goes to
    // exponent 20, that is -v at index 4. An odd gen reaches each index once.
    o[e & (n - 1)] = (e & n) ? -v : v;
    // Wrapping at 2^64 is harmless, since 2N divides it.
    e += gen;
  }
}

}  // extern "C"
