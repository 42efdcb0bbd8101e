/*
 * A full-domain function on 5-bit messages: any table f of 32 entries,
 * evaluated on messages that use the whole torus (no padding bit).
 *
 * A message m in 0 .. 31 is the torus value m / 32. A plain functional
 * bootstrap would read the table negated for m >= 16 (X^N = -1);
 * full_domain_functional_bootstrap first learns which half m is in with a
 * bootstrap of its own, moves the upper half into the gaps of the lower
 * half, and ends with one bootstrap on a table that interleaves both halves.
 */
#include <kestrel.h>
#include <stdio.h>
#include <stdlib.h>

/* Parameters of this example, for demonstration: ring N = 2048 with k = 1,
 * bootstrap key with l = 1, Bg_bit = 23, small key of dimension 744, and a
 * TLWE switching key of 2048 x 5 x 7 samples (about 430 MB, 15 bits). The
 * final bootstrap reads 64 slots, so its input must stay within 1/128 of the
 * torus: the rounding to the ring's 4096 steps alone takes a fifth of that,
 * and the small key's noise is 2^-20 (below the self-check's 2^-17) so that
 * the switched sign adds little. Choose parameters for your own security
 * target. */
struct full_domain_params {
  int n;            /* small TLWE key dimension */
  double n_sigma;   /* its noise */
  int N;            /* ring size */
  int k;            /* mask polynomials */
  double N_sigma;   /* ring noise */
  int l;            /* bootstrap key gadget levels */
  int Bg_bit;       /* bits per gadget level */
  int ks_t;         /* key-switching levels */
  int ks_base_bit;  /* bits per key-switching level */
  int message_bits; /* the function's domain: 2^message_bits messages */
};
static const struct full_domain_params params = {
    744, 9.5367431640625e-07, 2048, 1, 2.2148688116005568e-16, 1, 23, 5, 3, 5};

/* m in 0 .. 31 as m / 32, over the whole torus. */
static Torus encode(int m) {
  return int2torus((uint64_t)m, params.message_bits);
}
static int decode(Torus phase) {
  return (int)torus2int(phase, params.message_bits);
}

/* The function: m^3 + 7 modulo 32, with no symmetry between the halves. */
static int f(int m) {
  return (m * m * m + 7) % 32;
}

int main(void) {
  const int entries = 1 << params.message_bits;
  const int big_n = params.k * params.N;

  TLWE_Key key = tlwe_new_binary_key(params.n, params.n_sigma);
  TRLWE_Key ring_key = trlwe_new_binary_key(params.N, params.k, params.N_sigma);
  TLWE_Key extracted_key = tlwe_alloc_key(big_n, params.N_sigma);
  trlwe_extract_tlwe_key(extracted_key, ring_key);
  TRGSW_Key gadget_key = trgsw_new_key(ring_key, params.l, params.Bg_bit);
  Bootstrap_Key bk = new_bootstrap_key(gadget_key, key, 1);
  TLWE_KS_Key ksk = tlwe_new_KS_key(key, extracted_key, params.ks_t, params.ks_base_bit);

  /* The table as two interleaved halves: entry i of half h is f(h * 16 + i). */
  Torus* table = malloc(sizeof(Torus) * (size_t)entries);
  for (int m = 0; m < entries; ++m) table[m] = encode(f(m));
  TRLWE tv = trlwe_alloc_new_sample(params.k, params.N);
  trlwe_torus_packing_many_LUT(tv, table, entries / 2, 2);
  free(table);

  TLWE c = tlwe_alloc_sample(params.n);
  TLWE out = tlwe_alloc_sample(big_n);
  int failures = 0;
  printf("f(m) = m^3 + 7 mod 32 on encrypted m:\n");
  for (int m = 0; m < entries; ++m) {
    tlwe_sample(c, encode(m), key);
    full_domain_functional_bootstrap(out, tv, c, bk, ksk, params.message_bits);
    const int got = decode(tlwe_phase(out, extracted_key));
    const int ok = got == f(m);
    printf("  f(%2d) = %2d%s", m, got, ok ? " " : "!");
    if (m % 8 == 7) printf("\n");
    failures += !ok;
  }

  free_tlwe(out);
  free_tlwe(c);
  free_trlwe(tv);
  free_tlwe_ks_key(ksk);
  free_bootstrap_key(bk);
  free_trgsw_key(gadget_key);
  free_tlwe_key(extracted_key);
  free_trlwe_key(ring_key);
  free_tlwe_key(key);

  if (failures != 0) {
    printf("full_domain: %d of %d results wrong (marked !)\n", failures, entries);
    return 1;
  }
  printf("full_domain: all %d messages of the full torus, every result correct\n", entries);
  return 0;
}
