// Full-domain functional bootstrapping: look-up tables evaluated on messages
// that use the whole torus (no padding bit).
//
// The plain functional bootstrap reads its table negated for a phase in the
// upper half of the torus (X^N = -1). Each variant here first learns that
// half (the "sign") by a bootstrap of its own and then uses the bit:
//   KS21      the sign, as gadget rows, drives a public multiplexer between the
//             two halves of the table; one final bootstrap.
//   CLOT21    three bootstraps (lower table, upper table, sign); the two table
//             results are multiplied by sign-derived factors and added.
//   CLOT21_2  as CLOT21 with the three tables read by one bootstrap.
//   new       the sign bootstrap moves an upper-half phase into the gaps of the
//             lower half; one final bootstrap on an interleaved table.
// All variants need bootstrap keys with k = 1 and a power-of-two ring size N.
//
// Parameters. The self-check uses torus_base 8 (KS21), precision 4 (CLOT21,
// CLOT21_2) and precision 3 (full_domain_functional_bootstrap); other values
// follow the same construction:
//   KS21       torus_base t = 2^b for b-bit messages: sign bootstrap of size
//              (t/2) * 2 (two multiplexer rows, see kKS21Gadget), final
//              bootstrap of size t/2. t must be even and t must divide N.
//   CLOT21     precision p (messages of p - 1 bits, table values multiples of
//              2^(64-p)): sign value 2^(63-p), corrections -2^(63-p) and
//              +2^(64-p), bootstraps of size 2^(p-1). Needs an even p >= 2
//              (the ciphertext product scales each factor down by 2^(32 -
//              p/2), which lands the product at 2^(64-p) for even p only)
//              and 2^(p-1) <= N.
//   CLOT21_2   as CLOT21 with four tables of 2^(p-2) entries read by one
//              bootstrap of size 2^p. Needs an even p >= 2 and 2^p <= N.
//   new        precision p (p-bit messages): sign value 1/4 - 1/2^(p+2), sign
//              bootstrap of size 2^(p-1), final bootstrap of size 2^p. Needs
//              1 <= p and 2^p <= N.
// A value outside these ranges has no meaning for the construction: the call
// ends the process with a message on standard error naming the operation and
// the value (exit status 1) rather than reading past a table.
//
// Temporaries are per-thread scratch, allocated on the first call of each
// shape; the steady state allocates nothing.
#include <cstdint>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "kestrel.h"
#include "lwe/lwe.h"
#include "ring/ring.h"

using kestrel::bootstrap::functional_bootstrap_wo_extract;

