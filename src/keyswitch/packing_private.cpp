// Private packing: a TLWE sample into a TRLWE sample of its phase times -S,
// the output key, with a key that holds the body's row too.
#include "keyswitch/keyswitch.h"
#include "keyswitch/packing.h"

namespace check = kestrel::check;

// Entry s[i][j][k] encrypts -dec_key * S with dec_key the digit multiple of
// s_i = in_key->s[i] for i < n and of s_n = -1 (the row of the body).
// Cost: (n + 1) * t * (2^base_bit - 1) bodies of 8N bytes.
Generic_KS_Key trlwe_new_priv_SK_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  check::single_mask(__func__, "output key", check::trlwe_key(__func__, out_key, "output key").k);
  check::tlwe_key(__func__, in_key, "input key");
  check::table_gadget(__func__, t, base_bit);
  const TorusPolynomial S = out_key->s[0];
  const int n = in_key->n;
  return kestrel::keyswitch::new_generic_key(
      out_key, n, 1, t, base_bit, [&](Torus* body, int i, int j, int k) {
        const Integer s_i = i < n ? in_key->s[i] : ~UINT64_C(0);
        const Torus dec_key = kestrel::keyswitch::digit_multiple(s_i, k, j, base_bit);
        for (int e = 0; e < S->N; ++e) body[e] -= dec_key * S->coeffs[e];
      });
}

void trlwe_priv_keyswitch(TRLWE out, TLWE in, Generic_KS_Key ks_key) {
  const check::RingShape shape = check::generic_ks_key(__func__, ks_key, "key");
  check::same_shape(__func__, "output", check::trlwe(__func__, out, "output"), "key", shape);
  check::same_dimension(__func__, "input", check::tlwe(__func__, in, "input"), "key", ks_key->n);
  trlwe_noiseless_trivial_sample(out, nullptr);
  const kestrel::gadget::DigitCut cut(ks_key->base_bit, ks_key->t);
  kestrel::keyswitch::EntrySubtractor sub(out);
  for (int i = 0; i < in->n + ks_key->include_b; ++i) {
    const Torus a_i = i < in->n ? in->a[i] : in->b;
    kestrel::keyswitch::subtract_digits(sub, a_i, ks_key->s[i], cut);
  }
}
