/*
 * A client and a server that share only bytes.
 *
 * The client makes the keys and keeps the secret ones. It saves the
 * evaluation keys (the bootstrap key and the switching key back to the small
 * key, in their seeded forms: the masks are regenerated from a 16-byte seed
 * when loading, which halves the files) to files in a temporary directory,
 * and serializes its encrypted messages to buffers. The server loads the
 * keys and the ciphertexts, never trusting their bytes (a loader returns a
 * status and bounds what it allocates), evaluates a look-up table on the
 * batch and serializes the results. The client loads and decrypts them.
 */
#define _POSIX_C_SOURCE 200809L
#include <kestrel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Parameters of this example, for demonstration: the library's self-check
 * dimensions (small key n = 744, ring N = 2048, k = 1, bootstrap key with
 * l = 1, Bg_bit = 23) and a TLWE switching key of 2048 x 7 x 3 samples.
 * Choose parameters for your own security target. */
enum { n = 744, N = 2048, k = 1, l = 1, Bg_bit = 23, ks_t = 7, ks_base_bit = 2 };
static const double n_sigma = 7.747831515176779e-06;
static const double N_sigma = 2.2148688116005568e-16;
enum { message_bits = 3, entries = 1 << message_bits, count = 16 };
/* The most a loaded key or ciphertext may make the server allocate. */
static const size_t max_key_bytes = (size_t)1 << 30;
static const size_t max_sample_bytes = (size_t)1 << 20;

static Torus encode(int m) {
  return int2torus((uint64_t)m, message_bits + 1);
}
static int decode(Torus phase) {
  return (int)torus2int(phase, message_bits + 1);
}
/* The server's table: the number of set bits of m. */
static int popcount3(int m) {
  return (m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1);
}

/* A serialized object: its bytes and their count. */
struct bytes {
  uint8_t* data;
  size_t size;
};

static int fail(const char* what, kestrel_status s) {
  fprintf(stderr, "client_server: %s: %s\n", what, kestrel_status_string(s));
  return 1;
}

/* obj (of the given type) into a new buffer, in its seeded form when it
 * has one. */
static kestrel_status to_bytes(struct bytes* out, const void* obj, kestrel_type type) {
  const int flags = kestrel_serialized_size(obj, type, KESTREL_SEEDED) != 0 ? KESTREL_SEEDED : 0;
  out->size = kestrel_serialized_size(obj, type, flags);
  if (out->size == 0) return KESTREL_ERR_ARGUMENT;
  out->data = malloc(out->size);
  if (out->data == NULL) return KESTREL_ERR_NOMEM;
  return kestrel_serialize(out->data, out->size, &out->size, obj, type, flags);
}

/* The server: loads the keys from dir and the ciphertexts from in, writes
 * table(m) for each into out. */
static int server(const char* bk_path, const char* ksk_path, const struct bytes* in, struct bytes* out) {
  void* bk = NULL;
  void* ksk = NULL;
  kestrel_status s = kestrel_load_file(&bk, KESTREL_TYPE_BOOTSTRAP_KEY, bk_path, max_key_bytes);
  if (s != KESTREL_OK) return fail("loading the bootstrap key", s);
  s = kestrel_load_file(&ksk, KESTREL_TYPE_TLWE_KS_KEY, ksk_path, max_key_bytes);
  if (s != KESTREL_OK) {
    free_bootstrap_key(bk);
    return fail("loading the switching key", s);
  }
  TLWE c[count], big[count];
  TRLWE tv[count];
  Torus table[entries];
  for (int m = 0; m < entries; ++m) table[m] = encode(popcount3(m));
  TRLWE lut = trlwe_alloc_new_sample(k, N);
  trlwe_torus_packing(lut, table, entries);
  int loaded = 0;
  for (; loaded < count; ++loaded) {
    s = kestrel_deserialize((void**)&c[loaded], KESTREL_TYPE_TLWE, in[loaded].data, in[loaded].size,
                            max_sample_bytes);
    if (s != KESTREL_OK) break;
    /* A sample of another dimension would be misuse of the batch below. */
    if (c[loaded]->n != n) {
      free_tlwe(c[loaded]);
      s = KESTREL_ERR_PARAMS;
      break;
    }
    big[loaded] = tlwe_alloc_sample(k * N);
    tv[loaded] = lut;
  }
  if (s == KESTREL_OK) {
    functional_bootstrap_batch(big, tv, c, count, (Bootstrap_Key)bk, entries);
    tlwe_keyswitch_batch(c, big, count, (TLWE_KS_Key)ksk);
    for (int i = 0; i < count && s == KESTREL_OK; ++i) s = to_bytes(&out[i], c[i], KESTREL_TYPE_TLWE);
  }
  for (int i = 0; i < loaded; ++i) {
    free_tlwe(big[i]);
    free_tlwe(c[i]);
  }
  free_trlwe(lut);
  free_tlwe_ks_key(ksk);
  free_bootstrap_key(bk);
  return s == KESTREL_OK ? 0 : fail("the ciphertexts", s);
}

