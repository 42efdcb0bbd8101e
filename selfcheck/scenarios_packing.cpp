// Scenarios of the packing key switches, the trace-based packing and the
// private key switches.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "scenarios.h"

namespace {

// Checks the key switches that turn TLWE samples into ring samples, and those that also multiply
// the message by the negated ring key. Each scenario encrypts known values, switches them, takes
// the phase of the ring result and compares all 2048 coefficients with an expected polynomial
// built in the clear. That polynomial has the message in coefficient 0, one message per
// coefficient, messages repeated in blocks, or a multiple of the key. Some input keys are
// independent 744-bit keys, others are extracted from the ring key itself, which has to happen
// before any switching key or sample is made from them.
constexpr int kN = 2048;
constexpr uint64_t kDelta58 = UINT64_C(1) << 58;

TRLWE_Key new_ring_key() {
  return trlwe_new_binary_key(kN, 1, kLargeSigma);
}
TLWE_Key new_small_key() {
  return tlwe_new_binary_key(744, kSmallSigma);
}

}  // namespace

// Packs one TLWE sample into coefficient 0 by the trace method, which needs input and output under
// the same secret. The bits first drawn for key_1 are therefore replaced by those of key_2.
void test_tlwe_pack1_ks_CDKS21() {
  TLWE_Key key_1 = tlwe_new_binary_key(kN, kLargeSigma);
  TRLWE_Key key_2 = new_ring_key();
  trlwe_extract_tlwe_key(key_1, key_2);
  TRLWE_KS_Key* ksk = trlwe_new_packing1_KS_key_CDKS21(key_2, key_1, 1, 23);
  const Torus in1 = random_torus();

  TLWE c_1 = tlwe_new_sample(in1, key_1);
  TRLWE out_enc = trlwe_alloc_new_sample(1, kN);
  trlwe_packing1_keyswitch_CDKS21(out_enc, c_1, ksk);
  TorusPolynomial out = polynomial_new_torus_polynomial(kN);
  trlwe_phase(out, out_enc, key_2);

  std::vector<Torus> res(kN, 0);
  // Each of the 11 trace steps doubles coefficient 0 and cancels others, so the message comes out
  // multiplied by 2^11 = 2048. The shift wraps like the torus does: 2^53 + 5 gives 5 * 2^11 =
  // 10240.
  res[0] = in1 << 11;
  check_torus_array_within(kDelta58, res.data(), out->coeffs, kN, 850,
                           "TLWE(m) -> TRLWE(m*X^0) Key Switching failed");

  // There is one switching key per halving of the ring degree, log2(2048) = 11 in all. They are
  // released before the array that holds them.
  for (int i = 0; i < 11; ++i) free_trlwe_ks_key(ksk[i]);
  free(ksk);
  free_polynomial(out);
  free_trlwe(out_enc);
  free_tlwe(c_1);
  free_trlwe_key(key_2);
  free_tlwe_key(key_1);
}

// Packs as many samples as the ring has coefficients, with sample j landing in coefficient j, so
// no coefficient is left untested.
void test_trlwe_full_packing_ks() {
  TLWE_Key key_1 = new_small_key();
  TRLWE_Key key_2 = new_ring_key();
  TRLWE_KS_Key ks_key_1_to_2 = trlwe_new_full_packing_KS_key(key_2, key_1, 5, 3);
  const uint64_t size = kN;
  std::vector<Torus> in(size);
  generate_random_bytes(size * sizeof(Torus), reinterpret_cast<uint8_t*>(in.data()));

  // The array holds only handles: each sample is freed on its own before the array goes.
  TLWE* in_c = static_cast<TLWE*>(safe_malloc(sizeof(TLWE) * size));
  std::vector<Torus> exp(kN, 0);
  for (uint64_t j = 0; j < size; ++j) {
    in_c[j] = tlwe_new_sample(in[j], key_1);
    exp[j] = in[j];
  }
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  trlwe_full_packing_keyswitch(out, in_c, size, ks_key_1_to_2);
  TorusPolynomial res = polynomial_new_torus_polynomial(kN);
  trlwe_phase(res, out, key_2);
  check_torus_array_within(kDelta58, exp.data(), res->coeffs, kN, 1320, "TRLWE ks_key_2_to_1 failed");

  free_polynomial(res);
  free_trlwe(out);
  for (uint64_t j = 0; j < size; ++j) free_tlwe(in_c[j]);
  free(in_c);
  free_trlwe_ks_key(ks_key_1_to_2);
  free_trlwe_key(key_2);
  free_tlwe_key(key_1);
}

