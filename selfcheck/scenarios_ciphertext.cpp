// Scenarios of the ciphertexts: TLWE encryption and arithmetic, TRLWE
// encryption and arithmetic, compressed samples, TRGSW encryption, its
// frequency-domain round trip, shifts, subtraction, products, registers and
// the external product.
#include <cstring>

#include "scenarios.h"

namespace {

// The ring degree. The mask 0x7FF applied to random exponents below is kN - 1 and has to change
// with it.
constexpr int kN = 2048;
constexpr int kL = 1;
constexpr int kBgBit = 23;
// Gadget of the TRGSW-by-TRGSW products. A product row carries its message at
// 2^(64 - Bg_bit) and picks up the rounding error of the decomposition times
// the key, about 2^(63 - l Bg_bit) * sqrt(N / 6). With l = 1 and Bg_bit = 23
// that is 2^44, far above the half gadget step 2^40 that the exponent
// decryption needs, so a correct product never decrypts; two levels of 16 bits
// keep the error near 2^38 after one product and 2^42 after a hundred, against
// a half step of 2^47.
constexpr int kProductL = 2;
constexpr int kProductBgBit = 16;
// As torus words, kSmallSigma is about 2^47 and kLargeSigma about 2^12. So 2^54 is over 100
// deviations of a fresh TLWE sample, and 2^44 lies far above fresh ring noise.
constexpr uint64_t kDelta44 = uint64_t{1} << 44;
constexpr uint64_t kDelta54 = uint64_t{1} << 54;
constexpr uint64_t kDelta58 = uint64_t{1} << 58;

TRLWE_Key new_ring_key() {
  return trlwe_new_binary_key(kN, 1, kLargeSigma);
}

// A new polynomial of uniformly random torus coefficients.
TorusPolynomial random_message() {
  TorusPolynomial m = polynomial_new_torus_polynomial(kN);
  generate_random_bytes(sizeof(Torus) * kN, reinterpret_cast<uint8_t*>(m->coeffs));
  return m;
}

// A random exponent 0 .. 2047 from one 4-byte draw.
int random_exponent() {
  uint32_t w;
  generate_random_bytes(4, reinterpret_cast<uint8_t*>(&w));
  return static_cast<int>(w & 0x7FF);
}

void zero(TorusPolynomial p) {
  std::memset(p->coeffs, 0, sizeof(Torus) * static_cast<size_t>(p->N));
}

// Fills register r with encryptions of X^e and X^(2048 - e), through the
// coefficient-domain scratch sample t.
void fill_register(TRGSW_REG r, TRGSW t, int e, TRGSW_Key key) {
  // The second half holds the inverse exponent up to sign, because X^2048 = -1 makes X^(2048 - e)
  // equal to -X^(-e). Each transform must run before t is encrypted anew, as t serves both halves.
  trgsw_monomial_sample(t, 1, e, key);
  trgsw_to_DFT(r->positive, t);
  trgsw_monomial_sample(t, 1, kN - e, key);
  trgsw_to_DFT(r->negative, t);
}

}  // namespace

