/*
 * A 4-bit look-up table evaluated on encrypted data by functional
 * bootstrapping, with key switching back to the small key.
 *
 * A message m in 0 .. 15 is encrypted as the torus value m / 32 (the top bit
 * stays 0: the padding bit the bootstrap needs). The bootstrap rotates a test
 * vector holding the table by the encrypted phase and returns an encryption
 * of table[m], with fresh noise, under the key extracted from the ring key
 * (dimension N). Key switching brings it back under the small key, where it
 * can be decrypted or bootstrapped again: here a second table is applied to
 * the result.
 */
#include <kestrel.h>
#include <stdio.h>
#include <stdlib.h>

/* Parameters of this example, for demonstration: the library's self-check
 * dimensions (small key n = 744, ring N = 2048, k = 1, bootstrap key with
 * l = 1, Bg_bit = 23) and a TLWE switching key of 2048 x 7 x 3 samples
 * (about 260 MB, 14 bits of precision) that keeps the example small and
 * fast. Choose parameters for your own security target. */
struct lookup_table_params {
  int n;            /* small TLWE key dimension */
  double n_sigma;   /* its noise */
  int N;            /* ring size */
  int k;            /* mask polynomials */
  double N_sigma;   /* ring noise */
  int l;            /* bootstrap key gadget levels */
  int Bg_bit;       /* bits per gadget level */
  int ks_t;         /* key-switching levels */
  int ks_base_bit;  /* bits per key-switching level */
  int message_bits; /* table size 2^message_bits */
};
static const struct lookup_table_params params = {
    744, 7.747831515176779e-06, 2048, 1, 2.2148688116005568e-16, 1, 23, 7, 2, 4};

/* m in 0 .. 2^bits - 1 as m / 2^(bits + 1): one padding bit above it. */
static Torus encode(int m) {
  return int2torus((uint64_t)m, params.message_bits + 1);
}
static int decode(Torus phase) {
  return (int)torus2int(phase, params.message_bits + 1);
}

/* The two tables: f(m) = m^2 + 1 and g(m) = 15 - m, modulo 16. */
static int f(int m) {
  return (m * m + 1) % 16;
}
static int g(int m) {
  return 15 - m;
}

static TRLWE new_test_vector(int (*fn)(int)) {
  const int entries = 1 << params.message_bits;
  Torus* table = malloc(sizeof(Torus) * (size_t)entries);
  for (int m = 0; m < entries; ++m) table[m] = encode(fn(m));
  TRLWE tv = trlwe_alloc_new_sample(params.k, params.N);
  trlwe_torus_packing(tv, table, entries);
  free(table);
  return tv;
}

int main(void) {
  const int entries = 1 << params.message_bits;
  const int big_n = params.k * params.N;

  /* Keys: the small key, the ring key and the key extracted from it, the
   * bootstrap key (the small key's bits under the ring key) and the switching
   * key from the extracted key back to the small key. */
  TLWE_Key key = tlwe_new_binary_key(params.n, params.n_sigma);
  TRLWE_Key ring_key = trlwe_new_binary_key(params.N, params.k, params.N_sigma);
  TLWE_Key extracted_key = tlwe_alloc_key(big_n, params.N_sigma);
  trlwe_extract_tlwe_key(extracted_key, ring_key);
  TRGSW_Key gadget_key = trgsw_new_key(ring_key, params.l, params.Bg_bit);
  Bootstrap_Key bk = new_bootstrap_key(gadget_key, key, 1);
  TLWE_KS_Key ksk = tlwe_new_KS_key(key, extracted_key, params.ks_t, params.ks_base_bit);

  TRLWE tv_f = new_test_vector(f);
  TRLWE tv_g = new_test_vector(g);
  TLWE c = tlwe_alloc_sample(params.n);
  TLWE big = tlwe_alloc_sample(big_n);

  int failures = 0;
  printf(" m  f(m) = m^2 + 1  g(f(m)) = 15 - f(m)\n");
  for (int m = 0; m < entries; ++m) {
    tlwe_sample(c, encode(m), key);
    functional_bootstrap(big, tv_f, c, bk, entries); /* under the extracted key */
    tlwe_keyswitch(c, big, ksk);                     /* back under the small key */
    const int fm = decode(tlwe_phase(c, key));
    functional_bootstrap(big, tv_g, c, bk, entries);
    tlwe_keyswitch(c, big, ksk);
    const int gfm = decode(tlwe_phase(c, key));
    const int ok = fm == f(m) && gfm == g(f(m));
    printf("%2d  %8d  %16d%s\n", m, fm, gfm, ok ? "" : "   WRONG");
    failures += !ok;
  }

  free_tlwe(big);
  free_tlwe(c);
  free_trlwe(tv_g);
  free_trlwe(tv_f);
  free_tlwe_ks_key(ksk);
  free_bootstrap_key(bk);
  free_trgsw_key(gadget_key);
  free_tlwe_key(extracted_key);
  free_trlwe_key(ring_key);
  free_tlwe_key(key);

  if (failures != 0) {
    printf("lookup_table: %d of %d messages wrong\n", failures, entries);
    return 1;
  }
  printf("lookup_table: %d messages through two tables, every result correct\n", entries);
  return 0;
}
