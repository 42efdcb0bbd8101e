// The misuse handler: the default one prints "function: what" and aborts; an
// installed one is called with the same words and must not return.
#include "core/check.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <string>

#include "kestrel.h"

namespace {

// Key and sample are each valid alone; only 630 against 744 is wrong. The call runs in a child
// process that dies, so the parent still owns both objects and frees them after the check.
TEST(MisuseDeathTest, DefaultHandlerPrintsTheOperationAndAborts) {
  TLWE_Key key = tlwe_new_binary_key(630, 0.0);
  TLWE c = tlwe_alloc_sample(744);
  // The pattern is anchored at both ends, so the child's error output must be this one line and
  // its newline, with nothing before or after. The rows further down search for their text without
  // anchors.
  EXPECT_EXIT(tlwe_phase(c, key), testing::KilledBySignal(SIGABRT),
              "^tlwe_phase: key dimension 630 does not match sample dimension 744\n$");
  free_tlwe(c);
  free_tlwe_key(key);
}

// The handler is a plain function pointer without a context argument, so the jump target and the
// captured words have to live at namespace scope.
std::jmp_buf g_escape;
std::string g_function, g_what;

// Meets the rule that a handler must not return by jumping back to the setjmp in the test below.
// The words are copied into strings first, so the test can compare them after the jump has
// abandoned the frames of the failed call.
void escaping_handler(const char* function, const char* what) {
  g_function = function;
  g_what = what;
  std::longjmp(g_escape, 1);
}

TEST(Misuse, InstalledHandlerReceivesTheOperationAndWhatWasWrong) {
  TLWE_Key key = tlwe_new_binary_key(16, 0.0);
  TLWE c = tlwe_alloc_sample(8);
  kestrel_set_misuse_handler(escaping_handler);
  // setjmp returns 0 the first time, which runs the call; the handler's longjmp makes it return 1,
  // which skips the block. If the check stayed silent, control would reach ADD_FAILURE. key and c
  // are set before setjmp and not changed afterwards, so their values are still defined after the
  // jump.
  if (setjmp(g_escape) == 0) {
    tlwe_phase(c, key);
    ADD_FAILURE() << "the check did not fire";
  }
  // Removed before the test function returns: from then on g_escape refers to a dead frame, and a
  // later misuse that jumped to it would be undefined behavior.
  kestrel_set_misuse_handler(nullptr);
  EXPECT_EQ(g_function, "tlwe_phase");
  EXPECT_EQ(g_what, "key dimension 16 does not match sample dimension 8");
  free_tlwe(c);
  free_tlwe_key(key);
}

void returning_handler(const char*, const char*) {}

// The handler is installed inside the death test statement, so the change stays in the child and
// the parent's handler is untouched. The handler does nothing and returns, and the process must
// still end by SIGABRT. The empty pattern accepts whatever is printed.
TEST(MisuseDeathTest, HandlerThatReturnsEndsTheProcess) {
  EXPECT_EXIT(
      {
        kestrel_set_misuse_handler(returning_handler);
        TLWE_Key key = tlwe_new_binary_key(16, 0.0);
        TLWE c = tlwe_alloc_sample(8);
        tlwe_phase(c, key);
      },
      testing::KilledBySignal(SIGABRT), "");
}

}  // namespace

// ---------------------------------------------------------------------------
// One row per argument check: the operation, the wrong argument, and the
// line the default handler must print before it aborts. Every row runs in a
// child process.
// ---------------------------------------------------------------------------

#include <cmath>
#include <functional>
#include <regex>

#include "check_table.h"

