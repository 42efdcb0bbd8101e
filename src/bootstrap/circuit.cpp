// Circuit bootstrapping: a TLWE encryption of a bit turned into a TRGSW
// encryption of it, by one bootstrap that yields its gadget multiples, the
// packing of each multiple and the private switch that gives the mask rows.
#include <cstdlib>

#include "bootstrap/bootstrap.h"
#include "kestrel.h"
#include "lwe/lwe.h"

using namespace kestrel::bootstrap;

void circuit_bootstrap_3(TRGSW out, TLWE in, Bootstrap_Key key, TRLWE_KS_Key* kska, Generic_KS_Key kskb) {
  const int l = out->l;
  const int Bg_bit = out->Bg_bit;
  const int bit_len = key->l;
  const int k = key->k;
  const int N = key->N;
  const int slot_size = N / (2 * bit_len);
  static thread_local kestrel::ScratchTRLWE tv_s;
  static thread_local kestrel::ScratchTRLWE tmp_s;
  static thread_local kestrel::ScratchTLWE tmp_out_s;
  TRLWE tv = tv_s.get(k, N);
  TRLWE tmp = tmp_s.get(k, N);
  TLWE tmp_out = tmp_out_s.get(k * N);

  // Slots 0 .. bit_len-1 answer the bit 0 with zeros, slots bit_len + i the
  // bit 1 with the gadget value 1/Bg^(i+1).
  Torus* lut = static_cast<Torus*>(safe_malloc(sizeof(Torus) * 2 * bit_len));
  for (int i = 0; i < bit_len; ++i) {
    const int shift = (i + 1) * Bg_bit;
    lut[i] = 0;
    lut[bit_len + i] = shift < 64 ? Torus{1} << (64 - shift) : 0;
  }
  trlwe_torus_packing(tv, lut, 2 * bit_len);
  std::free(lut);

  // With 2*bit_len slots the input b/4 lands in the middle of slot b*bit_len,
  // so coefficient i*slot_size of the rotated table holds b/Bg^(i+1).
  functional_bootstrap_wo_extract(tmp, tv, in, key, 2 * bit_len);
  for (int i = 0; i < l; ++i) {
    trlwe_extract_tlwe(tmp_out, tmp, i * slot_size);
    trlwe_packing1_keyswitch(out->samples[l + i], tmp_out, kskb);
    trlwe_priv_keyswitch_2(out->samples[i], out->samples[l + i], kska);
  }
}
