/*
 * The server side of look-up table evaluation: a batch of encrypted 3-bit
 * messages, each through one of two tables, bootstrapped with one key on the
 * library's threads, then switched back to the small key as a batch.
 *
 * A batch is the fast path: the key (tens of megabytes, more than the
 * processor's caches) is read from memory once per group of ciphertexts
 * instead of once per ciphertext, and the groups run on the library's
 * threads. kestrel_set_threads sets their number (0, the default, means
 * every hardware thread; the environment variable KESTREL_THREADS sets it
 * too). Element i of a batch is exactly what the single operation gives for
 * element i, whatever the thread count: this program checks that too.
 */
#define _POSIX_C_SOURCE 200809L
#include <kestrel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Parameters of this example, for demonstration: the library's self-check
 * dimensions (small key n = 744, ring N = 2048, k = 1, bootstrap key with
 * l = 1, Bg_bit = 23), a TLWE switching key of 2048 x 7 x 3 samples (about
 * 260 MB), 3-bit messages and a batch of a thousand. Choose parameters for
 * your own security target. */
struct batch_params {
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
  int count;        /* ciphertexts in the batch */
  int compared;     /* of them, how many are compared with the single operations */
};
static const struct batch_params params = {
    744, 7.747831515176779e-06, 2048, 1, 2.2148688116005568e-16, 1, 23, 7, 2, 3, 1000, 16};
enum { entries = 8 }; /* 2^message_bits */

/* m in 0 .. 7 as m / 16: one padding bit above it. */
static Torus encode(int m) {
  return int2torus((uint64_t)m, params.message_bits + 1);
}
static int decode(Torus phase) {
  return (int)torus2int(phase, params.message_bits + 1);
}

/* The tables: f(m) = 3 m + 1 and g(m) = m^2, modulo 8. */
static int f(int m) {
  return (3 * m + 1) % entries;
}
static int g(int m) {
  return (m * m) % entries;
}

static TRLWE new_test_vector(int (*fn)(int)) {
  Torus table[entries];
  for (int m = 0; m < entries; ++m) table[m] = encode(fn(m));
  TRLWE tv = trlwe_alloc_new_sample(params.k, params.N);
  trlwe_torus_packing(tv, table, entries);
  return tv;
}

static int same_sample(TLWE x, TLWE y) {
  return x->n == y->n && x->b == y->b && memcmp(x->a, y->a, sizeof(Torus) * (size_t)x->n) == 0;
}

static double seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

/* batch [COUNT]: COUNT ciphertexts instead of params.count. */
int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : params.count;
  if (count < params.compared) {
    fprintf(stderr, "usage: batch [COUNT], COUNT at least %d\n", params.compared);
    return 2;
  }
  /* The client's keys; the server holds only bk and ksk. */
  TLWE_Key key = tlwe_new_binary_key(params.n, params.n_sigma);
  TRLWE_Key ring_key = trlwe_new_binary_key(params.N, params.k, params.N_sigma);
  TLWE_Key extracted_key = tlwe_alloc_key(params.k * params.N, params.N_sigma);
  trlwe_extract_tlwe_key(extracted_key, ring_key);
  TRGSW_Key gadget_key = trgsw_new_key(ring_key, params.l, params.Bg_bit);
  Bootstrap_Key bk = new_bootstrap_key(gadget_key, key, 1);
  TLWE_KS_Key ksk = tlwe_new_KS_key(key, extracted_key, params.ks_t, params.ks_base_bit);

  /* The batch: message i % 8 through table f for even i, g for odd i (the
   * same test vector appears many times). */
  TRLWE tv_f = new_test_vector(f);
  TRLWE tv_g = new_test_vector(g);
  TLWE* in = malloc(sizeof(TLWE) * (size_t)count);
  TLWE* big = malloc(sizeof(TLWE) * (size_t)count);
  TLWE* out = malloc(sizeof(TLWE) * (size_t)count);
  TRLWE* tv = malloc(sizeof(TRLWE) * (size_t)count);
  if (in == NULL || big == NULL || out == NULL || tv == NULL) {
    fprintf(stderr, "batch: out of memory\n");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    in[i] = tlwe_new_sample(encode(i % entries), key);
    big[i] = tlwe_alloc_sample(params.k * params.N);
    out[i] = tlwe_alloc_sample(params.n);
    tv[i] = i % 2 == 0 ? tv_f : tv_g;
  }

  /* The server: every hardware thread (the default, 0). */
  kestrel_set_threads(0);
  const double start = seconds();
  functional_bootstrap_batch(big, tv, in, count, bk, entries);
  const double bootstrapped = seconds();
  tlwe_keyswitch_batch(out, big, count, ksk);
  const double switched = seconds();
  printf("batch of %d on %d threads: %.0f bootstraps/s, %.0f key switches/s\n", count, kestrel_threads(),
         count / (bootstrapped - start), count / (switched - bootstrapped));

  /* The client decrypts every element; the first ones are also compared
   * with the single operations, which give the same words. */
  int failures = 0;
  TLWE one_big = tlwe_alloc_sample(params.k * params.N);
  TLWE one = tlwe_alloc_sample(params.n);
  for (int i = 0; i < count; ++i) {
    const int m = i % entries;
    const int want = i % 2 == 0 ? f(m) : g(m);
    const int got = decode(tlwe_phase(out[i], key));
    int ok = got == want;
    if (i < params.compared) {
      functional_bootstrap(one_big, tv[i], in[i], bk, entries);
      tlwe_keyswitch(one, one_big, ksk);
      ok = ok && same_sample(one_big, big[i]) && same_sample(one, out[i]);
    }
    if (i < entries || !ok)
      printf("%3d: %c(%d) = %d%s\n", i, i % 2 == 0 ? 'f' : 'g', m, got, ok ? "" : "   WRONG");
    failures += !ok;
  }

  free_tlwe(one);
  free_tlwe(one_big);
  for (int i = 0; i < count; ++i) {
    free_tlwe(out[i]);
    free_tlwe(big[i]);
    free_tlwe(in[i]);
  }
  free(tv);
  free(out);
  free(big);
  free(in);
  free_trlwe(tv_g);
  free_trlwe(tv_f);
  free_tlwe_ks_key(ksk);
  free_bootstrap_key(bk);
  free_trgsw_key(gadget_key);
  free_tlwe_key(extracted_key);
  free_trlwe_key(ring_key);
  free_tlwe_key(key);

  if (failures != 0) {
    printf("batch: %d of %d elements wrong\n", failures, count);
    return 1;
  }
  printf("batch: %d elements correct, the first %d exactly as the single operations give them\n", count,
         params.compared);
  return 0;
}
