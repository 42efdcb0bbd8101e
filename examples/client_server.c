/*
 * A client and a server process that share only files.
 *
 * The client makes the keys and keeps the secret ones. It saves the
 * evaluation keys (the bootstrap key and the switching key back to the small
 * key, in their seeded forms: the masks are regenerated from a 16-byte seed
 * when loading, which halves the files) and its encrypted messages to files
 * in a temporary directory. The server, another process, loads the keys and
 * the ciphertexts, never trusting their bytes (a loader returns a status and
 * bounds what it allocates), evaluates a look-up table on the batch and
 * saves the results. The client loads and decrypts them.
 */
#define _POSIX_C_SOURCE 200809L
#include <kestrel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Parameters of this example, for demonstration: the library's self-check
 * dimensions (small key n = 744, ring N = 2048, k = 1, bootstrap key with
 * l = 1, Bg_bit = 23), a TLWE switching key of 2048 x 7 x 3 samples, 3-bit
 * messages, and the most a loaded object may make the server allocate.
 * Choose parameters for your own security target. */
struct client_server_params {
  int n;                   /* small TLWE key dimension */
  double n_sigma;          /* its noise */
  int N;                   /* ring size */
  int k;                   /* mask polynomials */
  double N_sigma;          /* ring noise */
  int l;                   /* bootstrap key gadget levels */
  int Bg_bit;              /* bits per gadget level */
  int ks_t;                /* key-switching levels */
  int ks_base_bit;         /* bits per key-switching level */
  int message_bits;        /* table size 2^message_bits */
  size_t max_key_bytes;    /* loading limit of a key */
  size_t max_sample_bytes; /* loading limit of a ciphertext */
};
static const struct client_server_params params = {
    744, 7.747831515176779e-06, 2048,           1, 2.2148688116005568e-16, 1, 23, 7, 2,
    3,   (size_t)1 << 30,       (size_t)1 << 20};
enum { entries = 8, count = 16 }; /* 2^message_bits; ciphertexts sent */

static Torus encode(int m) {
  return int2torus((uint64_t)m, params.message_bits + 1);
}
static int decode(Torus phase) {
  return (int)torus2int(phase, params.message_bits + 1);
}
/* The server's table: the number of set bits of m. */
static int popcount3(int m) {
  return (m & 1) + ((m >> 1) & 1) + ((m >> 2) & 1);
}

static int fail(const char* who, const char* what, kestrel_status s) {
  fprintf(stderr, "client_server: %s: %s: %s\n", who, what, kestrel_status_string(s));
  return 1;
}

/* dir/name-i.kst (i < 0: dir/name.kst). */
static void path_of(char* out, size_t size, const char* dir, const char* name, int i) {
  if (i < 0)
    snprintf(out, size, "%s/%s.kst", dir, name);
  else
    snprintf(out, size, "%s/%s-%d.kst", dir, name, i);
}

/* The server: loads the keys and the requests from dir, saves table(m) for
 * each request as a reply there. Returns the exit status of its process. */
static int server(const char* dir) {
  char path[256];
  void* bk = NULL;
  void* ksk = NULL;
  path_of(path, sizeof path, dir, "bootstrap", -1);
  kestrel_status s = kestrel_load_file(&bk, KESTREL_TYPE_BOOTSTRAP_KEY, path, params.max_key_bytes);
  if (s != KESTREL_OK) return fail("server", "loading the bootstrap key", s);
  path_of(path, sizeof path, dir, "switching", -1);
  s = kestrel_load_file(&ksk, KESTREL_TYPE_TLWE_KS_KEY, path, params.max_key_bytes);
  if (s != KESTREL_OK) {
    free_bootstrap_key(bk);
    return fail("server", "loading the switching key", s);
  }
  TLWE c[count], big[count];
  TRLWE tv[count];
  Torus table[entries];
  for (int m = 0; m < entries; ++m) table[m] = encode(popcount3(m));
  TRLWE lut = trlwe_alloc_new_sample(params.k, params.N);
  trlwe_torus_packing(lut, table, entries);
  int loaded = 0;
  for (; loaded < count; ++loaded) {
    path_of(path, sizeof path, dir, "request", loaded);
    s = kestrel_load_file((void**)&c[loaded], KESTREL_TYPE_TLWE, path, params.max_sample_bytes);
    if (s != KESTREL_OK) break;
    /* A sample of another dimension would be misuse of the batch below. */
    if (c[loaded]->n != ((Bootstrap_Key)bk)->n) {
      free_tlwe(c[loaded]);
      s = KESTREL_ERR_PARAMS;
      break;
    }
    big[loaded] = tlwe_alloc_sample(params.k * params.N);
    tv[loaded] = lut;
  }
  if (s == KESTREL_OK) {
    functional_bootstrap_batch(big, tv, c, count, (Bootstrap_Key)bk, entries);
    tlwe_keyswitch_batch(c, big, count, (TLWE_KS_Key)ksk);
    for (int i = 0; i < count && s == KESTREL_OK; ++i) {
      path_of(path, sizeof path, dir, "reply", i);
      s = kestrel_save_file(path, c[i], KESTREL_TYPE_TLWE, 0);
    }
  }
  for (int i = 0; i < loaded; ++i) {
    free_tlwe(big[i]);
    free_tlwe(c[i]);
  }
  free_trlwe(lut);
  free_tlwe_ks_key(ksk);
  free_bootstrap_key(bk);
  return s == KESTREL_OK ? 0 : fail("server", "the ciphertexts", s);
}

