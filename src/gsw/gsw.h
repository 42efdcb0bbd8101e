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
#include "ring/gadget.h"
#include "rnd/rnd.h"

namespace kestrel {

// Per-thread TRGSW scratch: get(l, Bg_bit, k, N).
using ScratchTRGSW = Scratch<trgsw_alloc_new_sample, scratch_release::One<free_trgsw>, int, int, int, int>;
using ScratchTRGSW_DFT =
    Scratch<trgsw_alloc_new_DFT_sample, scratch_release::One<free_trgsw>, int, int, int, int>;

}  // namespace kestrel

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

// The polynomials of the entry s (k masks) in the order the external product
// takes them: component q of row r at out[q * rows + r], rows = (k+1) l.
// Writes (k+1)^2 l pointers.
void list_key_polys(const double** out, TRGSW_DFT s, int k);

// Per-thread buffers of one external product: every digit polynomial (then
// its transform, in place) and the products in the frequency domain.
struct ProductScratch {
  ScratchArray<Torus> digits;
  ScratchArray<double> acc;
  std::vector<Torus*> digit_ptr;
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
