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

// The row widths of a compact TLWE switching key.
inline bool compact_row_bits_ok(long long bits) {
  return bits == 64 || bits == 32 || bits == 24;
}

inline TlweKsShape tlwe_ks_key(const char* fn, TLWE_KS_Key key, const char* name) {
  not_null(fn, key, name);
  table_gadget(fn, key->t, key->base_bit);
  if (key->layout == KESTREL_TLWE_KS_COMPACT) {
    if (__builtin_expect(
            key->n < 1 || key->n_out < 1 || key->rows == nullptr || !compact_row_bits_ok(key->row_bits), 0))
      misuse(fn, "%s is not a valid compact key", name);
    return {key->n, key->n_out};
  }
  if (__builtin_expect(key->layout != KESTREL_TLWE_KS_TABLE, 0))
    misuse(fn, "%s has layout %d", name, key->layout);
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

// The switch fills block e of N / torus_base coefficients from input e and
// clears one mask polynomial: the blocks must tile the ring, k = 1.
inline RingShape lut_ks_key(const char* fn, LUT_Packing_KS_Key key, const char* name) {
  not_null(fn, key, name);
  table_gadget(fn, key->t, key->base_bit);
  if (__builtin_expect(key->n < 1 || key->torus_base < 1 || key->s == nullptr, 0))
    misuse(fn, "%s has n = %d and torus_base = %d", name, key->n, key->torus_base);
  const RingShape shape = packing_entries(fn, key->s[0], name);
  if (__builtin_expect(shape.N % key->torus_base != 0, 0))
    misuse(fn, "%s has torus_base %d, which does not divide the ring size %d", name, key->torus_base,
           shape.N);
  if (__builtin_expect(shape.k != 1, 0))
    misuse(fn, "%s has k = %d; this operation needs k = 1", name, shape.k);
  return shape;
}

// The operations built for one mask polynomial.
inline void single_mask(const char* fn, const char* name, int k) {
  if (__builtin_expect(k != 1, 0)) misuse(fn, "%s has k = %d; this operation needs k = 1", name, k);
}

}  // namespace kestrel::check

namespace kestrel::keyswitch {

// Table layout of a TLWE switching key: the records of every entry are one
// block (entry e at records[e]) and their masks another, on
// large_aligned_malloc, entry e's at e * table_row_words(n_out); both
// blocks start at the first entry, s[0][0][0], and free_tlwe_ks_key releases
// them from there. A row is rounded up to whole 64-byte lines.
inline size_t table_row_words(int n_out) {
  return (static_cast<size_t>(n_out) + 7) & ~size_t{7};
}

// Compact layout of a TLWE switching key (tlwe_compact.cpp): one block of
// n * t rows on large_aligned_malloc; row r = i t + j holds the n_out mask
// words and the body as values of row_bits bits: 64, or the top 32 or 24
// bits of each word, rounded to nearest (24-bit values take three bytes,
// little-endian), padded with zero values to whole 64-byte lines (for 24
// bits: to 64 values, three lines). Row r's mask is mask number r of the
// key's seed stream (rounded like the rest of the row), so the seeded
// storage form keeps the bodies only.
inline size_t compact_row_words(int n_out, int row_bits) {
  const size_t words = static_cast<size_t>(n_out) + 1;
  const size_t per_block = row_bits == 64 ? 8 : row_bits == 32 ? 16 : 64;
  return (words + per_block - 1) / per_block * per_block;
}
inline size_t compact_row_bytes(int n_out, int row_bits) {
  return static_cast<size_t>(row_bits / 8) * compact_row_words(n_out, row_bits);
}

// Writes the n_out mask words and the body of one row in the row's word
// width, as key generation stores them (the padding is left alone).
void compact_store_row(void* row, const Torus* mask, Torus body, int n_out, int row_bits);
// The inverse: the n_out mask words and the body (words[n_out]) of a stored
// row, as the torus words its values stand for.
void compact_load_row(Torus* words, const void* row, int n_out, int row_bits);

// A TRLWE switching key from k input polynomials to out_key, t digits of
// base_bit bits: its records allocated and its seed drawn, its entries not
// yet made (trlwe_keyswitch.cpp). Arguments checked by the caller.
TRLWE_KS_Key trlwe_ks_key_alloc(TRLWE_Key out_key, int k, int t, int base_bit);

// Makes the entries of a key from trlwe_ks_key_alloc (with the k of in_key)
// on the library's threads: entry (i, j) encrypts in_key's polynomial i
// times 2^(64 - (j+1) base_bit) under out_key. Allocates only on the
// threads' scratch, so that keys allocated together on the caller's thread
// can be filled in parallel.
void trlwe_ks_key_fill(TRLWE_KS_Key res, TRLWE_Key out_key, TRLWE_Key in_key);

// The switch of a compact key (tlwe_compact.cpp); arguments checked by the
// caller.
void compact_keyswitch(TLWE out, TLWE in, TLWE_KS_Key key);

// Kernels of the compact switch on rows of `words` values (a multiple of 8
// for 64-bit values, of 16 for 32-bit values, of 64 for 24-bit ones; rows
// and accumulators 64-byte aligned), one set per instruction-set level
// (portable in tlwe_compact.cpp, AVX2 in tlwe_compact_avx2.cpp, AVX-512 in
// tlwe_compact_avx512.cpp), all computing modulo the accumulator's word
// size. A 24-bit value v adds as the
// 32-bit word v 2^8.
struct CompactKernels {
  const char* name;
  // acc += row (acc -= row), requesting the row `next` (or null) along the
  // way, line for line, so that it arrives while this one is summed.
  void (*add64)(uint64_t* acc, const uint64_t* row, size_t words, const void* next);
  void (*sub64)(uint64_t* acc, const uint64_t* row, size_t words, const void* next);
  // acc += c * row.
  void (*mul_add64)(uint64_t* acc, const uint64_t* row, size_t words, int64_t c);
  void (*add32)(uint32_t* acc, const uint32_t* row, size_t words, const void* next);
  void (*sub32)(uint32_t* acc, const uint32_t* row, size_t words, const void* next);
  void (*mul_add32)(uint32_t* acc, const uint32_t* row, size_t words, int32_t c);
  void (*add24)(uint32_t* acc, const uint8_t* row, size_t words, const void* next);
  void (*sub24)(uint32_t* acc, const uint8_t* row, size_t words, const void* next);
  void (*mul_add24)(uint32_t* acc, const uint8_t* row, size_t words, int32_t c);
};

// acc += d * row for a signed digit d != 0 and a row of row_bits-bit values
// (acc of 64-bit words for 64-bit rows, of 32-bit words otherwise).
void compact_add_row(const CompactKernels& K, int row_bits, void* acc, const void* row, size_t words, int d,
                     const void* next);

const CompactKernels& portable_compact_kernels();
const CompactKernels* avx2_compact_kernels();
const CompactKernels* avx512_compact_kernels();
const CompactKernels& compact_kernels();

}  // namespace kestrel::keyswitch
