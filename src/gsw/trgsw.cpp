// TRGSW: gadget encryptions of small integer polynomials as (k+1) * l TRLWE
// rows, their frequency-domain form and their row-wise operations.
//
// Row j * l + i belongs to component j (mask a_j for j < k, body for j = k)
// and gadget level i: besides an encryption of zero it carries
// m * X^e * 2^(64 - (i+1) * Bg_bit) on component j (external_product.cpp
// multiplies TRLWE samples by them).
#include <cstdint>
#include <cstdlib>

#include "core/core.h"
#include "core/secure.h"
#include "gsw/gsw.h"
#include "kestrel.h"
#include "lwe/lwe.h"
#include "ring/ring.h"

namespace check = kestrel::check;
using check::GadgetShape;

namespace {

// out and in of one TRGSW shape; returns it.
template <class Out, class In>
GadgetShape check_pair(const char* fn, Out out, In in) {
  const GadgetShape shape = check::trgsw(fn, in, "input");
  check::same_gadget(fn, "output", check::trgsw(fn, out, "output"), "input", shape);
  return shape;
}

GadgetShape check_triple(const char* fn, TRGSW out, TRGSW in1, TRGSW in2) {
  const GadgetShape shape = check::trgsw(fn, in1, "first input");
  check::same_gadget(fn, "second input", check::trgsw(fn, in2, "second input"), "first input", shape);
  check::same_gadget(fn, "output", check::trgsw(fn, out, "output"), "first input", shape);
  return shape;
}

void check_monomial(const char* fn, TRGSW out, TRGSW in) {
  check::ring_size(fn, check_pair(fn, out, in).N);
  if (out == in) kestrel::misuse(fn, "output must not be input");
}

int row_count(int k, int l) {
  return (k + 1) * l;
}

int rows_of(TRGSW c) {
  return row_count(c->samples[0]->k, c->l);
}

int rows_of(TRGSW_DFT c) {
  return row_count(c->samples[0]->k, c->l);
}

// Adds value / Bg^(i+1), that is value << (64 - (i+1) * Bg_bit), to
// coefficient `pos` of component j of row j * l + i, for every level i and
// component j = 0 .. k.
void add_gadget(TRGSW out, uint64_t value, int pos, int l, int Bg_bit, int k) {
  for (int i = 0; i < l; ++i) {
    const Torus t = value << (64 - (i + 1) * Bg_bit);
    for (int j = 0; j < k; ++j) out->samples[j * l + i]->a[j]->coeffs[pos] += t;
    out->samples[k * l + i]->b->coeffs[pos] += t;
  }
}

// Adds the gadget multiples of m * X^e (e taken modulo 2N: X^N = -1 flips
// the sign) to the rows of an encryption of zero.
void add_monomial(TRGSW out, int64_t m, int e, TRGSW_Key key) {
  const int N = key->trlwe_key->s[0]->N;
  const int pos = e & (N - 1);
  const uint64_t v = (e & N) ? -static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  add_gadget(out, v, pos, key->l, key->Bg_bit, key->trlwe_key->k);
}

// The same rows as add_monomial gives, with every mask left as it is: the
// gadget multiple v g_i X^pos of a mask component j goes into the body as
// -v g_i X^pos s_j, which gives the row the same phase (b - sum a_q s_q)
// while its mask stays the uniform words it was drawn as.
void add_monomial_to_bodies(TRGSW out, int64_t m, int e, TRGSW_Key key) {
  static thread_local kestrel::ScratchPoly rotated_s;
  TRLWE_Key tk = key->trlwe_key;
  const int N = tk->s[0]->N;
  const int k = tk->k;
  const int l = key->l;
  const int pos = e & (N - 1);
  const uint64_t v = (e & N) ? -static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  TorusPolynomial rotated = rotated_s.get(N);
  for (int j = 0; j < k; ++j) {
    // X^pos s_j, secret-derived: wiped below.
    torus_polynomial_mul_by_xai(rotated, tk->s[j], pos);
    for (int i = 0; i < l; ++i) {
      const Torus t = v << (64 - (i + 1) * key->Bg_bit);
      Torus* b = out->samples[j * l + i]->b->coeffs;
      for (int c = 0; c < N; ++c) b[c] -= t * rotated->coeffs[c];
    }
  }
  kestrel::secure_wipe(rotated->coeffs, sizeof(Torus) * static_cast<size_t>(N));
  for (int i = 0; i < l; ++i) out->samples[k * l + i]->b->coeffs[pos] += v << (64 - (i + 1) * key->Bg_bit);
}

}  // namespace

