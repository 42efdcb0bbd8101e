// The TRGSW layer: gadget encryptions and the external product.
//
// Holds TRGSW keys, samples and their row-wise operations (trgsw.cpp), the
// one external product of the library (external_product.cpp), which the
// public products and every blind rotation use, and exponent registers
// (register.cpp). Its kernels are those of the ring layer: the gadget digits
// (ring/gadget.h) and the transform with its multiply-and-sum
// (ring/fft/fft.h). It may use the core, random, ring and LWE layers.
#pragma once

#include <vector>

#include "core/scratch.h"
#include "kestrel.h"
#include "lwe/lwe.h"
#include "ring/gadget.h"
#include "rnd/rnd.h"

namespace kestrel {

// Per-thread TRGSW scratch: get(l, Bg_bit, k, N).
using ScratchTRGSW = Scratch<trgsw_alloc_new_sample, scratch_release::One<free_trgsw>, int, int, int, int>;
using ScratchTRGSW_DFT =
    Scratch<trgsw_alloc_new_DFT_sample, scratch_release::One<free_trgsw>, int, int, int, int>;

}  // namespace kestrel

// Argument checks of the TRGSW operations (see core/check.h).
namespace kestrel::check {

// The gadget and ring of a TRGSW sample or key.
struct GadgetShape {
  int l;
  int Bg_bit;
  int k;
  int N;
};

// A TRGSW or TRGSW_DFT sample (same record layout): (k+1) l rows of one
// shape.
template <class Sample>
GadgetShape trgsw(const char* fn, Sample c, const char* name) {
  not_null(fn, c, name);
  gadget(fn, c->l, "l", c->Bg_bit, "Bg_bit");
  if (__builtin_expect(c->samples == nullptr, 0)) misuse(fn, "%s has no rows", name);
  const RingShape row = trlwe(fn, c->samples[0], name);
  const long long rows = static_cast<long long>(row.k + 1) * c->l;
  for (long long r = 1; r < rows; ++r) same_shape(fn, name, trlwe(fn, c->samples[r], name), name, row);
  return {c->l, c->Bg_bit, row.k, row.N};
}

inline GadgetShape trgsw_key(const char* fn, TRGSW_Key key, const char* name) {
  not_null(fn, key, name);
  gadget(fn, key->l, "l", key->Bg_bit, "Bg_bit");
  const RingShape ring = trlwe_key(fn, key->trlwe_key, name);
  return {key->l, key->Bg_bit, ring.k, ring.N};
}

inline void same_gadget(const char* fn, const char* name_a, GadgetShape a, const char* name_b,
                        GadgetShape b) {
  equal(fn, "l", name_a, a.l, name_b, b.l);
  equal(fn, "Bg_bit", name_a, a.Bg_bit, name_b, b.Bg_bit);
  same_shape(fn, name_a, {a.k, a.N}, name_b, {b.k, b.N});
}

// The shape arguments of a TRGSW allocation.
inline void trgsw_shape(const char* fn, int l, int Bg_bit, int k, int N) {
  gadget(fn, l, "l", Bg_bit, "Bg_bit");
  range(fn, "k", k, 1, kMaxMasks);
  range(fn, "N", N, 1, kMaxCoefficients);
}

}  // namespace kestrel::check

namespace kestrel::gsw {

// A fresh encryption of m X^e as trgsw_monomial_sample makes it, whose masks
// are exactly words of `stream`: mask q of row r is mask number
// first + r * k + q, so a sample uses (k + 1) * l * k masks, and the seed
// alone regenerates them. The gadget multiples of the mask components, which
// trgsw_monomial_sample adds to the masks, go into the bodies instead (as
// -m g_i X^e s_j; same phase, same distribution). The noise comes from the
// random source.
void trgsw_monomial_sample_seeded(TRGSW out, int64_t m, int e, TRGSW_Key key, const rnd::SeedStream& stream,
                                  uint64_t first);

// `count` >= 1 frequency-domain samples whose records are allocated one by
// one, as trgsw_alloc_new_DFT_sample makes them, but whose coefficient
// arrays are slices of one block of large_aligned_malloc (2 MiB pages):
// polynomial q of row r of sample i (masks first, then the body) at
// ((i rows + r) (k+1) + q) N doubles, rows = (k+1) l. A key whose entries
// are read in turn from memory (the plain and frequency-domain bootstrap
// keys) then meets one translation miss per 2 MiB instead of one per 4 KiB,
// and its records lie together, away from the coefficients. The block
// starts at the first sample's first polynomial; trgsw_free_DFT_block_array
// releases the lot (free_trgsw must not be used on one sample of it).
TRGSW_DFT* trgsw_alloc_DFT_block_array(int count, int l, int Bg_bit, int k, int N);
void trgsw_free_DFT_block_array(TRGSW_DFT* arr, int count);

// The polynomials of the entry s (k masks) in the order the external product
// takes them: component q of row r at out[q * rows + r], rows = (k+1) l.
// Writes (k+1)^2 l pointers.
void list_key_polys(const double** out, TRGSW_DFT s, int k);

// Per-thread buffers of one external product: one block with the transform
// of every digit polynomial, the products in the frequency domain and the
// rotated components of a blind-rotation step.
struct ProductScratch {
  ScratchArray<double> block;
  std::vector<double*> digit_ptr;
  std::vector<const double*> dft_ptr;
  std::vector<double*> acc_ptr;
  std::vector<const double*> key_ptr;
};

enum class Finish {
  dft,     // the k + 1 products stay in the frequency domain, in `out_dft`
  assign,  // c = c (x) G
  add,     // c += c (x) G
};

// The external product c (x) G: digit r of the sample (component r / l,
// level r % l, masks first; gadget g, rounded or truncated digits) times row
// r of G, summed over the rows, for every component q of the result. G is
// given by its polynomials `key` in list_key_polys order. With e > 0 the
// digits are those of (X^e - 1) * c (the step of blind rotation), with e = 0
// those of c. Every digit is taken before c is written.
// `out_dft` (Finish::dft) receives k + 1 arrays of N doubles. `next` (or
// null) lists the polynomials of the entry of the following step the same
// way: each transform requests one of them into L2, so that the next
// multiply-and-sum does not wait for memory. Allocates nothing after the
// first call of a shape.
void external_product(TRLWE c, int e, const double* const* key, const gadget::Gadget& g, ProductScratch& sc,
                      Finish finish, double* const* out_dft, const double* const* next);

}  // namespace kestrel::gsw
