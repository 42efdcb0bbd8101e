// TLWE: scalar LWE samples over the 64-bit torus and their keys.
//
// A sample (a, b) of m under the key s satisfies b = m + sum a[i] * s[i] + e
// (mod 2^64); its phase b - sum a[i] * s[i] is m + e. Products of an Integer
// and a Torus are wrapping 64-bit products, which is the torus product.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/secure.h"
#include "kestrel.h"
#include "lwe/lwe.h"

namespace check = kestrel::check;

namespace {

// Each key constructor runs this before it allocates, passing its own __func__, so a bad n or
// sigma is reported under the name of the function that was called.
void check_key_arguments(const char* fn, int n, double sigma) {
  check::range(fn, "n", n, 1, check::kMaxDimension);
  check::torus_sigma(fn, sigma);
}

// A bound of consecutive integers -(bound/2 - 1) .. bound/2: a power of two.
void check_bound(const char* fn, uint64_t bound) {
  // Clearing the lowest set bit leaves zero just for powers of two: 8 & 7 = 0 passes, 6 & 5 = 4 is
  // refused. Zero would pass that test as well, hence the separate bound < 2. The mask bound - 1
  // in tlwe_new_bounded_key relies on this check.
  if (bound < 2 || (bound & (bound - 1)) != 0)
    kestrel::misuse(fn, "bound %llu is not a power of two >= 2", static_cast<unsigned long long>(bound));
}

// out = in1 op in2 over samples of one dimension.
int check_linear(const char* fn, TLWE out, TLWE in1, TLWE in2) {
  const int n = check::tlwe(fn, in1, "first input");
  check::same_dimension(fn, "second input", check::tlwe(fn, in2, "second input"), "first input", n);
  check::same_dimension(fn, "output", check::tlwe(fn, out, "output"), "first input", n);
  return n;
}

// out op= in over samples of one dimension.
int check_accumulate(const char* fn, TLWE out, TLWE in) {
  const int n = check::tlwe(fn, in, "input");
  check::same_dimension(fn, "output", check::tlwe(fn, out, "output"), "input", n);
  return n;
}

}  // namespace

namespace kestrel::lwe {

// Computes the body for a mask the caller has already put in out->a, and leaves the mask
// untouched. Nothing is checked here: out must have the key's dimension, which tlwe_sample
// verifies before calling.
void tlwe_encrypt_mask(TLWE out, Torus m, TLWE_Key key) {
  const int n = key->n;
  const Torus* a = out->a;
  const Integer* s = key->s;
  Torus acc = m;
  // A negative key coefficient is held modulo 2^64, so s[i] = -1 is 2^64 - 1 and the wrapping
  // product subtracts a[i] with no signed case.
  for (int i = 0; i < n; ++i) acc += a[i] * s[i];
  out->b = acc + double2torus(generate_normal_random(key->sigma));
}

}  // namespace kestrel::lwe

