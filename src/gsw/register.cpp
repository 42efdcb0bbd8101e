// TRGSW registers: an encrypted exponent e of X kept as encryptions of X^e
// and X^-e, so that registers subtract by TRGSW products alone, without
// leaving the frequency domain.
#include <cstdlib>

#include "gsw/gsw.h"
#include "kestrel.h"

namespace check = kestrel::check;

namespace {

check::GadgetShape check_register(const char* fn, TRGSW_REG r, const char* name) {
  check::not_null(fn, r, name);
  const check::GadgetShape shape = check::trgsw(fn, r->positive, name);
  check::same_gadget(fn, name, check::trgsw(fn, r->negative, name), name, shape);
  return shape;
}

}  // namespace

extern "C" {

TRGSW_REG trgsw_reg_alloc(int l, int Bg_bit, int k, int N) {
  check::trgsw_shape(__func__, l, Bg_bit, k, N);
  TRGSW_REG r = static_cast<TRGSW_REG>(safe_malloc(sizeof(*r)));
  r->positive = trgsw_alloc_new_DFT_sample(l, Bg_bit, k, N);
  r->negative = trgsw_alloc_new_DFT_sample(l, Bg_bit, k, N);
  return r;
}

TRGSW_REG* trgsw_reg_alloc_array(int count, int l, int Bg_bit, int k, int N) {
  check::range(__func__, "count", count, 0, INT32_MAX);
  check::trgsw_shape(__func__, l, Bg_bit, k, N);
  TRGSW_REG* arr = static_cast<TRGSW_REG*>(safe_malloc(sizeof(TRGSW_REG) * static_cast<size_t>(count)));
  for (int i = 0; i < count; ++i) arr[i] = trgsw_reg_alloc(l, Bg_bit, k, N);
  return arr;
}

void free_trgsw_reg(TRGSW_REG p) {
  if (p == nullptr) return;
  free_trgsw(p->positive);
  free_trgsw(p->negative);
  std::free(p);
}

void free_trgsw_reg_array(TRGSW_REG* p, int count) {
  if (p == nullptr) return;
  check::range(__func__, "count", count, 0, INT32_MAX);
  for (int i = 0; i < count; ++i) free_trgsw_reg(p[i]);
  std::free(p);
}

// X^e1 * X^-e2 and X^-e1 * X^e2. out may be in1 (trgsw_mul_DFT2 reads each row
// before writing it); out must not be in2, read after out->positive changed.
void trgsw_reg_sub(TRGSW_REG out, TRGSW_REG in1, TRGSW_REG in2) {
  const check::GadgetShape shape = check_register(__func__, in1, "first input");
  check::same_gadget(__func__, "second input", check_register(__func__, in2, "second input"), "first input",
                     shape);
  check::same_gadget(__func__, "output", check_register(__func__, out, "output"), "first input", shape);
  KESTREL_CHECK(out != in2, "output must not be the second input");
  trgsw_mul_DFT2(out->positive, in1->positive, in2->negative);
  trgsw_mul_DFT2(out->negative, in1->negative, in2->positive);
}

void trgsw_reg_subto(TRGSW_REG out, TRGSW_REG in) {
  KESTREL_CHECK(out != in, "output must not be input");
  trgsw_reg_sub(out, out, in);
}

}  // extern "C"
