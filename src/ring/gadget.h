// Gadget decompositions: the one home of every digit formula of the library.
//
// Signed digits (TRGSW products, TRLWE key switching): base 2^Bg_bit, l
// levels, most significant first, for any 1 <= l and l * Bg_bit <= 64. Adding
//   offset = sum over j < l of 2^(63 - j Bg_bit)      (half a digit per level)
//          + 2^(63 - l Bg_bit)                         (rounded digits only)
// and cutting Bg_bit bits per level gives digits in [0, 2^Bg_bit) that stand
// for d - 2^(Bg_bit - 1) in [-2^(Bg_bit - 1), 2^(Bg_bit - 1)), whose gadget
// sum is x rounded (or truncated) to its top l Bg_bit bits.
//
// Unsigned digits (TLWE and packing key switches): x + 2^(63 - t base_bit)
// rounds x to its top t base_bit bits, cut into t digits in [0, 2^base_bit).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrel.h"
#include "ring/fft/fft.h"

namespace kestrel::gadget {

struct Gadget {
  int Bg_bit = 0;
  int l = 0;
  Torus offset = 0;
  Torus mask = 0;  // 2^Bg_bit - 1
  Torus half = 0;  // 2^(Bg_bit - 1)
  // Rounded digits whose ties (the dropped bits exactly half a step) round to
  // the even multiple of the step instead of up; parity = 64 - l Bg_bit, the
  // lowest kept bit.
  bool ties_to_even = false;
  int parity = 64;

  // Valid for 1 <= Bg_bit, 1 <= l and l * Bg_bit <= 64. At l * Bg_bit = 64
  // every bit is kept, so rounded digits have no rounding term (and no
  // ties). ties_to_even applies to rounded digits only.
  //
  // Ties matter where the words come from a backward transform: its outputs
  // are multiples of a power of two near the rounding point, so that a few
  // percent of them (l 1, Bg_bit 23) to a quarter (l 2, Bg_bit 16) sit
  // exactly on a tie. Rounding them all up gives the rounding error a mean,
  // which the key's negacyclic sums amplify in every product whose input is
  // a previous product's output (the unfolded rotations). Rounding them to
  // even keeps the mean at zero and changes the digits of ties only.
  Gadget(int Bg_bit_, int l_, bool rounded, bool ties_to_even_ = false) : Bg_bit(Bg_bit_), l(l_) {
    mask = Bg_bit >= 64 ? ~Torus{0} : (Torus{1} << Bg_bit) - 1;
    half = Torus{1} << (Bg_bit - 1);
    for (int j = 0; j < l; ++j) offset += Torus{1} << (63 - j * Bg_bit);
    if (rounded && l * Bg_bit < 64) {
      offset += Torus{1} << (63 - l * Bg_bit);
      ties_to_even = ties_to_even_;
      parity = 64 - l * Bg_bit;
    }
  }
  // All three are always inlined, in every build: the AVX2 kernels call them
  // too, and an out-of-line copy emitted there (a weak symbol) could be the
  // one the linker keeps for the portable callers.
  // Right shift that brings level i to the bottom.
  [[gnu::always_inline]] int shift(int i) const { return 64 - (i + 1) * Bg_bit; }
  // x plus the offset; with ties_to_even, minus 1 when the lowest kept bit
  // of x is 0, so that a tie there does not carry into it (any other word
  // carries or not as before).
  [[gnu::always_inline]] Torus biased(Torus x) const {
    return x + offset - (ties_to_even ? (~x >> parity) & 1 : 0);
  }
  // Signed digit i of x, as a two's-complement word.
  [[gnu::always_inline]] Torus digit(Torus x, int i) const { return ((biased(x) >> shift(i)) & mask) - half; }
};

// The unsigned digit cut of the TLWE and packing key switches.
struct DigitCut {
  int base_bit;
  int t;
  Torus offset;
  uint64_t mask;
  // Valid for 1 <= base_bit < 64, 1 <= t and t * base_bit <= 64; at
  // t * base_bit = 64 every bit is kept and nothing is rounded.
  DigitCut(int base_bit_, int t_)
      : base_bit(base_bit_),
        t(t_),
        offset(base_bit_ * t_ < 64 ? Torus{1} << (63 - base_bit_ * t_) : 0),
        mask((uint64_t{1} << base_bit_) - 1) {}
  // x rounded to its top t base_bit bits (digits are then cut from it).
  Torus round(Torus x) const { return x + offset; }
  // Digit j (most significant first) of a rounded word.
  uint64_t digit(Torus rounded, int j) const { return (rounded >> (64 - (j + 1) * base_bit)) & mask; }
};

// Kernels of the signed decomposition, one set per instruction-set level
// (portable in gadget.cpp, AVX2 in gadget_avx2.cpp, AVX-512 in
// gadget_avx512.cpp), picked once. All give the digits of Gadget::digit,
// exactly.
struct Kernels {
  const char* name;
  // digits[i][j] = digit i of in[j], for every level i < g.l and j < N.
  void (*decompose)(Torus* const* digits, const Torus* in, int N, const Gadget& g);
  // out[j] = digit i of in[j], j < N.
  void (*decompose_level)(Torus* out, const Torus* in, int N, const Gadget& g, int i);
  // The digits of ((X^e - 1) * in)[j], 0 <= e < 2N, for every level.
  void (*rotate_decompose)(Torus* const* digits, const Torus* in, int e, int N, const Gadget& g);
  // The transform (plan p, N = p.N) of the level-i digits of in, cut as
  // they are loaded by the transform's first pass instead of written out
  // first; requests the `bytes` bytes at `ahead` (null: none) into L2 along
  // the way, as fft forward_ahead does. Bit for bit the digits of
  // decompose_level transformed by the forward kernel of the same level.
  // `out` (N doubles) may be the memory of `in`: the words are then replaced
  // by the transform of their digits.
  void (*forward_digits)(const fft::Plan& p, double* out, const Torus* in, const Gadget& g, int i,
                         const void* ahead, size_t bytes);
};

const Kernels& portable_kernels();
// The AVX2 kernels, or null when the processor cannot run them.
const Kernels* avx2_kernels();
// The AVX-512 kernels (the AVX2 ones where they are not faster), or null when
// the processor cannot run them.
const Kernels* avx512_kernels();
// The kernels of this process, picked once from kestrel::isa().
const Kernels& kernels();

// out = the transform of the rounded level-i digits of in (N words, gadget
// Bg_bit, l): the polynomial_decompose_i then polynomial_torus_to_DFT of the
// key switches, bit for bit, with the digits cut as the transform loads
// them; requests `bytes` at `ahead` into L2 along the way (null: none).
// out (N doubles) is distinct from in.
void decompose_i_to_DFT(double* out, const Torus* in, int N, int Bg_bit, int l, int i,
                        const void* ahead = nullptr, size_t bytes = 0);

}  // namespace kestrel::gadget