// Checks the external product of an encrypted X^e and an encrypted m against the clear product m *
// X^e from the naive multiplication. The gadget key is built on rkey, so the result decrypts under
// the same ring key as its TRLWE input.
void test_trgsw_trlwe_mul() {
  TRLWE_Key rkey = new_ring_key();
  const int e = random_exponent();
  TRGSW_Key key = trgsw_new_key(rkey, kL, kBgBit);
  TRGSW c = trgsw_new_exp_sample(e, key);
  TRGSW_DFT cd = trgsw_alloc_new_DFT_sample(kL, kBgBit, 1, kN);
  trgsw_to_DFT(cd, c);

  TorusPolynomial m = random_message();
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  TorusPolynomial x = polynomial_new_torus_polynomial(kN);
  TorusPolynomial y = polynomial_new_torus_polynomial(kN);

  TRLWE a = trlwe_new_sample(m, rkey);
  TRLWE r = trlwe_new_sample(m, rkey);
  TRLWE_DFT rd = trlwe_alloc_new_DFT_sample(1, kN);

  trgsw_mul_trlwe_DFT(rd, a, cd);
  trlwe_from_DFT(r, rd);
  trlwe_phase(p, r, rkey);

  zero(x);
  zero(y);
  // The factor is the integer 1, not a torus fraction. As X^2048 = -1, with e = 3 the message
  // coefficient 0 moves to 3, while coefficient 2045 lands at 0 negated. The product is added to
  // x, so x has to be zero beforehand.
  y->coeffs[e] = 1;
  polynomial_naive_mul_addto_torus(x, m, y);
  check_torus_array_within(kDelta54, x->coeffs, p->coeffs, kN, 424, "External product failed.");

  free_trgsw_key(key);
  free_trlwe_key(rkey);
  free_trgsw(c);
  free_trgsw(cd);
  free_trlwe(a);
  free_trlwe(r);
  free_trlwe(rd);
  free_polynomial(m);
  free_polynomial(p);
  free_polynomial(x);
  free_polynomial(y);
}

void test_tlwe() {
  TLWE_Key key = tlwe_new_binary_key(744, kSmallSigma);
  const Torus m1 = random_torus();
  const Torus m2 = random_torus();

  TLWE c1 = tlwe_new_sample(m1, key);
  check_torus_within(kDelta54, m1, tlwe_phase(c1, key), 128, "TLWE decryption failed");

  TLWE c2 = tlwe_new_sample(m2, key);
  TLWE c3 = tlwe_new_noiseless_trivial_sample(0, 744);

  tlwe_add(c3, c1, c2);
  Torus expected = m1 + m2;
  check_torus_within(kDelta54, expected, tlwe_phase(c3, key), 132, "TLWE addition failed");

  // c3 holds m1 + m2 here, so the running value becomes 2 m1 + m2; the clear sum wraps modulo 2^64
  // just as the torus does.
  tlwe_addto(c3, c1);
  expected += m1;
  check_torus_within(kDelta54, expected, tlwe_phase(c3, key), 134, "TLWE addto failed");

  tlwe_sub(c3, c1, c2);
  check_torus_within(kDelta54, m1 - m2, tlwe_phase(c3, key), 136, "TLWE sub failed");

  tlwe_subto(c3, c1);
  check_torus_within(kDelta54, Torus{0} - m2, tlwe_phase(c3, key), 138, "TLWE subto failed");

  // Resets c3 to a noiseless 0, so the noise measured below comes from the 10000 added samples
  // alone.
  tlwe_noiseless_trivial_sample(c3, 0);
  Torus sum = 0;
  for (int i = 0; i < 10000; ++i) {
    const Torus m = random_torus();
    sum += m;
    tlwe_sample(c2, m, key);
    tlwe_addto(c3, c2);
  }
  // Independent noise grows with the square root of the count: 10000 additions raise it by a
  // factor of 100, from about 2^47 to just under 2^54. That is why the tolerance is 2^58 here and
  // not the 2^54 of the single operations.
  check_torus_within(kDelta58, sum, tlwe_phase(c3, key), 150, "10000 TLWE additions failed");

  free_tlwe(c1);
  free_tlwe(c2);
  free_tlwe(c3);
  free_tlwe_key(key);
}

void test_trlwe() {
  TRLWE_Key key = new_ring_key();
  TorusPolynomial m1 = random_message();
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  TorusPolynomial x = polynomial_new_torus_polynomial(kN);

  TRLWE c1 = trlwe_new_sample(m1, key);
  trlwe_phase(p, c1, key);
  check_torus_array_within(kDelta44, m1->coeffs, p->coeffs, kN, 167, "TRLWE decryption failed.");

  TorusPolynomial m2 = random_message();
  TRLWE c2 = trlwe_new_sample(m2, key);
  TRLWE c3 = trlwe_new_noiseless_trivial_sample(nullptr, 1, kN);

  trlwe_add(c3, c1, c2);
  polynomial_add_torus_polynomials(x, m1, m2);
  trlwe_phase(p, c3, key);
  check_torus_array_within(kDelta44, x->coeffs, p->coeffs, kN, 176, "TRLWE addition failed.");

  trlwe_sub(c3, c1, c2);
  polynomial_sub_torus_polynomials(x, m1, m2);
  trlwe_phase(p, c3, key);
  check_torus_array_within(kDelta44, x->coeffs, p->coeffs, kN, 181, "TRLWE subtraction failed.");

  free_polynomial(m1);
  free_polynomial(m2);
  free_polynomial(p);
  free_polynomial(x);
  free_trlwe(c1);
  free_trlwe(c2);
  free_trlwe(c3);
  free_trlwe_key(key);
}

