// The private switching pair: two TRLWE switching keys that together turn
// an encryption of m into an encryption of -S_out * m.
#include <cstring>

#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "lwe/lwe.h"
#include "ring/ring.h"

namespace check = kestrel::check;

extern "C" {

TRLWE_KS_Key* trlwe_new_priv_KS_key(TRLWE_Key out_key, TRLWE_Key in_key, int t, int base_bit) {
  const check::RingShape out_shape = check::trlwe_key(__func__, out_key, "output key");
  const check::RingShape in_shape = check::trlwe_key(__func__, in_key, "input key");
  check::single_mask(__func__, "output key", out_shape.k);
  check::single_mask(__func__, "input key", in_shape.k);
  check::same_shape(__func__, "output key", out_shape, "input key", in_shape);
  check::gadget(__func__, t, "t", base_bit, "base_bit");
  // Element 1 switches from P1 = -S_out, element 0 from P0 = P1 * S_in, so
  // that trlwe_priv_keyswitch_2 gives an encryption under out_key of
  // -S_out * m for a message m under in_key (with one key: -S * m). Only the
  // first polynomial of each key enters (k = 1 keys).
  const int N = in_key->s[0]->N;
  TRLWE_Key tmp_key = trlwe_alloc_key(N, 1, in_key->sigma);
  TRLWE_KS_Key* res = static_cast<TRLWE_KS_Key*>(safe_malloc(sizeof(TRLWE_KS_Key) * 2));
  polynomial_negate_torus_polynomial(tmp_key->s[0], out_key->s[0]);
  kestrel::ring::mul_secret(tmp_key->s[0], tmp_key->s[0], in_key->s[0], false, true);
  res[0] = trlwe_new_KS_key(out_key, tmp_key, t, base_bit);
  polynomial_negate_torus_polynomial(tmp_key->s[0], out_key->s[0]);
  res[1] = trlwe_new_KS_key(out_key, tmp_key, t, base_bit);
  free_trlwe_key(tmp_key);
  return res;
}

// Phase of out: S_out * S_in * a - S_out * b = -S_out * (b - a S_in). Only the
// first mask polynomial of in enters (keys of one polynomial); out may be in.
void trlwe_priv_keyswitch_2(TRLWE out, TRLWE in, TRLWE_KS_Key* ks_key) {
  check::not_null(__func__, ks_key, "key pair");
  const check::TrlweKsShape k0 = check::trlwe_ks_key(__func__, ks_key[0], "first key");
  const check::TrlweKsShape k1 = check::trlwe_ks_key(__func__, ks_key[1], "second key");
  check::same_shape(__func__, "second key", k1.out, "first key", k0.out);
  check::single_mask(__func__, "first key input", k0.k_in);
  check::single_mask(__func__, "second key input", k1.k_in);
  const check::RingShape in_shape = check::trlwe(__func__, in, "input");
  check::single_mask(__func__, "input", in_shape.k);
  check::equal(__func__, "ring size", "input", in_shape.N, "key", k0.out.N);
  check::same_shape(__func__, "output", check::trlwe(__func__, out, "output"), "key output", k0.out);
  static thread_local kestrel::ScratchTRLWE tmp_scratch;
  const int N = in->b->N;
  TRLWE tmp = tmp_scratch.get(out->k, N);

  // tmp = (-b, 0) switched from -S_out: phase -(-b) * (-S_out) = -S_out * b.
  // Read before out is written, so out may be in.
  polynomial_negate_torus_polynomial(tmp->a[0], in->b);
  for (int i = 1; i < tmp->k; ++i) kestrel::ring::clear(tmp->a[i]);
  kestrel::ring::clear(tmp->b);
  trlwe_keyswitch(tmp, tmp, ks_key[1]);

  // out = (a, 0) switched from -S_out * S_in: phase S_out * S_in * a.
  if (out->a[0] != in->a[0]) polynomial_copy_torus_polynomial(out->a[0], in->a[0]);
  for (int i = 1; i < out->k; ++i) kestrel::ring::clear(out->a[i]);
  kestrel::ring::clear(out->b);
  trlwe_keyswitch(out, out, ks_key[0]);

  trlwe_addto(out, tmp);
}

}  // extern "C"
