// Blind rotation: the test vector multiplied by X^(sum round(2N a_i) s_i),
// one external product per key entry (plain layout) or per group of u
// coefficients (unfolded layout).
#include <cstring>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "gsw/gsw.h"
#include "ring/ring.h"

namespace kestrel::bootstrap {

// The group's entries are read once, in the order they are stored; xai
// ((k+1)^2 l polynomials) stays in cache meanwhile.
void unfolded_group_sum(TRGSW xai, const Torus* a, TRGSW* s, int base, int u, int log_N2) {
  const int key_exp = 1 << u;
  static thread_local std::vector<Torus> sums;
  static thread_local std::vector<int> e;
  sums.resize(key_exp);
  e.resize(key_exp);
  sums[0] = 0;
  for (int j = 1; j < key_exp; ++j) {
    // The sum of pattern j is that of j without its lowest bit, plus that bit's word.
    const int low = __builtin_ctz(static_cast<unsigned>(j));
    sums[j] = sums[j & (j - 1)] + a[low];
    e[j] = rotation_amount(sums[j], log_N2);
  }
  const int k = xai->samples[0]->k;
  const int rows = (k + 1) * xai->l;
  const int N = xai->samples[0]->b->N;
  const int polys = rows * (k + 1);
  // Polynomial t of an entry: row t / (k+1), component t % (k+1), the order
  // in which the entries are stored and read.
  auto poly = [k](TRGSW c, int t) {
    const TRLWE row = c->samples[t / (k + 1)];
    const int q = t % (k + 1);
    return (q < k ? row->a[q] : row->b)->coeffs;
  };
  const ring::Kernels& R = ring::kernels();
  for (int t = 0; t < polys; ++t) std::memcpy(poly(xai, t), poly(s[base], t), sizeof(Torus) * N);
  for (int j = 1; j < key_exp; ++j)
    for (int t = 0; t < polys; ++t) {
      // The next polynomial in storage order is requested while this one is added.
      const Torus* ahead = t + 1 < polys     ? poly(s[base + j], t + 1)
                           : j + 1 < key_exp ? poly(s[base + j + 1], 0)
                                             : nullptr;
      R.rotate_add(poly(xai, t), poly(s[base + j], t), e[j], N, ahead);
    }
}

void external_product_in_place(TRLWE tv, TRGSW_DFT s) {
  static thread_local gsw::ProductScratch sc;
  const int k = tv->k;
  sc.key_ptr.resize(static_cast<size_t>(k + 1) * (k + 1) * s->l);
  gsw::list_key_polys(sc.key_ptr.data(), s, k);
  // tv is a previous product's output here: ties to even (ring/gadget.h).
  const gadget::Gadget g(s->Bg_bit, s->l, k <= 1, true);
  gsw::external_product(tv, 0, sc.key_ptr.data(), g, sc, gsw::Finish::assign, nullptr, nullptr);
}

void blind_rotate_unfolded(TRLWE tv, Torus* a, TRGSW* s, int size, int unfolding) {
  if (size <= 0) return;
  const int u = unfolding;
  const int N = tv->b->N;
  const int log_N2 = log2_2N(N);
  const int l = s[0]->l;
  const int Bg_bit = s[0]->Bg_bit;
  const int k = s[0]->samples[0]->k;
  static thread_local ScratchTRGSW xai_s;
  static thread_local ScratchTRGSW_DFT xai_dft_s;
  TRGSW xai = xai_s.get(l, Bg_bit, k, N);
  TRGSW_DFT xai_DFT = xai_dft_s.get(l, Bg_bit, k, N);
  const int final_exp = (1 << u) / u;
  for (int i = 0; i < size; i += u) {
    const int base = i * final_exp;
    unfolded_group_sum(xai, a + i, s, base, u, log_N2);
    trgsw_to_DFT(xai_DFT, xai);
    external_product_in_place(tv, xai_DFT);
  }
}

}  // namespace kestrel::bootstrap

using namespace kestrel::bootstrap;

void blind_rotate(TRLWE tv, Torus* a, TRGSW_DFT* s, int size) {
  namespace check = kestrel::check;
  const check::RingShape shape = check::trlwe(__func__, tv, "accumulator");
  check::ring_size(__func__, shape.N);
  KESTREL_CHECK(size >= 0, "size %d is negative", size);
  if (size == 0) return;
  check::not_null(__func__, a, "mask array");
  check::not_null(__func__, s, "key array");
  const check::GadgetShape g0 = check::trgsw(__func__, s[0], "key entry");
  check::same_shape(__func__, "key entry", {g0.k, g0.N}, "accumulator", shape);
  const int k = shape.k;
  const int N = shape.N;
  const int log_N2 = log2_2N(N);
  static thread_local kestrel::gsw::ProductScratch sc;
  // The key entries are records of records of polynomials: gathering every
  // coefficient array first lets the processor overlap those cache misses
  // (independent chains) instead of meeting them one by one in each step.
  static thread_local std::vector<const double*> key_polys;
  const int per_step = (k + 1) * (k + 1) * s[0]->l;
  key_polys.resize(static_cast<size_t>(size) * per_step);
  for (int i = 0; i < size; ++i) {
    if (i > 0)
      check::same_gadget(__func__, "key entry", check::trgsw(__func__, s[i], "key entry"), "first entry", g0);
    kestrel::gsw::list_key_polys(key_polys.data() + static_cast<size_t>(i) * per_step, s[i], k);
  }
  // Rounded digits with one mask, truncated digits with several (the digits
  // of the public product).
  const kestrel::gadget::Gadget g(s[0]->Bg_bit, s[0]->l, k <= 1);
  for (int i = 0; i < size; ++i) {
    const int a_i = rotation_amount(a[i], log_N2);
    // X^0 - 1 = 0: nothing to add, and skipping spares an external product's noise.
    if (a_i == 0) continue;
    const double* const* polys = key_polys.data() + static_cast<size_t>(i) * per_step;
    kestrel::gsw::external_product(tv, a_i, polys, g, sc, kestrel::gsw::Finish::add, nullptr,
                                   i + 1 < size ? polys + per_step : nullptr);
  }
}
