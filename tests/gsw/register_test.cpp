// Exponent registers: a register holds encryptions of X^e and X^(2N - e);
// subtraction, into a third register and in place, moves both exponents.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixture.h"
#include "kestrel.h"

namespace {

using kestrel::test::gsw::Keys;
using kestrel::test::gsw::kN;
using kestrel::test::gsw::kProductBgBit;
using kestrel::test::gsw::kProductL;

// Fills a register with encryptions of X^e and X^(2N - e).
void fill_register(TRGSW_REG reg, int e, TRGSW_Key key) {
  TRGSW t = trgsw_new_exp_sample(e, key);
  trgsw_to_DFT(reg->positive, t);
  trgsw_monomial_sample(t, 1, 2 * kN - e, key);
  trgsw_to_DFT(reg->negative, t);
  free_trgsw(t);
}

uint64_t decrypt_member(TRGSW_DFT member, TRGSW_Key key, int k) {
  TRGSW t = trgsw_alloc_new_sample(member->l, member->Bg_bit, k, kN);
  trgsw_from_DFT(t, member);
  const uint64_t e = _debug_trgsw_decrypt_exp_sample(t, key);
  free_trgsw(t);
  return e;
}

TEST(TrgswTest, RegisterSubtraction) {
  Keys keys(1, kProductL, kProductBgBit);
  TRGSW_REG* R = trgsw_reg_alloc_array(3, kProductL, kProductBgBit, 1, kN);
  struct Case {
    int e1, e2;
  };
  for (Case cs : {Case{100, 30}, Case{30, 100}, Case{77, 77}, Case{0, kN - 1}}) {
    SCOPED_TRACE(testing::Message() << cs.e1 << " - " << cs.e2);
    fill_register(R[0], cs.e1, keys.trgsw);
    fill_register(R[1], cs.e2, keys.trgsw);
    const int d = ((cs.e1 - cs.e2) % (2 * kN) + 2 * kN) % (2 * kN);
    trgsw_reg_sub(R[2], R[0], R[1]);
    EXPECT_EQ(decrypt_member(R[2]->positive, keys.trgsw, 1), static_cast<uint64_t>(d % kN));
    EXPECT_EQ(decrypt_member(R[2]->negative, keys.trgsw, 1), static_cast<uint64_t>((2 * kN - d) % kN));
    // In place: R[0] -= R[1] twice.
    trgsw_reg_subto(R[0], R[1]);
    trgsw_reg_subto(R[0], R[1]);
    const int d2 = ((cs.e1 - 2 * cs.e2) % (2 * kN) + 2 * kN) % (2 * kN);
    EXPECT_EQ(decrypt_member(R[0]->positive, keys.trgsw, 1), static_cast<uint64_t>(d2 % kN));
  }
  free_trgsw_reg_array(R, 3);
  free_trgsw_reg(nullptr);
  free_trgsw_reg_array(nullptr, 1);
}

}  // namespace