// Encrypts a monomial and reads its exponent back. The comparison is exact, with no tolerance: the
// noise has to stay below half a gadget step for the exponent to be recognised at all.
void test_trgsw() {
  TRLWE_Key rkey = new_ring_key();
  uint64_t w;
  generate_random_bytes(8, reinterpret_cast<uint8_t*>(&w));
  const int e = static_cast<int>(w & 0x7FF);
  TRGSW_Key key = trgsw_new_key(rkey, kL, kBgBit);
  TRGSW c = trgsw_new_monomial_sample(1, e, key);
  check_equal(e, static_cast<int64_t>(_debug_trgsw_decrypt_exp_sample(c, key)), 324,
              "TRGSW EXP ENCRYPTION FAILED.");
  free_trgsw(c);
  free_trgsw_key(key);
  free_trlwe_key(rkey);
}

void test_trgsw_sub() {
  TRLWE_Key rkey = new_ring_key();
  TRGSW_Key key = trgsw_new_key(rkey, kL, kBgBit);
  TRGSW c1 = trgsw_new_sample(1, key);
  TRGSW c2 = trgsw_new_sample(0, key);
  TRGSW z = trgsw_alloc_new_sample(kL, kBgBit, 1, kN);
  TRGSW one = trgsw_new_noiseless_trivial_sample(1, kL, kBgBit, 1, kN);

  // 1 - 1 leaves an encryption of 0, which is no power of X, and the expected report for that is
  // -1; 1 - 0 leaves 1 = X^0, reported as exponent 0.
  trgsw_sub(z, one, c1);
  check_equal(-1, static_cast<int64_t>(_debug_trgsw_decrypt_exp_sample(z, key)), 342, "TRGSW SUB FAILED.");
  trgsw_sub(z, one, c2);
  check_equal(0, static_cast<int64_t>(_debug_trgsw_decrypt_exp_sample(z, key)), 346, "TRGSW SUB FAILED.");

  free_trgsw_key(key);
  free_trlwe_key(rkey);
  free_trgsw(c1);
  free_trgsw(c2);
  free_trgsw(z);
  free_trgsw(one);
}

// Multiplying by the public X^a adds a to the encrypted exponent. The sum is reduced modulo 2048
// and the sign is not compared: b = 2000 and a = 100 give 2100, expected as 52, although X^2100 is
// -X^52.
void test_trgsw_mul_by_xai() {
  TRLWE_Key rkey = new_ring_key();
  TRGSW_Key key = trgsw_new_key(rkey, kL, kBgBit);
  const int b = random_exponent();
  const int a = random_exponent();
  TRGSW c = trgsw_new_monomial_sample(1, b, key);
  TRGSW r = trgsw_alloc_new_sample(kL, kBgBit, 1, kN);
  trgsw_mul_by_xai(r, c, a);
  check_equal((b + a) & 0x7FF, static_cast<int64_t>(_debug_trgsw_decrypt_exp_sample(r, key)), 367,
              "TRGSW MUL by X^a FAILED.");
  free_trgsw(c);
  free_trgsw(r);
  free_trgsw_key(key);
  free_trlwe_key(rkey);
}

