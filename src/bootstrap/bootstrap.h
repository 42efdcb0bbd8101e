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
#include <vector>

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

// The largest ring of the automorphism-based bootstrap: its exponents and
// their odd inverses are 16-bit words modulo 2N.
constexpr int kMaxGaRing = 1 << 15;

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

// An automorphism-based bootstrap key (k = 1, plain layout only).
inline BootstrapShape bootstrap_ga_key(const char* fn, Bootstrap_GA_Key key, const char* name) {
  not_null(fn, key, name);
  if (__builtin_expect(key->s == nullptr || key->ak == nullptr || key->unfolding != 1 || key->k != 1 ||
                           key->n < 1 || !is_power_of_two(key->N) || key->N > kMaxGaRing,
                       0))
    misuse(fn, "%s is not an automorphism-based bootstrap key", name);
  gadget(fn, key->l, "l", key->Bg_bit, "Bg_bit");
  return {key->n, {key->l, key->Bg_bit, key->k, key->N}, 1, KESTREL_LAYOUT_STANDARD};
}

// The names of a bootstrap's operands in the messages.
struct OperandNames {
  const char* out = "output";
  const char* tv = "test vector";
  const char* in = "input";
};

// The operands of a bootstrap: an input of the key's dimension, a test
// vector and an output of its ring (dimension k N), and a message space
// of 1 .. N blocks.
inline void bootstrap_operands(const char* fn, TLWE out, TRLWE tv, TLWE in, const BootstrapShape& key,
                               int torus_base, const OperandNames& names = {}) {
  same_dimension(fn, names.in, tlwe(fn, in, names.in), "key", key.n);
  same_shape(fn, names.tv, trlwe(fn, tv, names.tv), "key", {key.g.k, key.g.N});
  if (out != nullptr)
    same_dimension(fn, names.out, tlwe(fn, out, names.out), "extraction",
                   static_cast<int>(static_cast<long long>(key.g.k) * key.g.N));
  range(fn, "torus_base", torus_base, 1, key.g.N);
}