namespace kestrel::gsw {

void trgsw_monomial_sample_seeded(TRGSW out, int64_t m, int e, TRGSW_Key key, const rnd::SeedStream& stream,
                                  uint64_t first) {
  TRLWE_Key tk = key->trlwe_key;
  const int rows = row_count(tk->k, key->l);
  for (int r = 0; r < rows; ++r) {
    const uint64_t row_first = first + static_cast<uint64_t>(r) * static_cast<uint64_t>(tk->k);
    lwe::trlwe_sample_seeded(out->samples[r], nullptr, tk, stream, row_first);
  }
  add_monomial_to_bodies(out, m, e, key);
}

TRGSW_DFT* trgsw_alloc_DFT_block_array(int count, int l, int Bg_bit, int k, int N) {
  const int rows = row_count(k, l);
  const size_t per_sample = static_cast<size_t>(rows) * static_cast<size_t>(k + 1);
  // A size past size_t fails as an allocation failure.
  size_t bytes = sizeof(double) * static_cast<size_t>(N);
  if (__builtin_mul_overflow(bytes, per_sample, &bytes) ||
      __builtin_mul_overflow(bytes, static_cast<size_t>(count), &bytes))
    bytes = SIZE_MAX;
  double* block = static_cast<double*>(large_aligned_malloc(bytes));
  TRGSW_DFT* arr = static_cast<TRGSW_DFT*>(safe_malloc(sizeof(TRGSW_DFT) * static_cast<size_t>(count)));
  double* next = block;
  for (int i = 0; i < count; ++i) {
    TRGSW_DFT c = static_cast<TRGSW_DFT>(safe_malloc(sizeof(*c)));
    c->samples = static_cast<TRLWE_DFT*>(safe_malloc(sizeof(TRLWE_DFT) * static_cast<size_t>(rows)));
    for (int r = 0; r < rows; ++r) {
      TRLWE_DFT row = static_cast<TRLWE_DFT>(safe_malloc(sizeof(*row)));
      row->a = static_cast<DFT_Polynomial*>(safe_malloc(sizeof(DFT_Polynomial) * static_cast<size_t>(k)));
      row->k = k;
      for (int q = 0; q <= k; ++q) {
        DFT_Polynomial poly = static_cast<DFT_Polynomial>(safe_malloc(sizeof(*poly)));
        poly->coeffs = next;
        poly->N = N;
        next += N;
        (q < k ? row->a[q] : row->b) = poly;
      }
      c->samples[r] = row;
    }
    c->l = l;
    c->Bg_bit = Bg_bit;
    arr[i] = c;
  }
  return arr;
}

void trgsw_free_DFT_block_array(TRGSW_DFT* arr, int count) {
  if (arr == nullptr) return;
  double* block = count > 0 ? arr[0]->samples[0]->a[0]->coeffs : nullptr;
  for (int i = 0; i < count; ++i) {
    TRGSW_DFT c = arr[i];
    const int rows = rows_of(c);
    for (int r = 0; r < rows; ++r) {
      TRLWE_DFT row = c->samples[r];
      for (int q = 0; q < row->k; ++q) std::free(row->a[q]);
      std::free(row->b);
      std::free(row->a);
      std::free(row);
    }
    std::free(c->samples);
    std::free(c);
  }
  std::free(arr);
  std::free(block);
}

}  // namespace kestrel::gsw