void test_trgsw_dft() {
  TRLWE_Key rkey = new_ring_key();
  const int e = random_exponent();
  TRGSW_Key key = trgsw_new_key(rkey, kL, kBgBit);
  TRGSW c1 = trgsw_new_monomial_sample(1, e, key);
  TRGSW c2 = trgsw_alloc_new_sample(kL, kBgBit, 1, kN);
  TRGSW_DFT cd = trgsw_alloc_new_DFT_sample(kL, kBgBit, 1, kN);

  trgsw_to_DFT(cd, c1);
  trgsw_from_DFT(c2, cd);
  // Each pass starts from the output of the last, so together with the pair above the sample goes
  // through four round trips and any rounding error adds up.
  for (int i = 0; i < 3; ++i) {
    trgsw_to_DFT(cd, c2);
    trgsw_from_DFT(c2, cd);
  }
  check_equal(e, static_cast<int64_t>(_debug_trgsw_decrypt_exp_sample(c2, key)), 392, "TRGSW DFT FAILED.");

  free_trgsw(c1);
  free_trgsw(c2);
  free_trgsw(cd);
  free_trgsw_key(key);
  free_trlwe_key(rkey);
}

void test_trgsw_mul() {
  TRLWE_Key rkey = new_ring_key();
  uint32_t w[3];
  generate_random_bytes(12, reinterpret_cast<uint8_t*>(w));
  const int a = static_cast<int>(w[0] & 0x7FF);
  const int b = static_cast<int>(w[1] & 0x7FF);
  TRGSW_Key key = trgsw_new_key(rkey, kProductL, kProductBgBit);

  TRGSW c1 = trgsw_new_monomial_sample(1, a, key);
  TRGSW c2 = trgsw_new_monomial_sample(1, b, key);
  TRGSW_DFT d1 = trgsw_alloc_new_DFT_sample(kProductL, kProductBgBit, 1, kN);
  TRGSW_DFT d2 = trgsw_alloc_new_DFT_sample(kProductL, kProductBgBit, 1, kN);
  TRGSW_DFT d3 = trgsw_alloc_new_DFT_sample(kProductL, kProductBgBit, 1, kN);

  trgsw_to_DFT(d1, c1);
  trgsw_to_DFT(d2, c2);
  trgsw_mul_DFT2(d3, d1, d2);
  // The product may overwrite c1 because its transform was already taken into d1. Decryption needs
  // the coefficient form, and the exponent must be a + b modulo 2048.
  trgsw_from_DFT(c1, d3);
  check_equal((a + b) & 0x7FF, static_cast<int64_t>(_debug_trgsw_decrypt_exp_sample(c1, key)), 455,
              "TRGSW MUL FAILED.");

  free_trgsw_key(key);
  free_trlwe_key(rkey);
  free_trgsw(c1);
  free_trgsw(c2);
  free_trgsw(d1);
  free_trgsw(d2);
  free_trgsw(d3);
}

// Subtracts two compressed samples in turn from an ordinary one. Both c and its clear counterpart
// x carry on from the first check into the second, which therefore expects m1 - m2 - m3.
void test_compressed_trlwe() {
  TRLWE_Key key = new_ring_key();
  TorusPolynomial m1 = random_message();
  TorusPolynomial m2 = random_message();
  TorusPolynomial m3 = random_message();
  TorusPolynomial p = polynomial_new_torus_polynomial(kN);
  TorusPolynomial x = polynomial_new_torus_polynomial(kN);

  TRLWE c = trlwe_new_sample(m1, key);

  TRLWE s1 = trlwe_new_compressed_sample(m2, key);
  trlwe_compressed_subto(c, s1);
  polynomial_sub_torus_polynomials(x, m1, m2);
  trlwe_phase(p, c, key);
  check_torus_array_within(kDelta44, x->coeffs, p->coeffs, kN, 212, "Compressed TRLWE subto failed.");

  TRLWE s2 = trlwe_new_compressed_sample(m3, key);
  trlwe_compressed_subto(c, s2);
  polynomial_sub_torus_polynomials(x, x, m3);
  trlwe_phase(p, c, key);
  check_torus_array_within(kDelta44, x->coeffs, p->coeffs, kN, 218, "Compressed TRLWE subto failed.");

  free_polynomial(m1);
  free_polynomial(m2);
  free_polynomial(m3);
  free_polynomial(p);
  free_polynomial(x);
  free_trlwe(c);
  free_trlwe(s1);
  free_trlwe(s2);
  free_trlwe_key(key);
}