namespace {

[[noreturn]] void unsupported(const char* op, const char* what, int value) {
  kestrel::fatal(kestrel::Channel::err, "%s: unsupported %s %d\n", op, what, value);
}

// The gadget by which the sign reaches the multiplexer of KS21: 2 rows of
// base 2^6. The rows are extracted from a bootstrap and carry its noise e
// (about 2^49 for N = 2048 with the l = 1, Bg_bit = 23 key); the multiplexer
// multiplies each row by a digit of p1 - p0, so its error is about
// sum_i d_i e_i plus the truncation of p1 - p0 to 2 * 6 bits: below 2^54 and
// 2^52 here. The key's own gadget (one row of base 2^23) would multiply e by
// digits of up to 2^22 and leave nothing of the table.
struct Gadget {
  int l;
  int Bg_bit;
};
constexpr Gadget kKS21Gadget{2, 6};

// Second half of CLOT21 and CLOT21_2. On entry ct_f0 and ct_f1 hold the lower-
// and upper-table bootstraps and ct_sign +-sign (sign = 2^(63-p)); out becomes
// f0 * [lower] + f1 * [upper] through two ciphertext products.
void clot21_combine(TLWE out, TLWE ct_f0, TLWE ct_f1, TLWE ct_sign, int precision, Generic_KS_Key ksk,
                    TRLWE_KS_Key rlk) {
  const Torus sign = Torus{1} << (63 - precision);
  // 0 (lower) or -2^(64-p), the message -1 (upper).
  ct_sign->b -= sign;
  // Lower: f1 * 0 = 0; upper: (-f(m)) * (-1) = f(m).
  tlwe_mul(ct_f1, ct_f1, ct_sign, precision, ksk, rlk);
  // 1 (lower) or 0 (upper).
  ct_sign->b += Torus{1} << (64 - precision);
  tlwe_mul(ct_f0, ct_f0, ct_sign, precision, ksk, rlk);
  tlwe_add(out, ct_f0, ct_f1);
}

namespace check = kestrel::check;

// The operands every variant shares: a k = 1 key, the input of its
// dimension and the output of its ring.
check::BootstrapShape check_common(const char* fn, TLWE out, TLWE in, Bootstrap_Key key) {
  const check::BootstrapShape shape = check::bootstrap_key(fn, key, "key");
  check::single_mask(fn, "key", shape.g.k);
  check::same_dimension(fn, "input", check::tlwe(fn, in, "input"), "key", shape.n);
  check::same_dimension(fn, "output", check::tlwe(fn, out, "output"), "ring", shape.g.N);
  return shape;
}

// A packing-1 key from the bootstrap output's key into the ring, and
// (unless null) a relinearization key of the ring.
void check_product_keys(const char* fn, const check::BootstrapShape& shape, Generic_KS_Key ksk,
                        TRLWE_KS_Key rlk) {
  check::same_shape(fn, "packing key", check::generic_ks_key(fn, ksk, "packing key"), "key",
                    {shape.g.k, shape.g.N});
  check::same_dimension(fn, "packing key input", ksk->n, "ring", shape.g.N);
  if (rlk != nullptr)
    check::same_shape(fn, "relinearization key", check::trlwe_ks_key(fn, rlk, "relinearization key").out,
                      "key", {shape.g.k, shape.g.N});
}

}  // namespace

void full_domain_functional_bootstrap_KS21(TLWE out, TorusPolynomial tv, TLWE in, Bootstrap_Key key,
                                           Generic_KS_Key ksk, int torus_base) {
  const char* op = "full_domain_functional_bootstrap_KS21";
  check::not_null(op, key, "key");
  const int N = key->N;
  const int k = key->k;
  const Gadget g = kKS21Gadget;
  const int l = g.l;
  const int Bg_bit = g.Bg_bit;
  if (torus_base < 2 || torus_base % 2 != 0) unsupported(op, "torus_base", torus_base);
  const int h = torus_base / 2;
  if (N % (h * l) != 0) unsupported(op, "torus_base", torus_base);
  const check::BootstrapShape shape = check_common(op, out, in, key);
  check_product_keys(op, shape, ksk, nullptr);
  // The table covers the whole torus: 2N values.
  check::equal(op, "size", "table", check::poly(op, tv, "table"), "two rings", 2LL * shape.g.N);
  const int slot_size = N / (h * l);

  static thread_local kestrel::ScratchTRLWE tmp_trlwe_s, tmp_trlwe2_s;
  static thread_local kestrel::ScratchTRLWE_DFTArray sign_dec_s;
  static thread_local kestrel::ScratchTLWE tmp_s;
  static thread_local kestrel::ScratchPoly p0_s, p1_s;
  static thread_local std::vector<Torus> lut;
  TRLWE tmp_trlwe = tmp_trlwe_s.get(k, N);
  TRLWE tmp_trlwe2 = tmp_trlwe2_s.get(k, N);
  TRLWE_DFT* sign_dec = sign_dec_s.get(l, k, N);
  TLWE tmp = tmp_s.get(N);

  // Sign table: level i holds -1/Bg^(i+1) / 2 in all h entries, so that the
  // bootstrap returns -1/(2 Bg^(i+1)) in the lower half and +1/(2 Bg^(i+1))
  // in the upper half.
  lut.assign(static_cast<size_t>(h) * l, 0);
  for (int i = 0; i < l; ++i)
    for (int j = 0; j < h; ++j) lut[i * h + j] = ~Torus{0} << (63 - (i + 1) * Bg_bit);
  trlwe_torus_packing_many_LUT(tmp_trlwe, lut.data(), h, l);
  functional_bootstrap_wo_extract(tmp_trlwe2, tmp_trlwe, in, key, h * l);

  // Row i: 0 (lower) or 1/Bg^(i+1) (upper), packed into a constant TRLWE.
  for (int i = 0; i < l; ++i) {
    const Torus sign = ~Torus{0} << (63 - (i + 1) * Bg_bit);
    trlwe_extract_tlwe(tmp, tmp_trlwe2, i * slot_size);
    tmp->b -= sign;
    trlwe_packing1_keyswitch(tmp_trlwe, tmp, ksk);
    trlwe_to_DFT(sign_dec[i], tmp_trlwe);
  }

  // p0: the lower half of the table; p1: the upper half negated, so that the
  // negacyclic read of an upper-half phase returns it unchanged.
  TorusPolynomial p0 = p0_s.get(N);
  TorusPolynomial p1 = p1_s.get(N);
  for (int i = 0; i < N; ++i) {
    p0->coeffs[i] = tv->coeffs[i];
    p1->coeffs[i] = -tv->coeffs[i + N];
  }
  public_mux(tmp_trlwe, p0, p1, sign_dec, l, Bg_bit);
  functional_bootstrap(out, tmp_trlwe, in, key, h);
}