int main(void) {
  char dir[] = "/tmp/kestrel-client-server-XXXXXX";
  if (mkdtemp(dir) == NULL) {
    perror("client_server: mkdtemp");
    return 1;
  }
  char bk_path[64], ksk_path[64];
  snprintf(bk_path, sizeof bk_path, "%s/bootstrap.key", dir);
  snprintf(ksk_path, sizeof ksk_path, "%s/switching.key", dir);

  /* The client: keys, the evaluation keys saved, the messages encrypted. */
  TLWE_Key key = tlwe_new_binary_key(n, n_sigma);
  TRLWE_Key ring_key = trlwe_new_binary_key(N, k, N_sigma);
  TLWE_Key extracted_key = tlwe_alloc_key(k * N, N_sigma);
  trlwe_extract_tlwe_key(extracted_key, ring_key);
  TRGSW_Key gadget_key = trgsw_new_key(ring_key, l, Bg_bit);
  Bootstrap_Key bk = new_bootstrap_key(gadget_key, key, 1);
  TLWE_KS_Key ksk = tlwe_new_KS_key(key, extracted_key, ks_t, ks_base_bit);
  kestrel_status s = kestrel_save_file(bk_path, bk, KESTREL_TYPE_BOOTSTRAP_KEY, KESTREL_SEEDED);
  if (s == KESTREL_OK) s = kestrel_save_file(ksk_path, ksk, KESTREL_TYPE_TLWE_KS_KEY, KESTREL_SEEDED);
  free_tlwe_ks_key(ksk);
  free_bootstrap_key(bk);
  free_trgsw_key(gadget_key);
  free_tlwe_key(extracted_key);
  free_trlwe_key(ring_key);

  struct bytes request[count], reply[count];
  memset(request, 0, sizeof request);
  memset(reply, 0, sizeof reply);
  for (int i = 0; i < count && s == KESTREL_OK; ++i) {
    TLWE c = tlwe_new_sample(encode(i % entries), key);
    s = to_bytes(&request[i], c, KESTREL_TYPE_TLWE);
    free_tlwe(c);
  }
  int failures =
      s != KESTREL_OK ? fail("the client's objects", s) : server(bk_path, ksk_path, request, reply);

  /* The client decrypts the replies. */
  for (int i = 0; i < count && failures == 0; ++i) {
    void* c = NULL;
    s = kestrel_deserialize(&c, KESTREL_TYPE_TLWE, reply[i].data, reply[i].size, max_sample_bytes);
    if (s != KESTREL_OK) {
      failures = fail("a reply", s);
      break;
    }
    const int m = i % entries;
    const int got = decode(tlwe_phase((TLWE)c, key));
    printf("popcount(%d) = %d%s\n", m, got, got == popcount3(m) ? "" : "   WRONG");
    failures += got != popcount3(m);
    free_tlwe(c);
  }

  for (int i = 0; i < count; ++i) {
    free(request[i].data);
    free(reply[i].data);
  }
  free_tlwe_key(key);
  remove(bk_path);
  remove(ksk_path);
  rmdir(dir);
  if (failures != 0) {
    printf("client_server: %d failures\n", failures);
    return 1;
  }
  printf("client_server: %d messages evaluated by the server from serialized keys and ciphertexts\n", count);
  return 0;
}
