// Multi-value bootstrapping: several look-up tables evaluated on one input
// with one blind rotation (Chillotti, Ligier, Orfila, Tap 2021), with
// rotations of one accumulator (phases 1 and 2), or with the unfolded key's
// group sums computed once and shared by several test vectors (UBR).
#include "bootstrap/bootstrap.h"
#include "gsw/gsw.h"
#include "lwe/lwe.h"

using namespace kestrel::bootstrap;
namespace check = kestrel::check;

namespace {

// An array of `count` TRLWE samples of one shape.
void check_samples(const char* fn, TRLWE* s, long long count, const char* name, check::RingShape shape) {
  check::not_null(fn, s, name);
  for (long long i = 0; i < count; ++i)
    check::same_shape(fn, name, check::trlwe(fn, s[i], name), "key", shape);
}

// The group sums of an unfolded key: n / u TRGSW_DFT samples of its shape.
void check_group_sums(const char* fn, TRGSW_DFT* sa, const check::BootstrapShape& key) {
  if (key.unfolding < 2) kestrel::misuse(fn, "the key is not unfolded (unfolding %d)", key.unfolding);
  check::not_null(fn, sa, "group sums");
  for (int i = 0; i < key.n / key.unfolding; ++i)
    check::same_gadget(fn, "group sum", check::trgsw(fn, sa[i], "group sum"), "key", key.g);
}

// Shift of the sum entry out[torus_base] = X^e out[0] + out[0]. Near
// coefficient 0, out[0] carries +c over the window [-rho, N - rho) with rho
// at least N / (2 torus_base) minus the rotation noise, and X^e out[0] over
// [e - rho, N - rho + e): both overlap on the scaling extraction's window
// (at most torus_base / 2 coefficients either side of 0) as long as e stays
// well inside the half-block margin N / (2 torus_base). e = N / (128
// torus_base) takes 1/64 of that margin: 4 for N = 2048 and torus_base 4.
int sum_entry_shift(int N, int torus_base) {
  return N / (128 * torus_base);
}

}  // namespace

void multivalue_bootstrap_CLOT21(TLWE* out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base,
                                 int n_luts) {
  const check::BootstrapShape shape = check::bootstrap_key(__func__, key, "key");
  check::range(__func__, "n_luts", n_luts, 1, shape.g.N);
  check::bootstrap_operands(__func__, nullptr, tv, in, shape, torus_base);
  const long long slots = static_cast<long long>(torus_base) * n_luts;
  KESTREL_CHECK(slots <= shape.g.N && shape.g.N % slots == 0,
                "torus_base * n_luts = %lld does not divide the ring size %d into blocks", slots, shape.g.N);
  check::not_null(__func__, out, "output array");
  for (int i = 0; i < n_luts; ++i)
    check::same_dimension(__func__, "output", check::tlwe(__func__, out[i], "output"), "extraction",
                          shape.g.k * shape.g.N);
  const int N = tv->b->N;
  const int slot_size = N / (torus_base * n_luts);
  static thread_local kestrel::ScratchTRLWE tmp_s;
  TRLWE tmp = tmp_s.get(tv->k, N);
  functional_bootstrap_wo_extract(tmp, tv, in, key, torus_base * n_luts);
  for (int i = 0; i < n_luts; ++i) trlwe_extract_tlwe(out[i], tmp, i * slot_size);
}

void multivalue_bootstrap_phase1(TRLWE* out, TLWE in, Bootstrap_Key key, int torus_base) {
  const check::BootstrapShape shape = check::bootstrap_key(__func__, key, "key");
  check::same_dimension(__func__, "input", check::tlwe(__func__, in, "input"), "key", shape.n);
  check::range(__func__, "torus_base", torus_base, 1, shape.g.N);
  check_samples(__func__, out, torus_base + 1LL, "output", {shape.g.k, shape.g.N});
  const int N = out[0]->b->N;
  const int k = out[0]->k;
  static thread_local kestrel::ScratchTRLWE tv_s;
  TRLWE tv = tv_s.get(k, N);
  trlwe_noiseless_trivial_sample(tv, nullptr);
  const Torus c = double2torus(1.0 / static_cast<int>(4 * torus_base));
  for (int i = 0; i < N; ++i) tv->b->coeffs[i] = c;
  functional_bootstrap_wo_extract(out[0], tv, in, key, torus_base);
  for (int i = 1; i < torus_base; ++i) trlwe_mul_by_xai(out[i], out[0], i * N / torus_base);
  trlwe_mul_by_xai(out[torus_base], out[0], sum_entry_shift(N, torus_base));
  trlwe_addto(out[torus_base], out[0]);
}

