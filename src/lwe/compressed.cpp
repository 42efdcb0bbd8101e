// Compressed TRLWE samples: a 16-byte seed in place of the mask polynomials.
//
// The seed (w0, w1) is the first counter block of the process's AES-128
// counter-mode stream; mask polynomial i is the N little-endian words of the
// stream starting at counter w1 + i * N/2 (two coefficients per block). A
// compressed sample holds the seed as a 2-coefficient polynomial in a[0] and
// the body in b; for k > 1 the other mask entries are null, so that
// free_trlwe releases it like any sample. The masks regenerate only within the
// process that made the sample (the AES key is drawn per process).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/secure.h"
#include "kestrel.h"
#include "lwe/lwe.h"
#include "ring/ring.h"

namespace check = kestrel::check;

extern "C" {

TRLWE trlwe_alloc_new_compressed_sample(int k, int N) {
  check::range(__func__, "k", k, 1, check::kMaxMasks);
  check::range(__func__, "N", N, 1, check::kMaxCoefficients);
  TRLWE c = static_cast<TRLWE>(safe_malloc(sizeof(*c)));
  const int entries = k > 1 ? k : 1;
  c->a = static_cast<TorusPolynomial*>(safe_malloc(sizeof(TorusPolynomial) * static_cast<size_t>(entries)));
  c->a[0] = polynomial_new_torus_polynomial(2);
  for (int i = 1; i < entries; ++i) c->a[i] = nullptr;
  c->b = polynomial_new_torus_polynomial(N);
  c->k = k;
  return c;
}

// Draw order: seed, noise, then the masks regenerated from the seed.
void trlwe_compressed_sample(TRLWE out, TorusPolynomial m, TRLWE_Key key) {
  static thread_local kestrel::ScratchPoly mask_s;
  const check::RingShape shape = check::trlwe_key(__func__, key, "key");
  check::same_shape(__func__, "key", shape, "sample", check::compressed(__func__, out, "sample"));
  if (m != nullptr)
    check::equal(__func__, "size", "message", check::poly(__func__, m, "message"), "key", shape.N);
  const int N = shape.N;
  TorusPolynomial mask = mask_s.get(N);
  Torus* seed = out->a[0]->coeffs;
  generate_random_bytes(16, reinterpret_cast<uint8_t*>(seed));
  generate_torus_normal_random_array(out->b->coeffs, key->sigma, N);
  uint64_t block[2] = {seed[0], seed[1]};
  for (int i = 0; i < key->k; ++i) {
    aes_full_expand(reinterpret_cast<kestrel_block4*>(mask->coeffs), block, static_cast<uint64_t>(N));
    kestrel::ring::mul_secret(out->b, mask, key->s[i], true, false);
    block[1] += static_cast<uint64_t>(N / 2);
  }
  if (m != nullptr) polynomial_addto_torus_polynomial(out->b, m);
}

TRLWE trlwe_new_compressed_sample(TorusPolynomial m, TRLWE_Key key) {
  check::trlwe_key(__func__, key, "key");
  TRLWE c = trlwe_alloc_new_compressed_sample(key->k, key->s[0]->N);
  trlwe_compressed_sample(c, m, key);
  return c;
}

// out -= in, regenerating every mask of `in` 256 bytes (32 coefficients) at a
// time into a stack area; nothing is allocated and no mask is stored whole.
void trlwe_compressed_subto(TRLWE out, TRLWE in) {
  const check::RingShape shape = check::compressed(__func__, in, "input");
  check::same_shape(__func__, "output", check::trlwe(__func__, out, "output"), "input", shape);
  const int N = shape.N;
  const uint64_t w0 = in->a[0]->coeffs[0];
  const uint64_t w1 = in->a[0]->coeffs[1];
  constexpr int kStep = 32;  // coefficients per 16-block step
  alignas(64) kestrel_block4 stream[4];
  alignas(64) kestrel_block4 cnt;
  for (int i = 0; i < out->k; ++i) {
    const uint64_t c0 = w1 + static_cast<uint64_t>(i) * static_cast<uint64_t>(N / 2);
    for (int lane = 0; lane < 4; ++lane) {
      cnt.w[2 * lane] = w0;
      cnt.w[2 * lane + 1] = c0 + static_cast<uint64_t>(lane);
    }
    Torus* a = out->a[i]->coeffs;
    for (int c = 0; c < N; c += kStep) {
      aes_prgn_next_16(stream, &cnt);
      uint64_t words[kStep];
      std::memcpy(words, stream, sizeof words);
      const int n = N - c < kStep ? N - c : kStep;
      for (int j = 0; j < n; ++j) a[c + j] -= words[j];
    }
  }
  polynomial_sub_torus_polynomials(out->b, out->b, in->b);
}

}  // extern "C"

namespace kestrel::lwe {

DftKey::DftKey(TRLWE_Key key) : key_(key), N_(key->s[0]->N), s_(key->k) {
  for (int i = 0; i < key->k; ++i) {
    s_[i] = polynomial_new_DFT_polynomial(N_);
    polynomial_torus_to_DFT(s_[i], key->s[i]);
  }
}

DftKey::~DftKey() {
  for (DFT_Polynomial p : s_) {
    secure_wipe(p->coeffs, sizeof(double) * static_cast<size_t>(N_));
    free_DFT_polynomial(p);
  }
}

DftKey::Workspace::Workspace(int N)
    : mask_(polynomial_new_torus_polynomial(N)),
      prod_(polynomial_new_torus_polynomial(N)),
      dft_(polynomial_new_DFT_polynomial(N)) {}

DftKey::Workspace::~Workspace() {
  const size_t bytes = sizeof(Torus) * static_cast<size_t>(prod_->N);
  secure_wipe(prod_->coeffs, bytes);
  secure_wipe(dft_->coeffs, bytes);
  free_polynomial(mask_);
  free_polynomial(prod_);
  free_DFT_polynomial(dft_);
}

void DftKey::encrypt_zero(TRLWE out, Workspace& ws) const {
  TorusPolynomial mask = ws.mask_;
  TorusPolynomial prod = ws.prod_;
  DFT_Polynomial dft = ws.dft_;

  // Draw order: seed, noise, masks (as trlwe_compressed_sample does).
  generate_random_bytes(16, reinterpret_cast<uint8_t*>(out->a[0]->coeffs));
  generate_torus_normal_random_array(out->b->coeffs, key_->sigma, N_);
  uint64_t block[2] = {out->a[0]->coeffs[0], out->a[0]->coeffs[1]};
  Torus* body = out->b->coeffs;
  for (int i = 0; i < key_->k; ++i) {
    aes_full_expand(reinterpret_cast<kestrel_block4*>(mask->coeffs), block, static_cast<uint64_t>(N_));
    // mask * s_i through the transform, operands in the order of
    // polynomial_mul_torus(mask, s_i): the same rounding as that product.
    polynomial_torus_to_DFT(dft, mask);
    polynomial_mul_DFT(dft, dft, s_[i]);
    polynomial_DFT_to_torus(prod, dft);
    for (int q = 0; q < N_; ++q) body[q] += prod->coeffs[q];
    block[1] += static_cast<uint64_t>(N_ / 2);
  }
}

}  // namespace kestrel::lwe