void full_domain_functional_bootstrap_CLOT21(TLWE out, TRLWE* tv, TLWE in, Bootstrap_Key key,
                                             Generic_KS_Key ksk, TRLWE_KS_Key rlk, int precision) {
  check::not_null(__func__, key, "key");
  const int N = key->N;
  if (precision < 2 || precision > 62 || precision % 2 != 0 || (int64_t{1} << (precision - 1)) > N)
    unsupported("full_domain_functional_bootstrap_CLOT21", "precision", precision);
  const check::BootstrapShape shape = check_common(__func__, out, in, key);
  check_product_keys(__func__, shape, ksk, rlk);
  check::not_null(__func__, tv, "test vectors");
  check::same_shape(__func__, "lower test vector", check::trlwe(__func__, tv[0], "lower test vector"), "key",
                    {shape.g.k, shape.g.N});
  check::same_shape(__func__, "upper test vector", check::trlwe(__func__, tv[1], "upper test vector"), "key",
                    {shape.g.k, shape.g.N});
  const int torus_base = 1 << (precision - 1);
  static thread_local kestrel::ScratchTRLWE tmp_trlwe_s;
  static thread_local kestrel::ScratchTLWE ct_sign_s, ct_f0_s, ct_f1_s;
  TRLWE tmp_trlwe = tmp_trlwe_s.get(key->k, N);
  TLWE ct_sign = ct_sign_s.get(N);
  TLWE ct_f0 = ct_f0_s.get(N);
  TLWE ct_f1 = ct_f1_s.get(N);

  Torus sign = Torus{1} << (63 - precision);
  trlwe_torus_packing(tmp_trlwe, &sign, 1);
  functional_bootstrap(ct_f0, tv[0], in, key, torus_base);
  functional_bootstrap(ct_f1, tv[1], in, key, torus_base);
  functional_bootstrap(ct_sign, tmp_trlwe, in, key, torus_base);
  clot21_combine(out, ct_f0, ct_f1, ct_sign, precision, ksk, rlk);
}