namespace {

using kestrel::test::misuse::World;

// A row's call should break only the condition its message names, or at least break it before any
// other that is checked, because the first failed check ends the process. Arguments that look
// irrelevant are therefore chosen to fit. The lambdas capture nothing and take their objects from
// the World passed in.
struct Row {
  const char* message;  // what the handler prints, "function: what"
  std::function<void(World&)> call;
};

// The message as a regular expression that matches it literally.
std::string literal(const std::string& s) {
  // Matches any single character with a meaning in a regular expression. It is static, so the
  // pattern is compiled once and not per row.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  // In the replacement, $& stands for the matched character and the backslash before it is
  // literal. "0 .. 64" becomes "0 \.\. 64" and "2^30" becomes "2\^30". Without this step a dot
  // would match any character, and the star in "l * Bg_bit" would act as a repeat.
  return std::regex_replace(s, special, R"(\$&)");
}

// Fetches the World before the first death test, so children that are plain forks inherit finished
// objects instead of generating the keys for each row. Whatever a row changes in the World is
// changed in its child only.
void expect_rows(const std::vector<Row>& rows) {
  World& w = World::get();
  for (const Row& row : rows) {
    // Adds the row's message to a failure report; otherwise each failure would point at the same
    // line in this loop.
    SCOPED_TRACE(row.message);
    // Three outcomes fail a row: the call returns, the child ends in some way other than SIGABRT,
    // or the text is absent from its error output. The text may stand anywhere in that output.
    EXPECT_EXIT(row.call(w), testing::KilledBySignal(SIGABRT), literal(row.message));
  }
}

// The log_scale values 65 and -1 lie one step outside each end of 0 .. 64, which pins both limits
// as inclusive. NaN has a row of its own because it compares false with everything, so a test
// written only as sigma < 0 would let it through. The value 0.5 is finite and positive and fails
// only the upper limit of 1/32 = 0.03125.
TEST(MisuseDeathTest, ScalarsAndRandomness) {
  expect_rows({
      {"torus2int: log_scale 65 is outside 0 .. 64", [](World&) { torus2int(1, 65); }},
      {"torus2int: log_scale -1 is outside 0 .. 64", [](World&) { torus2int(1, -1); }},
      {"int2torus: log_scale 65 is outside 0 .. 64", [](World&) { int2torus(1, 65); }},
      {"generate_rnd_seed: null seed array", [](World&) { generate_rnd_seed(nullptr); }},
      {"generate_random_bytes: null destination for 8 bytes",
       [](World&) { generate_random_bytes(8, nullptr); }},
      {"generate_normal_random: sigma -1 is not a finite value >= 0",
       [](World&) { generate_normal_random(-1.0); }},
      {"generate_normal_random: sigma nan is not a finite value >= 0",
       [](World&) { generate_normal_random(std::nan("")); }},
      {"generate_torus_normal_random_array: N -1 is negative",
       [](World& w) { generate_torus_normal_random_array(w.p->coeffs, 1e-3, -1); }},
      {"generate_torus_normal_random_array: sigma 0.5 is above 1/32 of the torus",
       [](World& w) { generate_torus_normal_random_array(w.p->coeffs, 0.5, 32); }},
      {"aes_prng: null input block",
       [](World& w) { aes_prng(reinterpret_cast<uint8_t*>(w.p->coeffs), 16, nullptr, 16); }},
      {"setup_aes_prgn_key: null seed", [](World&) { setup_aes_prgn_key(nullptr); }},
  });
}

// Worked limits: 16 * 5 = 80 bits exceed the 64 of a torus word; with l = 2 the levels are 0 and
// 1, so 2 is the first bad one; 4 and 8 share the factor 4, so no inverse exists. The row with p24
// passes it as both output and input, which leaves no size mismatch and makes the power of two
// check the one that reports.
TEST(MisuseDeathTest, Polynomials) {
  expect_rows({
      {"polynomial_new_torus_polynomial: N 0 is outside 1 .. 1073741824",
       [](World&) { polynomial_new_torus_polynomial(0); }},
      {"polynomial_add_torus_polynomials: first input size 32 does not match second input size 64",
       [](World& w) { polynomial_add_torus_polynomials(w.p, w.p, w.p64); }},
      {"polynomial_sub_torus_polynomials: null second input",
       [](World& w) { polynomial_sub_torus_polynomials(w.p, w.p, nullptr); }},
      {"torus_polynomial_mul_by_xai: output must not be input",
       [](World& w) { torus_polynomial_mul_by_xai(w.p, w.p, 1); }},
      {"torus_polynomial_mul_by_xai_addto: ring size 24 is not a power of two in 1 .. 2^30",
       [](World& w) { torus_polynomial_mul_by_xai_addto(w.p24, w.p24, 1); }},
      {"polynomial_torus_scale: log_scale 70 is outside 0 .. 64",
       [](World& w) { polynomial_torus_scale(w.q, w.p, 70); }},
      {"polynomial_naive_mul_torus: output must not be first input",
       [](World& w) { polynomial_naive_mul_torus(w.p, w.p, w.q); }},
      {"polynomial_decompose_i: l * Bg_bit = 80 exceeds 64",
       [](World& w) { polynomial_decompose_i(w.q, w.p, 16, 5, 0); }},
      {"polynomial_decompose_i: level 2 is outside 0 .. 1",
       [](World& w) { polynomial_decompose_i(w.q, w.p, 8, 2, 2); }},
      {"polynomial_decompose: l 0 is below 1", [](World& w) { polynomial_decompose(&w.q, w.p, 8, 0); }},
      {"polynomial_permute: output size 32 does not match input size 64",
       [](World& w) { polynomial_permute(w.p, w.p64, 3); }},
      {"inverse_mod: 4 has no inverse modulo 8", [](World&) { inverse_mod(4, 8); }},
      {"inverse_mod_2N: x 4 is not odd and below 2N = 512", [](World&) { inverse_mod_2N(4, 256); }},
      {"pre_compute_odd_inverse_mod: modulus 12 is not a power of two >= 2",
       [](World&) { pre_compute_odd_inverse_mod(12); }},
      {"polynomial_torus_to_DFT: output size 64 does not match input size 32",
       [](World& w) { polynomial_torus_to_DFT(w.d64, w.p); }},
      {"polynomial_mul_DFT: first input size 32 does not match second input size 64",
       [](World& w) { polynomial_mul_DFT(w.d, w.d, w.d64); }},
      {"polynomial_mul_torus: output size 64 does not match input size 32",
       [](World& w) { polynomial_mul_torus(w.p64, w.p, w.q); }},
  });
}

// Bound 3 is no power of two, while bound 1 is one (2^0) but lies below 2, so the two rows cover
// separate halves of the condition. Sigma 0.05 is above 1/32 = 0.03125. Ring size 32 with k = 1
// gives extraction dimension 32 and indices 0 .. 31, so index 32 is the first one refused. In the
// many-LUT row, 3 * 2 = 6 entries leave a remainder of 2 in 32.
TEST(MisuseDeathTest, TlweAndTrlwe) {
  expect_rows({
      {"tlwe_alloc_key: n 0 is outside 1 .. 1073741824", [](World&) { tlwe_alloc_key(0, 0.0); }},
      {"tlwe_new_bounded_key: bound 3 is not a power of two >= 2",
       [](World&) { tlwe_new_bounded_key(8, 3, 0.0); }},
      {"tlwe_new_bounded_key: bound 1 is not a power of two >= 2",
       [](World&) { tlwe_new_bounded_key(8, 1, 0.0); }},
      {"tlwe_new_binary_key: sigma nan is not a finite value >= 0",
       [](World&) { tlwe_new_binary_key(8, std::nan("")); }},
      // Noise beyond 1/32 of the torus could leave half the torus, where a
      // torus word has no value.
      {"tlwe_new_binary_key: sigma 0.05 is above 1/32 of the torus",
       [](World&) { tlwe_new_binary_key(8, 0.05); }},
      {"trlwe_alloc_key: sigma 1 is above 1/32 of the torus", [](World&) { trlwe_alloc_key(32, 1, 1.0); }},
      {"tlwe_phase: key dimension 8 does not match sample dimension 10",
       [](World& w) { tlwe_phase(w.t10, w.small); }},
      {"tlwe_phase: null sample", [](World& w) { tlwe_phase(nullptr, w.small); }},
      {"tlwe_sample: key dimension 8 does not match sample dimension 10",
       [](World& w) { tlwe_sample(w.t10, 0, w.small); }},
      {"tlwe_add: second input dimension 10 does not match first input dimension 8",
       [](World& w) { tlwe_add(w.t8, w.t8b, w.t10); }},
      {"tlwe_subto: output dimension 10 does not match input dimension 8",
       [](World& w) { tlwe_subto(w.t10, w.t8); }},
      {"trlwe_alloc_new_sample: k 0 is outside 1 .. 65536", [](World&) { trlwe_alloc_new_sample(0, 32); }},
      {"trlwe_new_bounded_key: bound 3 is not a power of two >= 2",
       [](World&) { trlwe_new_bounded_key(32, 1, 3, 0.0); }},
      {"trlwe_add: second input ring size 64 does not match first input ring size 32",
       [](World& w) { trlwe_add(w.c, w.c2, w.c64); }},
      {"trlwe_add: second input k 2 does not match first input k 1",
       [](World& w) { trlwe_add(w.c, w.c2, w.ck2); }},
      {"trlwe_phase: output size 16 does not match key size 32",
       [](World& w) { trlwe_phase(w.p16, w.c, w.ring); }},
      {"trlwe_sample: key ring size 32 does not match sample ring size 64",
       [](World& w) { trlwe_sample(w.c64, nullptr, w.ring); }},
      {"trlwe_sample: message size 64 does not match key size 32",
       [](World& w) { trlwe_sample(w.c, w.p64, w.ring); }},
      {"trlwe_mul_by_xai: output must not be input", [](World& w) { trlwe_mul_by_xai(w.c, w.c, 1); }},
      {"trlwe_extract_tlwe: index 32 is outside 0 .. 31",
       [](World& w) { trlwe_extract_tlwe(w.t32, w.c, 32); }},
      {"trlwe_extract_tlwe_addto: output dimension 8 does not match extraction dimension 32",
       [](World& w) { trlwe_extract_tlwe_addto(w.t8, w.c, 0); }},
      {"trlwe_extract_tlwe_key: output key dimension 8 does not match extraction dimension 32",
       [](World& w) { trlwe_extract_tlwe_key(w.small, w.ring); }},
      {"trlwe_mv_extract_tlwe_scaling_addto: scale 33 is outside 0 .. 32",
       [](World& w) { trlwe_mv_extract_tlwe_scaling_addto(w.t32, w.c, 33); }},
      {"trlwe_decompose: l * Bg_bit = 80 exceeds 64", [](World& w) { trlwe_decompose(&w.q, w.c, 40, 2); }},
      {"trlwe_DFT_mul_by_polynomial: polynomial size 64 does not match sample size 32",
       [](World& w) { trlwe_DFT_mul_by_polynomial(w.cd, w.cd, w.d64); }},
      {"trlwe_torus_packing: 0 table entries do not divide the ring size 32 into blocks",
       [](World& w) { trlwe_torus_packing(w.c, w.table.data(), 0); }},
      {"trlwe_torus_packing: 33 table entries do not divide the ring size 32 into blocks",
       [](World& w) { trlwe_torus_packing(w.c, w.table.data(), 33); }},
      {"trlwe_torus_packing_many_LUT: 6 table entries do not divide the ring size 32 into blocks",
       [](World& w) { trlwe_torus_packing_many_LUT(w.c, w.table.data(), 3, 2); }},
      {"trlwe_compressed_subto: input is not a compressed sample",
       [](World& w) { trlwe_compressed_subto(w.c, w.c2); }},
      {"trlwe_compressed_sample: key ring size 32 does not match sample ring size 64",
       [](World& w) { trlwe_compressed_sample(w.comp64, nullptr, w.ring); }},
  });
}

// g and g_l3 differ in l alone, so the message can only be about l. The aliasing rows use the twin
// objects gd2 and reg2 as first input, so the output coincides with the second input and nothing
// else. 4 * 20 = 80 again exceeds 64 bits.
TEST(MisuseDeathTest, TrgswAndRegisters) {
  expect_rows({
      {"trgsw_new_key: l 0 is below 1", [](World& w) { trgsw_new_key(w.ring, 0, 8); }},
      {"trgsw_new_key: l * Bg_bit = 80 exceeds 64", [](World& w) { trgsw_new_key(w.ring, 4, 20); }},
      {"trgsw_alloc_new_sample: N 0 is outside 1 .. 1073741824",
       [](World&) { trgsw_alloc_new_sample(2, 8, 1, 0); }},
      {"trgsw_monomial_sample: sample l 3 does not match key l 2",
       [](World& w) { trgsw_monomial_sample(w.g_l3, 1, 0, w.gadget); }},
      {"trgsw_add: second input l 3 does not match first input l 2",
       [](World& w) { trgsw_add(w.g, w.g, w.g_l3); }},
      {"trgsw_mul_trlwe_DFT: gadget sample ring size 32 does not match sample ring size 64",
       [](World& w) { trgsw_mul_trlwe_DFT(w.cd, w.c64, w.gd); }},
      {"trgsw_mul_DFT2: output must not be the second input",
       [](World& w) { trgsw_mul_DFT2(w.gd, w.gd2, w.gd); }},
      {"trgsw_mul_by_xai: output must not be input", [](World& w) { trgsw_mul_by_xai(w.g, w.g, 1); }},
      {"trgsw_reg_sub: output must not be the second input",
       [](World& w) { trgsw_reg_sub(w.reg, w.reg2, w.reg); }},
  });
}

// Where an operation checks both ends of a key, each end has its own row: tlwe_keyswitch gets a
// bad input with a good output, then the good input t32 with a bad output. Sizes 0 and 33 bracket
// the range 1 .. 32 of the full packing switch, and inputs holds 33 handles for it. Exponent 2
// fails for being even; the aliasing row uses the odd exponent 3 to get past that check.
TEST(MisuseDeathTest, KeySwitching) {
  expect_rows({
      {"tlwe_new_KS_key: base_bit 17 is outside 1 .. 16",
       [](World& w) { tlwe_new_KS_key(w.small, w.extracted, 2, 17); }},
      {"tlwe_new_KS_key: t 0 is below 1", [](World& w) { tlwe_new_KS_key(w.small, w.extracted, 0, 2); }},
      {"tlwe_new_compact_KS_key: base_bit 17 is outside 1 .. 16",
       [](World& w) { tlwe_new_compact_KS_key(w.small, w.extracted, 2, 17); }},
      {"tlwe_keyswitch: key input dimension 32 does not match input dimension 10",
       [](World& w) { tlwe_keyswitch(w.t8, w.t10, w.tlwe_ks); }},
      {"tlwe_keyswitch: key output dimension 8 does not match output dimension 10",
       [](World& w) { tlwe_keyswitch(w.t10, w.t32, w.tlwe_ks); }},
      {"trlwe_new_KS_key: input key ring size 64 exceeds output key ring size 32",
       [](World& w) { trlwe_new_KS_key(w.ring, w.ring64, 2, 8); }},
      {"trlwe_keyswitch: key ring size 32 does not match input ring size 64",
       [](World& w) { trlwe_keyswitch(w.c, w.c64, w.trlwe_ks); }},
      {"trlwe_keyswitch: output k 2 does not match key output k 1",
       [](World& w) { trlwe_keyswitch(w.ck2, w.c, w.trlwe_ks); }},
      {"trlwe_new_priv_KS_key: output key has k = 2; this operation needs k = 1",
       [](World& w) { trlwe_new_priv_KS_key(w.ring_k2, w.ring, 2, 8); }},
      {"trlwe_priv_keyswitch_2: input has k = 2; this operation needs k = 1",
       [](World& w) { trlwe_priv_keyswitch_2(w.c, w.ck2, w.priv); }},
      {"trlwe_new_packing_KS_key: torus_base 3 does not divide the ring size 32 into blocks",
       [](World& w) { trlwe_new_packing_KS_key(w.ring, w.small, 2, 2, 3); }},
      {"trlwe_packing_keyswitch: input dimension 10 does not match key dimension 8",
       [](World& w) {
         // lut was made with torus_base 2, so two inputs are read. The first fits and the second
         // does not, so a check that looked at the first entry alone would miss it.
         TLWE in[2] = {w.t8, w.t10};
         trlwe_packing_keyswitch(w.c, in, w.lut);
       }},
      {"trlwe_packing_keyswitch: key has torus_base 3, which does not divide the ring size 32",
       [](World& w) {
         w.lut->torus_base = 3;  // a child process of its own: the shared key stays valid
         // 32 = 3 * 10 + 2, so three blocks cannot fill the ring. The key was valid when it was
         // made, so this shows that the operation checks torus_base again on use.
         trlwe_packing_keyswitch(w.c, w.inputs.data(), w.lut);
       }},
      {"trlwe_packing1_keyswitch: input dimension 10 does not match key dimension 8",
       [](World& w) { trlwe_packing1_keyswitch(w.c, w.t10, w.pack1); }},
      {"trlwe_priv_keyswitch: output ring size 64 does not match key ring size 32",
       [](World& w) { trlwe_priv_keyswitch(w.c64, w.t8, w.priv_sk); }},
      {"trlwe_full_packing_keyswitch: size 33 is outside 1 .. N = 32",
       [](World& w) { trlwe_full_packing_keyswitch(w.c, w.inputs.data(), 33, w.full); }},
      {"trlwe_full_packing_keyswitch: size 0 is outside 1 .. N = 32",
       [](World& w) { trlwe_full_packing_keyswitch(w.c, w.inputs.data(), 0, w.full); }},
      {"trlwe_eval_automorphism: exponent 2 is even",
       [](World& w) { trlwe_eval_automorphism(w.c2, w.c, 2, w.autos[0]); }},
      {"trlwe_eval_automorphism: output must not be input",
       [](World& w) { trlwe_eval_automorphism(w.c, w.c, 3, w.autos[1]); }},
      {"trlwe_new_automorphism_KS_keyset: key has k = 2; this operation needs k = 1",
       [](World& w) { trlwe_new_automorphism_KS_keyset(w.ring_k2, true, 2, 8); }},
      {"trlwe_new_packing1_KS_key_CDKS21: input key dimension 64 exceeds the ring size 32",
       [](World& w) { trlwe_new_packing1_KS_key_CDKS21(w.ring, w.big64, 2, 8); }},
      {"trlwe_tensor_prod_FFT: precision 63 is outside 1 .. 62",
       [](World& w) { trlwe_tensor_prod_FFT(w.c2, w.c, w.c, 63, w.rl); }},
      {"trlwe_tensor_prod_FFT: second input ring size 64 does not match first input ring size 32",
       [](World& w) { trlwe_tensor_prod_FFT(w.c2, w.c, w.c64, 4, w.rl); }},
      {"tlwe_mul: second input dimension 10 does not match packing key dimension 8",
       [](World& w) { tlwe_mul(w.t32, w.t8, w.t10, 4, w.pack1, w.rl); }},
  });
}

// Limits follow from the sizes in the World: torus_base ends at the ring size 32, 4 * 16 = 64 is
// more than the ring holds, group 3 leaves 2 of the 8 key entries over, and size 7 leaves 1 over
// for group 2. Rows for the plain key bk and the grouped key bkf expect the same dimension
// message, so both layouts have to pass through an equivalent check.
TEST(MisuseDeathTest, Bootstrapping) {
  expect_rows({
      {"functional_bootstrap: input dimension 10 does not match key dimension 8",
       [](World& w) { functional_bootstrap(w.t32, w.c, w.t10, w.bk, 4); }},
      {"functional_bootstrap: test vector ring size 64 does not match key ring size 32",
       [](World& w) { functional_bootstrap(w.t32, w.c64, w.t8, w.bk, 4); }},
      {"functional_bootstrap: torus_base 0 is outside 1 .. 32",
       [](World& w) { functional_bootstrap(w.t32, w.c, w.t8, w.bk, 0); }},
      {"functional_bootstrap: output dimension 8 does not match extraction dimension 32",
       [](World& w) { functional_bootstrap(w.t8b, w.c, w.t8, w.bk, 4); }},
      {"programmable_bootstrap: precision 0 is outside 1 .. 6",
       [](World& w) { programmable_bootstrap(w.t32, w.c, w.t8, w.bk, 0, 0, 0); }},
      {"programmable_bootstrap: kappa 64 is outside 0 .. 63",
       [](World& w) { programmable_bootstrap(w.t32, w.c, w.t8, w.bk, 3, 64, 0); }},
      {"blind_rotate: null key array", [](World& w) { blind_rotate(w.c, w.t8->a, nullptr, 8); }},
      {"new_bootstrap_key_fourier: group 5 is outside 2 .. 4",
       [](World& w) { new_bootstrap_key_fourier(w.gadget, w.small, 5); }},
      {"new_bootstrap_key_fourier: group 3 does not divide n = 8",
       [](World& w) { new_bootstrap_key_fourier(w.gadget, w.small, 3); }},
      {"new_bootstrap_key_fourier: null input key",
       [](World& w) { new_bootstrap_key_fourier(w.gadget, nullptr, 2); }},
      {"blind_rotate_fourier: group 1 is outside 2 .. 4",
       [](World& w) { blind_rotate_fourier(w.c, w.t8->a, w.bkf->sf, 8, 1); }},
      {"blind_rotate_fourier: size 7 is not a non-negative multiple of group 2",
       [](World& w) { blind_rotate_fourier(w.c, w.t8->a, w.bkf->sf, 7, 2); }},
      {"blind_rotate_fourier: null key array",
       [](World& w) { blind_rotate_fourier(w.c, w.t8->a, nullptr, 8, 2); }},
      {"blind_rotate_fourier: key entry ring size 32 does not match accumulator ring size 64",
       [](World& w) { blind_rotate_fourier(w.c64, w.t8->a, w.bkf->sf, 8, 2); }},
      {"functional_bootstrap: key has no frequency-domain entries for group 2",
       [](World& w) {
         // A member-by-member copy: broken shares its pointers with the key in the World, and
         // clearing sf affects the copy only. The group stays 2, which is why the message names
         // group 2. Nothing may be freed through broken, since it owns none of what it points to.
         kestrel_bootstrap_key broken = *w.bkf;
         broken.sf = nullptr;
         functional_bootstrap(w.t32, w.c, w.t8, &broken, 4);
       }},
      {"functional_bootstrap: input dimension 10 does not match key dimension 8",
       [](World& w) { functional_bootstrap(w.t32, w.c, w.t10, w.bkf, 4); }},
      {"blind_rotate: key entry ring size 32 does not match accumulator ring size 64",
       [](World& w) { blind_rotate(w.c64, w.t8->a, w.bk->s, 8); }},
      {"multivalue_bootstrap_CLOT21: torus_base * n_luts = 64 does not divide the ring size 32 into blocks",
       [](World& w) { multivalue_bootstrap_CLOT21(w.outs.data(), w.c, w.t8, w.bk, 4, 16); }},
      {"multivalue_bootstrap_phase1: torus_base 33 is outside 1 .. 32",
       [](World& w) { multivalue_bootstrap_phase1(w.rings.data(), w.t8, w.bk, 33); }},
      {"multivalue_bootstrap_phase2: log_torus_base 10 is outside 0 .. 6",
       [](World& w) { multivalue_bootstrap_phase2(w.t32, w.bits.data(), w.rings.data(), 4, 10); }},
      {"multivalue_bootstrap_UBR_phase1: the key is not unfolded (unfolding 1)",
       [](World& w) { multivalue_bootstrap_UBR_phase1(w.sums.data(), w.t8, w.bk); }},
      {"functional_bootstrap_ga: input dimension 10 does not match key dimension 8",
       [](World& w) { functional_bootstrap_ga(w.t32, w.c, w.t10, w.ga, 4); }},
      {"new_bootstrap_key_ga: output key has k = 2; this operation needs k = 1",
       [](World& w) { new_bootstrap_key_ga(w.gadget_k2, w.small); }},
      {"full_domain_functional_bootstrap_KS21: table size 32 does not match two rings size 64",
       [](World& w) { full_domain_functional_bootstrap_KS21(w.t32, w.p, w.t8, w.bk, w.pack1_ring, 4); }},
      {"full_domain_functional_bootstrap: switching key output dimension 8 does not match key dimension 10",
       [](World& w) {
         // This key takes dimension 10, so t10 fits it. What remains wrong is the switching key,
         // which goes from dimension 32 to 8 and cannot feed a key of dimension 10.
         Bootstrap_Key bk10 = new_bootstrap_key(w.gadget, w.small10, 1);
         full_domain_functional_bootstrap(w.t32, w.c, w.t10, bk10, w.tlwe_ks, 3);
       }},
      {"functional_bootstrap_trgsw_phase1: the key is unfolded (unfolding 2); this needs the plain layout",
       [](World& w) { functional_bootstrap_trgsw_phase1(w.gd, w.t8, w.bk2, 4); }},
      {"functional_bootstrap_trgsw_phase2: test vector ring size 64 does not match input ring size 32",
       [](World& w) { functional_bootstrap_trgsw_phase2(w.t32, w.gd, w.c64); }},
      {"circuit_bootstrap_3: output l 3 exceeds the key's l 2",
       [](World& w) { circuit_bootstrap_3(w.g_l3, w.t8, w.bk, w.priv, w.pack1_ring); }},
      {"circuit_bootstrap_3: 2 l = 6 does not divide the ring size 32",
       [](World& w) {
         // Three levels give 2 * 3 = 6 table entries, and 32 = 6 * 5 + 2, so they do not fill the
         // ring evenly.
         TRGSW_Key g3 = trgsw_new_key(w.ring, 3, 8);
         Bootstrap_Key bk3 = new_bootstrap_key(g3, w.small, 1);
         // The output has 2 levels, no more than the key's 3, so the check used in the row above,
         // that the output l must not exceed the key's, passes here.
         TRGSW out = trgsw_alloc_new_sample(2, 8, 1, 32);
         circuit_bootstrap_3(out, w.t8, bk3, w.priv, w.pack1_ring);
       }},
      {"public_mux: p1 size 64 does not match output size 32",
       [](World& w) {
         // The selector has one entry for each of the 2 levels, and the first polynomial has the
         // right size, so only p64 is wrong.
         TRLWE_DFT sel[2] = {w.cd, w.cd};
         public_mux(w.c, w.p, w.p64, sel, 2, 8);
       }},
  });
}

// Batch messages name the position of the bad element, as in input[1], so rows often put a fitting
// element at 0 and the bad one at 1. Rows with count 1 avoid the duplicate output check, which
// outs would otherwise trip because its entries are all the same object.
TEST(MisuseDeathTest, Batches) {
  expect_rows({
      {"kestrel_set_threads: threads -1 is outside 0 .. 4096", [](World&) { kestrel_set_threads(-1); }},
      {"functional_bootstrap_batch: count -1 is negative",
       [](World& w) {
         functional_bootstrap_batch(w.outs.data(), w.rings.data(), w.inputs.data(), -1, w.bk, 4);
       }},
      {"functional_bootstrap_batch: null output array",
       [](World& w) { functional_bootstrap_batch(nullptr, w.rings.data(), w.inputs.data(), 2, w.bk, 4); }},
      {"functional_bootstrap_batch: null input array",
       [](World& w) { functional_bootstrap_batch(w.outs.data(), w.rings.data(), nullptr, 2, w.bk, 4); }},
      {"functional_bootstrap_batch: null output[1]",
       [](World& w) {
         // The array pointer itself is valid and the null sits at position 1, so this needs a
         // check per element beyond the null array check two rows up.
         TLWE out[2] = {w.t32, nullptr};
         functional_bootstrap_batch(out, w.rings.data(), w.inputs.data(), 2, w.bk, 4);
       }},
      {"functional_bootstrap_batch: input[1] dimension 10 does not match key dimension 8",
       [](World& w) {
         TLWE in[2] = {w.t8, w.t10};
         // outs repeats t32, so this call also has a duplicate output. The row passes only if the
         // input dimensions are checked before the outputs are compared with each other.
         functional_bootstrap_batch(w.outs.data(), w.rings.data(), in, 2, w.bk2, 4);
       }},
      {"functional_bootstrap_batch: torus_base 0 is outside 1 .. 32",
       [](World& w) {
         // With count 0 there is no element to process, yet the scalar argument must still be
         // refused. An empty batch does not skip validation.
         functional_bootstrap_batch(w.outs.data(), w.rings.data(), w.inputs.data(), 0, w.bk, 0);
       }},
      {"functional_bootstrap_batch: output[1] is the same object as output[0]",
       [](World& w) {
         // Sizes and the key fit here; the fault is that outs[0] and outs[1] are both t32, so two
         // results would go to one sample.
         functional_bootstrap_batch(w.outs.data(), w.rings.data(), w.inputs.data(), 2, w.bk, 4);
       }},
      {"programmable_bootstrap_batch: precision 7 is outside 1 .. 6",
       [](World& w) {
         programmable_bootstrap_batch(w.outs.data(), w.rings.data(), w.inputs.data(), 1, w.bk, 7);
       }},
      {"programmable_bootstrap_batch: output[0] dimension 8 does not match extraction dimension 32",
       [](World& w) {
         // t8b has dimension 8, while a bootstrap under this key delivers 32 * 1 = 32. Precision 3
         // lies within 1 .. 6, so the scalar check passes first.
         TLWE out[1] = {w.t8b};
         programmable_bootstrap_batch(out, w.rings.data(), w.inputs.data(), 1, w.bk, 3);
       }},
      {"functional_bootstrap_ga_batch: test vector[0] ring size 64 does not match key ring size 32",
       [](World& w) {
         // Count is 1, so the one-element array covers the call; the other arrays are longer than
         // needed.
         TRLWE tv[1] = {w.c64};
         functional_bootstrap_ga_batch(w.outs.data(), tv, w.inputs.data(), 1, w.ga, 4);
       }},
      {"functional_bootstrap_ga_batch: key is not an automorphism-based bootstrap key",
       [](World& w) {
         // The cast gives a plain bootstrap key the handle type of the automorphism-based one. The
         // compiler can no longer object, so the mix-up has to be recognized at run time from the
         // key object.
         functional_bootstrap_ga_batch(w.outs.data(), w.rings.data(), w.inputs.data(), 1,
                                       reinterpret_cast<Bootstrap_GA_Key>(w.bk), 4);
       }},
      {"tlwe_keyswitch_batch: count -3 is negative",
       [](World& w) { tlwe_keyswitch_batch(w.inputs.data(), w.outs.data(), -3, w.tlwe_ks); }},
      {"tlwe_keyswitch_batch: null input array",
       [](World& w) { tlwe_keyswitch_batch(w.inputs.data(), nullptr, 1, w.tlwe_ks); }},
      {"tlwe_keyswitch_batch: key input dimension 32 does not match input[1] dimension 10",
       [](World& w) {
         TLWE in[2] = {w.t32, w.t10};
         // The outputs come from inputs, whose entries are t8 with the dimension 8 the key
         // delivers. They repeat one object, so the dimension of in[1] must be checked before
         // duplicate outputs are looked for.
         tlwe_keyswitch_batch(w.inputs.data(), in, 2, w.tlwe_ks);
       }},
      {"tlwe_keyswitch_batch: key output dimension 8 does not match output[0] dimension 32",
       [](World& w) { tlwe_keyswitch_batch(w.outs.data(), w.outs.data(), 1, w.tlwe_ks); }},
      {"tlwe_keyswitch_batch: output[1] is the same object as input[0]",
       [](World& w) {
         // Switching from small to small makes input and output dimension both 8. Only then can
         // one sample be a well-sized input and output at once, which leaves the overlap as the
         // sole fault.
         TLWE_KS_Key same = tlwe_new_KS_key(w.small, w.small, 2, 2);
         // out[0] is a separate object and out[1] is also in[0], so the overlap crosses positions.
         // Comparing each output only with the input at its own index would report input[1] here,
         // not the input[0] the message asks for. The repeated t8 among the inputs is not what the
         // row reports.
         TLWE out[2] = {w.t8b, w.t8};
         TLWE in[2] = {w.t8, w.t8};
         tlwe_keyswitch_batch(out, in, 2, same);
       }},
  });
}

// Conditions whose message and exit status are fixed keep them.
TEST(MisuseDeathTest, FixedMessagesKeepTheirExitStatus) {
  // The fixture's keys are made on the library's threads. A forked child
  // inherits their thread-local buffers but not the threads, which the leak
  // checker would report at exit; a fresh process per death test has none.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Fetched after the style is set. In the threadsafe style the child runs the program anew up to
  // its death test, so it passes this line as well and builds a World of its own.
  World& w = World::get();
  // These conditions end with exit code 1, not SIGABRT, so they cannot be rows in the tables
  // above. 8 is not a multiple of 3, and the message names both numbers.
  EXPECT_EXIT(new_bootstrap_key(w.gadget, w.small, 3), testing::ExitedWithCode(1),
              "new_bootstrap_key: unfolding 3 is not supported for n = 8");
  // All three arguments have size 24, so no mismatch is reported through the misuse handler,
  // unlike the polynomial_mul_torus row above. The size itself is refused, with exit code 1. The
  // empty pattern leaves the wording open, so only the status is fixed here.
  EXPECT_EXIT(polynomial_mul_torus(w.p24, w.p24, w.p24), testing::ExitedWithCode(1), "");
}

}  // namespace