// The operands of a batch of `count` bootstraps: the arrays (non-null when
// count > 0), each element's operands as for one bootstrap with an output,
// and outputs that write over their own input only.
inline void bootstrap_batch_operands(const char* fn, TLWE* out, TRLWE* tv, TLWE* in, int count,
                                     const BootstrapShape& key, int torus_base) {
  batch_count(fn, count);
  range(fn, "torus_base", torus_base, 1, key.g.N);
  if (count == 0) return;
  not_null(fn, out, "output array");
  not_null(fn, tv, "test vector array");
  not_null(fn, in, "input array");
  for (int i = 0; i < count; ++i) {
    const ElementName o("output", i), t("test vector", i), x("input", i);
    not_null(fn, out[i], o);
    bootstrap_operands(fn, out[i], tv[i], in[i], key, torus_base, {o, t, x});
  }
  distinct_outputs(fn, reinterpret_cast<const void* const*>(out), reinterpret_cast<const void* const*>(in),
                   count);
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

// Entry-major rotation of a group of accumulators: each key entry is applied
// to every accumulator of the group before the next entry, so that one read
// of the entry from memory serves the whole group. Every accumulator sees
// the operations of its rotation alone in the same order, so that the group
// gives each one the same words as a rotation of that accumulator alone
// (the single operations are groups of one). A group holds at most
// kMaxGroup accumulators.
constexpr int kMaxGroup = 16;

// The key layouts: plain (key->s), unfolded (key->su) and any other, which
// the batches serve by running the single operation on each element.
enum class KeyLayout { plain, unfolded, other };
inline KeyLayout layout_of(Bootstrap_Key key) {
  if (key->layout != KESTREL_LAYOUT_STANDARD) return KeyLayout::other;
  if (key->unfolding == 1 && key->s != nullptr) return KeyLayout::plain;
  if (key->unfolding != 1 && key->su != nullptr) return KeyLayout::unfolded;
  return KeyLayout::other;
}

// The polynomials of the plain-layout entries s[0 .. size) in the order a
// rotation reads them: entry i's, in gsw::list_key_polys order, at
// i * (k+1)^2 l. Gathered once, so that a rotation meets the cache misses of
// the entries' records together (independent chains) instead of one by one
// in each step.
void list_rotation_polys(std::vector<const double*>& out, TRGSW_DFT* s, int size, int k);

// acc[c] *= X^(sum_i round(2N a[c][i]) s_i), i < size, in place, for
// c < count, with the plain key whose polynomials `polys` lists
// (list_rotation_polys) and its gadget g. Amounts that round to 0 are
// skipped (no work, no noise).
void blind_rotate_group(TRLWE* acc, const Torus* const* a, int count, const double* const* polys, int size,
                        const gadget::Gadget& g);

// The rotation of blind_rotate_unfolded applied to a group, acc[c] with the
// masks a[c].
void blind_rotate_unfolded_group(TRLWE* acc, const Torus* const* a, int count, TRGSW* s, int size,
                                 int unfolding);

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

// The batch of functional_bootstrap_batch, element by element with the
// single operation on the library's threads: the path of the key layouts
// that no grouped rotation serves. Arguments checked by the caller.
void functional_bootstrap_batch_each(TLWE* out, TRLWE* tv, TLWE* in, int count, Bootstrap_Key key,
                                     int torus_base);

// out = sum over the patterns j of a group of X^(e_j) * s[j] in the
// frequency domain (s: the group's 2^u entries of a frequency-domain key, e_j
// as in unfolded_group_sum): pointwise products with the spectra of the
// monomials (ring::monomial_spectrum), no transform. The same doubles on
// every thread and path. `stream`: out is written once, with stores that
// bypass the caches (for a sum that another thread reads).
void fourier_group_sum(TRGSW_DFT out, const Torus* a, TRGSW_DFT* s, int u, int log_N2, bool stream = false);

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
// `next` (or null): the polynomials of the entry of the next product, in
// list_key_polys order, requested into L2 on the way (gsw::external_product).
void external_product_in_place(TRLWE tv, TRGSW_DFT s, const double* const* next = nullptr);

// out = tv * X^(-round(2N (b + 1/(4 torus_base)))): the test vector turned so
// that the blind rotation by the masks brings block m to the constant
// coefficient. out distinct from tv, same k and N.
void rotate_test_vector(TRLWE out, TRLWE tv, Torus b, int torus_base);

// The rounding of the input words of programmable bootstrapping: each word
// shifted left by kappa and rounded to a grid theta bits coarser than 2N
// (theta = 0: the 2N grid, so that the rounding inside the blind rotation is
// exact).
class ProgrammableRounding {
 public:
  ProgrammableRounding(int log_N2, int kappa, int theta)
      : kappa_(kappa),
        offset_(Torus{1} << (63 - (log_N2 - theta))),
        mask_(~Torus{0} << (64 - (log_N2 - theta))) {}
  Torus operator()(Torus x) const { return ((x << kappa_) + offset_) & mask_; }

 private:
  int kappa_;
  Torus offset_;
  Torus mask_;
};

// out = tv * X^(-rho), rho = round(2N * (phase(in) + 1/(4 torus_base))) mod 2N,
// by blind rotation with `key` (plain or unfolded). out is caller-allocated
// with the k and N of tv, distinct from tv; tv is not modified. The constant
// coefficient of out is then tv[rho] (rho < N) or -tv[rho - N].
void functional_bootstrap_wo_extract(TRLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base);

// blind_rotate_ga applied to a group: tv[c] with the masks a[c], c < count.
void blind_rotate_ga_group(TRLWE* tv, const Torus* const* a, int count, TRGSW_DFT* s, TRLWE_KS_Key* ak,
                           int size);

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