extern "C" {

/* ---- Keys and allocation ------------------------------------------------- */

TRGSW_Key trgsw_new_key(TRLWE_Key trlwe_key, int l, int Bg_bit) {
  check::trlwe_key(__func__, trlwe_key, "ring key");
  check::gadget(__func__, l, "l", Bg_bit, "Bg_bit");
  TRGSW_Key key = static_cast<TRGSW_Key>(safe_malloc(sizeof(*key)));
  key->trlwe_key = trlwe_key;
  key->l = l;
  key->Bg_bit = Bg_bit;
  key->owns_trlwe_key = 0;
  return key;
}

// The TRLWE key stays with its owner, except in a loaded key, which owns it.
void free_trgsw_key(TRGSW_Key key) {
  if (key == nullptr) return;
  if (key->owns_trlwe_key) free_trlwe_key(key->trlwe_key);
  std::free(key);
}

TRGSW trgsw_alloc_new_sample(int l, int Bg_bit, int k, int N) {
  check::trgsw_shape(__func__, l, Bg_bit, k, N);
  TRGSW c = static_cast<TRGSW>(safe_malloc(sizeof(*c)));
  const int rows = row_count(k, l);
  c->samples = static_cast<TRLWE*>(safe_malloc(sizeof(TRLWE) * static_cast<size_t>(rows)));
  for (int r = 0; r < rows; ++r) c->samples[r] = trlwe_alloc_new_sample(k, N);
  c->l = l;
  c->Bg_bit = Bg_bit;
  return c;
}

TRGSW* trgsw_alloc_new_sample_array(int count, int l, int Bg_bit, int k, int N) {
  check::range(__func__, "count", count, 0, INT32_MAX);
  check::trgsw_shape(__func__, l, Bg_bit, k, N);
  TRGSW* arr = static_cast<TRGSW*>(safe_malloc(sizeof(TRGSW) * static_cast<size_t>(count)));
  for (int i = 0; i < count; ++i) arr[i] = trgsw_alloc_new_sample(l, Bg_bit, k, N);
  return arr;
}

TRGSW_DFT trgsw_alloc_new_DFT_sample(int l, int Bg_bit, int k, int N) {
  check::trgsw_shape(__func__, l, Bg_bit, k, N);
  TRGSW_DFT c = static_cast<TRGSW_DFT>(safe_malloc(sizeof(*c)));
  const int rows = row_count(k, l);
  c->samples = static_cast<TRLWE_DFT*>(safe_malloc(sizeof(TRLWE_DFT) * static_cast<size_t>(rows)));
  for (int r = 0; r < rows; ++r) c->samples[r] = trlwe_alloc_new_DFT_sample(k, N);
  c->l = l;
  c->Bg_bit = Bg_bit;
  return c;
}

TRGSW_DFT* trgsw_alloc_new_DFT_sample_array(int count, int l, int Bg_bit, int k, int N) {
  check::range(__func__, "count", count, 0, INT32_MAX);
  check::trgsw_shape(__func__, l, Bg_bit, k, N);
  TRGSW_DFT* arr = static_cast<TRGSW_DFT*>(safe_malloc(sizeof(TRGSW_DFT) * static_cast<size_t>(count)));
  for (int i = 0; i < count; ++i) arr[i] = trgsw_alloc_new_DFT_sample(l, Bg_bit, k, N);
  return arr;
}

// Serves TRGSW and TRGSW_DFT alike (same record shape, rows freed by free_trlwe).
void free_trgsw(void* p_v) {
  if (p_v == nullptr) return;
  TRGSW p = static_cast<TRGSW>(p_v);
  const int rows = rows_of(p);
  for (int r = 0; r < rows; ++r) free_trlwe(p->samples[r]);
  std::free(p->samples);
  std::free(p);
}

/* ---- Encryption ----------------------------------------------------------- */

void trgsw_monomial_sample(TRGSW out, int64_t m, int e, TRGSW_Key key) {
  const GadgetShape shape = check::trgsw_key(__func__, key, "key");
  check::same_gadget(__func__, "sample", check::trgsw(__func__, out, "sample"), "key", shape);
  check::ring_size(__func__, shape.N);
  TRLWE_Key tk = key->trlwe_key;
  const int rows = row_count(tk->k, key->l);
  for (int r = 0; r < rows; ++r) trlwe_sample(out->samples[r], nullptr, tk);
  add_monomial(out, m, e, key);
}

TRGSW trgsw_new_monomial_sample(int64_t m, int e, TRGSW_Key key) {
  check::trgsw_key(__func__, key, "key");
  TRLWE_Key tk = key->trlwe_key;
  TRGSW c = trgsw_alloc_new_sample(key->l, key->Bg_bit, tk->k, tk->s[0]->N);
  trgsw_monomial_sample(c, m, e, key);
  return c;
}

TRGSW trgsw_new_sample(Torus m, TRGSW_Key key) {
  check::trgsw_key(__func__, key, "key");
  return trgsw_new_monomial_sample(static_cast<int64_t>(m), 0, key);
}

TRGSW trgsw_new_exp_sample(int e, TRGSW_Key key) {
  check::trgsw_key(__func__, key, "key");
  return trgsw_new_monomial_sample(1, e, key);
}

void trgsw_noiseless_trivial_sample(TRGSW out, Torus m, int l, int Bg_bit, int k, int N) {
  check::trgsw_shape(__func__, l, Bg_bit, k, N);
  check::same_gadget(__func__, "sample", check::trgsw(__func__, out, "sample"), "arguments",
                     GadgetShape{l, Bg_bit, k, N});
  const int rows = row_count(k, l);
  for (int r = 0; r < rows; ++r) trlwe_noiseless_trivial_sample(out->samples[r], nullptr);
  add_gadget(out, m, 0, l, Bg_bit, k);
}

TRGSW trgsw_new_noiseless_trivial_sample(Torus m, int l, int Bg_bit, int k, int N) {
  check::trgsw_shape(__func__, l, Bg_bit, k, N);
  TRGSW c = trgsw_alloc_new_sample(l, Bg_bit, k, N);
  trgsw_noiseless_trivial_sample(c, m, l, Bg_bit, k, N);
  return c;
}

/* ---- Row-wise operations (row count from the first input) ---------------- */

void trgsw_add(TRGSW out, TRGSW in1, TRGSW in2) {
  check_triple(__func__, out, in1, in2);
  const int rows = rows_of(in1);
  for (int r = 0; r < rows; ++r) trlwe_add(out->samples[r], in1->samples[r], in2->samples[r]);
}

void trgsw_addto(TRGSW out, TRGSW in) {
  check_pair(__func__, out, in);
  const int rows = rows_of(out);
  for (int r = 0; r < rows; ++r) trlwe_addto(out->samples[r], in->samples[r]);
}

void trgsw_sub(TRGSW out, TRGSW in1, TRGSW in2) {
  check_triple(__func__, out, in1, in2);
  const int rows = rows_of(in1);
  for (int r = 0; r < rows; ++r) trlwe_sub(out->samples[r], in1->samples[r], in2->samples[r]);
}

void trgsw_copy(TRGSW out, TRGSW in) {
  check_pair(__func__, out, in);
  const int rows = rows_of(in);
  for (int r = 0; r < rows; ++r) trlwe_copy(out->samples[r], in->samples[r]);
}

void trgsw_mul_by_xai(TRGSW out, TRGSW in, int a) {
  check_monomial(__func__, out, in);
  const int rows = rows_of(in);
  for (int r = 0; r < rows; ++r) trlwe_mul_by_xai(out->samples[r], in->samples[r], a);
}

void trgsw_mul_by_xai_addto(TRGSW out, TRGSW in, int a) {
  check_monomial(__func__, out, in);
  const int rows = rows_of(in);
  for (int r = 0; r < rows; ++r) trlwe_mul_by_xai_addto(out->samples[r], in->samples[r], a);
}

void trgsw_mul_by_xai_minus_1(TRGSW out, TRGSW in, int a) {
  check_monomial(__func__, out, in);
  const int rows = rows_of(in);
  for (int r = 0; r < rows; ++r) trlwe_mul_by_xai_minus_1(out->samples[r], in->samples[r], a);
}

void trgsw_to_DFT(TRGSW_DFT out, TRGSW in) {
  check_pair(__func__, out, in);
  const int rows = rows_of(in);
  for (int r = 0; r < rows; ++r) trlwe_to_DFT(out->samples[r], in->samples[r]);
}

void trgsw_from_DFT(TRGSW out, TRGSW_DFT in) {
  check_pair(__func__, out, in);
  const int rows = rows_of(in);
  for (int r = 0; r < rows; ++r) trlwe_from_DFT(out->samples[r], in->samples[r]);
}

/* ---- Exponent decryption --------------------------------------------------- */

// The first body row, k * l (row l for k = 1), has phase +-X^e * 2^(64 - Bg_bit)
// plus noise; the result is the index of its single coefficient of magnitude
// above half a gadget step, or all ones when there is none or more than one.
// (For k > 1 row l is a mask row, whose phase carries the key, not X^e.)
uint64_t _debug_trgsw_decrypt_exp_sample(TRGSW c, TRGSW_Key key) {
  const GadgetShape shape = check::trgsw_key(__func__, key, "key");
  check::same_gadget(__func__, "sample", check::trgsw(__func__, c, "sample"), "key", shape);
  KESTREL_CHECK(shape.Bg_bit < 64, "Bg_bit %d leaves no room for noise", shape.Bg_bit);
  static thread_local kestrel::ScratchPoly phase_s;
  const int N = key->trlwe_key->s[0]->N;
  TorusPolynomial phase = phase_s.get(N);
  trlwe_phase(phase, c->samples[key->trlwe_key->k * key->l], key->trlwe_key);
  const uint64_t delta = uint64_t{1} << (63 - key->Bg_bit);
  uint64_t found = ~uint64_t{0};
  int count = 0;
  for (int j = 0; j < N; ++j) {
    const uint64_t x = phase->coeffs[j];
    if (x > delta && x < -delta) {
      found = static_cast<uint64_t>(j);
      ++count;
    }
  }
  // The phase is a decryption: it does not stay in the scratch.
  kestrel::secure_wipe(phase->coeffs, sizeof(Torus) * static_cast<size_t>(N));
  return count == 1 ? found : ~uint64_t{0};
}

}  // extern "C"
