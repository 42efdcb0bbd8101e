// The external product of a TRLWE sample and a TRGSW sample in the frequency
// domain, the one implementation behind the public products and every blind
// rotation of the library.
//
// Decomposing a TRLWE sample into digits in the TRGSW row order and summing
// digit r times row r gives an encryption of the product of the two messages:
//   sum_r digit_r(c) * C_r = c * m + (small noise).
// Each digit polynomial is transformed once, in place; one multiply-and-sum
// pass then forms every output component.
#include "core/scratch.h"
#include "gsw/gsw.h"
#include "lwe/lwe.h"
#include "ring/fft/fft.h"
#include "ring/ring.h"

namespace kestrel::gsw {
namespace {

// Doubles between the starts of two scratch arrays beyond N (17 cache lines).
constexpr size_t kScratchSkew = 136;

// Polynomial q of a sample: the masks first, then the body.
inline Torus* component(TRLWE c, int q) {
  return (q < c->k ? c->a[q] : c->b)->coeffs;
}
inline const double* component(TRLWE_DFT c, int q) {
  return (q < c->k ? c->a[q] : c->b)->coeffs;
}
inline double* component_out(TRLWE_DFT c, int q) {
  return (q < c->k ? c->a[q] : c->b)->coeffs;
}

int rows_of(TRGSW_DFT c) {
  return (c->samples[0]->k + 1) * c->l;
}

// The dispatch of the public products: rounded digits with one mask,
// truncated digits with several (as trlwe_decompose cuts them).
bool rounded_for(int k) {
  return k <= 1;
}

// out = in1 (x) in2 in the frequency domain, with the given digits.
void product_to_dft(TRLWE_DFT out, TRLWE in1, TRGSW_DFT in2, bool rounded) {
  static thread_local ProductScratch sc;
  const int k = in1->k;
  sc.key_ptr.resize(static_cast<size_t>(k + 1) * (k + 1) * in2->l);
  list_key_polys(sc.key_ptr.data(), in2, k);
  double* out_dft[64];
  double** outs = out_dft;
  std::vector<double*> many;
  if (k + 1 > 64) {
    many.resize(static_cast<size_t>(k) + 1);
    outs = many.data();
  }
  for (int q = 0; q <= k; ++q) outs[q] = component_out(out, q);
  const gadget::Gadget g(in2->Bg_bit, in2->l, rounded);
  external_product(in1, 0, sc.key_ptr.data(), g, sc, Finish::dft, outs, nullptr);
}

}  // namespace

void list_key_polys(const double** out, TRGSW_DFT s, int k) {
  const int rows = (k + 1) * s->l;
  for (int r = 0; r < rows; ++r)
    for (int q = 0; q <= k; ++q) out[q * rows + r] = component(s->samples[r], q);
}

void external_product(TRLWE c, int e, const double* const* key, const gadget::Gadget& g, ProductScratch& sc,
                      Finish finish, double* const* out_dft, const double* const* next) {
  const int k = c->k;
  const int N = c->b->N;
  const int l = g.l;
  const int count = (k + 1) * l;
  const fft::Kernels& K = fft::kernels();
  const gadget::Kernels& G = gadget::kernels();
  const fft::Plan& P = fft::plan(N);
  // One block holds the digit transforms, the products and the rotated
  // components, each N values at a stride of N + 136: the arrays of a pass
  // then start 17 cache lines apart modulo 4 KiB, on different sets of the
  // first-level cache (at a stride of N they would all share the same few
  // sets, and the multiply-and-sum, which reads and writes a dozen of them
  // at one offset, would evict its own lines).
  const size_t stride = static_cast<size_t>(N) + kScratchSkew;
  const size_t slots = static_cast<size_t>(count) + 2 * static_cast<size_t>(k + 1);
  double* block = sc.block.get(slots * stride);
  auto slot = [&](size_t t) { return block + t * stride; };
  sc.digit_ptr.resize(count);
  sc.dft_ptr.resize(count);
  sc.acc_ptr.resize(k + 1);
  for (int r = 0; r < count; ++r) {
    sc.digit_ptr[r] = slot(r);
    sc.dft_ptr[r] = slot(r);
  }
  for (int q = 0; q <= k; ++q)
    sc.acc_ptr[q] = finish == Finish::dft ? out_dft[q] : slot(static_cast<size_t>(count + q));
  const size_t poly_bytes = static_cast<size_t>(N) * sizeof(double);
  auto ahead = [&](int t) -> const void* {
    if (next == nullptr || t >= (k + 1) * count) return nullptr;
    return next[t];
  };
  // With e > 0 each component is first replaced by (X^e - 1) times it, in a
  // scratch array; then each digit polynomial is cut as the first pass of
  // its transform loads it (the digits are never written out as words),
  // into its own array of N doubles. The last level of a rotated component
  // is transformed in place over the rotated words, which are not needed
  // after it: 16 KiB less in the first-level cache during that transform.
  const ring::Kernels& R = ring::kernels();
  for (int p = 0; p <= k; ++p) {
    const Torus* src = component(c, p);
    if (e > 0) {
      double* dst = slot(static_cast<size_t>(count + k + 1 + p));
      R.rotate_sub(reinterpret_cast<Torus*>(dst), src, e, N);
      src = reinterpret_cast<const Torus*>(dst);
      sc.digit_ptr[p * l + l - 1] = dst;
      sc.dft_ptr[p * l + l - 1] = dst;
    }
    for (int i = 0; i < l; ++i) {
      const int r = p * l + i;
      G.forward_digits(P, sc.digit_ptr[r], src, g, i, ahead(r), poly_bytes);
    }
  }
  K.mul_sum(sc.acc_ptr.data(), k + 1, sc.dft_ptr.data(), key, count, N);
  if (finish == Finish::dft) return;
  // Each product is consumed by its backward transform, which works in place
  // on it: 16 KiB less in the first-level cache than a separate work buffer.
  for (int q = 0; q <= k; ++q) {
    double* work = sc.acc_ptr[q];
    if (finish == Finish::assign)
      K.backward_ahead(P, component(c, q), sc.acc_ptr[q], work, ahead(count + q), poly_bytes);
    else
      K.backward_add(P, component(c, q), sc.acc_ptr[q], work, ahead(count + q), poly_bytes);
  }
}

}  // namespace kestrel::gsw

