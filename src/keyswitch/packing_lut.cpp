// Look-up-table packing: torus_base TLWE samples into one TRLWE sample whose
// body holds input e's phase over block e of N / torus_base coefficients.
#include <cstring>

#include "core/parallel.h"
#include "keyswitch/keyswitch.h"
#include "keyswitch/packing.h"
#include "lwe/lwe.h"

namespace check = kestrel::check;

// Cost: n * torus_base * t * (2^base_bit - 1) entries of one body (8N bytes)
// and a 16-byte seed each; for n = 2048, torus_base = 4, t = 5, base_bit = 3
// and N = 2048 that is 286,720 entries, about 4.7 GB.
LUT_Packing_KS_Key trlwe_new_packing_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit,
                                            int torus_base) {
  const check::RingShape out_shape = check::trlwe_key(__func__, out_key, "output key");
  check::single_mask(__func__, "output key", out_shape.k);
  check::tlwe_key(__func__, in_key, "input key");
  check::table_gadget(__func__, t, base_bit);
  KESTREL_CHECK(torus_base >= 1 && torus_base <= out_shape.N && out_shape.N % torus_base == 0,
                "torus_base %d does not divide the ring size %d into blocks", torus_base, out_shape.N);
  const int N = out_key->s[0]->N;
  const int entries = (1 << base_bit) - 1;
  // With N = 2048 and torus_base = 4 a block has 512 coefficients, so block 1 covers 512 to 1023.
  const int box = N / torus_base;
  auto res = static_cast<LUT_Packing_KS_Key>(safe_malloc(sizeof(kestrel_lut_packing_ks_key)));
  res->base_bit = base_bit;
  res->t = t;
  res->torus_base = torus_base;
  res->n = in_key->n;
  res->s = kestrel::keyswitch::new_array<TRLWE***>(static_cast<size_t>(in_key->n));
  for (int i = 0; i < in_key->n; ++i) {
    res->s[i] = kestrel::keyswitch::new_array<TRLWE**>(static_cast<size_t>(torus_base));
    for (int e = 0; e < torus_base; ++e) {
      res->s[i][e] = kestrel::keyswitch::new_array<TRLWE*>(static_cast<size_t>(t));
      for (int j = 0; j < t; ++j) {
        res->s[i][e][j] = kestrel::keyswitch::new_array<TRLWE>(static_cast<size_t>(entries));
        for (int k = 0; k < entries; ++k)
          res->s[i][e][j][k] = trlwe_alloc_new_compressed_sample(out_key->k, N);
      }
    }
  }
  const kestrel::lwe::DftKey key(out_key);
  // Each call writes only the samples of its own row i and has its own workspace; the transformed
  // output key is shared between the calls.
  kestrel::for_each_row(in_key->n, [&](int i) {
    kestrel::lwe::DftKey::Workspace ws(N);
    for (int e = 0; e < torus_base; ++e) {
      for (int j = 0; j < t; ++j) {
        for (int k = 0; k < entries; ++k) {
          TRLWE c = res->s[i][e][j][k];
          key.encrypt_zero(c, ws);
          // For base_bit = 3, j = 1 and k = 4 this is digit 5 at weight 2^58, that is 5 * s_i *
          // 2^58.
          const Torus dec_key = kestrel::keyswitch::digit_multiple(in_key->s[i], k, j, base_bit);
          // The multiple goes into block e alone. The other blocks keep encrypting zero, so
          // subtracting the entry later moves only the phase of input e.
          for (int q = e * box; q < (e + 1) * box; ++q) c->b->coeffs[q] += dec_key;
        }
      }
    }
  });
  return res;
}

void trlwe_packing_keyswitch(TRLWE out, TLWE* in, LUT_Packing_KS_Key ks_key) {
  const check::RingShape shape = check::lut_ks_key(__func__, ks_key, "key");
  check::same_shape(__func__, "output", check::trlwe(__func__, out, "output"), "key", shape);
  check::not_null(__func__, in, "input array");
  for (int e = 0; e < ks_key->torus_base; ++e)
    check::same_dimension(__func__, "input", check::tlwe(__func__, in[e], "input"), "key", ks_key->n);
  const int N = out->b->N;
  const int box = N / ks_key->torus_base;
  // With a zero mask the phase of out equals its body, which gives the subtractions below a
  // noiseless start.
  std::memset(out->a[0]->coeffs, 0, sizeof(Torus) * static_cast<size_t>(N));
  // q / box is the block index: for box = 512, coefficient 1500 takes the body of input 2.
  for (int q = 0; q < N; ++q) out->b->coeffs[q] = in[q / box]->b;
  const kestrel::gadget::DigitCut cut(ks_key->base_bit, ks_key->t);
  // The subtractor holds back the last entry it was given until its destructor runs, so out is
  // complete only once sub leaves scope. Code that reads out must come after that.
  kestrel::keyswitch::EntrySubtractor sub(out);
  for (int i = 0; i < in[0]->n; ++i) {
    for (int e = 0; e < ks_key->torus_base; ++e) {
      // Over all i this takes about a_i * s_i off block e, leaving the phase of input e up to
      // rounding and key noise. With base_bit = 3, digit 5 at level 1 picks entry [1][4].
      kestrel::keyswitch::subtract_digits(sub, in[e]->a[i], ks_key->s[i][e], cut);
    }
  }
}

void free_trlwe_packing_ks_key(LUT_Packing_KS_Key key) {
  if (key == nullptr) return;
  // The entry count is not stored but derived from base_bit again, so base_bit, t, torus_base and
  // n must still hold the values used at allocation.
  const int entries = (1 << key->base_bit) - 1;
  for (int i = 0; i < key->n; ++i) {
    for (int e = 0; e < key->torus_base; ++e) {
      for (int j = 0; j < key->t; ++j) {
        for (int k = 0; k < entries; ++k) free_trlwe(key->s[i][e][j][k]);
        std::free(key->s[i][e][j]);
      }
      std::free(key->s[i][e]);
    }
    std::free(key->s[i]);
  }
  std::free(key->s);
  std::free(key);
}
