// The bootstrapping layer: bootstrap keys, blind rotation and every
// bootstrapping built on it.
//
// Holds the plain and unfolded bootstrap keys (bootstrap_key.cpp), blind
// rotation over them (blind_rotate.cpp), functional and programmable
// bootstrapping (functional.cpp), multi-value bootstrapping
// (multi_value.cpp), the automorphism-based bootstrapping for non-binary
// keys (ga.cpp), full-domain functional bootstrapping (full_domain.cpp),
// TRGSW-output bootstrapping (trgsw_output.cpp), circuit bootstrapping
// (circuit.cpp) and the public multiplexer (mux.cpp). It may use every layer
// below it: core, random, ring, LWE, TRGSW and key switching.
#pragma once

#include <cstdint>

#include "core/check.h"
#include "core/core.h"
#include "gsw/gsw.h"
#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "lwe/lwe.h"

namespace kestrel::bootstrap {

// Whether an unfolded key of group size u > 1 can be made for an input key of
// dimension n: u a power of two below 31 that divides n, with (n << u)
// fitting an int.
inline bool is_supported_unfolding(int u, int n) {
  if (u < 2 || (u & (u - 1)) != 0 || n % u != 0 || u >= 31) return false;
  return (static_cast<int64_t>(n) << u) <= INT32_MAX;
}

// Whether a frequency-domain key of group size u can be made for an input
// key of dimension n: u in 2 .. 4 dividing n, with its entry count fitting an
// int.
inline bool is_supported_group(int u, int n) {
  return u >= 2 && u <= 4 && n >= 1 && n % u == 0 && (static_cast<int64_t>(n) << u) <= INT32_MAX;
}

// Number of entries of a frequency-domain key: 2^u per group of u.
inline int fourier_entries(int n, int u) {
  return (n / u) << u;
}

}  // namespace kestrel::bootstrap

// Argument checks of the bootstrapping operations (see core/check.h).
namespace kestrel::check {

struct BootstrapShape {
  int n;          // input TLWE dimension
  GadgetShape g;  // the TRGSW entries
  int unfolding;  // 1: plain layout
  int layout;     // KESTREL_LAYOUT_STANDARD or KESTREL_LAYOUT_FOURIER
};

inline BootstrapShape bootstrap_key(const char* fn, Bootstrap_Key key, const char* name) {
  not_null(fn, key, name);
  gadget(fn, key->l, "l", key->Bg_bit, "Bg_bit");
  if (__builtin_expect(key->n < 1 || key->k < 1 || key->k > kMaxMasks, 0))
    misuse(fn, "%s has n = %d and k = %d", name, key->n, key->k);
  ring_size(fn, key->N);
  if (key->layout == KESTREL_LAYOUT_FOURIER) {
    if (__builtin_expect(!bootstrap::is_supported_group(key->unfolding, key->n) || key->sf == nullptr, 0))
      misuse(fn, "%s has no frequency-domain entries for group %d", name, key->unfolding);
  } else {
    const bool plain = key->layout == KESTREL_LAYOUT_STANDARD && key->unfolding == 1 && key->s != nullptr;
    const bool unfolded = key->layout == KESTREL_LAYOUT_STANDARD && key->unfolding != 1 &&
                          bootstrap::is_supported_unfolding(key->unfolding, key->n) && key->su != nullptr;
    if (__builtin_expect(!plain && !unfolded, 0))
      misuse(fn, "%s has no entries for unfolding %d (layout %d)", name, key->unfolding, key->layout);
  }
  return {key->n, {key->l, key->Bg_bit, key->k, key->N}, key->unfolding, key->layout};
}

// The operands of a bootstrap: an input of the key's dimension, a test
// vector and an output of its ring (dimension k N), and a message space
// of 1 .. N blocks.
inline void bootstrap_operands(const char* fn, TLWE out, TRLWE tv, TLWE in, const BootstrapShape& key,
                               int torus_base) {
  same_dimension(fn, "input", tlwe(fn, in, "input"), "key", key.n);
  same_shape(fn, "test vector", trlwe(fn, tv, "test vector"), "key", {key.g.k, key.g.N});
  if (out != nullptr)
    same_dimension(fn, "output", tlwe(fn, out, "output"), "extraction",
                   static_cast<int>(static_cast<long long>(key.g.k) * key.g.N));
  range(fn, "torus_base", torus_base, 1, key.g.N);
}

}  // namespace kestrel::check

