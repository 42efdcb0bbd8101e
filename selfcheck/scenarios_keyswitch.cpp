// Scenarios of TLWE and TRLWE key switching, the product of a TRLWE sample by
// a plaintext polynomial and the two ciphertext multiplications.
#include <cstdint>
#include <cstdio>

#include "scenarios.h"

namespace {

// Runs key switches and homomorphic products on fresh encryptions of random messages and checks
// what they decrypt to. Each scenario draws its secret keys, derives the switching or
// relinearization keys from them, encrypts, applies the operation and reads the phase under the
// key the result must be in. Key switches and the plaintext product are compared word by word
// within a tolerance, while the two ciphertext products carry 4-bit messages that are rounded and
// must match exactly. No keys or samples are shared between scenarios.
constexpr int kN = 2048;
// This is 1/64 of the torus. A switch that keeps 15 bits (5 digits of 3) rounds each mask word by
// at most 2^48, which sums to about 2^52 over the set bits of a 2048-bit key.
constexpr uint64_t kDelta58 = UINT64_C(1) << 58;

TRLWE_Key new_ring_key() {
  return trlwe_new_binary_key(kN, 1, kLargeSigma);
}

// A polynomial of kN random torus words.
TorusPolynomial new_random_polynomial() {
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  // Every 64-bit pattern is a valid torus word, so raw bytes need no reduction. The caller has to
  // free the polynomial.
  generate_random_bytes(sizeof(Torus) * kN, reinterpret_cast<uint8_t*>(p->coeffs));
  return p;
}

// A random message of 4 bits: 4 random bytes read as an int, masked to 0..15.
int random_4bit() {
  int v;
  generate_random_bytes(4, reinterpret_cast<uint8_t*>(&v));
  // The mask also brings negative values into range: v = -3 gives 13.
  return v & 15;
}

}  // namespace

// Switches in both directions between a 744-bit and a 2048-bit key. The destination key comes
// first in tlwe_new_KS_key, so ks21, built from (key1, key2), takes samples under key2 and gives
// samples under key1.
void test_tlwe_ks() {
  TLWE_Key key1 = tlwe_new_binary_key(744, kSmallSigma);
  TLWE_Key key2 = tlwe_new_binary_key(2048, kLargeSigma);

  TLWE_KS_Key ks21 = tlwe_new_KS_key(key1, key2, 5, 3);
  const Torus m = random_torus();
  TLWE c = tlwe_new_sample(m, key2);
  // The output has the dimension of the destination key (744), not that of the input sample
  // (2048).
  TLWE out = tlwe_new_noiseless_trivial_sample(0, 744);
  tlwe_keyswitch(out, c, ks21);
  check_torus_within(kDelta58, m, tlwe_phase(out, key1), 772, "TLWE ks_key_2_to_1 failed");

  TLWE_KS_Key ks12 = tlwe_new_KS_key(key2, key1, 5, 3);
  const Torus m2 = random_torus();
  TLWE c2 = tlwe_new_sample(m2, key1);
  TLWE out2 = tlwe_new_noiseless_trivial_sample(0, 2048);
  tlwe_keyswitch(out2, c2, ks12);
  check_torus_within(kDelta58, m2, tlwe_phase(out2, key2), 780, "TLWE ks_key_1_to_2 failed");

  free_tlwe(c);
  free_tlwe(out);
  free_tlwe(c2);
  free_tlwe(out2);
  free_tlwe_ks_key(ks21);
  free_tlwe_ks_key(ks12);
  free_tlwe_key(key1);
  free_tlwe_key(key2);
}

