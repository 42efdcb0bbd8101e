// Circuit bootstrapping: a TLWE encryption of a bit turned into a TRGSW
// encryption of it, by one bootstrap that yields its gadget multiples, the
// packing of each multiple and the private switch that gives the mask rows.
#include <cstdlib>

#include "bootstrap/bootstrap.h"
#include "kestrel.h"
#include "lwe/lwe.h"

using namespace kestrel::bootstrap;
namespace check = kestrel::check;

void circuit_bootstrap_3(TRGSW out, TLWE in, Bootstrap_Key key, TRLWE_KS_Key* kska, Generic_KS_Key kskb) {
  const check::BootstrapShape shape = check::bootstrap_key(__func__, key, "key");
  check::single_mask(__func__, "key", shape.g.k);
  check::same_dimension(__func__, "input", check::tlwe(__func__, in, "input"), "key", shape.n);
  const check::GadgetShape g = check::trgsw(__func__, out, "output");
  check::same_shape(__func__, "output", {g.k, g.N}, "key", {shape.g.k, shape.g.N});
  // One bootstrap yields the key's l gadget multiples: the output has at most
  // that many levels.
  KESTREL_CHECK(g.l <= shape.g.l, "output l %d exceeds the key's l %d", g.l, shape.g.l);
  // The table of 2 l slots splits the ring into equal blocks.
  KESTREL_CHECK(shape.g.N % (2 * shape.g.l) == 0, "2 l = %d does not divide the ring size %d", 2 * shape.g.l,
                shape.g.N);
  const check::RingShape packed = check::generic_ks_key(__func__, kskb, "packing key");
  check::same_shape(__func__, "packing key", packed, "key", {shape.g.k, shape.g.N});
  check::same_dimension(__func__, "packing key input", kskb->n, "ring", shape.g.N);
  check::not_null(__func__, kska, "private key pair");
  for (int i = 0; i < 2; ++i)
    check::same_shape(__func__, "private key", check::trlwe_ks_key(__func__, kska[i], "private key").out,
                      "key", {shape.g.k, shape.g.N});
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
