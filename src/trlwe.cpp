// TRLWE: ring-LWE samples over Torus[X]/(X^N + 1), their frequency-domain
// form and their keys; linear operations, monomial products, gadget
// decomposition and sample extraction.
//
// A sample (a_0 .. a_(k-1), b) of m under the key (s_0 .. s_(k-1)) satisfies
// b = sum a_i * s_i + m + e; its phase b - sum a_i * s_i is m + e.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kestrel.h"
#include "secure.h"

namespace {

size_t torus_bytes(int N) {
  return sizeof(Torus) * static_cast<size_t>(N);
}

}  // namespace

extern "C" {

/* ---- Allocation and keys ------------------------------------------------ */

TRLWE trlwe_alloc_new_sample(int k, int N) {
  TRLWE c = static_cast<TRLWE>(safe_malloc(sizeof(*c)));
  c->a = static_cast<TorusPolynomial*>(safe_malloc(sizeof(TorusPolynomial) * static_cast<size_t>(k)));
  for (int i = 0; i < k; ++i) c->a[i] = polynomial_new_torus_polynomial(N);
  c->b = polynomial_new_torus_polynomial(N);
  c->k = k;
  return c;
}

TRLWE* trlwe_alloc_new_sample_array(int count, int k, int N) {
  TRLWE* arr = static_cast<TRLWE*>(safe_malloc(sizeof(TRLWE) * static_cast<size_t>(count)));
  for (int i = 0; i < count; ++i) arr[i] = trlwe_alloc_new_sample(k, N);
  return arr;
}

TRLWE_DFT trlwe_alloc_new_DFT_sample(int k, int N) {
  TRLWE_DFT c = static_cast<TRLWE_DFT>(safe_malloc(sizeof(*c)));
  c->a = static_cast<DFT_Polynomial*>(safe_malloc(sizeof(DFT_Polynomial) * static_cast<size_t>(k)));
  for (int i = 0; i < k; ++i) c->a[i] = polynomial_new_DFT_polynomial(N);
  c->b = polynomial_new_DFT_polynomial(N);
  c->k = k;
  return c;
}

TRLWE_DFT* trlwe_alloc_new_DFT_sample_array(int count, int k, int N) {
  TRLWE_DFT* arr = static_cast<TRLWE_DFT*>(safe_malloc(sizeof(TRLWE_DFT) * static_cast<size_t>(count)));
  for (int i = 0; i < count; ++i) arr[i] = trlwe_alloc_new_DFT_sample(k, N);
  return arr;
}

// Serves TRLWE and TRLWE_DFT alike: both records have the same shape and both
// polynomial kinds are released by free_polynomial. Mask entries may be null
// (compressed samples with k > 1 hold a single seed entry).
void free_trlwe(void* p_v) {
  if (p_v == nullptr) return;
  TRLWE p = static_cast<TRLWE>(p_v);
  for (int i = 0; i < p->k; ++i) free_polynomial(p->a[i]);
  free_polynomial(p->b);
  std::free(p->a);
  std::free(p);
}

void free_trlwe_array(void* p_v, int count) {
  if (p_v == nullptr) return;
  void** arr = static_cast<void**>(p_v);
  for (int i = 0; i < count; ++i) free_trlwe(arr[i]);
  std::free(arr);
}

TRLWE_Key trlwe_alloc_key(int N, int k, double sigma) {
  TRLWE_Key key = static_cast<TRLWE_Key>(safe_malloc(sizeof(*key)));
  key->s = static_cast<IntPolynomial*>(safe_malloc(sizeof(IntPolynomial) * static_cast<size_t>(k)));
  for (int i = 0; i < k; ++i) key->s[i] = polynomial_new_torus_polynomial(N);
  key->k = k;
  key->sigma = sigma;
  return key;
}

TRLWE_Key trlwe_new_bounded_key(int N, int k, uint64_t bound, double sigma) {
  TRLWE_Key key = trlwe_alloc_key(N, k, sigma);
  // Uniform over the bound consecutive integers -(bound/2 - 1) .. bound/2.
  const uint64_t mask = bound - 1;
  const uint64_t shift = bound / 2 - 1;
  for (int i = 0; i < k; ++i) {
    Integer* s = key->s[i]->coeffs;
    generate_random_bytes(torus_bytes(N), reinterpret_cast<uint8_t*>(s));
    for (int j = 0; j < N; ++j) s[j] = (s[j] & mask) - shift;
  }
  return key;
}

TRLWE_Key trlwe_new_binary_key(int N, int k, double sigma) {
  return trlwe_new_bounded_key(N, k, 2, sigma);
}

void free_trlwe_key(TRLWE_Key key) {
  if (key == nullptr) return;
  for (int i = 0; i < key->k; ++i) {
    IntPolynomial s = key->s[i];
    if (s != nullptr) kestrel::secure_wipe(s->coeffs, torus_bytes(s->N));
    free_polynomial(s);
  }
  std::free(key->s);
  std::free(key);
}

/* ---- Encryption and decryption ------------------------------------------ */

void trlwe_sample(TRLWE out, TorusPolynomial m, TRLWE_Key key) {
  const int N = key->s[0]->N;
  const int k = key->k;
  // Draw order fixes the stream consumption: every mask first, then the noise.
  for (int i = 0; i < k; ++i)
    generate_random_bytes(torus_bytes(N), reinterpret_cast<uint8_t*>(out->a[i]->coeffs));
  generate_torus_normal_random_array(out->b->coeffs, key->sigma, N);
  for (int i = 0; i < k; ++i) polynomial_mul_addto_torus(out->b, out->a[i], key->s[i]);
  if (m != nullptr) {
    Torus* b = out->b->coeffs;
    const Torus* mc = m->coeffs;
    for (int j = 0; j < m->N; ++j) b[j] += mc[j];
  }
}

TRLWE trlwe_new_sample(TorusPolynomial m, TRLWE_Key key) {
  TRLWE c = trlwe_alloc_new_sample(key->k, key->s[0]->N);
  trlwe_sample(c, m, key);
  return c;
}

void trlwe_noiseless_trivial_sample(TRLWE out, TorusPolynomial m) {
  const int N = out->b->N;
  for (int i = 0; i < out->k; ++i) std::memset(out->a[i]->coeffs, 0, torus_bytes(N));
  if (m != nullptr)
    std::memcpy(out->b->coeffs, m->coeffs, torus_bytes(N));
  else
    std::memset(out->b->coeffs, 0, torus_bytes(N));
}

TRLWE trlwe_new_noiseless_trivial_sample(TorusPolynomial m, int k, int N) {
  TRLWE c = trlwe_alloc_new_sample(k, N);
  trlwe_noiseless_trivial_sample(c, m);
  return c;
}

void trlwe_phase(TorusPolynomial out, TRLWE in, TRLWE_Key key) {
  std::memset(out->coeffs, 0, torus_bytes(key->s[0]->N));
  for (int i = 0; i < in->k; ++i) polynomial_mul_addto_torus(out, in->a[i], key->s[i]);
  polynomial_sub_torus_polynomials(out, in->b, out);
}

/* ---- Linear operations --------------------------------------------------- */

void trlwe_add(TRLWE out, TRLWE in1, TRLWE in2) {
  for (int i = 0; i < in1->k; ++i) polynomial_add_torus_polynomials(out->a[i], in1->a[i], in2->a[i]);
  polynomial_add_torus_polynomials(out->b, in1->b, in2->b);
}

void trlwe_addto(TRLWE out, TRLWE in) {
  trlwe_add(out, out, in);
}

// Every mask polynomial is subtracted, for any k.
void trlwe_sub(TRLWE out, TRLWE in1, TRLWE in2) {
  for (int i = 0; i < in1->k; ++i) polynomial_sub_torus_polynomials(out->a[i], in1->a[i], in2->a[i]);
  polynomial_sub_torus_polynomials(out->b, in1->b, in2->b);
}

void trlwe_subto(TRLWE out, TRLWE in) {
  trlwe_sub(out, out, in);
}

void trlwe_negate(TRLWE out, TRLWE in) {
  for (int i = 0; i < in->k; ++i) polynomial_negate_torus_polynomial(out->a[i], in->a[i]);
  polynomial_negate_torus_polynomial(out->b, in->b);
}

void trlwe_copy(TRLWE out, TRLWE in) {
  for (int i = 0; i < in->k; ++i) polynomial_copy_torus_polynomial(out->a[i], in->a[i]);
  polynomial_copy_torus_polynomial(out->b, in->b);
}

void trlwe_mul_by_xai(TRLWE out, TRLWE in, int a) {
  for (int i = 0; i < in->k; ++i) torus_polynomial_mul_by_xai(out->a[i], in->a[i], a);
  torus_polynomial_mul_by_xai(out->b, in->b, a);
}

void trlwe_mul_by_xai_addto(TRLWE out, TRLWE in, int a) {
  for (int i = 0; i < in->k; ++i) torus_polynomial_mul_by_xai_addto(out->a[i], in->a[i], a);
  torus_polynomial_mul_by_xai_addto(out->b, in->b, a);
}

void trlwe_mul_by_xai_minus_1(TRLWE out, TRLWE in, int a) {
  for (int i = 0; i < in->k; ++i) torus_polynomial_mul_by_xai_minus_1(out->a[i], in->a[i], a);
  torus_polynomial_mul_by_xai_minus_1(out->b, in->b, a);
}

/* ---- Frequency domain ---------------------------------------------------- */

void trlwe_to_DFT(TRLWE_DFT out, TRLWE in) {
  for (int i = 0; i < in->k; ++i) polynomial_torus_to_DFT(out->a[i], in->a[i]);
  polynomial_torus_to_DFT(out->b, in->b);
}

void trlwe_from_DFT(TRLWE out, TRLWE_DFT in) {
  for (int i = 0; i < in->k; ++i) polynomial_DFT_to_torus(out->a[i], in->a[i]);
  polynomial_DFT_to_torus(out->b, in->b);
}

void trlwe_DFT_mul_by_polynomial(TRLWE_DFT out, TRLWE_DFT in, DFT_Polynomial in2) {
  for (int i = 0; i < in->k; ++i) polynomial_mul_DFT(out->a[i], in->a[i], in2);
  polynomial_mul_DFT(out->b, in->b, in2);
}

void trlwe_DFT_mul_addto_by_polynomial(TRLWE_DFT out, TRLWE_DFT in, DFT_Polynomial in2) {
  for (int i = 0; i < in->k; ++i) polynomial_mul_addto_DFT(out->a[i], in->a[i], in2);
  polynomial_mul_addto_DFT(out->b, in->b, in2);
}

/* ---- Decomposition and extraction ---------------------------------------- */

// Truncated signed digits, most significant level first, in TRGSW row order:
// all levels of a_0, then of a_1, ..., then of b.
void trlwe_decompose(TorusPolynomial* out, TRLWE in, int Bg_bit, int l) {
  const int N = in->b->N;
  const int k = in->k;
  const uint64_t half_Bg = uint64_t{1} << (Bg_bit - 1);
  const uint64_t mask = (uint64_t{1} << Bg_bit) - 1;
  uint64_t offset = 0;
  for (int j = 0; j < l; ++j) offset += uint64_t{1} << (63 - j * Bg_bit);
  for (int i = 0; i <= k; ++i) {
    const Torus* src = (i < k ? in->a[i] : in->b)->coeffs;
    for (int j = 0; j < l; ++j) {
      const int shift = 64 - (j + 1) * Bg_bit;
      Torus* dst = out[i * l + j]->coeffs;
      for (int c = 0; c < N; ++c) dst[c] = (((src[c] + offset) >> shift) & mask) - half_Bg;
    }
  }
}

void trlwe_extract_tlwe_key(TLWE_Key out, TRLWE_Key in) {
  const int N = in->s[0]->N;
  for (int i = 0; i < in->k; ++i)
    std::memcpy(out->s + static_cast<size_t>(i) * N, in->s[i]->coeffs, torus_bytes(N));
}

// Coefficient idx of the phase is b[idx] - sum_i sum_j a_i[j] s_i[idx - j],
// with a_i[j] taken negated when idx - j wraps below 0 (X^N = -1).
void trlwe_extract_tlwe(TLWE out, TRLWE in, int idx) {
  const int N = in->b->N;
  for (int i = 0; i < in->k; ++i) {
    Torus* o = out->a + static_cast<size_t>(i) * N;
    const Torus* a = in->a[i]->coeffs;
    for (int j = 0; j <= idx; ++j) o[j] = a[idx - j];
    for (int j = idx + 1; j < N; ++j) o[j] = -a[N + idx - j];
  }
  out->b = in->b->coeffs[idx];
}

void trlwe_extract_tlwe_addto(TLWE out, TRLWE in, int idx) {
  const int N = in->b->N;
  for (int i = 0; i < in->k; ++i) {
    Torus* o = out->a + static_cast<size_t>(i) * N;
    const Torus* a = in->a[i]->coeffs;
    for (int j = 0; j <= idx; ++j) o[j] += a[idx - j];
    for (int j = idx + 1; j < N; ++j) o[j] -= a[N + idx - j];
  }
  out->b += in->b->coeffs[idx];
}

void trlwe_extract_tlwe_subto(TLWE out, TRLWE in, int idx) {
  const int N = in->b->N;
  for (int i = 0; i < in->k; ++i) {
    Torus* o = out->a + static_cast<size_t>(i) * N;
    const Torus* a = in->a[i]->coeffs;
    for (int j = 0; j <= idx; ++j) o[j] -= a[idx - j];
    for (int j = idx + 1; j < N; ++j) o[j] += a[N + idx - j];
  }
  out->b -= in->b->coeffs[idx];
}

// Adds the phase coefficients of X^e for e = -(scale - h) .. h - 1, h = scale/2.
// The coefficient of X^-t is stored negated at index N - t.
void trlwe_mv_extract_tlwe_scaling_addto(TLWE out, TRLWE in, int scale) {
  const int N = in->b->N;
  const int h = scale >> 1;
  for (int t = 0; t < scale - h; ++t) trlwe_extract_tlwe_subto(out, in, N - 1 - t);
  for (int t = 0; t < h; ++t) trlwe_extract_tlwe_addto(out, in, t);
}

}  // extern "C"