void test_trlwe_ks() {
  TRLWE_Key key1 = new_ring_key();
  TRLWE_Key key2 = new_ring_key();
  // As with the TLWE keys, the destination comes first: ks12 leads from key1 to key2.
  TRLWE_KS_Key ks12 = trlwe_new_KS_key(key2, key1, 4, 12);
  TRLWE_KS_Key ks21 = trlwe_new_KS_key(key1, key2, 4, 12);
  TorusPolynomial m1 = new_random_polynomial();
  TorusPolynomial m2 = new_random_polynomial();

  TRLWE c = trlwe_new_sample(m2, key2);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  trlwe_keyswitch(out, c, ks21);
  trlwe_phase(p, out, key1);
  check_torus_array_within(kDelta58, m2->coeffs, p->coeffs, kN, 1275, "TRLWE ks_key_2_to_1 failed");

  TRLWE c2 = trlwe_new_sample(m1, key1);
  TRLWE out2 = trlwe_alloc_new_sample(1, kN);
  TorusPolynomial p2 = polynomial_new_torus_polynomial(kN);
  trlwe_keyswitch(out2, c2, ks12);
  trlwe_phase(p2, out2, key2);
  check_torus_array_within(kDelta58, m1->coeffs, p2->coeffs, kN, 1283, "TRLWE ks_key_1_to_2 failed");

  free_trlwe(c);
  free_trlwe(out);
  free_trlwe(c2);
  free_trlwe(out2);
  free_trlwe_ks_key(ks12);
  free_trlwe_ks_key(ks21);
  free_trlwe_key(key1);
  free_trlwe_key(key2);
  free_polynomial(m1);
  free_polynomial(m2);
  free_polynomial(p);
  free_polynomial(p2);
}

void test_tlwe_mul() {
  TRLWE_Key key = new_ring_key();
  TLWE_Key tlwe_key = tlwe_alloc_key(kN, kLargeSigma);
  // This fills the key that tlwe_alloc_key only allocated, so it must come before ksk and the
  // samples. Both keys then hold the same secret, one as a vector and one as a polynomial.
  trlwe_extract_tlwe_key(tlwe_key, key);
  TRLWE_KS_Key rlk = trlwe_new_RL_key(key, 2, 20);
  // Packing-1 key with 24-bit digits (t = 12, base_bit = 2, 73728 entries,
  // the memory of a t = 5, base_bit = 3 key). The tensor product adds to the
  // phase 2^4 times each input's noise times a random polynomial of standard
  // deviation about 9 (N = 2048): 24 bits leave a packing noise of about 2^43
  // and a product error of about 2^51 against the 2^59 of the rounding; 15
  // bits would leave 2^52 and a product error of about 2^60, a random result.
  Generic_KS_Key ksk = trlwe_new_packing1_KS_key(key, tlwe_key, 12, 2);

  const int in1 = random_4bit();
  const int in2 = random_4bit();
  // The message sits in the top 4 bits: 5 becomes 5 * 2^60, and decoding tolerates an error below
  // 2^59.
  TLWE c_1 = tlwe_new_sample(int2torus(static_cast<uint64_t>(in1), 4), tlwe_key);
  TLWE c_2 = tlwe_new_sample(int2torus(static_cast<uint64_t>(in2), 4), tlwe_key);
  TLWE c_out = tlwe_alloc_sample(kN);
  tlwe_mul(c_out, c_1, c_2, 4, ksk, rlk);

  // The torus wraps at 16 message steps, so the product is known modulo 16 only: 13 * 7 = 91 gives
  // 11.
  const int exp_res = (in1 * in2) & 15;
  printf("%d*%d=%d\n", in1, in2, exp_res);
  // Flushing before the check keeps the operands visible when the check fails.
  fflush(stdout);
  const int res = static_cast<int>(torus2int(tlwe_phase(c_out, tlwe_key), 4));
  check_equal(exp_res, res, 1400, "TLWE mul failed.", UNITY_DISPLAY_STYLE_INT);

  free_tlwe(c_1);
  free_tlwe(c_2);
  free_tlwe(c_out);
  free_trlwe_generic_ks_key(ksk);
  free_trlwe_ks_key(rlk);
  free_tlwe_key(tlwe_key);
  free_trlwe_key(key);
}

