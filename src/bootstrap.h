// Internal operations of bootstrapping (bootstrap.cpp): key layouts, blind
// rotation over an unfolded key, and the rotation of a test vector by the
// phase of a TLWE sample without the final extraction.
#pragma once

#include "kestrel.h"

// Plain bootstrap key: key->s[i] (frequency domain) is a fresh TRGSW
// encryption of the constant in_key->s[i], i < in_key->n; unfolding 1.
// Costs n * (k+1) * l * (k+1) * N doubles (744 * 2 * 2048 * 8 bytes = 24 MiB
// for n = 744, N = 2048, k = 1, l = 1).
Bootstrap_Key new_bootstrap_key_wo_unfolding(TRGSW_Key out_key, TLWE_Key in_key);

// tv *= X^(sum over groups g of round(2N * sum_{b in pattern} a[g*u + b])),
// in place, with the unfolded key array `s` (the key's `su`, coefficient
// form, 2^u entries per group of u mask coefficients). One external product
// per group; group sums are rounded once; no group is skipped. size <= 0
// leaves tv unchanged.
void blind_rotate_unfolded(TRLWE tv, Torus* a, TRGSW* s, int size, int unfolding);

// out = tv * X^(-rho), rho = round(2N * (phase(in) + 1/(4 torus_base))) mod 2N,
// by blind rotation with `key` (plain or unfolded). out is caller-allocated
// with the k and N of tv, distinct from tv; tv is not modified. The constant
// coefficient of out is then tv[rho] (rho < N) or -tv[rho - N].
void functional_bootstrap_wo_extract(TRLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base);