void multivalue_bootstrap_phase2(TLWE out, int* in, TRLWE* rotated_tv, int torus_base, int log_torus_base) {
  check::not_null(__func__, rotated_tv, "rotated test vectors");
  const check::RingShape shape = check::trlwe(__func__, rotated_tv[0], "rotated test vector");
  check::range(__func__, "torus_base", torus_base, 1, shape.N);
  check_samples(__func__, rotated_tv, torus_base + 1LL, "rotated test vector", shape);
  check::not_null(__func__, in, "table");
  // The extraction of step j adds 2^j coefficients: 2^(log_torus_base - 1) <= N.
  check::range(__func__, "log_torus_base", log_torus_base, 0,
               kestrel::log2_of(static_cast<uint64_t>(shape.N)) + 1);
  check::same_dimension(__func__, "output", check::tlwe(__func__, out, "output"), "extraction",
                        shape.k * shape.N);
  const int N = rotated_tv[0]->b->N;
  const int k = rotated_tv[0]->k;
  tlwe_noiseless_trivial_sample(out, 0);
  static thread_local kestrel::ScratchTRLWE tmp_s;
  TRLWE tmp = tmp_s.get(k, N);
  auto bit = [](int x, int j) { return (x >> j) & 1; };
  for (int j = 0; j < log_torus_base; ++j) {
    // Near coefficient 0, rotated_tv[i] carries +c for i <= m and -c for
    // i > m, so sum_i d_i rotated_tv[i] carries c (d_0 + 2 b(in[m]) - b(in[0])
    // - b(in[t-1])) with the differences d_i = b(in[i]) - b(in[i-1]). The
    // first difference d_0 = b(in[0]) + b(in[t-1]) leaves 2c b(in[m]); 2c
    // itself is the sum entry rotated_tv[torus_base].
    const int in_over_tv_0 = bit(in[0], j) + bit(in[torus_base - 1], j);
    if (in_over_tv_0 == 2)
      trlwe_copy(tmp, rotated_tv[torus_base]);
    else if (in_over_tv_0 == 1)
      trlwe_copy(tmp, rotated_tv[0]);
    else
      trlwe_noiseless_trivial_sample(tmp, nullptr);
    for (int i = 1; i < torus_base; ++i) {
      const int d = bit(in[i], j) - bit(in[i - 1], j);
      if (d == 1)
        trlwe_addto(tmp, rotated_tv[i]);
      else if (d == -1)
        trlwe_subto(tmp, rotated_tv[i]);
    }
    trlwe_mv_extract_tlwe_scaling_addto(out, tmp, 1 << j);
  }
}

void multivalue_bootstrap_UBR_phase1(TRGSW_DFT* out, TLWE in, Bootstrap_Key key) {
  const check::BootstrapShape shape = check::bootstrap_key(__func__, key, "key");
  check::same_dimension(__func__, "input", check::tlwe(__func__, in, "input"), "key", shape.n);
  check_group_sums(__func__, out, shape);
  const int u = key->unfolding;
  const int size = in->n;
  if (size <= 0) return;
  const int N = shape.g.N;
  const int k = shape.g.k;
  const int log_N2 = log2_2N(N);
  if (key->layout == KESTREL_LAYOUT_FOURIER) {
    // The sums are made in the frequency domain directly.
    for (int i = 0; i < size; i += u)
      fourier_group_sum(out[i / u], in->a + i, key->sf + (static_cast<size_t>(i / u) << u), u, log_N2);
    return;
  }
  TRGSW* s = key->su;
  static thread_local kestrel::ScratchTRGSW xai_s;
  TRGSW xai = xai_s.get(shape.g.l, shape.g.Bg_bit, k, N);
  const int final_exp = (1 << u) / u;
  for (int i = 0; i < size; i += u) {
    const int base = i * final_exp;
    unfolded_group_sum(xai, in->a + i, s, base, u, log_N2);
    trgsw_to_DFT(out[i / u], xai);
  }
}

void multivalue_bootstrap_UBR_phase2(TLWE out, TRLWE tv, TLWE in, TRGSW_DFT* sa, Bootstrap_Key key,
                                     int torus_base) {
  const check::BootstrapShape shape = check::bootstrap_key(__func__, key, "key");
  check::bootstrap_operands(__func__, out, tv, in, shape, torus_base);
  check_group_sums(__func__, sa, shape);
  const int N = shape.g.N;
  const int N2 = 2 * N;
  const int log_N2 = log2_2N(N);
  const int k = shape.g.k;
  const int u = key->unfolding;
  const int size = in->n;
  static thread_local kestrel::ScratchTRLWE rotated_s;
  TRLWE rotated_tv = rotated_s.get(k, N);
  trlwe_mul_by_xai(rotated_tv, tv, N2 - rotation_amount(in->b + precision_offset(torus_base), log_N2));
  for (int i = 0; i < size / u; ++i) external_product_in_place(rotated_tv, sa[i]);
  trlwe_extract_tlwe(out, rotated_tv, 0);
}
