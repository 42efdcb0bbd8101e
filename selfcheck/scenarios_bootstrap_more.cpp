// Scenarios of the automorphism-based, TRGSW-output and circuit bootstraps,
// the public multiplexer and the bootstrap of an encrypted table.
#include <cstdint>
#include <cstdlib>

#include "scenarios.h"

namespace {

constexpr uint64_t kDelta56 = uint64_t{1} << 56;
constexpr uint64_t kDelta58 = uint64_t{1} << 58;
constexpr uint64_t kDelta60 = uint64_t{1} << 60;

}  // namespace

// make_keys has to come before both the bootstrap key and make_samples, since both work with the
// keys it creates. The selector 1/8 then picks in[1].
void test_functional_bootstrap_ga() {
  BootstrapSetup st;
  st.make_keys(false);
  Bootstrap_GA_Key bk_key = new_bootstrap_key_ga(st.trgsw_key, st.key_tlwe);
  st.make_samples(true);
  functional_bootstrap_ga(st.c[4], st.lut_c, st.c[5], bk_key, 4);
  check_torus_within(kDelta58, st.in[1], st.read_out(), 1639, "Bootstrap GA with cleartext LUT failed.");
  free_bootstrap_key_ga(bk_key);
  st.release();
}

// Runs the bootstrap with an input key whose coefficients reach from -1 to 2 instead of 0 and 1,
// and covers all four table entries rather than one.
void test_functional_bootstrap_ga_bounded_key() {
  BootstrapSetup st;
  st.make_keys(true);
  Bootstrap_GA_Key bk_key = new_bootstrap_key_ga(st.trgsw_key, st.key_tlwe);
  st.make_samples(true);
  for (int m = 0; m < 4; ++m) {
    // The messages are 0, 1/8, 1/4 and 3/8. At 4096 steps to a turn they point at coefficients 0,
    // 512, 1024 and 1536, the starts of the four table blocks, so message m must return in[m].
    tlwe_sample(st.c[5], double2torus(m * 0.125), st.key_tlwe);
    functional_bootstrap_ga(st.c[4], st.lut_c, st.c[5], bk_key, 4);
    check_torus_within(kDelta58, st.in[m], st.read_out(), 1679, "Bootstrap GA with cleartext LUT failed.");
  }
  free_bootstrap_key_ga(bk_key);
  st.release();
}

void test_public_mux() {
  const int bit_len = 1;
  TRLWE_Key key = trlwe_new_binary_key(2048, 1, 0.0);
  TorusPolynomial* p = polynomial_new_array_of_torus_polynomials(2048, 3);
  // The two choices: random values in [-1/4, 1/4).
  for (int j = 0; j < 2; ++j) {
    generate_random_bytes(2048 * sizeof(Torus), reinterpret_cast<uint8_t*>(p[j]->coeffs));
  }
  TRLWE out = trlwe_alloc_new_sample(1, 2048);
  TRLWE_DFT* selector = trlwe_alloc_new_DFT_sample_array(1, 1, 2048);
  TRLWE tmp_trlwe = trlwe_alloc_new_sample(1, 2048);

  trlwe_sample(tmp_trlwe, nullptr, key);
  // Adds the bit in gadget form to the constant coefficient: for i = 0 this is 2^(64 - 23) = 2^41,
  // matching the one level of 23 bits passed to public_mux. bit_len has to follow those arguments,
  // and a third level would make the shift count negative.
  for (int i = 0; i < bit_len; ++i) tmp_trlwe->b->coeffs[0] += Torus{1} << (64 - (i + 1) * 23);
  trlwe_to_DFT(selector[0], tmp_trlwe);
  public_mux(out, p[0], p[1], selector, 1, 23);
  trlwe_phase(p[2], out, key);
  check_torus_array_within(kDelta56, p[1]->coeffs, p[2]->coeffs, 2048, 1039, "Public MUX s=1 failed");

  // A fresh encryption of zero replaces the whole selector, so nothing of the earlier bit remains
  // and p[0] must come out.
  trlwe_sample(tmp_trlwe, nullptr, key);
  trlwe_to_DFT(selector[0], tmp_trlwe);
  public_mux(out, p[0], p[1], selector, 1, 23);
  trlwe_phase(p[2], out, key);
  check_torus_array_within(kDelta56, p[0]->coeffs, p[2]->coeffs, 2048, 1049, "Public MUX s=0 failed");

  free_trlwe(tmp_trlwe);
  free_trlwe_array(selector, 1);
  free_trlwe(out);
  free_array_of_polynomials(p, 3);
  free_trlwe_key(key);
}

