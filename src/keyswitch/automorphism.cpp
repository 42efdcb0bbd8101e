// Ring automorphisms tau_g: p(X) -> p(X^g) on TRLWE samples and their
// switching keys.
//
// Permuting a sample (a, b) under S gives (a(X^g), b(X^g)), a sample of
// tau_g(m) under S(X^g); a TRLWE key switch from S(X^g) to S brings it back
// to the original key. All of this works on k = 1 samples and keys.
#include <cstdint>
#include <cstring>

#include "core/parallel.h"
#include "kestrel.h"
#include "keyswitch/keyswitch.h"

namespace check = kestrel::check;

void trlwe_eval_automorphism(TRLWE out, TRLWE in, uint64_t gen, TRLWE_KS_Key ks_key) {
  const check::RingShape shape = check::trlwe(__func__, in, "input");
  check::single_mask(__func__, "input", shape.k);
  check::ring_size(__func__, shape.N);
  check::same_shape(__func__, "output", check::trlwe(__func__, out, "output"), "input", shape);
  KESTREL_CHECK(out != in, "output must not be input");
  KESTREL_CHECK((gen & 1) == 1, "exponent %llu is even", static_cast<unsigned long long>(gen));
  const check::TrlweKsShape key = check::trlwe_ks_key(__func__, ks_key, "key");
  check::single_mask(__func__, "key input", key.k_in);
  check::same_shape(__func__, "key output", key.out, "input", shape);
  polynomial_permute(out->a[0], in->a[0], gen);
  polynomial_permute(out->b, in->b, gen);
  trlwe_keyswitch(out, out, ks_key);
}

// With skip_even, N keys: entry (g - 1) / 2 switches from S(X^g) to S for odd
// g. Otherwise 2N - 1 keys, entry g - 1 for every exponent g = 1 .. 2N - 1;
// an even g is no automorphism, and its key switches from whatever
// polynomial_permute makes of S with that exponent.
// Cost: each key is t frequency-domain samples of 2 * 8N bytes; for N = 2048
// and t = 1 (the automorphism-based bootstrap) the N keys take 64 MB, and
// generating them costs N fresh encryptions of t samples each.
TRLWE_KS_Key* trlwe_new_automorphism_KS_keyset(TRLWE_Key key, bool skip_even, int t, int base_bit) {
  const check::RingShape shape = check::trlwe_key(__func__, key, "key");
  check::single_mask(__func__, "key", shape.k);
  check::ring_size(__func__, shape.N);
  check::gadget(__func__, t, "t", base_bit, "base_bit");
  const int N = key->s[0]->N;
  const int count = skip_even ? N : 2 * N - 1;
  auto res = static_cast<TRLWE_KS_Key*>(safe_malloc(sizeof(TRLWE_KS_Key) * static_cast<size_t>(count)));
  // The keys are allocated here, then made on the library's threads.
  for (int j = 0; j < count; ++j) res[j] = kestrel::keyswitch::trlwe_ks_key_alloc(key, 1, t, base_bit);
  kestrel::for_each_row(count, [&](int j) {
    const int g = skip_even ? 2 * j + 1 : j + 1;
    TRLWE_Key key2 = trlwe_alloc_key(N, 1, key->sigma);  // wiped when released
    // An even exponent does not reach every position: start from zero.
    std::memset(key2->s[0]->coeffs, 0, sizeof(Torus) * static_cast<size_t>(N));
    polynomial_permute(key2->s[0], key->s[0], static_cast<uint64_t>(g));
    kestrel::keyswitch::trlwe_ks_key_fill(res[j], key, key2);
    free_trlwe_key(key2);
  });
  return res;
}