extern "C" {

// The coefficients of s are left unset; the caller must fill them before the key is used. Release
// the key with free_tlwe_key.
TLWE_Key tlwe_alloc_key(int n, double sigma) {
  check_key_arguments(__func__, n, sigma);
  TLWE_Key key = static_cast<TLWE_Key>(safe_malloc(sizeof(*key)));
  key->s = static_cast<Integer*>(safe_aligned_malloc(sizeof(Integer) * static_cast<size_t>(n)));
  key->n = n;
  key->sigma = sigma;
  return key;
}

TLWE_Key tlwe_new_bounded_key(int n, uint64_t bound, double sigma) {
  check_key_arguments(__func__, n, sigma);
  check_bound(__func__, bound);
  TLWE_Key key = tlwe_alloc_key(n, sigma);
  // The whole key is filled with raw random words first, then reduced in place below.
  generate_random_bytes(sizeof(Integer) * static_cast<uint64_t>(n), reinterpret_cast<uint8_t*>(key->s));
  // Uniform over the bound consecutive integers -(bound/2 - 1) .. bound/2.
  const uint64_t mask = bound - 1;
  const uint64_t shift = bound / 2 - 1;
  // With bound 8, mask is 7 and shift is 3, so the low bits 0..7 become -3..4, negative values
  // wrapping modulo 2^64. Since bound divides 2^64, masking keeps the distribution uniform and no
  // draw has to be rejected.
  for (int i = 0; i < n; ++i) key->s[i] = (key->s[i] & mask) - shift;
  return key;
}

// Bound 2 gives mask 1 and shift 0, so each coefficient is a single random bit, 0 or 1.
TLWE_Key tlwe_new_binary_key(int n, double sigma) {
  check_key_arguments(__func__, n, sigma);
  return tlwe_new_bounded_key(n, 2, sigma);
}

TLWE tlwe_alloc_sample(int n) {
  check::range(__func__, "n", n, 1, check::kMaxDimension);
  TLWE c = static_cast<TLWE>(safe_malloc(sizeof(*c)));
  c->a = static_cast<Torus*>(safe_aligned_malloc(sizeof(Torus) * static_cast<size_t>(n)));
  c->n = n;
  return c;
}

// Every entry is a separate allocation, so the array must be released with free_tlwe_array and the
// same count.
TLWE* tlwe_alloc_sample_array(int count, int n) {
  check::range(__func__, "count", count, 0, INT32_MAX);
  check::range(__func__, "n", n, 1, check::kMaxDimension);
  TLWE* arr = static_cast<TLWE*>(safe_malloc(sizeof(TLWE) * static_cast<size_t>(count)));
  for (int i = 0; i < count; ++i) arr[i] = tlwe_alloc_sample(n);
  return arr;
}

// With a zero mask the key drops out of the phase, which is exactly m under any key of this
// dimension.
void tlwe_noiseless_trivial_sample(TLWE out, Torus m) {
  check::tlwe(__func__, out, "output");
  std::memset(out->a, 0, sizeof(Torus) * static_cast<size_t>(out->n));
  out->b = m;
}

TLWE tlwe_new_noiseless_trivial_sample(Torus m, int n) {
  check::range(__func__, "n", n, 1, check::kMaxDimension);
  TLWE c = tlwe_alloc_sample(n);
  tlwe_noiseless_trivial_sample(c, m);
  return c;
}

void tlwe_sample(TLWE out, Torus m, TLWE_Key key) {
  const int n = check::tlwe_key(__func__, key, "key");
  check::same_dimension(__func__, "key", n, "sample", check::tlwe(__func__, out, "sample"));
  // The mask has to be drawn before tlwe_encrypt_mask, which reads it to form b.
  generate_random_bytes(sizeof(Torus) * static_cast<uint64_t>(n), reinterpret_cast<uint8_t*>(out->a));
  kestrel::lwe::tlwe_encrypt_mask(out, m, key);
}

TLWE tlwe_new_sample(Torus m, TLWE_Key key) {
  TLWE c = tlwe_alloc_sample(check::tlwe_key(__func__, key, "key"));
  tlwe_sample(c, m, key);
  return c;
}

// Returns m + e without rounding; the caller has to remove the noise, for instance with torus2int.
Torus tlwe_phase(TLWE c, TLWE_Key key) {
  const int n = check::tlwe_key(__func__, key, "key");
  check::same_dimension(__func__, "key", n, "sample", check::tlwe(__func__, c, "sample"));
  const Torus* a = c->a;
  const Integer* s = key->s;
  Torus acc = 0;
  for (int i = 0; i < n; ++i) acc += a[i] * s[i];
  return c->b - acc;
}

// Phases add, noise included, provided both inputs are under the same key, which cannot be checked
// here. out may be one of the inputs, because index i is read before it is written and no other
// index is touched.
void tlwe_add(TLWE out, TLWE in1, TLWE in2) {
  const int n = check_linear(__func__, out, in1, in2);
  Torus* o = out->a;
  const Torus* x = in1->a;
  const Torus* y = in2->a;
  for (int i = 0; i < n; ++i) o[i] = x[i] + y[i];
  out->b = in1->b + in2->b;
}

void tlwe_addto(TLWE out, TLWE in) {
  const int n = check_accumulate(__func__, out, in);
  for (int i = 0; i < n; ++i) out->a[i] += in->a[i];
  out->b += in->b;
}

void tlwe_sub(TLWE out, TLWE in1, TLWE in2) {
  const int n = check_linear(__func__, out, in1, in2);
  Torus* o = out->a;
  const Torus* x = in1->a;
  const Torus* y = in2->a;
  for (int i = 0; i < n; ++i) o[i] = x[i] - y[i];
  out->b = in1->b - in2->b;
}

// Passing the same sample twice yields the all-zero sample.
void tlwe_subto(TLWE out, TLWE in) {
  const int n = check_accumulate(__func__, out, in);
  for (int i = 0; i < n; ++i) out->a[i] -= in->a[i];
  out->b -= in->b;
}

void free_tlwe(TLWE p) {
  if (p == nullptr) return;
  std::free(p->a);
  std::free(p);
}

// A null array returns before count is looked at. Otherwise count must be the one given at
// allocation: a smaller one leaks samples, a larger one reads past the array.
void free_tlwe_array(TLWE* p, int count) {
  if (p == nullptr) return;
  check::range(__func__, "count", count, 0, INT32_MAX);
  for (int i = 0; i < count; ++i) free_tlwe(p[i]);
  std::free(p);
}

void free_tlwe_key(TLWE_Key key) {
  if (key == nullptr) return;
  // The wipe needs both key->s and key->n, so it comes before either block is freed.
  kestrel::secure_wipe(key->s, sizeof(Integer) * static_cast<size_t>(key->n));
  std::free(key->s);
  std::free(key);
}

}  // extern "C"
