// TRLWE: ring-LWE samples over Torus[X]/(X^N + 1) and their
// frequency-domain form: allocation, keys, encryption and phase.
//
// A sample (a_0 .. a_(k-1), b) of m under the key (s_0 .. s_(k-1)) satisfies
// b = sum a_i * s_i + m + e; its phase b - sum a_i * s_i is m + e.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/secure.h"
#include "kestrel.h"
#include "lwe/lwe.h"

namespace check = kestrel::check;

namespace {

// Also sizes the key polynomials, which trlwe_alloc_key creates as torus polynomials. The cast
// comes before the product, so it is computed in size_t.
size_t torus_bytes(int N) {
  return sizeof(Torus) * static_cast<size_t>(N);
}

void check_shape_arguments(const char* fn, int k, int N) {
  check::range(fn, "k", k, 1, check::kMaxMasks);
  check::range(fn, "N", N, 1, check::kMaxCoefficients);
}

// Takes N before k, like the key constructors, whereas check_shape_arguments takes k before N.
// Both are int, so the compiler does not catch a swap.
void check_key_arguments(const char* fn, int N, int k, double sigma) {
  check_shape_arguments(fn, k, N);
  check::torus_sigma(fn, sigma);
}

}  // namespace

namespace kestrel::lwe {

// Builds b in place from masks already stored in out->a: the noise overwrites b, each product a_i
// * s_i is added to it, and the message comes last. The noise must stay first, as it replaces
// whatever b held. A null m encrypts zero. Arguments are not checked here.
void trlwe_encrypt_masks(TRLWE out, TorusPolynomial m, TRLWE_Key key) {
  const int N = key->s[0]->N;
  generate_torus_normal_random_array(out->b->coeffs, key->sigma, N);
  for (int i = 0; i < key->k; ++i) ring::mul_secret(out->b, out->a[i], key->s[i], true, false);
  if (m != nullptr) polynomial_addto_torus_polynomial(out->b, m);
}

// Mask i comes from stream index first + i, so a sample uses k consecutive indices: first = 10
// with k = 2 takes 10 and 11, and the next sample must start at 12 to get fresh masks. The noise
// is not taken from this stream but drawn in trlwe_encrypt_masks.
void trlwe_sample_seeded(TRLWE out, TorusPolynomial m, TRLWE_Key key, const rnd::SeedStream& stream,
                         uint64_t first) {
  const size_t N = static_cast<size_t>(key->s[0]->N);
  for (int i = 0; i < key->k; ++i) stream.fill(first + static_cast<uint64_t>(i), out->a[i]->coeffs, N);
  trlwe_encrypt_masks(out, m, key);
}

}  // namespace kestrel::lwe

