// Scenarios of blind rotation and of the functional, programmable and
// multi-value bootstraps with plain and unfolded keys.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scenarios.h"

namespace {

constexpr uint64_t kDelta58 = uint64_t{1} << 58;

void random_table(Torus* out, int count) {
  generate_random_bytes(static_cast<uint64_t>(count) * 8, reinterpret_cast<uint8_t*>(out));
}

}  // namespace

// Phase 1 works on the encrypted selector without the table; phase 2 brings in tv. The selector
// c[5] encrypts 1/8, message 1 in base 4, hence the expected entry lut[1].
void test_functional_mv_bootstrap_UBR() {
  BootstrapSetup st(744, true);
  Bootstrap_Key bk_key = new_bootstrap_key(st.trgsw_key, st.key_tlwe, 4);
  TRLWE tv = trlwe_alloc_new_sample(1, 2048);
  Torus lut[4];
  random_table(lut, 4);
  trlwe_torus_packing(tv, lut, 4);
  // The 186 samples are the 744 input key coefficients divided by the unfolding 4 of the bootstrap
  // key. Changing either means changing this count and the release loop.
  TRGSW_DFT* sa = trgsw_alloc_new_DFT_sample_array(186, 1, 23, 1, 2048);
  multivalue_bootstrap_UBR_phase1(sa, st.c[5], bk_key);
  // The result overwrites c[4], the slot that read_out decrypts under the extracted ring key.
  multivalue_bootstrap_UBR_phase2(st.c[4], tv, st.c[5], sa, bk_key, 4);
  check_torus_within(kDelta58, lut[1], st.read_out(), 1859,
                     "Multi value Bootstrap UBR with cleartext LUT failed.");
  for (int i = 0; i < 186; ++i) free_trgsw(sa[i]);
  std::free(sa);
  free_trlwe(tv);
  free_bootstrap_key(bk_key);
  st.release();
}

// Rotates by one mask word with one key sample and compares with the same rotation done in clear.
// The key sample encrypts X^0 = 1, a key bit of 1, so the full rotation must show.
void test_blind_rotate() {
  TRLWE_Key key_trlwe = trlwe_new_binary_key(2048, 1, kLargeSigma);
  TRGSW_Key trgsw_key = trgsw_new_key(key_trlwe, 1, 23);
  TRLWE lut = trlwe_new_noiseless_trivial_sample(nullptr, 1, 2048);
  for (int i = 0; i < 2048; ++i) lut->b->coeffs[i] = Torus{1} << 61;
  lut->b->coeffs[0] = Torus{1} << 62;
  Torus in = random_torus();
  TRGSW tmp = trgsw_new_monomial_sample(1, 0, trgsw_key);
  TRGSW_DFT s = trgsw_alloc_new_DFT_sample(1, 23, 1, 2048);
  trgsw_to_DFT(s, tmp);
  blind_rotate(lut, &in, &s, 1);
  TorusPolynomial poly_out = polynomial_new_torus_polynomial(2048);
  trlwe_phase(poly_out, lut, key_trlwe);

  TorusPolynomial poly_res = polynomial_new_torus_polynomial(2048);
  for (int i = 0; i < 2048; ++i) poly_res->coeffs[i] = Torus{1} << 61;
  poly_res->coeffs[0] = Torus{1} << 62;
  // Rounds the word to the nearest of 2N = 4096 steps: 2^52 is one step, 2^51 half of one. A word
  // of 2^63 gives 2048, a plain negation; a word within half a step of 2^64 wraps to 0, the same
  // rotation as 4096.
  const int ai = static_cast<int>((in + (Torus{1} << 51)) >> 52);
  TorusPolynomial poly_res_2 = polynomial_new_torus_polynomial(2048);
  torus_polynomial_mul_by_xai(poly_res_2, poly_res, ai);
  check_torus_array_within(kDelta58, poly_res_2->coeffs, poly_out->coeffs, 2048, 1475,
                           "Blind Rotate failed.");

  free_polynomial(poly_res_2);
  free_polynomial(poly_res);
  free_polynomial(poly_out);
  free_trgsw(s);
  free_trgsw(tmp);
  free_trlwe(lut);
  free_trgsw_key(trgsw_key);
  free_trlwe_key(key_trlwe);
}

void test_functional_bootstrap() {
  BootstrapSetup st(744, true);
  Bootstrap_Key bk_key = new_bootstrap_key(st.trgsw_key, st.key_tlwe, 1);
  functional_bootstrap(st.c[4], st.lut_c, st.c[5], bk_key, 4);
  check_torus_within(kDelta58, st.in[1], st.read_out(), 1602, "Bootstrap with cleartext LUT failed.");
  free_bootstrap_key(bk_key);
  st.release();
}

