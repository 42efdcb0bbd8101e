// Internal operations of the TRGSW-output bootstrapping (bootstrap_trgsw.cpp).
#pragma once

#include "kestrel.h"

// Blind rotation applied to every row of a TRGSW accumulator: each row is
// multiplied by X^(sum round(2N a[i]) s_i), in place. Amounts that round to 0
// are skipped (no work, no noise). `s` holds `size` encryptions of key bits.
void blind_rotate_trgsw(TRGSW tv, Torus* a, TRGSW_DFT* s, int size);
