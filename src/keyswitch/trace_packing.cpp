// Trace-based packing of one TLWE sample into a TRLWE sample (Chen, Dai,
// Kim, Song 2021): log2 N automorphisms, each followed by a key switch.
#include <cstdint>

#include "core/core.h"
#include "core/parallel.h"
#include "core/secure.h"
#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "lwe/lwe.h"

namespace check = kestrel::check;

// Keys for the trace-based packing of Chen, Dai, Kim and Song (2021): entry j
// switches from s_in(X^g_j) to S with g_j = 2^(log2 N - j) + 1, where s_in
// is the TLWE key read as a polynomial.
TRLWE_KS_Key* trlwe_new_packing1_KS_key_CDKS21(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  const check::RingShape shape = check::trlwe_key(__func__, out_key, "output key");
  check::single_mask(__func__, "output key", shape.k);
  check::ring_size(__func__, shape.N);
  KESTREL_CHECK(check::tlwe_key(__func__, in_key, "input key") <= shape.N,
                "input key dimension %d exceeds the ring size %d", in_key->n, shape.N);
  check::gadget(__func__, t, "t", base_bit, "base_bit");
  const int N = out_key->s[0]->N;
  const int log_N = kestrel::log2_of(static_cast<uint64_t>(N));
  TorusPolynomial s_in = polynomial_new_torus_polynomial(N);
  for (int i = 0; i < N; ++i) s_in->coeffs[i] = i < in_key->n ? in_key->s[i] : 0;
  auto res = static_cast<TRLWE_KS_Key*>(safe_malloc(sizeof(TRLWE_KS_Key) * static_cast<size_t>(log_N)));
  // The keys are allocated here, then made on the library's threads.
  for (int j = 0; j < log_N; ++j) res[j] = kestrel::keyswitch::trlwe_ks_key_alloc(out_key, 1, t, base_bit);
  kestrel::for_each_row(log_N, [&](int j) {
    TRLWE_Key key2 = trlwe_alloc_key(N, 1, out_key->sigma);  // wiped when released
    polynomial_permute(key2->s[0], s_in, (UINT64_C(1) << (log_N - j)) + 1);
    kestrel::keyswitch::trlwe_ks_key_fill(res[j], out_key, key2);
    free_trlwe_key(key2);
  });
  kestrel::secure_wipe(s_in->coeffs, sizeof(Torus) * static_cast<size_t>(N));
  free_polynomial(s_in);
  return res;
}

// Trace-based packing (Chen, Dai, Kim, Song 2021). Step i adds to the sample
// its image under tau_(N / 2^i + 1), which maps X^j to (-1)^(j / 2^i) X^j for
// j a multiple of 2^i: it doubles the coefficients at multiples of 2^(i+1)
// and cancels the other multiples of 2^i. After log2 N steps coefficient 0
// holds N times the input phase and every other coefficient zero, plus the
// noise of log2 N key switches.
void trlwe_packing1_keyswitch_CDKS21(TRLWE out, TLWE in, TRLWE_KS_Key* ks_key) {
  const check::RingShape shape = check::trlwe(__func__, out, "output");
  check::single_mask(__func__, "output", shape.k);
  check::ring_size(__func__, shape.N);
  check::tlwe(__func__, in, "input");
  check::not_null(__func__, ks_key, "key array");
  for (int i = 0; (1 << i) < shape.N; ++i)
    check::same_shape(__func__, "key output", check::trlwe_ks_key(__func__, ks_key[i], "key").out, "output",
                      shape);
  static thread_local kestrel::ScratchTRLWE tmp_scratch;
  const int N = out->b->N;
  TRLWE tmp = tmp_scratch.get(out->k, N);

  // Embed (a, b) under s_in as a TRLWE sample whose coefficient 0 has the
  // same phase: a'_0 = a_0 and a'_(N - i) = -a_i, so (a' s_in)_0 = <a, s>.
  trlwe_noiseless_trivial_sample(out, nullptr);
  Torus* a = out->a[0]->coeffs;
  const int n = in->n < N ? in->n : N;
  if (n > 0) a[0] = in->a[0];
  for (int i = 1; i < n; ++i) a[N - i] = -in->a[i];
  out->b->coeffs[0] = in->b;

  for (int i = 0; (1 << i) < N; ++i) {
    const uint64_t gen = static_cast<uint64_t>(N >> i) + 1;
    polynomial_permute(tmp->a[0], out->a[0], gen);
    polynomial_permute(tmp->b, out->b, gen);
    trlwe_keyswitch(tmp, tmp, ks_key[i]);
    trlwe_addto(out, tmp);
  }
}