// Turns a TLWE bit, encoded as 1/4 or 0, into a TRGSW sample and judges it by use: its external
// product with a random TRLWE message must return that message for bit 1 and zero for bit 0. The
// gadget key, the output and its transform must share l and Bg_bit.
void test_circuit_bootstrap() {
  const int l = 4;
  const int Bg_bit = 9;
  TLWE_Key key_1 = tlwe_new_binary_key(744, kSmallSigma);
  TRLWE_Key key_2 = trlwe_new_binary_key(2048, 1, kLargeSigma);
  TRGSW_Key key_3 = trgsw_new_key(key_2, l, Bg_bit);
  TLWE_Key key_2_extracted = tlwe_new_binary_key(2048, kLargeSigma);
  trlwe_extract_tlwe_key(key_2_extracted, key_2);

  // The private switch multiplies the rounding error of the packing-1
  // switch by the key polynomial, and the external product multiplies it
  // again by the 9-bit digits: with 24 bits of precision (t = 6) the product
  // noise reaches the tolerance of 1/64 in about half the runs; 28 bits
  // (t = 7, about 3.5 GB of compressed entries) keep it near 2^-11.
  TRLWE_KS_Key* kska = trlwe_new_priv_KS_key(key_2, key_2, 20, 2);
  Generic_KS_Key kskb = trlwe_new_packing1_KS_key(key_2, key_2_extracted, 7, 4);

  TRGSW out = trgsw_alloc_new_sample(l, Bg_bit, 1, 2048);
  Bootstrap_Key bk = new_bootstrap_key(key_3, key_1, 1);
  TorusPolynomial* p = polynomial_new_array_of_torus_polynomials(2048, 2);

  TLWE c_in = tlwe_new_sample(Torus{1} << 62, key_1);
  circuit_bootstrap_3(out, c_in, bk, kska, kskb);

  // The multiplied message: random values in [-1/4, 1/4).
  generate_random_bytes(2048 * sizeof(Torus), reinterpret_cast<uint8_t*>(p[0]->coeffs));
  TRLWE rnd = trlwe_new_sample(p[0], key_2);
  TRGSW_DFT out_dft = trgsw_alloc_new_DFT_sample(l, Bg_bit, 1, 2048);
  TRLWE_DFT mul_res_dft = trlwe_alloc_new_DFT_sample(1, 2048);
  TRLWE mul_res = trlwe_alloc_new_sample(1, 2048);

  trgsw_to_DFT(out_dft, out);
  trgsw_mul_trlwe_DFT(mul_res_dft, rnd, out_dft);
  trlwe_from_DFT(mul_res, mul_res_dft);
  trlwe_phase(p[1], mul_res, key_2);
  check_torus_array_within(kDelta58, p[0]->coeffs, p[1]->coeffs, 2048, 994,
                           "Circuit Bootstrap LWE(1/4) -> TRGSW (1) failed");

  tlwe_sample(c_in, 0, key_1);
  circuit_bootstrap_3(out, c_in, bk, kska, kskb);
  trgsw_to_DFT(out_dft, out);
  trgsw_mul_trlwe_DFT(mul_res_dft, rnd, out_dft);
  trlwe_from_DFT(mul_res, mul_res_dft);
  trlwe_phase(p[1], mul_res, key_2);
  // The random message is no longer needed in clear, since rnd already holds its encryption; p[0]
  // becomes the expected product with 0.
  for (int i = 0; i < 2048; ++i) p[0]->coeffs[i] = 0;
  check_torus_array_within(kDelta58, p[0]->coeffs, p[1]->coeffs, 2048, 1007,
                           "Circuit Bootstrap LWE(0/4) -> TRGSW (0) failed");

  free_trlwe(mul_res);
  free_trlwe(mul_res_dft);
  free_trgsw(out_dft);
  free_trlwe(rnd);
  free_tlwe(c_in);
  free_array_of_polynomials(p, 2);
  free_bootstrap_key(bk);
  free_trgsw(out);
  free_trlwe_generic_ks_key(kskb);
  free_trlwe_ks_key(kska[0]);
  free_trlwe_ks_key(kska[1]);
  std::free(kska);
  free_tlwe_key(key_2_extracted);
  free_trgsw_key(key_3);
  free_trlwe_key(key_2);
  free_tlwe_key(key_1);
}

