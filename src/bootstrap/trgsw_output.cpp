// TRGSW-output functional bootstrapping: a test vector of TRGSW form
// blind-rotated row by row, so that the result can multiply TRLWE samples.
#include <cstdint>

#include "bootstrap/bootstrap.h"
#include "gsw/gsw.h"
#include "kestrel.h"
#include "lwe/lwe.h"

namespace kestrel::bootstrap {

// Rotates tv in place by X^(sum a'_i s_i), where a'_i is a[i] rounded to the 2N grid. Step i adds
// s[i] times (X^a'_i - 1) tv to each row, which changes nothing for s_i = 0 and gives X^a'_i tv
// for s_i = 1.
void blind_rotate_trgsw(TRGSW tv, Torus* a, TRGSW_DFT* s, int size) {
  if (size <= 0) return;
  const int k = tv->samples[0]->k;
  const int N = tv->samples[0]->b->N;
  const int rows = (k + 1) * tv->l;
  const int log_N2 = log2_2N(N);
  static thread_local gsw::ProductScratch sc;
  // One pointer per polynomial of a key sample, 8 for k = 1 and l = 2. This l is the key's and may
  // differ from tv->l, which only sets the number of rows to rotate.
  sc.key_ptr.resize(static_cast<size_t>(k + 1) * (k + 1) * s[0]->l);
  const gadget::Gadget g(s[0]->Bg_bit, s[0]->l, k <= 1);
  for (int i = 0; i < size; ++i) {
    const int a_i = rotation_amount(a[i], log_N2);
    // A zero amount multiplies by X^0: skipping it also spares the noise of
    // (k+1)*l external products.
    if (a_i == 0) continue;
    gsw::list_key_polys(sc.key_ptr.data(), s[i], k);
    for (int r = 0; r < rows; ++r)
      gsw::external_product(tv->samples[r], a_i, sc.key_ptr.data(), g, sc, gsw::Finish::add, nullptr,
                            nullptr);
  }
}

}  // namespace kestrel::bootstrap

using namespace kestrel::bootstrap;
namespace check = kestrel::check;

// Leaves in out an encryption of X^(-p), p being the rounded phase of in plus the offset. No table
// is involved until phase 2.
void functional_bootstrap_trgsw_phase1(TRGSW_DFT out, TLWE in, Bootstrap_Key key, int torus_base) {
  const check::BootstrapShape shape = check::bootstrap_key(__func__, key, "key");
  KESTREL_CHECK(shape.unfolding == 1, "the key is unfolded (unfolding %d); this needs the plain layout",
                shape.unfolding);
  check::same_dimension(__func__, "input", check::tlwe(__func__, in, "input"), "key", shape.n);
  const check::GadgetShape g = check::trgsw(__func__, out, "output");
  // Only k and N must match the key; out keeps its own l and Bg_bit.
  check::same_shape(__func__, "output", {g.k, g.N}, "key", {shape.g.k, shape.g.N});
  check::range(__func__, "torus_base", torus_base, 1, shape.g.N);
  const int l = out->l;
  const int Bg_bit = out->Bg_bit;
  const int k = out->samples[0]->k;
  const int N = out->samples[0]->b->N;
  const int N2 = 2 * N;
  const int log_N2 = log2_2N(N);
  // Half a table block: for N = 2048 and torus_base 4 this is 1/16, or 256 of 4096 steps, so an
  // input m/8 lands mid-block at 512m + 256.
  const Torus prec_offset = double2torus(1.0 / (4 * torus_base));
  static thread_local kestrel::ScratchTRGSW tv_s;
  static thread_local kestrel::ScratchTRGSW tmp_s;
  TRGSW tv = tv_s.get(l, Bg_bit, k, N);
  TRGSW tmp = tmp_s.get(l, Bg_bit, k, N);
  trgsw_noiseless_trivial_sample(tv, 1, l, Bg_bit, k, N);
  // X^(2N) = 1, so 2N - x rotates by -x.
  trgsw_mul_by_xai(tmp, tv, N2 - static_cast<int>(torus2int(in->b + prec_offset, log_N2)));
  blind_rotate_trgsw(tmp, in->a, key->s, in->n);
  trgsw_to_DFT(out, tmp);
}

// Multiplying tv by the encrypted X^(-p) brings its coefficient p to position 0, where it is
// extracted; for p >= N the sign flips, since X^N = -1.
void functional_bootstrap_trgsw_phase2(TLWE out, TRGSW_DFT in, TRLWE tv) {
  const check::GadgetShape g = check::trgsw(__func__, in, "input");
  check::same_shape(__func__, "test vector", check::trlwe(__func__, tv, "test vector"), "input", {g.k, g.N});
  check::same_dimension(__func__, "output", check::tlwe(__func__, out, "output"), "extraction", g.k * g.N);
  const int k = tv->k;
  const int N = tv->b->N;
  static thread_local kestrel::ScratchTRLWE_DFT tmp_dft_s;
  static thread_local kestrel::ScratchTRLWE tmp_s;
  TRLWE_DFT tmp_dft = tmp_dft_s.get(k, N);
  TRLWE tmp = tmp_s.get(k, N);
  trgsw_mul_trlwe_DFT(tmp_dft, tv, in);
  trlwe_from_DFT(tmp, tmp_dft);
  trlwe_extract_tlwe(out, tmp, 0);
}
