// Internal operations of the automorphism-based bootstrapping (bootstrap_ga.cpp).
#pragma once

#include <cstdint>

#include "kestrel.h"

// Rotates `tv` in place by X^(sum a'_i s_i), where s[i] encrypts X^(s_i) and
// a'_i is the odd residue of a[i] modulo 2N given by ga_odd_residue, moving
// between the exponents by the automorphisms X -> X^g of the key set `ak`
// (entry (g - 1) / 2 for odd g). One external product and one automorphism
// per coefficient; the body stays in the frequency domain between the two,
// which saves one backward transform per coefficient. k = 1 only. size <= 0
// leaves tv unchanged.
void blind_rotate_ga(TRLWE tv, Torus* a, TRGSW_DFT* s, TRLWE_KS_Key* ak, int size);

// tv rotated by the rounded phase of `in` (offset 1/(4 torus_base)), without
// the final extraction; out distinct from tv, same k and N.
void functional_bootstrap_wo_extract_ga(TRLWE out, TRLWE tv, TLWE in, Bootstrap_GA_Key key, int torus_base);

// The odd residue modulo 2N (2N = 2^log_N2) that stands for the mask word a:
// a rounded to the 2N grid, an odd result kept, an even result x moved to
// x + 1 when x = 0 mod 4 and to x - 1 when x = 2 mod 4. Odd residues are
// invertible modulo 2N; moving even results both ways keeps the mean
// rounding error at zero (always moving up would shift the rotation by half a
// step times the sum of the key coefficients). A word that rounds to 0 gives
// 1, the identity automorphism.
uint64_t ga_odd_residue(Torus a, int log_N2);

// out = in(X^gen) computed on the frequency-domain form (a permutation of the
// slots, conjugating those whose root maps onto a conjugate root); gen odd,
// out distinct from in.
void dft_polynomial_automorphism(DFT_Polynomial out, DFT_Polynomial in, uint64_t gen);
