// The key-switching layer: every switching key of the library and its use.
//
// Holds TLWE switching (tlwe_keyswitch.cpp), TRLWE switching
// (trlwe_keyswitch.cpp), relinearization keys (relinearization.cpp), the
// private switching pair (private_switch.cpp), the packing switches of TLWE
// samples into TRLWE samples, one file per kind (packing_lut.cpp,
// packing_one.cpp, packing_private.cpp, packing_full.cpp, with what the
// compressed-entry kinds share in packing.h and packing_generic.cpp), ring
// automorphisms with their keys (automorphism.cpp), the trace-based packing
// built on them (trace_packing.cpp) and the tensor product with
// relinearization (tensor.cpp). It may use the core, random, ring, LWE and
// TRGSW layers.
#pragma once

#include "core/check.h"
#include "kestrel.h"
#include "lwe/lwe.h"

// Argument checks of the switching operations (see core/check.h).
namespace kestrel::check {

// Keys that store an entry for every digit value hold 2^base_bit - 1 entries
// per digit: their base_bit stays at or below this.
constexpr int kMaxTableBaseBit = 16;

inline void table_gadget(const char* fn, int t, int base_bit) {
  gadget(fn, t, "t", base_bit, "base_bit");
  range(fn, "base_bit", base_bit, 1, kMaxTableBaseBit);
}

struct TlweKsShape {
  int n_in;
  int n_out;
};

inline TlweKsShape tlwe_ks_key(const char* fn, TLWE_KS_Key key, const char* name) {
  not_null(fn, key, name);
  table_gadget(fn, key->t, key->base_bit);
  if (__builtin_expect(key->n < 1 || key->s == nullptr || key->s[0] == nullptr || key->s[0][0] == nullptr, 0))
    misuse(fn, "%s has no entries", name);
  return {key->n, tlwe(fn, key->s[0][0][0], name)};
}

// A TRLWE switching key: k_in input polynomials of t levels, each entry a
// frequency-domain sample of k_out masks and ring size N.
struct TrlweKsShape {
  int k_in;
  RingShape out;
};

inline TrlweKsShape trlwe_ks_key(const char* fn, TRLWE_KS_Key key, const char* name) {
  not_null(fn, key, name);
  gadget(fn, key->t, "t", key->base_bit, "base_bit");
  if (__builtin_expect(key->k < 1 || key->s == nullptr || key->s[0] == nullptr, 0))
    misuse(fn, "%s has no entries", name);
  return {key->k, trlwe(fn, key->s[0][0], name)};
}

// The entries of a packing key are compressed samples of this shape.
inline RingShape packing_entries(const char* fn, TRLWE*** s, const char* name) {
  if (__builtin_expect(s == nullptr || s[0] == nullptr || s[0][0] == nullptr, 0))
    misuse(fn, "%s has no entries", name);
  return compressed(fn, s[0][0][0], name);
}

inline RingShape generic_ks_key(const char* fn, Generic_KS_Key key, const char* name) {
  not_null(fn, key, name);
  table_gadget(fn, key->t, key->base_bit);
  if (__builtin_expect(key->n < 1 || (key->include_b != 0 && key->include_b != 1), 0))
    misuse(fn, "%s has n = %d and include_b = %d", name, key->n, key->include_b);
  return packing_entries(fn, key->s, name);
}

inline RingShape lut_ks_key(const char* fn, LUT_Packing_KS_Key key, const char* name) {
  not_null(fn, key, name);
  table_gadget(fn, key->t, key->base_bit);
  if (__builtin_expect(key->n < 1 || key->torus_base < 1 || key->s == nullptr, 0))
    misuse(fn, "%s has n = %d and torus_base = %d", name, key->n, key->torus_base);
  return packing_entries(fn, key->s[0], name);
}

// The operations built for one mask polynomial.
inline void single_mask(const char* fn, const char* name, int k) {
  if (__builtin_expect(k != 1, 0)) misuse(fn, "%s has k = %d; this operation needs k = 1", name, k);
}

}  // namespace kestrel::check