namespace check = kestrel::check;

namespace {

// out = in1 (x) in2: one ring shape for all three.
void check_product(const char* fn, TRLWE_DFT out, TRLWE in1, TRGSW_DFT in2) {
  const check::RingShape shape = check::trlwe(fn, in1, "sample");
  const check::GadgetShape g = check::trgsw(fn, in2, "gadget sample");
  check::same_shape(fn, "gadget sample", {g.k, g.N}, "sample", shape);
  check::same_shape(fn, "output", check::trlwe(fn, out, "output"), "sample", shape);
}

// Row r of out = row r of in1 (x) in2: out has the rows of in1.
template <class In1>
void check_row_product(const char* fn, TRGSW_DFT out, In1 in1, TRGSW_DFT in2) {
  const check::GadgetShape a = check::trgsw(fn, in1, "first input");
  const check::GadgetShape b = check::trgsw(fn, in2, "second input");
  check::same_shape(fn, "second input", {b.k, b.N}, "first input", {a.k, a.N});
  check::same_gadget(fn, "output", check::trgsw(fn, out, "output"), "first input", a);
}

}  // namespace

extern "C" {

void trgsw_mul_trlwe_DFT(TRLWE_DFT out, TRLWE in1, TRGSW_DFT in2) {
  check_product(__func__, out, in1, in2);
  kestrel::gsw::product_to_dft(out, in1, in2, kestrel::gsw::rounded_for(in1->k));
}

void trgsw_mul_trlwe_DFT_1(TRLWE_DFT out, TRLWE in1, TRGSW_DFT in2) {
  check_product(__func__, out, in1, in2);
  kestrel::gsw::product_to_dft(out, in1, in2, false);
}

void trgsw_mul_DFT(TRGSW_DFT out, TRGSW in1, TRGSW_DFT in2) {
  check_row_product(__func__, out, in1, in2);
  const int rows = (in1->samples[0]->k + 1) * in1->l;
  for (int r = 0; r < rows; ++r) trgsw_mul_trlwe_DFT(out->samples[r], in1->samples[r], in2);
}

// Each row of in1 is brought back to the coefficient domain before the same
// row of out is written, so out may be in1.
void trgsw_mul_DFT2(TRGSW_DFT out, TRGSW_DFT in1, TRGSW_DFT in2) {
  check_row_product(__func__, out, in1, in2);
  KESTREL_CHECK(out != in2, "output must not be the second input");
  static thread_local kestrel::ScratchTRLWE row_s;
  const int k = in1->samples[0]->k;
  const int N = in1->samples[0]->b->N;
  TRLWE row = row_s.get(k, N);
  const int rows = kestrel::gsw::rows_of(in1);
  for (int r = 0; r < rows; ++r) {
    trlwe_from_DFT(row, in1->samples[r]);
    trgsw_mul_trlwe_DFT(out->samples[r], row, in2);
  }
}

}  // extern "C"