// Phase 1 runs without the table, and phase 2 applies an integer one. Entry 1 holds 2, and message
// 2 in base 4 is 2/8 of a turn, the expected 2^62.
void test_functional_mv_bootstrap() {
  BootstrapSetup st(744, false);
  Bootstrap_Key bk_key = new_bootstrap_key(st.trgsw_key, st.key_tlwe, 1);
  TRLWE* bk_out = trlwe_alloc_new_sample_array(5, 1, 2048);
  multivalue_bootstrap_phase1(bk_out, st.c[5], bk_key, 4);
  int lut_int[4] = {1, 2, 3, 0};
  multivalue_bootstrap_phase2(st.c[4], lut_int, bk_out, 4, 2);
  check_torus_within(kDelta58, Torus{1} << 62, st.read_out(), 1819,
                     "Multi value Bootstrap with cleartext LUT failed.");
  free_trlwe_array(bk_out, 5);
  free_bootstrap_key(bk_key);
  st.release();
}

void test_programmable_bootstrap() {
  BootstrapSetup st(744, true);
  Bootstrap_Key bk_key = new_bootstrap_key(st.trgsw_key, st.key_tlwe, 1);
  programmable_bootstrap(st.c[4], st.lut_c, st.c[5], bk_key, 3, 0, 0);
  check_torus_within(kDelta58, st.in[1], st.read_out(), 1560, "Bootstrap with cleartext LUT failed 0,0.");
  // The new phase is 1/8 + 1/32 = 5/32. Scaled by 2^3, for the second 3 in the next call, it
  // becomes 40/32, which is 1/4 modulo a turn, so the expected entry moves from 1 to 2.
  tlwe_sample(st.c[5], (Torus{1} << 61) + (Torus{1} << 59), st.key_tlwe);
  programmable_bootstrap(st.c[4], st.lut_c, st.c[5], bk_key, 3, 3, 0);
  check_torus_within(kDelta58, st.in[2], st.read_out(), 1565, "Bootstrap with cleartext LUT failed 3,0.");
  free_bootstrap_key(bk_key);
  st.release();
}

// One selector yields eight outputs. The 16 values form two groups of eight, and in base 2 the
// selector 1/4 is message 1, so output i must equal lut[8 + i].
void test_multivalue_bootstrap_CLOT21() {
  BootstrapSetup st(744, false);
  Bootstrap_Key bk_key = new_bootstrap_key(st.trgsw_key, st.key_tlwe, 1);
  TLWE* out = tlwe_alloc_sample_array(8, 2048);
  TRLWE tv = trlwe_alloc_new_sample(1, 2048);
  Torus lut[16];
  random_table(lut, 16);
  trlwe_torus_packing(tv, lut, 16);
  TLWE sel = tlwe_new_sample(Torus{1} << 62, st.key_tlwe);
  multivalue_bootstrap_CLOT21(out, tv, sel, bk_key, 2, 8);
  for (int i = 0; i < 8; ++i)
    check_torus_within(kDelta58, lut[8 + i], tlwe_phase(out[i], st.key_tlwe_out), 952,
                       "Multi value bootstrap CLOT21 failed.");
  std::fflush(stdout);
  free_tlwe(sel);
  free_trlwe(tv);
  free_tlwe_array(out, 8);
  free_bootstrap_key(bk_key);
  st.release();
}

// Repeats one bootstrap with three unfoldings. The input dimension 632 divides evenly by each: 316
// groups of 2, 158 of 4 or 79 of 8. The samples and the table are shared between cases; c[4] is
// overwritten each time.
void test_functional_bootstrap_unfolded() {
  BootstrapSetup st(632, true);
  static const struct {
    int u;
    uint32_t number;
    const char* msg;
  } kCases[] = {{2, 1510, "Bootstrap failed. (cleartext LUT, unfolding = 2)"},
                {4, 1516, "Bootstrap failed. (cleartext LUT, unfolding = 4)"},
                {8, 1523, "Bootstrap failed. (cleartext LUT, unfolding = 8)"}};
  for (const auto& cs : kCases) {
    Bootstrap_Key bk_key = new_bootstrap_key(st.trgsw_key, st.key_tlwe, cs.u);
    functional_bootstrap(st.c[4], st.lut_c, st.c[5], bk_key, 4);
    // Released before the check: a failing check leaves the scenario, and the
    // u = 8 key alone holds over a gigabyte.
    free_bootstrap_key(bk_key);
    check_torus_within(kDelta58, st.in[1], st.read_out(), cs.number, cs.msg);
  }
  st.release();
}