void full_domain_functional_bootstrap_CLOT21_2(TLWE out, Torus* tv, TLWE in, Bootstrap_Key key,
                                               Generic_KS_Key ksk, TRLWE_KS_Key rlk, int precision) {
  check::not_null(__func__, key, "key");
  const int N = key->N;
  if (precision < 2 || precision > 62 || precision % 2 != 0 || (int64_t{1} << precision) > N)
    unsupported("full_domain_functional_bootstrap_CLOT21_2", "precision", precision);
  const check::BootstrapShape shape = check_common(__func__, out, in, key);
  check_product_keys(__func__, shape, ksk, rlk);
  check::not_null(__func__, tv, "table");
  // Four tables of `entries` values: the lower half of f, the upper half, the
  // sign, and an unread zero table.
  const int entries = 1 << (precision - 2);
  const int slot_size = N / (4 * entries);
  static thread_local kestrel::ScratchTRLWE tmp_trlwe_s, tmp_trlwe2_s;
  static thread_local kestrel::ScratchTLWE ct_sign_s, ct_f0_s, ct_f1_s;
  static thread_local std::vector<Torus> lut;
  TRLWE tmp_trlwe = tmp_trlwe_s.get(key->k, N);
  TRLWE tmp_trlwe2 = tmp_trlwe2_s.get(key->k, N);
  TLWE ct_sign = ct_sign_s.get(N);
  TLWE ct_f0 = ct_f0_s.get(N);
  TLWE ct_f1 = ct_f1_s.get(N);

  const Torus sign = Torus{1} << (63 - precision);
  lut.assign(static_cast<size_t>(4) * entries, 0);
  for (int i = 0; i < 2 * entries; ++i) lut[i] = tv[i];
  for (int i = 0; i < entries; ++i) lut[2 * entries + i] = sign;
  trlwe_torus_packing_many_LUT(tmp_trlwe, lut.data(), entries, 4);
  functional_bootstrap_wo_extract(tmp_trlwe2, tmp_trlwe, in, key, 4 * entries);
  trlwe_extract_tlwe(ct_f0, tmp_trlwe2, 0);
  trlwe_extract_tlwe(ct_f1, tmp_trlwe2, slot_size);
  trlwe_extract_tlwe(ct_sign, tmp_trlwe2, 2 * slot_size);
  clot21_combine(out, ct_f0, ct_f1, ct_sign, precision, ksk, rlk);
}

void full_domain_functional_bootstrap(TLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, TLWE_KS_Key tlwe_ksk,
                                      int precision) {
  check::not_null(__func__, key, "key");
  const int N = key->N;
  if (precision < 1 || precision > 60 || (int64_t{1} << precision) > N)
    unsupported("full_domain_functional_bootstrap", "precision", precision);
  const check::BootstrapShape shape = check_common(__func__, out, in, key);
  check::same_shape(__func__, "test vector", check::trlwe(__func__, tv, "test vector"), "key",
                    {shape.g.k, shape.g.N});
  // The sign is switched back from the ring's key to the input key.
  const check::TlweKsShape ks = check::tlwe_ks_key(__func__, tlwe_ksk, "switching key");
  check::same_dimension(__func__, "switching key input", ks.n_in, "ring", shape.g.N);
  check::same_dimension(__func__, "switching key output", ks.n_out, "key", shape.n);
  static thread_local kestrel::ScratchTRLWE tmp_trlwe_s;
  static thread_local kestrel::ScratchTLWE ct_sign_s, in2_s;
  TRLWE tmp_trlwe = tmp_trlwe_s.get(key->k, N);
  TLWE ct_sign = ct_sign_s.get(N);
  TLWE in2 = in2_s.get(in->n);

  // sign = 1/4 - 1/2^(p+2) (7/32 for p = 3): the sign bootstrap returns
  // +-sign, and subtracting sign leaves 0 (lower) or -(1/2 - 1/2^(p+1))
  // (upper). Added to the input, an upper-half message m/2^p becomes the odd
  // multiple (2m - 2^p + 1)/2^(p+1) of the lower half, while a lower-half
  // message stays at the even multiple 2m/2^(p+1).
  Torus sign = (Torus{1} << 62) - (Torus{1} << (62 - precision));
  trlwe_torus_packing(tmp_trlwe, &sign, 1);
  functional_bootstrap(ct_sign, tmp_trlwe, in, key, 1 << (precision - 1));
  ct_sign->b -= sign;
  tlwe_keyswitch(in2, ct_sign, tlwe_ksk);
  tlwe_addto(in2, in);
  functional_bootstrap(out, tv, in2, key, 1 << precision);
}
