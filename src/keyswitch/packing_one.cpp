// Packing of one TLWE sample into the constant coefficient of a TRLWE
// sample (packing-1 key).
#include "keyswitch/keyswitch.h"
#include "keyswitch/packing.h"

namespace check = kestrel::check;

// Entry s[i][j][k] encrypts, in coefficient 0, the digit multiple of the
// input key coefficient s_i. Cost: n * t * (2^base_bit - 1) entries of one
// body (8N bytes) and a 16-byte seed each; for n = 2048, t = 6, base_bit = 4
// and N = 2048, 184,320 entries or about 3 GB.
Generic_KS_Key trlwe_new_packing1_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  check::trlwe_key(__func__, out_key, "output key");
  check::tlwe_key(__func__, in_key, "input key");
  check::table_gadget(__func__, t, base_bit);
  return kestrel::keyswitch::new_generic_key(
      out_key, in_key->n, 0, t, base_bit, [&](Torus* body, int i, int j, int k) {
        body[0] += kestrel::keyswitch::digit_multiple(in_key->s[i], k, j, base_bit);
      });
}

void trlwe_packing1_keyswitch(TRLWE out, TLWE in, Generic_KS_Key ks_key) {
  const check::RingShape shape = check::generic_ks_key(__func__, ks_key, "key");
  check::same_shape(__func__, "output", check::trlwe(__func__, out, "output"), "key", shape);
  check::same_dimension(__func__, "input", check::tlwe(__func__, in, "input"), "key", ks_key->n);
  trlwe_noiseless_trivial_sample(out, nullptr);
  out->b->coeffs[0] = in->b;
  const kestrel::gadget::DigitCut cut(ks_key->base_bit, ks_key->t);
  kestrel::keyswitch::EntrySubtractor sub(out);
  for (int i = 0; i < in->n; ++i) kestrel::keyswitch::subtract_digits(sub, in->a[i], ks_key->s[i], cut);
}