void test_trlwe_mul() {
  TRLWE_Key key = new_ring_key();
  TLWE_Key tlwe_key = tlwe_alloc_key(kN, kLargeSigma);
  trlwe_extract_tlwe_key(tlwe_key, key);
  TRLWE_KS_Key rlk = trlwe_new_RL_key(key, 2, 20);

  TRLWE c_1 = trlwe_new_sample(nullptr, key);
  TRLWE c_2 = trlwe_new_sample(nullptr, key);
  TRLWE c_out = trlwe_alloc_new_sample(1, kN);
  TLWE tlwe_out = tlwe_alloc_sample(kN);

  const int in1 = random_4bit();
  const int in2 = random_4bit();
  const int exp_res = (in1 * in2) & 15;
  printf("%d*%d=%d\n", in1, in2, exp_res);
  fflush(stdout);
  // The samples start as encryptions of zero. Adding to the body shifts the phase by the same
  // amount, so coefficient 0 now carries the message and the others only noise.
  c_1->b->coeffs[0] += int2torus(static_cast<uint64_t>(in1), 4);
  c_2->b->coeffs[0] += int2torus(static_cast<uint64_t>(in2), 4);

  trlwe_tensor_prod_FFT(c_out, c_1, c_2, 4, rlk);
  // The product of two constant polynomials is constant, so coefficient 0 holds the whole result.
  trlwe_extract_tlwe(tlwe_out, c_out, 0);
  const int res = static_cast<int>(torus2int(tlwe_phase(tlwe_out, tlwe_key), 4));
  check_equal(exp_res, res, 1363, "Tensor prod failed.", UNITY_DISPLAY_STYLE_INT);

  free_trlwe(c_1);
  free_trlwe(c_2);
  free_trlwe(c_out);
  free_tlwe(tlwe_out);
  free_trlwe_ks_key(rlk);
  free_tlwe_key(tlwe_key);
  free_trlwe_key(key);
}

void test_trlwe_poly_mul() {
  TRLWE_Key key = new_ring_key();
  TorusPolynomial in1 = new_random_polynomial();
  TorusPolynomial in2 = new_random_polynomial();
  // The plaintext factor must be small because it multiplies the noise too: 2048 coefficients of
  // at most 15 amplify it by less than 2^15 in the worst case.
  for (int i = 0; i < kN; ++i) in2->coeffs[i] &= 15;

  TorusPolynomial res_e = polynomial_new_torus_polynomial(kN);
  polynomial_naive_mul_torus(res_e, in1, in2);

  TRLWE c_1 = trlwe_new_sample(in1, key);
  TRLWE_DFT c_dft = trlwe_alloc_new_DFT_sample(1, kN);
  TRLWE_DFT res_c = trlwe_alloc_new_DFT_sample(1, kN);
  DFT_Polynomial in2_dft = polynomial_new_DFT_polynomial(kN);
  trlwe_to_DFT(c_dft, c_1);
  polynomial_torus_to_DFT(in2_dft, in2);
  // Mask and body are multiplied by the same polynomial. The phase is linear in them, so it
  // becomes in1 * in2 without any relinearization.
  trlwe_DFT_mul_by_polynomial(res_c, c_dft, in2_dft);
  // c_1 is reused for the product; the reference was computed from the plaintexts and does not
  // depend on it.
  trlwe_from_DFT(c_1, res_c);
  TorusPolynomial res = polynomial_new_torus_polynomial(kN);
  trlwe_phase(res, c_1, key);
  check_torus_array_within(kDelta58, res_e->coeffs, res->coeffs, kN, 1244, "TRLWE poly mul failed");

  free_polynomial(res);
  free_DFT_polynomial(in2_dft);
  free_trlwe(res_c);
  free_trlwe(c_dft);
  free_trlwe(c_1);
  free_polynomial(res_e);
  free_polynomial(in2);
  free_polynomial(in1);
  free_trlwe_key(key);
}
