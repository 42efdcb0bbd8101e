// Private packing: a TLWE sample into a TRLWE sample of its phase times -S,
// the output key, with a key that holds the body's row too.
#include "keyswitch/packing.h"

// Entry s[i][j][k] encrypts -dec_key * S with dec_key the digit multiple of
// s_i = in_key->s[i] for i < n and of s_n = -1 (the row of the body).
// Cost: (n + 1) * t * (2^base_bit - 1) bodies of 8N bytes.
Generic_KS_Key trlwe_new_priv_SK_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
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
  trlwe_noiseless_trivial_sample(out, nullptr);
  const kestrel::gadget::DigitCut cut(ks_key->base_bit, ks_key->t);
  kestrel::keyswitch::EntrySubtractor sub(out);
  for (int i = 0; i < in->n + ks_key->include_b; ++i) {
    const Torus a_i = i < in->n ? in->a[i] : in->b;
    kestrel::keyswitch::subtract_digits(sub, a_i, ks_key->s[i], cut);
  }
}