void test_trlwe_packing_ks() {
  TLWE_Key key_tlwe = tlwe_new_binary_key(kN, kLargeSigma);
  TRLWE_Key key_trlwe = new_ring_key();
  trlwe_extract_tlwe_key(key_tlwe, key_trlwe);
  // The last argument is the number of table entries, which has to match the four samples passed
  // to the switch.
  LUT_Packing_KS_Key ks_key = trlwe_new_packing_KS_key(key_trlwe, key_tlwe, 5, 3, 4);
  Torus in[4];
  generate_random_bytes(sizeof(in), reinterpret_cast<uint8_t*>(in));

  TLWE c[4];
  for (int i = 0; i < 4; ++i) c[i] = tlwe_new_sample(in[i], key_tlwe);
  TRLWE c_out = trlwe_new_noiseless_trivial_sample(nullptr, 1, kN);
  trlwe_packing_keyswitch(c_out, c, ks_key);
  TorusPolynomial poly_out = polynomial_new_torus_polynomial(kN);
  trlwe_phase(poly_out, c_out, key_trlwe);

  std::vector<Torus> poly_res(kN);
  // Each entry fills a block of 2048 / 4 = 512 coefficients: coefficient 1300 holds in[2].
  for (int j = 0; j < kN; ++j) poly_res[j] = in[j / 512];
  check_torus_array_within(kDelta58, poly_res.data(), poly_out->coeffs, kN, 1435, "TRLWE Packing KS failed.");

  free_polynomial(poly_out);
  free_trlwe(c_out);
  for (int i = 0; i < 4; ++i) free_tlwe(c[i]);
  free_trlwe_packing_ks_key(ks_key);
  free_trlwe_key(key_trlwe);
  free_tlwe_key(key_tlwe);
}

void test_tlwe_pack_key_priv_ks() {
  TLWE_Key key_1 = new_small_key();
  TRLWE_Key key_2 = new_ring_key();
  Generic_KS_Key ksk = trlwe_new_priv_SK_KS_key(key_2, key_1, 5, 3);
  const Torus in1 = UINT64_C(1) << 41;

  TLWE c_1 = tlwe_new_sample(in1, key_1);
  TRLWE out_enc = trlwe_alloc_new_sample(1, kN);
  trlwe_priv_keyswitch(out_enc, c_1, ksk);
  TorusPolynomial out = polynomial_new_torus_polynomial(kN);
  trlwe_phase(out, out_enc, key_2);

  std::vector<Torus> res(kN);
  // The product of a constant message with -s has -s_i * in1 at coefficient i. In unsigned
  // arithmetic a key bit of 0 gives 0 and a key bit of 1 gives 2^64 - 2^41.
  for (int i = 0; i < kN; ++i) res[i] = (0 - key_2->s[0]->coeffs[i]) * in1;
  check_torus_array_within(kDelta58, res.data(), out->coeffs, kN, 885,
                           "Private Key Switching TLWE(M) -> TRLWE(m*-s) failed");

  free_polynomial(out);
  free_trlwe(out_enc);
  free_tlwe(c_1);
  free_trlwe_generic_ks_key(ksk);
  free_trlwe_key(key_2);
  free_tlwe_key(key_1);
}

// Unlike the trace-based packing, this switch accepts an input key unrelated to the ring key and
// leaves the message unscaled.
void test_tlwe_pack1_ks() {
  TLWE_Key key_1 = new_small_key();
  TRLWE_Key key_2 = new_ring_key();
  Generic_KS_Key ksk = trlwe_new_packing1_KS_key(key_2, key_1, 5, 3);
  const Torus in1 = random_torus();

  TLWE c_1 = tlwe_new_sample(in1, key_1);
  TRLWE out_enc = trlwe_alloc_new_sample(1, kN);
  trlwe_packing1_keyswitch(out_enc, c_1, ksk);
  TorusPolynomial out = polynomial_new_torus_polynomial(kN);
  trlwe_phase(out, out_enc, key_2);

  std::vector<Torus> res(kN, 0);
  res[0] = in1;
  check_torus_array_within(kDelta58, res.data(), out->coeffs, kN, 813,
                           "TLWE(m) -> TRLWE(m*X^0) Key Switching failed");

  free_polynomial(out);
  free_trlwe(out_enc);
  free_tlwe(c_1);
  free_trlwe_generic_ks_key(ksk);
  free_trlwe_key(key_2);
  free_tlwe_key(key_1);
}

// Ring-to-ring form of the private switch: the input is already a TRLWE sample, and source and
// destination key are the same.
void test_trlwe_pack_key_priv_ks() {
  TRLWE_Key key = new_ring_key();
  // 20 digits of 2 bits, as the circuit bootstrap uses for the same pair of
  // keys. With only 15 bits (5 digits of 3) the rounding error of the mask,
  // multiplied by S^2 (coefficients up to N/4 in size), is some 2^61 per
  // coefficient: far outside the delta of 2^52 for every key. With 40 bits
  // it stays near 2^36.
  TRLWE_KS_Key* ksk = trlwe_new_priv_KS_key(key, key, 20, 2);
  const Torus in1 = UINT64_C(1) << 41;

  TRLWE c_1 = trlwe_new_sample(nullptr, key);
  // Only coefficient 0 of the encrypted zero is raised, so the message is the constant in1 and the
  // expected result is simply the negated key times in1.
  c_1->b->coeffs[0] += in1;
  TRLWE out_enc = trlwe_alloc_new_sample(1, kN);
  trlwe_priv_keyswitch_2(out_enc, c_1, ksk);
  TorusPolynomial out = polynomial_new_torus_polynomial(kN);
  trlwe_phase(out, out_enc, key);

  std::vector<Torus> res(kN);
  for (int i = 0; i < kN; ++i) res[i] = (0 - key->s[0]->coeffs[i]) * in1;
  check_torus_array_within(UINT64_C(1) << 52, res.data(), out->coeffs, kN, 919,
                           "Private Key Switching TRLWE(M) -> TRLWE(m*-s) failed");

  free_polynomial(out);
  free_trlwe(out_enc);
  free_trlwe(c_1);
  free_trlwe_ks_key(ksk[0]);
  free_trlwe_ks_key(ksk[1]);
  free(ksk);
  free_trlwe_key(key);
}