int main(void) {
  char dir[] = "/tmp/kestrel-client-server-XXXXXX";
  if (mkdtemp(dir) == NULL) {
    perror("client_server: mkdtemp");
    return 1;
  }
  char path[256];

  /* The client: keys, the evaluation keys saved, the messages encrypted. */
  TLWE_Key key = tlwe_new_binary_key(params.n, params.n_sigma);
  TRLWE_Key ring_key = trlwe_new_binary_key(params.N, params.k, params.N_sigma);
  TLWE_Key extracted_key = tlwe_alloc_key(params.k * params.N, params.N_sigma);
  trlwe_extract_tlwe_key(extracted_key, ring_key);
  TRGSW_Key gadget_key = trgsw_new_key(ring_key, params.l, params.Bg_bit);
  Bootstrap_Key bk = new_bootstrap_key(gadget_key, key, 1);
  TLWE_KS_Key ksk = tlwe_new_KS_key(key, extracted_key, params.ks_t, params.ks_base_bit);
  path_of(path, sizeof path, dir, "bootstrap", -1);
  kestrel_status s = kestrel_save_file(path, bk, KESTREL_TYPE_BOOTSTRAP_KEY, KESTREL_SEEDED);
  path_of(path, sizeof path, dir, "switching", -1);
  if (s == KESTREL_OK) s = kestrel_save_file(path, ksk, KESTREL_TYPE_TLWE_KS_KEY, KESTREL_SEEDED);
  free_tlwe_ks_key(ksk);
  free_bootstrap_key(bk);
  free_trgsw_key(gadget_key);
  free_tlwe_key(extracted_key);
  free_trlwe_key(ring_key);
  for (int i = 0; i < count && s == KESTREL_OK; ++i) {
    TLWE c = tlwe_new_sample(encode(i % entries), key);
    path_of(path, sizeof path, dir, "request", i);
    s = kestrel_save_file(path, c, KESTREL_TYPE_TLWE, 0);
    free_tlwe(c);
  }

  /* The server runs in a process of its own, which sees only the files. */
  int failures = 0;
  if (s != KESTREL_OK) {
    failures = fail("client", "saving", s);
  } else {
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
      perror("client_server: fork");
      failures = 1;
    } else if (pid == 0) {
      _exit(server(dir));
    } else {
      int status = 0;
      if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "client_server: the server process failed\n");
        failures = 1;
      }
    }
  }

  /* The client decrypts the replies. */
  for (int i = 0; i < count && failures == 0; ++i) {
    void* c = NULL;
    path_of(path, sizeof path, dir, "reply", i);
    s = kestrel_load_file(&c, KESTREL_TYPE_TLWE, path, params.max_sample_bytes);
    if (s != KESTREL_OK) {
      failures = fail("client", "a reply", s);
      break;
    }
    const int m = i % entries;
    const int got = decode(tlwe_phase((TLWE)c, key));
    printf("popcount(%d) = %d%s\n", m, got, got == popcount3(m) ? "" : "   WRONG");
    failures += got != popcount3(m);
    free_tlwe(c);
  }

  free_tlwe_key(key);
  const char* names[] = {"request", "reply"};
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < count; ++i) {
      path_of(path, sizeof path, dir, names[j], i);
      remove(path);
    }
  path_of(path, sizeof path, dir, "bootstrap", -1);
  remove(path);
  path_of(path, sizeof path, dir, "switching", -1);
  remove(path);
  rmdir(dir);
  if (failures != 0) {
    printf("client_server: %d failures\n", failures);
    return 1;
  }
  printf("client_server: %d messages evaluated by a server process from saved keys and ciphertexts\n", count);
  return 0;
}
