// A client/server round trip through files, one process per role:
//
//   kestrel-round-trip client  DIR   makes the keys, saves the secret keys in
//                                    DIR/secret and the evaluation keys
//                                    (seeded) and encrypted inputs in
//                                    DIR/public
//   kestrel-round-trip server  DIR   loads only DIR/public, bootstraps every
//                                    input through a table, switches the
//                                    results back to the small key with the
//                                    table and the compact switching keys
//                                    and saves them; expands the compressed
//                                    sample
//   kestrel-round-trip decrypt DIR   loads the secret keys and the results,
//                                    checks every decryption
//
// Parameters are small and insecure (a test, not a deployment): n = 256,
// N = 1024. Exit status 0 when the role succeeded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestrel.h"

namespace {

constexpr int kn = 256;
constexpr int kN = 1024;
constexpr int kTorusBase = 4;
// One input per table entry: with i % kTorusBase, inputs 0 to 3 exercise each entry once.
constexpr int kInputs = 4;
// Deviations are fractions of the torus: in 64-bit words, 2^-17 is 2^47 and 2^-40 is 2^24. The
// bounds in decrypt have to stay well above the noise these lead to.
constexpr double kTlweSigma = 0x1p-17;
constexpr double kRingSigma = 0x1p-40;
// The table the server evaluates: input m gives kTable[m] / 8.
constexpr int kTable[kTorusBase] = {3, 1, 0, 2};

// Messages are multiples of 1/8 and stay in the lower half of the torus: m = 3 gives 3/8. The
// negacyclic ring behind the bootstrap would negate the table for phases in the upper half.
Torus input_message(int i) {
  return static_cast<Torus>(i % kTorusBase) << 61;  // m / (2 torus_base)
}
// Shared by the server, which builds its table from it, and decrypt, which expects it. Input 0
// maps to 3/8, input 2 to 0.
Torus table_value(int m) {
  return static_cast<Torus>(kTable[m]) << 61;
}
// Multiples of 1/64 that differ between neighbours: j = 1 gives 37/64, j = 2 gives 74 % 64 = 10,
// so 10/64. As 37 is odd, 64 consecutive coefficients take 64 different values, and a shifted or
// swapped coefficient shows up.
Torus ring_message(int j) {
  return static_cast<Torus>(j * 37 % 64) << 58;
}

std::string path(const std::string& dir, const std::string& name) {
  return dir + "/" + name + ".kst";
}

// Reports a failure and returns false, unlike load, so that the caller can still free its objects
// and return a status.
bool save(const std::string& p, const void* obj, kestrel_type type, int flags) {
  const kestrel_status st = kestrel_save_file(p.c_str(), obj, type, flags);
  if (st != KESTREL_OK) std::fprintf(stderr, "saving %s: %s\n", p.c_str(), kestrel_status_string(st));
  return st == KESTREL_OK;
}

// Ends the process with status 1 on failure, so callers use the result without a check. T must be
// the handle type that belongs to type, since the cast from void* cannot verify it.
template <class T>
T load(const std::string& p, kestrel_type type) {
  void* obj = nullptr;
  // The last argument bounds the memory a load may take, here 1 GiB.
  const kestrel_status st = kestrel_load_file(&obj, type, p.c_str(), size_t{1} << 30);
  if (st != KESTREL_OK) {
    std::fprintf(stderr, "loading %s: %s\n", p.c_str(), kestrel_status_string(st));
    std::exit(1);
  }
  return static_cast<T>(obj);
}

// Distance the short way round the torus. The subtraction wraps modulo 2^64 and the signed view
// picks the nearer direction: a = 1 and b = 2^64 - 1 give 2. Negating as unsigned keeps the
// extreme case d = -2^63 defined, with the result 2^63.
uint64_t distance(Torus a, Torus b) {
  const int64_t d = static_cast<int64_t>(a - b);
  return d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
}

// Two secrets are in play: small encrypts the inputs and the final results, ring the bootstrap key
// and the compressed sample. The switching keys lead from ring's extracted form back to small,
// which closes the loop the server runs.
int client(const std::string& dir) {
  const std::string secret = dir + "/secret", pub = dir + "/public";
  TLWE_Key small = tlwe_new_binary_key(kn, kTlweSigma);
  TRLWE_Key ring = trlwe_new_binary_key(kN, 1, kRingSigma);
  TRGSW_Key gsw = trgsw_new_key(ring, 2, 10);
  // Holds the ring key's coefficients as a TLWE key of dimension kN * 1. Bootstrapped samples come
  // out under this key, so it is the source key of both switching keys below.
  TLWE_Key extracted = tlwe_alloc_key(kN, kRingSigma);
  trlwe_extract_tlwe_key(extracted, ring);
  Bootstrap_Key bk = new_bootstrap_key(gsw, small, 1);
  TLWE_KS_Key ks = tlwe_new_KS_key(small, extracted, 5, 3);
  TLWE_KS_Key compact = tlwe_new_compact_KS_key(small, extracted, 5, 3);

  // The chain stops at the first failed save. The ring key gets no file of its own, because
  // decrypt reaches it through the loaded TRGSW key.
  bool ok = save(path(secret, "tlwe_key"), small, KESTREL_TYPE_TLWE_KEY, 0) &&
            save(path(secret, "trgsw_key"), gsw, KESTREL_TYPE_TRGSW_KEY, 0) &&
            save(path(pub, "bootstrap_key"), bk, KESTREL_TYPE_BOOTSTRAP_KEY, KESTREL_SEEDED) &&
            save(path(pub, "tlwe_ks_key"), ks, KESTREL_TYPE_TLWE_KS_KEY, KESTREL_SEEDED) &&
            save(path(pub, "tlwe_ks_key_compact"), compact, KESTREL_TYPE_TLWE_KS_KEY_COMPACT, KESTREL_SEEDED);
  for (int i = 0; i < kInputs; ++i) {
    TLWE c = tlwe_new_sample(input_message(i), small);
    // After an earlier failure ok skips the save, but each sample is still made and freed.
    ok = ok && save(path(pub, "input" + std::to_string(i)), c, KESTREL_TYPE_TLWE, 0);
    free_tlwe(c);
  }
  TorusPolynomial m = polynomial_new_torus_polynomial(kN);
  for (int j = 0; j < kN; ++j) m->coeffs[j] = ring_message(j);
  TRLWE comp = trlwe_new_compressed_sample(m, ring);
  ok = ok && save(path(pub, "compressed"), comp, KESTREL_TYPE_TRLWE_COMPRESSED, 0);
  std::printf(
      "client: seeded bootstrap key %zu bytes (plain %zu), seeded TLWE switching key %zu bytes (plain %zu)\n",
      kestrel_serialized_size(bk, KESTREL_TYPE_BOOTSTRAP_KEY, KESTREL_SEEDED),
      kestrel_serialized_size(bk, KESTREL_TYPE_BOOTSTRAP_KEY, 0),
      kestrel_serialized_size(ks, KESTREL_TYPE_TLWE_KS_KEY, KESTREL_SEEDED),
      kestrel_serialized_size(ks, KESTREL_TYPE_TLWE_KS_KEY, 0));
  std::printf("client: seeded compact TLWE switching key (%d-bit rows) %zu bytes (plain %zu)\n",
              compact->row_bits,
              kestrel_serialized_size(compact, KESTREL_TYPE_TLWE_KS_KEY_COMPACT, KESTREL_SEEDED),
              kestrel_serialized_size(compact, KESTREL_TYPE_TLWE_KS_KEY_COMPACT, 0));
  free_trlwe(comp);
  free_polynomial(m);
  free_tlwe_ks_key(compact);
  free_tlwe_ks_key(ks);
  free_bootstrap_key(bk);
  free_tlwe_key(extracted);
  free_trgsw_key(gsw);
  free_trlwe_key(ring);
  free_tlwe_key(small);
  return ok ? 0 : 1;
}

// Works without a secret key. Sizes are read from the loaded keys and samples rather than from the
// constants, but the table layout still relies on kTorusBase matching the client's encoding.
int server(const std::string& dir) {
  const std::string pub = dir + "/public";
  auto bk = load<Bootstrap_Key>(path(pub, "bootstrap_key"), KESTREL_TYPE_BOOTSTRAP_KEY);
  auto ks = load<TLWE_KS_Key>(path(pub, "tlwe_ks_key"), KESTREL_TYPE_TLWE_KS_KEY);
  auto compact = load<TLWE_KS_Key>(path(pub, "tlwe_ks_key_compact"), KESTREL_TYPE_TLWE_KS_KEY_COMPACT);
  Torus lut[kTorusBase];
  for (int m = 0; m < kTorusBase; ++m) lut[m] = table_value(m);
  // The packing takes no key, so the table is plain data to the server. One packed table serves
  // all inputs.
  TRLWE tv = trlwe_alloc_new_sample(bk->k, bk->N);
  trlwe_torus_packing(tv, lut, kTorusBase);
  // A bootstrapped sample has dimension k * N, here 1024, and has to be switched before small can
  // decrypt it.
  TLWE big = tlwe_alloc_sample(bk->k * bk->N);
  // The target dimension, 256 here, is read off the first sample stored in the switching key.
  TLWE out = tlwe_alloc_sample(ks->s[0][0][0]->n);
  bool ok = true;
  for (int i = 0; i < kInputs; ++i) {
    auto in = load<TLWE>(path(pub, "input" + std::to_string(i)), KESTREL_TYPE_TLWE);
    // For input 1 the phase near 1/8 selects kTable[1] = 1, so big holds about 1/8 under the
    // extracted key, and the switch moves the same message to small.
    functional_bootstrap(big, tv, in, bk, kTorusBase);
    tlwe_keyswitch(out, big, ks);
    ok = ok && save(path(pub, "result" + std::to_string(i)), out, KESTREL_TYPE_TLWE, 0);
    // Switches the same big again, so the two results differ only by their switching key. out is
    // overwritten, which is why the first result is saved before this call.
    tlwe_keyswitch(out, big, compact);
    ok = ok && save(path(pub, "compact_result" + std::to_string(i)), out, KESTREL_TYPE_TLWE, 0);
    free_tlwe(in);
  }
  // The compressed sample's masks regenerate here, in another process than
  // the one that made it: 0 - c is an ordinary sample of -m.
  auto comp = load<TRLWE>(path(pub, "compressed"), KESTREL_TYPE_TRLWE_COMPRESSED);
  // Starts from a zero sample, so that the subtraction leaves exactly 0 - c. Its dimensions have
  // to match those of comp.
  TRLWE expanded = trlwe_new_noiseless_trivial_sample(nullptr, comp->k, comp->b->N);
  trlwe_compressed_subto(expanded, comp);
  ok = ok && save(path(pub, "expanded"), expanded, KESTREL_TYPE_TRLWE, 0);
  free_trlwe(expanded);
  free_trlwe(comp);
  free_tlwe(out);
  free_tlwe(big);
  free_trlwe(tv);
  free_tlwe_ks_key(compact);
  free_tlwe_ks_key(ks);
  free_bootstrap_key(bk);
  return ok ? 0 : 1;
}

// Wrong decryptions are counted rather than ending the run, so that one run reports every bad
// result; a file that does not load still ends the process.
int decrypt(const std::string& dir) {
  const std::string secret = dir + "/secret", pub = dir + "/public";
  auto small = load<TLWE_Key>(path(secret, "tlwe_key"), KESTREL_TYPE_TLWE_KEY);
  auto gsw = load<TRGSW_Key>(path(secret, "trgsw_key"), KESTREL_TYPE_TRGSW_KEY);
  int failures = 0;
  // The results of both switching keys.
  for (const char* prefix : {"result", "compact_result"}) {
    for (int i = 0; i < kInputs; ++i) {
      auto c = load<TLWE>(path(pub, prefix + std::to_string(i)), KESTREL_TYPE_TLWE);
      // Recomputed from the index with the client's rule, as the files carry no expected value.
      const Torus want = table_value(i % kTorusBase);
      const Torus got = tlwe_phase(c, small);
      // 2^59 is 1/32 of the torus, a quarter of the 1/8 step between messages. Rounding would only
      // go wrong at 1/16, so a failure here shows before messages are confused.
      if (distance(got, want) > (uint64_t{1} << 59)) {
        std::fprintf(stderr, "%s %d: phase %.4f, expected %.4f\n", prefix, i, torus2double(got),
                     torus2double(want));
        ++failures;
      }
      free_tlwe(c);
    }
  }
  // The expanded sample (phase -m) and the compressed one, regenerated again.
  auto expanded = load<TRLWE>(path(pub, "expanded"), KESTREL_TYPE_TRLWE);
  auto comp = load<TRLWE>(path(pub, "compressed"), KESTREL_TYPE_TRLWE_COMPRESSED);
  // Repeats the server's expansion in this process. Checking both against the same values tells
  // whether the masks regenerate alike in either process.
  TRLWE mine = trlwe_new_noiseless_trivial_sample(nullptr, comp->k, comp->b->N);
  trlwe_compressed_subto(mine, comp);
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  TorusPolynomial q = polynomial_new_torus_polynomial(kN);
  trlwe_phase(p, expanded, gsw->trlwe_key);
  trlwe_phase(q, mine, gsw->trlwe_key);
  for (int j = 0; j < kN; ++j) {
    // Negation wraps modulo 1: for j = 1 the message 37/64 is expected back as 27/64.
    const Torus want = 0 - ring_message(j);
    // Only fresh encryption noise is present, about 2^24 words, so 2^40 leaves ample room yet is
    // far below the message step of 2^58. A mask that regenerates differently would give phases
    // unrelated to the message.
    if (distance(p->coeffs[j], want) > (uint64_t{1} << 40) ||
        distance(q->coeffs[j], want) > (uint64_t{1} << 40)) {
      std::fprintf(stderr, "compressed sample, coefficient %d: phases %.6f and %.6f, expected %.6f\n", j,
                   torus2double(p->coeffs[j]), torus2double(q->coeffs[j]), torus2double(want));
      ++failures;
      // A wrong mask spoils nearly all coefficients, so the first bad one is enough. This check
      // adds at most 1 to failures.
      break;
    }
  }
  std::printf("decrypt: %d failures\n", failures);
  free_polynomial(p);
  free_polynomial(q);
  free_trlwe(mine);
  free_trlwe(comp);
  free_trlwe(expanded);
  free_trgsw_key(gsw);
  free_tlwe_key(small);
  return failures == 0 ? 0 : 1;
}

}  // namespace

// The roles have to run in the order client, server, decrypt, since each reads files the earlier
// ones wrote. Status 2 means a usage error, 1 a role that failed.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s client|server|decrypt DIR\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1], dir = argv[2];
  if (mode == "client") return client(dir);
  if (mode == "server") return server(dir);
  if (mode == "decrypt") return decrypt(dir);
  std::fprintf(stderr, "unknown role %s\n", argv[1]);
  return 2;
}