// Packs four TLWE samples into one TRLWE table and bootstraps with that. The packing is checked
// first, so an error in it is reported under its own number rather than as a wrong bootstrap.
void test_functional_bootstrap_with_encrypted_LUT() {
  BootstrapSetup st;
  st.make_keys(false);
  Bootstrap_Key bk_key = new_bootstrap_key(st.trgsw_key, st.key_tlwe, 1);
  st.make_samples(false);

  LUT_Packing_KS_Key ks_key = trlwe_new_packing_KS_key(st.key_trlwe, st.key_tlwe_out, 5, 3, 4);
  TRLWE lut = trlwe_new_noiseless_trivial_sample(nullptr, 1, 2048);
  // The samples are encrypted under key_tlwe_out, the key the switching key was made for. The
  // packed result must match poly_res, in which each of in[0..3] fills 512 coefficients.
  trlwe_packing_keyswitch(lut, st.c, ks_key);
  TorusPolynomial poly_out = polynomial_new_torus_polynomial(2048);
  trlwe_phase(poly_out, lut, st.key_trlwe);
  check_torus_array_within(kDelta58, st.poly_res->coeffs, poly_out->coeffs, 2048, 1719,
                           "TRLWE Packing KS failed.");

  functional_bootstrap(st.c[4], lut, st.c[5], bk_key, 4);
  check_torus_within(kDelta58, st.in[1], st.read_out(), 1723, "Bootstrap with encrypted LUT failed.");

  free_polynomial(poly_out);
  free_trlwe(lut);
  free_trlwe_packing_ks_key(ks_key);
  free_bootstrap_key(bk_key);
  st.release();
}

// Phase 1 turns the selector into a TRGSW sample without seeing the table; phase 2 applies that
// sample to a table. Phase 2 is tried with a clear table first and then with an encrypted one.
void test_functional_bootstrap_trgsw() {
  BootstrapSetup st;
  st.make_keys(false);
  // The rows of the phase-1 accumulator carry 1/Bg^(i+1). With the common
  // gadget (l = 1, Bg_bit = 23) the blind-rotation noise (about 2^-15) buries
  // the message 2^-23 and phase 2 returns noise; the gadget of the circuit
  // bootstrap (l = 4, Bg_bit = 9) keeps the phase-2 error near 2^-11.
  TRGSW_Key trgsw_key = trgsw_new_key(st.key_trlwe, 4, 9);
  // Built from the local key, not from st.trgsw_key, whose gadget has l = 1; c_trgsw must be
  // allocated with the same 4 levels of 9 bits.
  Bootstrap_Key bk_key = new_bootstrap_key(trgsw_key, st.key_tlwe, 1);
  st.make_samples(true);

  TRGSW_DFT c_trgsw = trgsw_alloc_new_DFT_sample(4, 9, 1, 2048);
  functional_bootstrap_trgsw_phase1(c_trgsw, st.c[5], bk_key, 4);
  functional_bootstrap_trgsw_phase2(st.c[4], c_trgsw, st.lut_c);
  check_torus_within(kDelta60, st.in[1], st.read_out(), 1764, "Bootstrap TRGSW with cleartext LUT failed.");

  LUT_Packing_KS_Key ks_key = trlwe_new_packing_KS_key(st.key_trlwe, st.key_tlwe_out, 5, 3, 4);
  TRLWE lut = trlwe_new_noiseless_trivial_sample(nullptr, 1, 2048);
  trlwe_packing_keyswitch(lut, st.c, ks_key);
  TorusPolynomial poly_out = polynomial_new_torus_polynomial(2048);
  trlwe_phase(poly_out, lut, st.key_trlwe);
  check_torus_array_within(kDelta60, st.poly_res->coeffs, poly_out->coeffs, 2048, 1773,
                           "TRLWE Packing KS failed.");

  functional_bootstrap_trgsw_phase1(c_trgsw, st.c[5], bk_key, 4);
  functional_bootstrap_trgsw_phase2(st.c[4], c_trgsw, lut);
  check_torus_within(kDelta60, st.in[1], st.read_out(), 1778, "Bootstrap TRGSW with encrypted LUT failed.");

  free_polynomial(poly_out);
  free_trlwe(lut);
  free_trlwe_packing_ks_key(ks_key);
  free_trgsw(c_trgsw);
  free_bootstrap_key(bk_key);
  // Freeing a gadget key leaves the ring key alone: this one and st.trgsw_key are both built on
  // st.key_trlwe, which release frees separately.
  free_trgsw_key(trgsw_key);
  st.release();
}