namespace kestrel::bootstrap {

// log2(2N): the bit count of the rotation exponents (N a power of two).
inline int log2_2N(int N) {
  return log2_of(2 * static_cast<uint64_t>(N));
}

// Modulus switch of a torus word to Z_2N (round to nearest, halves up).
inline int rotation_amount(Torus x, int log_N2) {
  return static_cast<int>(torus2int(x, log_N2));
}

// Offset 1/(4 torus_base) that centres message m / (2 torus_base) in its block.
inline Torus precision_offset(int torus_base) {
  return double2torus(1.0 / static_cast<int>(4 * torus_base));
}

// Number of entries of an unfolded key: (n << u) / u, in int arithmetic.
inline int unfolded_entries(int n, int u) {
  return (n << u) / u;
}

// Sets the parameters of a bootstrap key record (plain, unfolded or GA)
// from the keys it is made of.
template <class KeyRecord>
void set_key_parameters(KeyRecord* key, TRGSW_Key out_key, TLWE_Key in_key, int unfolding) {
  key->n = in_key->n;
  key->k = out_key->trlwe_key->k;
  key->N = out_key->trlwe_key->s[0]->N;
  key->Bg_bit = out_key->Bg_bit;
  key->l = out_key->l;
  key->unfolding = unfolding;
}

// Masks per key entry (a TRGSW of (k+1) l rows of k masks): entry i of a
// bootstrap key takes masks i * entry_masks .. of the key's seed stream
// (gsw::trgsw_monomial_sample_seeded).
template <class KeyRecord>
uint64_t entry_masks(const KeyRecord* key) {
  return static_cast<uint64_t>(key->k + 1) * static_cast<uint64_t>(key->l) * static_cast<uint64_t>(key->k);
}

// Plain bootstrap key: key->s[i] (frequency domain) is a fresh TRGSW
// encryption of the constant in_key->s[i], i < in_key->n; unfolding 1.
// Costs n * (k+1) * l * (k+1) * N doubles (744 * 4 * 2048 * 8 bytes = 46.5 MiB
// for n = 744, N = 2048, k = 1, l = 1).
Bootstrap_Key new_bootstrap_key_wo_unfolding(TRGSW_Key out_key, TLWE_Key in_key);

// The frequency-domain key (layout KESTREL_LAYOUT_FOURIER, group u): entry
// (i / u) 2^u + j is the TRGSW_DFT of the indicator of pattern j of the group
// starting at coefficient i. Arguments checked by the caller.
Bootstrap_Key new_bootstrap_key_fourier(TRGSW_Key out_key, TLWE_Key in_key, int u);

// tv *= X^(sum over groups g of round(2N * sum_{b in pattern} a[g*u + b])),
// in place, with the unfolded key array `s` (the key's `su`, coefficient
// form, 2^u entries per group of u mask coefficients). One external product
// per group; group sums are rounded once; no group is skipped. size <= 0
// leaves tv unchanged.
void blind_rotate_unfolded(TRLWE tv, Torus* a, TRGSW* s, int size, int unfolding);

// xai = sum over the patterns j of a group of X^(e_j) * s[base + j], where
// e_j is the rounded sum of the group's mask words a[b] selected by the bits
// of j (e_0 = 0): the TRGSW of X^(sum of the group's a[b] s_b).
void unfolded_group_sum(TRGSW xai, const Torus* a, TRGSW* s, int base, int u, int log_N2);

// out = sum over the patterns j of a group of X^(e_j) * s[j] in the
// frequency domain (s: the group's 2^u entries of a frequency-domain key, e_j
// as in unfolded_group_sum): pointwise products with the spectra of the
// monomials (ring::monomial_spectrum), no transform. The same doubles on
// every thread and path.
void fourier_group_sum(TRGSW_DFT out, const Torus* a, TRGSW_DFT* s, int u, int log_N2);

// blind_rotate_unfolded for the frequency-domain entries s (the key's `sf`):
// one group sum and one external product per group of u. With more than one
// library thread, the other threads compute the sums of later groups into a
// ring of buffers while the caller runs the products; the sums and their
// order do not depend on the thread count, so neither does tv.
void blind_rotate_fourier(TRLWE tv, const Torus* a, TRGSW_DFT* s, int size, int u);

// acc *= X^(rotation of in's mask a), by the layout of `key`: the one
// dispatch of the bootstraps over key layouts. in->n is the key's n.
void blind_rotate_by_key(TRLWE acc, Bootstrap_Key key, TLWE in);

// tv = tv (x) s, in place, with rounded digits whose ties round to even (k
// = 1; truncated digits for k > 1): the step of the unfolded rotations, whose
// accumulator is each time the output of the previous product.
void external_product_in_place(TRLWE tv, TRGSW_DFT s);

// out = tv * X^(-rho), rho = round(2N * (phase(in) + 1/(4 torus_base))) mod 2N,
// by blind rotation with `key` (plain or unfolded). out is caller-allocated
// with the k and N of tv, distinct from tv; tv is not modified. The constant
// coefficient of out is then tv[rho] (rho < N) or -tv[rho - N].
void functional_bootstrap_wo_extract(TRLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base);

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

// Blind rotation applied to every row of a TRGSW accumulator: each row is
// multiplied by X^(sum round(2N a[i]) s_i), in place. Amounts that round to 0
// are skipped (no work, no noise). `s` holds `size` encryptions of key bits.
void blind_rotate_trgsw(TRGSW tv, Torus* a, TRGSW_DFT* s, int size);

}  // namespace kestrel::bootstrap