extern "C" {

/* ---- Allocation and keys ------------------------------------------------ */

TRLWE trlwe_alloc_new_sample(int k, int N) {
  check_shape_arguments(__func__, k, N);
  TRLWE c = static_cast<TRLWE>(safe_malloc(sizeof(*c)));
  // An array of k pointers; each mask polynomial is its own allocation, and free_trlwe releases
  // them one by one.
  c->a = static_cast<TorusPolynomial*>(safe_malloc(sizeof(TorusPolynomial) * static_cast<size_t>(k)));
  for (int i = 0; i < k; ++i) c->a[i] = polynomial_new_torus_polynomial(N);
  c->b = polynomial_new_torus_polynomial(N);
  c->k = k;
  return c;
}

// A count of 0 is accepted. Release the result with free_trlwe_array and the same count.
TRLWE* trlwe_alloc_new_sample_array(int count, int k, int N) {
  check::range(__func__, "count", count, 0, INT32_MAX);
  check_shape_arguments(__func__, k, N);
  TRLWE* arr = static_cast<TRLWE*>(safe_malloc(sizeof(TRLWE) * static_cast<size_t>(count)));
  for (int i = 0; i < count; ++i) arr[i] = trlwe_alloc_new_sample(k, N);
  return arr;
}

TRLWE_DFT trlwe_alloc_new_DFT_sample(int k, int N) {
  check_shape_arguments(__func__, k, N);
  TRLWE_DFT c = static_cast<TRLWE_DFT>(safe_malloc(sizeof(*c)));
  // Same layout as in trlwe_alloc_new_sample, with DFT polynomials in place of torus ones;
  // free_trlwe depends on the two staying alike.
  c->a = static_cast<DFT_Polynomial*>(safe_malloc(sizeof(DFT_Polynomial) * static_cast<size_t>(k)));
  for (int i = 0; i < k; ++i) c->a[i] = polynomial_new_DFT_polynomial(N);
  c->b = polynomial_new_DFT_polynomial(N);
  c->k = k;
  return c;
}

TRLWE_DFT* trlwe_alloc_new_DFT_sample_array(int count, int k, int N) {
  check::range(__func__, "count", count, 0, INT32_MAX);
  check_shape_arguments(__func__, k, N);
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
  // p->k is the number of entries visited in p->a, so it must match the length of that array even
  // when some entries are null.
  for (int i = 0; i < p->k; ++i) free_polynomial(p->a[i]);
  free_polynomial(p->b);
  std::free(p->a);
  std::free(p);
}

void free_trlwe_array(void* p_v, int count) {
  if (p_v == nullptr) return;
  check::range(__func__, "count", count, 0, INT32_MAX);
  // Entries are read as plain pointers, so one routine serves arrays of TRLWE and of TRLWE_DFT.
  void** arr = static_cast<void**>(p_v);
  for (int i = 0; i < count; ++i) free_trlwe(arr[i]);
  std::free(arr);
}

// Only storage, k and sigma are set up; the caller must write the key coefficients before use.
TRLWE_Key trlwe_alloc_key(int N, int k, double sigma) {
  check_key_arguments(__func__, N, k, sigma);
  TRLWE_Key key = static_cast<TRLWE_Key>(safe_malloc(sizeof(*key)));
  key->s = static_cast<IntPolynomial*>(safe_malloc(sizeof(IntPolynomial) * static_cast<size_t>(k)));
  for (int i = 0; i < k; ++i) key->s[i] = polynomial_new_torus_polynomial(N);
  key->k = k;
  key->sigma = sigma;
  return key;
}

TRLWE_Key trlwe_new_bounded_key(int N, int k, uint64_t bound, double sigma) {
  check_key_arguments(__func__, N, k, sigma);
  // The masking below is uniform only for a power of two, so any other bound is refused before the
  // key is allocated.
  KESTREL_CHECK(bound >= 2 && (bound & (bound - 1)) == 0, "bound %llu is not a power of two >= 2",
                static_cast<unsigned long long>(bound));
  TRLWE_Key key = trlwe_alloc_key(N, k, sigma);
  // Uniform over the bound consecutive integers -(bound/2 - 1) .. bound/2.
  const uint64_t mask = bound - 1;
  const uint64_t shift = bound / 2 - 1;
  for (int i = 0; i < k; ++i) {
    Integer* s = key->s[i]->coeffs;
    generate_random_bytes(torus_bytes(N), reinterpret_cast<uint8_t*>(s));
    // With bound 4, mask is 3 and shift is 1, so the low bits 0..3 become -1..2, with -1 stored as
    // 2^64 - 1.
    for (int j = 0; j < N; ++j) s[j] = (s[j] & mask) - shift;
  }
  return key;
}

// Bound 2 gives mask 1 and shift 0, hence coefficients 0 or 1.
TRLWE_Key trlwe_new_binary_key(int N, int k, double sigma) {
  check_key_arguments(__func__, N, k, sigma);
  return trlwe_new_bounded_key(N, k, 2, sigma);
}

void free_trlwe_key(TRLWE_Key key) {
  if (key == nullptr) return;
  for (int i = 0; i < key->k; ++i) {
    IntPolynomial s = key->s[i];
    // The coefficients must be wiped while the polynomial still exists, since s->N gives the
    // length. A null entry is skipped.
    if (s != nullptr) kestrel::secure_wipe(s->coeffs, torus_bytes(s->N));
    free_polynomial(s);
  }
  std::free(key->s);
  std::free(key);
}

/* ---- Encryption and decryption ------------------------------------------ */

void trlwe_sample(TRLWE out, TorusPolynomial m, TRLWE_Key key) {
  // The key's shape is the reference that the sample, and the message if there is one, must match;
  // all of it is checked before out is written.
  const check::RingShape shape = check::trlwe_key(__func__, key, "key");
  check::same_shape(__func__, "key", shape, "sample", check::trlwe(__func__, out, "sample"));
  if (m != nullptr)
    check::equal(__func__, "size", "message", check::poly(__func__, m, "message"), "key", shape.N);
  const int N = shape.N;
  const int k = shape.k;
  // Draw order fixes the stream consumption: every mask first, then the noise.
  for (int i = 0; i < k; ++i)
    generate_random_bytes(torus_bytes(N), reinterpret_cast<uint8_t*>(out->a[i]->coeffs));
  // Reads the masks just drawn. m must not be out->b, because the noise overwrites that polynomial
  // before m is added.
  kestrel::lwe::trlwe_encrypt_masks(out, m, key);
}

TRLWE trlwe_new_sample(TorusPolynomial m, TRLWE_Key key) {
  // Must precede the allocation, which reads key->k and key->s[0]->N.
  check::trlwe_key(__func__, key, "key");
  TRLWE c = trlwe_alloc_new_sample(key->k, key->s[0]->N);
  trlwe_sample(c, m, key);
  return c;
}

// Zero masks cancel every key product, so the phase is m exactly, or zero for a null m, whatever
// the key.
void trlwe_noiseless_trivial_sample(TRLWE out, TorusPolynomial m) {
  const int N = check::trlwe(__func__, out, "sample").N;
  if (m != nullptr)
    check::equal(__func__, "size", "message", check::poly(__func__, m, "message"), "sample", N);
  for (int i = 0; i < out->k; ++i) std::memset(out->a[i]->coeffs, 0, torus_bytes(N));
  if (m != nullptr)
    std::memcpy(out->b->coeffs, m->coeffs, torus_bytes(N));
  else
    std::memset(out->b->coeffs, 0, torus_bytes(N));
}

TRLWE trlwe_new_noiseless_trivial_sample(TorusPolynomial m, int k, int N) {
  check_shape_arguments(__func__, k, N);
  // Checked before allocating, so a size mismatch is reported under this function's name.
  if (m != nullptr)
    check::equal(__func__, "size", "message", check::poly(__func__, m, "message"), "sample", N);
  TRLWE c = trlwe_alloc_new_sample(k, N);
  trlwe_noiseless_trivial_sample(c, m);
  return c;
}

// Gathers sum a_i * s_i in out, then turns it into b minus that sum. out must not be one of the
// polynomials of in, since it is cleared before they are read. The result still carries the noise.
void trlwe_phase(TorusPolynomial out, TRLWE in, TRLWE_Key key) {
  const check::RingShape shape = check::trlwe_key(__func__, key, "key");
  check::same_shape(__func__, "key", shape, "sample", check::trlwe(__func__, in, "sample"));
  check::equal(__func__, "size", "output", check::poly(__func__, out, "output"), "key", shape.N);
  // The products are added to out, so it has to start at zero.
  std::memset(out->coeffs, 0, torus_bytes(key->s[0]->N));
  for (int i = 0; i < in->k; ++i) kestrel::ring::mul_secret(out, in->a[i], key->s[i], true, false);
  // out is both the second operand and the destination, so the subtraction has to work in place.
  polynomial_sub_torus_polynomials(out, in->b, out);
}

}  // extern "C"
