// Functional and programmable bootstrapping: the test vector rotated by the
// rounded phase of the input, blind-rotated, and its constant coefficient
// extracted.
//
// Message convention: with torus_base t, the message m in 0 .. t-1 is the
// torus value m / (2t) (one padding bit); a test vector holds t blocks of N/t
// coefficients, block m holding f(m).
#include "bootstrap/bootstrap.h"
#include "lwe/lwe.h"

namespace kestrel::bootstrap {

void rotate_test_vector(TRLWE out, TRLWE tv, Torus b, int torus_base) {
  const int N = tv->b->N;
  const int log_N2 = log2_2N(N);
  const int r = rotation_amount(b + precision_offset(torus_base), log_N2);
  trlwe_mul_by_xai(out, tv, 2 * N - r);
}

void functional_bootstrap_wo_extract(TRLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base) {
  rotate_test_vector(out, tv, in->b, torus_base);
  blind_rotate_by_key(out, key, in);
}

}  // namespace kestrel::bootstrap

using namespace kestrel::bootstrap;

void functional_bootstrap(TLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base) {
  kestrel::check::bootstrap_operands(__func__, out, tv, in,
                                     kestrel::check::bootstrap_key(__func__, key, "key"), torus_base);
  static thread_local kestrel::ScratchTRLWE rotated_s;
  TRLWE rotated_tv = rotated_s.get(tv->k, tv->b->N);
  functional_bootstrap_wo_extract(rotated_tv, tv, in, key, torus_base);
  trlwe_extract_tlwe(out, rotated_tv, 0);
}

void programmable_bootstrap(TLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int precision, int kappa,
                            int theta) {
  namespace check = kestrel::check;
  const check::BootstrapShape shape = check::bootstrap_key(__func__, key, "key");
  const int N = shape.g.N;
  const int log_N2 = log2_2N(N);
  // A table of 2^(precision - 1) <= N entries.
  check::range(__func__, "precision", precision, 1, log_N2);
  check::bootstrap_operands(__func__, out, tv, in, shape, 1 << (precision - 1));
  check::range(__func__, "kappa", kappa, 0, 63);
  check::range(__func__, "theta", theta, 0, log_N2 - 1);
  const ProgrammableRounding round(log_N2, kappa, theta);
  // A table of 2^(precision - 1) entries: message step 1 / 2^precision with
  // the padding bit.
  const int torus_base = 1 << (precision - 1);
  const int n = in->n;
  static thread_local kestrel::ScratchTLWE tmp_s;
  TLWE tmp = tmp_s.get(n);
  for (int i = 0; i < n; ++i) tmp->a[i] = round(in->a[i]);
  tmp->b = round(in->b);
  functional_bootstrap(out, tv, tmp, key, torus_base);
}