// The public multiplexer: p0 + s (p1 - p0) for public polynomials p0, p1
// and a selector bit s given as gadget rows of TRLWE samples.
#include "kestrel.h"
#include "lwe/lwe.h"
#include "ring/ring.h"

void public_mux(TRLWE out, TorusPolynomial p0, TorusPolynomial p1, TRLWE_DFT* selector, int l, int Bg_bit) {
  namespace check = kestrel::check;
  check::gadget(__func__, l, "l", Bg_bit, "Bg_bit");
  const check::RingShape shape = check::trlwe(__func__, out, "output");
  check::equal(__func__, "size", "p0", check::poly(__func__, p0, "p0"), "output", shape.N);
  check::equal(__func__, "size", "p1", check::poly(__func__, p1, "p1"), "output", shape.N);
  check::not_null(__func__, selector, "selector");
  for (int i = 0; i < l; ++i)
    check::same_shape(__func__, "selector row", check::trlwe(__func__, selector[i], "selector row"), "output",
                      shape);
  const int N = out->b->N;
  const int k = out->k;
  static thread_local kestrel::ScratchPoly p_s;
  static thread_local kestrel::ScratchPoly p0_copy_s;
  static thread_local kestrel::ScratchPolyArray p_dec_s;
  static thread_local kestrel::ScratchTRLWE_DFT acc_s;
  static thread_local kestrel::ScratchDFT tmp_s;
  TorusPolynomial p = p_s.get(N);
  TorusPolynomial* p_dec = p_dec_s.get(N, l);
  TRLWE_DFT acc = acc_s.get(k, N);
  DFT_Polynomial tmp = tmp_s.get(N);

  // p0 is read after out is written: keep a copy when it is one of out's
  // polynomials.
  bool p0_in_out = p0 == out->b;
  for (int i = 0; i < k; ++i) p0_in_out = p0_in_out || p0 == out->a[i];
  if (p0_in_out) {
    TorusPolynomial copy = p0_copy_s.get(N);
    polynomial_copy_torus_polynomial(copy, p0);
    p0 = copy;
  }

  polynomial_sub_torus_polynomials(p, p1, p0);
  polynomial_decompose(p_dec, p, Bg_bit, l);
  polynomial_torus_to_DFT(tmp, p_dec[0]);
  trlwe_DFT_mul_by_polynomial(acc, selector[0], tmp);
  for (int i = 1; i < l; ++i) {
    polynomial_torus_to_DFT(tmp, p_dec[i]);
    trlwe_DFT_mul_addto_by_polynomial(acc, selector[i], tmp);
  }
  trlwe_from_DFT(out, acc);
  polynomial_addto_torus_polynomial(out->b, p0);
}