// A register keeps encryptions of X^e and X^(2048 - e) side by side, so an exponent can be
// subtracted by multiplication: X^e1 * X^(2048 - e2) = -X^(e1 - e2). Both halves are filled before
// a register is used as an operand; the checks read the positive half.
void test_trgsw_reg_sub() {
  TRLWE_Key rkey = new_ring_key();
  TRGSW_Key key = trgsw_new_key(rkey, kProductL, kProductBgBit);
  uint32_t w[3];
  generate_random_bytes(12, reinterpret_cast<uint8_t*>(w));
  const int e1 = static_cast<int>(w[0] & 0x7FF);
  const int e2 = static_cast<int>(w[1] & 0x7FF);

  TRGSW_REG* R = trgsw_reg_alloc_array(3, kProductL, kProductBgBit, 1, kN);
  TRGSW s = trgsw_new_monomial_sample(1, e1, key);
  trgsw_to_DFT(R[0]->positive, s);
  free_trgsw(s);
  s = trgsw_new_monomial_sample(1, kN - e1, key);
  trgsw_to_DFT(R[0]->negative, s);
  free_trgsw(s);
  s = trgsw_new_monomial_sample(1, e2, key);
  trgsw_to_DFT(R[1]->positive, s);
  free_trgsw(s);
  TRGSW t = trgsw_new_monomial_sample(1, kN - e2, key);
  trgsw_to_DFT(R[1]->negative, t);

  trgsw_reg_sub(R[2], R[0], R[1]);
  trgsw_from_DFT(t, R[2]->positive);
  check_equal((e1 - e2) & 0x7FF, static_cast<int64_t>(_debug_trgsw_decrypt_exp_sample(t, key)), 493,
              "TRGSW REG SUB FAILED.");

  // R[0] must have come through the call above unchanged, as the in-place form starts from it
  // again and expects the same e1 - e2.
  trgsw_reg_subto(R[0], R[1]);
  trgsw_from_DFT(t, R[0]->positive);
  check_equal((e1 - e2) & 0x7FF, static_cast<int64_t>(_debug_trgsw_decrypt_exp_sample(t, key)), 499,
              "TRGSW REG SUBTO FAILED.");

  // With the subtraction above this makes 100, so the exponent is e1 - 100 e2. For e1 = 5 and e2 =
  // 30 that is -2995, which the mask turns into 1101.
  for (int i = 0; i < 99; ++i) trgsw_reg_subto(R[0], R[1]);
  trgsw_from_DFT(t, R[0]->positive);
  check_equal((e1 - e2 - 99 * e2) & 0x7FF, static_cast<int64_t>(_debug_trgsw_decrypt_exp_sample(t, key)), 508,
              "TRGSW REG 1000x SUBTO FAILED.");

  // R[1] has served only as the operand so far and still encrypts e2. From here the roles swap:
  // R[1] accumulates, and R[0] is refilled with a random exponent before each of the ten
  // subtractions.
  int expected = e2;
  for (int round = 0; round < 5; ++round) {
    const int d = random_exponent();
    fill_register(R[0], t, d, key);
    trgsw_reg_subto(R[1], R[0]);
    expected -= d;
    const int h = random_exponent();
    fill_register(R[0], t, h, key);
    trgsw_reg_subto(R[1], R[0]);
    expected -= h;
  }
  trgsw_from_DFT(t, R[1]->positive);
  check_equal(expected & 0x7FF, static_cast<int64_t>(_debug_trgsw_decrypt_exp_sample(t, key)), 526,
              "TRGSW REG 10x Random SUBTO FAILED.");

  free_trgsw_key(key);
  free_trlwe_key(rkey);
  free_trgsw(t);
  free_trgsw_reg_array(R, 3);
}
