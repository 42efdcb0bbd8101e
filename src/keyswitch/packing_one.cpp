// Packing of one TLWE sample into the constant coefficient of a TRLWE
// sample (packing-1 key).
#include "keyswitch/packing.h"

// Entry s[i][j][k] encrypts, in coefficient 0, the digit multiple of the
// input key coefficient s_i. Cost: n * t * (2^base_bit - 1) entries of one
// body (8N bytes) and a 16-byte seed each; for n = 2048, t = 6, base_bit = 4
// and N = 2048, 184,320 entries or about 3 GB.
Generic_KS_Key trlwe_new_packing1_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  return kestrel::keyswitch::new_generic_key(
      out_key, in_key->n, 0, t, base_bit, [&](Torus* body, int i, int j, int k) {
        body[0] += kestrel::keyswitch::digit_multiple(in_key->s[i], k, j, base_bit);
      });
}

void trlwe_packing1_keyswitch(TRLWE out, TLWE in, Generic_KS_Key ks_key) {
  trlwe_noiseless_trivial_sample(out, nullptr);
  out->b->coeffs[0] = in->b;
  const kestrel::gadget::DigitCut cut(ks_key->base_bit, ks_key->t);
  kestrel::keyswitch::EntrySubtractor sub(out);
  for (int i = 0; i < in->n; ++i) kestrel::keyswitch::subtract_digits(sub, in->a[i], ks_key->s[i], cut);
}
