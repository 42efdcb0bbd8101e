// Bootstrap keys, blind rotation, and the functional, programmable and
// multi-value bootstrappings built on them.
//
// Message convention: with torus_base t, the message m in 0 .. t-1 is the
// torus value m / (2t) (one padding bit); a test vector holds t blocks of N/t
// coefficients, block m holding f(m).
#include "bootstrap.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu.h"
#include "fft/fft.h"
#include "kestrel.h"
#include "scratch.h"

namespace {

// Integer part of log2(2N): the bit count of the rotation exponents.
int log2_2N(int N) {
  return static_cast<int>(std::log2(2.0 * N));
}

// Modulus switch of a torus word to Z_2N (round to nearest, halves up).
inline int rotation_amount(Torus x, int log_N2) {
  return static_cast<int>(torus2int(x, log_N2));
}

// Offset that centres message m / (2 torus_base) in its block.
inline Torus precision_offset(int torus_base) {
  return double2torus(1.0 / static_cast<int>(4 * torus_base));
}

[[noreturn]] void bad_unfolding(int unfolding, int n) {
  std::fprintf(stderr,
               "new_bootstrap_key: unfolding %d is not supported for n = %d "
               "(it must be 1, or a power of two that divides n with (n << unfolding) fitting an int)\n",
               unfolding, n);
  std::exit(1);
}

bool is_supported_unfolding(int u, int n) {
  if (u < 2 || (u & (u - 1)) != 0 || n % u != 0 || u >= 31) return false;
  return (static_cast<int64_t>(n) << u) <= INT32_MAX;
}

// Number of entries of an unfolded key: (n << u) / u, in int arithmetic.
int unfolded_entries(int n, int u) {
  return (n << u) / u;
}

// xai = sum over the patterns j of a group of X^(e_j) * s[base + j], where
// e_j is the rounded sum of the group's mask words a[b] selected by the bits
// of j (e_0 = 0). The group's entries are read once, in the order they are
// stored; xai ((k+1)^2 l polynomials) stays in cache meanwhile.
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
  const kestrel::bootstrap::Kernels& B = kestrel::bootstrap::kernels();
  for (int t = 0; t < polys; ++t) std::memcpy(poly(xai, t), poly(s[base], t), sizeof(Torus) * N);
  for (int j = 1; j < key_exp; ++j)
    for (int t = 0; t < polys; ++t) {
      // The next polynomial in storage order is requested while this one is added.
      const Torus* ahead = t + 1 < polys     ? poly(s[base + j], t + 1)
                           : j + 1 < key_exp ? poly(s[base + j + 1], 0)
                                             : nullptr;
      B.rotate_add(poly(xai, t), poly(s[base + j], t), e[j], N, ahead);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

Bootstrap_Key new_bootstrap_key_wo_unfolding(TRGSW_Key out_key, TLWE_Key in_key) {
  const int l = out_key->l;
  const int Bg_bit = out_key->Bg_bit;
  const int k = out_key->trlwe_key->k;
  const int N = out_key->trlwe_key->s[0]->N;
  const int n = in_key->n;
  Bootstrap_Key key = static_cast<Bootstrap_Key>(safe_malloc(sizeof(*key)));
  key->s = trgsw_alloc_new_DFT_sample_array(n, l, Bg_bit, k, N);
  key->su = nullptr;
  key->n = n;
  key->k = k;
  key->N = N;
  key->Bg_bit = Bg_bit;
  key->l = l;
  key->unfolding = 1;
  TRGSW tmp = trgsw_alloc_new_sample(l, Bg_bit, k, N);
  for (int i = 0; i < n; ++i) {
    trgsw_monomial_sample(tmp, static_cast<int64_t>(in_key->s[i]), 0, out_key);
    trgsw_to_DFT(key->s[i], tmp);
  }
  free_trgsw(tmp);
  return key;
}

// The unfolded layout holds (n << u) / u coefficient-form TRGSW samples of
// (k+1) l rows of k+1 polynomials: (n << u) / u * (k+1)^2 l N * 8 bytes, for
// N = 2048, k = 1, l = 1 and n = 632: 79 MiB (u = 2), 158 MiB (u = 4) and
// 1.23 GiB (u = 8). The plain layout costs n (k+1)^2 l N * 8 bytes (46.5 MiB
// for n = 744).
Bootstrap_Key new_bootstrap_key(TRGSW_Key out_key, TLWE_Key in_key, int unfolding) {
  if (unfolding == 1) return new_bootstrap_key_wo_unfolding(out_key, in_key);
  const int n = in_key->n;
  const int u = unfolding;
  if (!is_supported_unfolding(u, n)) bad_unfolding(u, n);
  const int l = out_key->l;
  const int Bg_bit = out_key->Bg_bit;
  const int k = out_key->trlwe_key->k;
  const int N = out_key->trlwe_key->s[0]->N;
  Bootstrap_Key key = static_cast<Bootstrap_Key>(safe_malloc(sizeof(*key)));
  key->s = nullptr;
  key->n = n;
  key->k = k;
  key->N = N;
  key->Bg_bit = Bg_bit;
  key->l = l;
  key->unfolding = u;
  key->su = trgsw_alloc_new_sample_array(unfolded_entries(n, u), l, Bg_bit, k, N);
  const int key_exp = 1 << u;
  const int final_exp = key_exp / u;
  for (int i = 0; i < n; i += u) {
    for (int j = 0; j < key_exp; ++j) {
      // Indicator of "the group's key bits equal the bits of j", in 16-bit
      // arithmetic: the product of s or 1 - s over the group.
      Binary m_j = 1;
      for (int b = 0; b < u; ++b) {
        const Binary s_b = static_cast<Binary>(in_key->s[i + b]);
        m_j = static_cast<Binary>(m_j * (((j >> b) & 1) ? s_b : static_cast<Binary>(1 - s_b)));
      }
      trgsw_monomial_sample(key->su[i * final_exp + j], static_cast<int64_t>(m_j), 0, out_key);
    }
  }
  return key;
}

void free_bootstrap_key(Bootstrap_Key key) {
  if (key == nullptr) return;
  if (key->unfolding == 1) {
    for (int i = 0; i < key->n; ++i) free_trgsw(key->s[i]);
    std::free(key->s);
  } else {
    const int count = unfolded_entries(key->n, key->unfolding);
    for (int i = 0; i < count; ++i) free_trgsw(key->su[i]);
    std::free(key->su);
  }
  std::free(key);
}

// ---------------------------------------------------------------------------
// The fused external product of blind rotation
// ---------------------------------------------------------------------------

namespace {

// Growable 64-byte aligned array; keeps its storage between calls.
template <class T>
class AlignedArray {
 public:
  AlignedArray() = default;
  AlignedArray(const AlignedArray&) = delete;
  AlignedArray& operator=(const AlignedArray&) = delete;
  ~AlignedArray() { std::free(p_); }
  T* get(size_t n) {
    if (n > n_) {
      std::free(p_);
      p_ = static_cast<T*>(safe_aligned_malloc(n * sizeof(T)));
      n_ = n;
    }
    return p_;
  }

 private:
  T* p_ = nullptr;
  size_t n_ = 0;
};

// Per-thread buffers of one fused external product: every digit polynomial
// (then its transform, in place) and the products in the frequency domain.
struct StepScratch {
  AlignedArray<Torus> digits;
  AlignedArray<double> acc;
  std::vector<Torus*> digit_ptr;
  std::vector<const double*> dft_ptr;
  std::vector<const double*> key_ptr;
  std::vector<double*> acc_ptr;
};

// Polynomial q of a sample: the masks first, then the body.
inline Torus* component(TRLWE c, int q) {
  return (q < c->k ? c->a[q] : c->b)->coeffs;
}
inline const double* component(TRLWE_DFT c, int q) {
  return (q < c->k ? c->a[q] : c->b)->coeffs;
}

enum class Finish { add, assign };

// The external product of a single-mask sample (k <= 1) with the key entry
// whose polynomials are key[q * count + r] (component q of row r, count =
// (k+1) l rows, gadget base 2^Bg_bit), with rounded digits, digit r
// (component p, level i; masks first) multiplying row r: in = (X^e - 1) * tv
// when e > 0, tv itself when e == 0. The result is added to tv (Finish::add)
// or replaces it (Finish::assign; every digit is taken before tv is written).
// `next` (or null) lists the polynomials of the following step's entry the
// same way: each transform requests one of them into L2, so that the next
// multiply-and-sum does not wait for memory.
void external_product_fused(TRLWE tv, int e, const double* const* key, int l, int Bg_bit, StepScratch& sc,
                            Finish finish, const double* const* next) {
  const int k = tv->k;
  const int N = tv->b->N;
  const int count = (k + 1) * l;
  const kestrel::fft::Kernels& K = kestrel::fft::kernels();
  const kestrel::bootstrap::Kernels& B = kestrel::bootstrap::kernels();
  const kestrel::fft::Plan& P = kestrel::fft::plan(N);
  Torus* digits = sc.digits.get(static_cast<size_t>(count) * N);
  double* acc = sc.acc.get(static_cast<size_t>(k + 1) * N);
  sc.digit_ptr.resize(count);
  sc.dft_ptr.resize(count);
  sc.acc_ptr.resize(k + 1);
  for (int r = 0; r < count; ++r) {
    sc.digit_ptr[r] = digits + static_cast<size_t>(r) * N;
    sc.dft_ptr[r] = reinterpret_cast<const double*>(sc.digit_ptr[r]);
  }
  for (int q = 0; q <= k; ++q) sc.acc_ptr[q] = acc + static_cast<size_t>(q) * N;
  const size_t poly_bytes = static_cast<size_t>(N) * sizeof(double);
  auto ahead = [&](int t) -> const void* {
    if (next == nullptr || t >= (k + 1) * count) return nullptr;
    return next[t];
  };
  for (int p = 0; p <= k; ++p) {
    if (e > 0)
      B.rotate_decompose(&sc.digit_ptr[p * l], component(tv, p), e, N, Bg_bit, l);
    else
      B.decompose(&sc.digit_ptr[p * l], component(tv, p), N, Bg_bit, l);
  }
  // Each digit polynomial is transformed in place (N words become N
  // doubles): 16 KiB less in the first-level cache per transform.
  for (int r = 0; r < count; ++r) {
    K.forward_ahead(P, reinterpret_cast<double*>(sc.digit_ptr[r]), sc.digit_ptr[r], ahead(r), poly_bytes);
  }
  B.mul_sum(sc.acc_ptr.data(), k + 1, sc.dft_ptr.data(), key, count, N);
  // Each product is consumed by its backward transform, which works in place
  // on it: 16 KiB less in the first-level cache than a separate work buffer.
  for (int q = 0; q <= k; ++q) {
    double* work = sc.acc_ptr[q];
    if (finish == Finish::assign) {
      K.backward(P, component(tv, q), sc.acc_ptr[q], work);
    } else {
      K.backward_add(P, component(tv, q), sc.acc_ptr[q], work, ahead(count + q), poly_bytes);
    }
  }
}

// The polynomials of key entry s in the order external_product_fused takes
// them, written to out[0 .. (k+1)^2 l).
void list_key_polys(const double** out, TRGSW_DFT s, int k) {
  const int count = (k + 1) * s->l;
  for (int r = 0; r < count; ++r)
    for (int q = 0; q <= k; ++q) out[q * count + r] = component(s->samples[r], q);
}

// tv = tv (x) s, in place.
void external_product_in_place(TRLWE tv, TRGSW_DFT s, StepScratch& sc) {
  const int k = tv->k;
  const int N = tv->b->N;
  if (k > 1) {
    static thread_local kestrel::ScratchTRLWE_DFT tmp_s;
    TRLWE_DFT tmp = tmp_s.get(k, N);
    trgsw_mul_trlwe_DFT(tmp, tv, s);
    trlwe_from_DFT(tv, tmp);
    return;
  }
  sc.key_ptr.resize(static_cast<size_t>(k + 1) * (k + 1) * s->l);
  list_key_polys(sc.key_ptr.data(), s, k);
  external_product_fused(tv, 0, sc.key_ptr.data(), s->l, s->Bg_bit, sc, Finish::assign, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Portable kernels
// ---------------------------------------------------------------------------

namespace kestrel::bootstrap {
namespace {

struct Gadget {
  Torus offset;
  Torus mask;
  Torus half;
  int Bg_bit;
  int l;
  Gadget(int bg, int levels) : mask((Torus{1} << bg) - 1), half(Torus{1} << (bg - 1)), Bg_bit(bg), l(levels) {
    offset = Torus{1} << (63 - l * Bg_bit);
    for (int j = 0; j < l; ++j) offset += Torus{1} << (63 - j * Bg_bit);
  }
  void store(Torus* const* digits, int j, Torus v) const {
    for (int i = 0; i < l; ++i) digits[i][j] = (((v + offset) >> (64 - (i + 1) * Bg_bit)) & mask) - half;
  }
};

void decompose_portable(Torus* const* digits, const Torus* in, int N, int Bg_bit, int l) {
  const Gadget g(Bg_bit, l);
  for (int j = 0; j < N; ++j) g.store(digits, j, in[j]);
}

void rotate_decompose_portable(Torus* const* digits, const Torus* in, int e, int N, int Bg_bit, int l) {
  const Gadget g(Bg_bit, l);
  if (e < N) {
    for (int j = 0; j < e; ++j) g.store(digits, j, (Torus{0} - in[j - e + N]) - in[j]);
    for (int j = e; j < N; ++j) g.store(digits, j, in[j - e] - in[j]);
  } else {
    e -= N;
    for (int j = 0; j < e; ++j) g.store(digits, j, in[j - e + N] - in[j]);
    for (int j = e; j < N; ++j) g.store(digits, j, (Torus{0} - in[j - e]) - in[j]);
  }
}

void mul_sum_portable(double* const* out, int outs, const double* const* D, const double* const* key,
                      int count, int N) {
  const int h = N / 2;
  for (int j = 0; j < h; ++j)
    for (int q = 0; q < outs; ++q) {
      double re = 0.0, im = 0.0;
      for (int r = 0; r < count; ++r) {
        const double a = D[r][j], b = D[r][j + h], c = key[q * count + r][j], d = key[q * count + r][j + h];
        re += a * c - b * d;
        im += a * d + b * c;
      }
      out[q][j] = re;
      out[q][j + h] = im;
    }
}

void add_portable(Torus* t, const Torus* x, int N) {
  for (int j = 0; j < N; ++j) t[j] += x[j];
}

void rotate_add_portable(Torus* out, const Torus* in, int e, int N, const Torus*) {
  if (e < N) {
    for (int j = 0; j < e; ++j) out[j] -= in[j - e + N];
    for (int j = e; j < N; ++j) out[j] += in[j - e];
  } else {
    e -= N;
    for (int j = 0; j < e; ++j) out[j] += in[j - e + N];
    for (int j = e; j < N; ++j) out[j] -= in[j - e];
  }
}

const Kernels kPortable = {"portable",       decompose_portable, rotate_decompose_portable,
                           mul_sum_portable, add_portable,       rotate_add_portable};

}  // namespace

const Kernels& portable_kernels() {
  return kPortable;
}

const Kernels& kernels() {
  static const Kernels* chosen = [] {
    const Kernels* k = nullptr;
    if (isa() == Isa::avx2) k = avx2_kernels();
    return k != nullptr ? k : &portable_kernels();
  }();
  return *chosen;
}

}  // namespace kestrel::bootstrap

// ---------------------------------------------------------------------------
// Blind rotation
// ---------------------------------------------------------------------------

void blind_rotate(TRLWE tv, Torus* a, TRGSW_DFT* s, int size) {
  const int k = tv->k;
  const int N = tv->b->N;
  const int log_N2 = log2_2N(N);
  static thread_local StepScratch step_s;
  static thread_local kestrel::ScratchTRLWE rotated_s;
  static thread_local kestrel::ScratchTRLWE_DFT tmp_s;
  // The key entries are records of records of polynomials: gathering every
  // coefficient array first lets the processor overlap those cache misses
  // (independent chains) instead of meeting them one by one in each step.
  static thread_local std::vector<const double*> key_polys;
  const int per_step = size > 0 ? (k + 1) * (k + 1) * s[0]->l : 0;
  if (k <= 1) {
    key_polys.resize(static_cast<size_t>(size) * per_step);
    for (int i = 0; i < size; ++i) list_key_polys(key_polys.data() + static_cast<size_t>(i) * per_step, s[i], k);
  }
  for (int i = 0; i < size; ++i) {
    const int a_i = rotation_amount(a[i], log_N2);
    // X^0 - 1 = 0: nothing to add, and skipping spares an external product's noise.
    if (a_i == 0) continue;
    if (k <= 1) {
      const double* const* polys = key_polys.data() + static_cast<size_t>(i) * per_step;
      external_product_fused(tv, a_i, polys, s[i]->l, s[i]->Bg_bit, step_s, Finish::add,
                             i + 1 < size ? polys + per_step : nullptr);
    } else {
      TRLWE rotated_tv = rotated_s.get(k, N);
      TRLWE_DFT tmp = tmp_s.get(k, N);
      trlwe_mul_by_xai_minus_1(rotated_tv, tv, a_i);
      trgsw_mul_trlwe_DFT(tmp, rotated_tv, s[i]);
      trlwe_from_DFT(rotated_tv, tmp);
      trlwe_addto(tv, rotated_tv);
    }
  }
}

void blind_rotate_unfolded(TRLWE tv, Torus* a, TRGSW* s, int size, int unfolding) {
  if (size <= 0) return;
  const int u = unfolding;
  const int N = tv->b->N;
  const int log_N2 = log2_2N(N);
  const int l = s[0]->l;
  const int Bg_bit = s[0]->Bg_bit;
  const int k = s[0]->samples[0]->k;
  static thread_local StepScratch step_s;
  static thread_local kestrel::ScratchTRGSW xai_s;
  static thread_local kestrel::ScratchTRGSW_DFT xai_dft_s;
  TRGSW xai = xai_s.get(l, Bg_bit, k, N);
  TRGSW_DFT xai_DFT = xai_dft_s.get(l, Bg_bit, k, N);
  const int final_exp = (1 << u) / u;
  for (int i = 0; i < size; i += u) {
    const int base = i * final_exp;
    unfolded_group_sum(xai, a + i, s, base, u, log_N2);
    trgsw_to_DFT(xai_DFT, xai);
    external_product_in_place(tv, xai_DFT, step_s);
  }
}

// ---------------------------------------------------------------------------
// Functional and programmable bootstrapping
// ---------------------------------------------------------------------------

void functional_bootstrap_wo_extract(TRLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base) {
  const int N = tv->b->N;
  const int N2 = 2 * N;
  const int log_N2 = log2_2N(N);
  const int r = rotation_amount(in->b + precision_offset(torus_base), log_N2);
  trlwe_mul_by_xai(out, tv, N2 - r);
  if (key->unfolding == 1)
    blind_rotate(out, in->a, key->s, in->n);
  else
    blind_rotate_unfolded(out, in->a, key->su, in->n, key->unfolding);
}

void functional_bootstrap(TLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base) {
  static thread_local kestrel::ScratchTRLWE rotated_s;
  TRLWE rotated_tv = rotated_s.get(tv->k, tv->b->N);
  functional_bootstrap_wo_extract(rotated_tv, tv, in, key, torus_base);
  trlwe_extract_tlwe(out, rotated_tv, 0);
}

void programmable_bootstrap(TLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int precision, int kappa,
                            int theta) {
  const int N = tv->b->N;
  const int log_N2 = log2_2N(N);
  // theta > 0 rounds to a grid theta bits coarser than 2N (theta = 0: the 2N
  // grid, so that the rounding inside the blind rotation is exact).
  const int keep = log_N2 - theta;
  const Torus rnd_os = Torus{1} << (63 - keep);
  const Torus theta_mask = ~Torus{0} << (64 - keep);
  // A table of 2^(precision - 1) entries: message step 1 / 2^precision with
  // the padding bit.
  const int torus_base = 1 << (precision - 1);
  const int n = in->n;
  static thread_local kestrel::ScratchTLWE tmp_s;
  TLWE tmp = tmp_s.get(n);
  for (int i = 0; i < n; ++i) tmp->a[i] = ((in->a[i] << kappa) + rnd_os) & theta_mask;
  tmp->b = ((in->b << kappa) + rnd_os) & theta_mask;
  functional_bootstrap(out, tv, tmp, key, torus_base);
}

void trlwe_torus_packing(TRLWE out, Torus* in, int size) {
  trlwe_noiseless_trivial_sample(out, nullptr);
  const int N = out->b->N;
  const int w = N / size;
  Torus* b = out->b->coeffs;
  for (int i = 0; i < N; ++i) b[i] = in[i / w];
}

void trlwe_torus_packing_many_LUT(TRLWE out, Torus* in, int lut_size, int n_luts) {
  trlwe_noiseless_trivial_sample(out, nullptr);
  const int N = out->b->N;
  const int slots = lut_size * n_luts;
  const int w = N / slots;
  Torus* b = out->b->coeffs;
  for (int i = 0; i < lut_size; ++i)
    for (int j = 0; j < n_luts; ++j) {
      const int start = (i * n_luts + j) * N / slots;
      for (int c = 0; c < w; ++c) b[start + c] = in[j * lut_size + i];
    }
}

// ---------------------------------------------------------------------------
// Multi-value bootstrapping
// ---------------------------------------------------------------------------

void multivalue_bootstrap_CLOT21(TLWE* out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base,
                                 int n_luts) {
  const int N = tv->b->N;
  const int slot_size = N / (torus_base * n_luts);
  static thread_local kestrel::ScratchTRLWE tmp_s;
  TRLWE tmp = tmp_s.get(tv->k, N);
  functional_bootstrap_wo_extract(tmp, tv, in, key, torus_base * n_luts);
  for (int i = 0; i < n_luts; ++i) trlwe_extract_tlwe(out[i], tmp, i * slot_size);
}

// Shift of the sum entry out[torus_base] = X^e out[0] + out[0]. Near
// coefficient 0, out[0] carries +c over the window [-rho, N - rho) with rho
// at least N / (2 torus_base) minus the rotation noise, and X^e out[0] over
// [e - rho, N - rho + e): both overlap on the scaling extraction's window
// (at most torus_base / 2 coefficients either side of 0) as long as e stays
// well inside the half-block margin N / (2 torus_base). e = N / (128
// torus_base) takes 1/64 of that margin: 4 for N = 2048 and torus_base 4.
static int sum_entry_shift(int N, int torus_base) {
  return N / (128 * torus_base);
}

void multivalue_bootstrap_phase1(TRLWE* out, TLWE in, Bootstrap_Key key, int torus_base) {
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
  const int u = key->unfolding;
  TRGSW* s = key->su;
  const int size = in->n;
  if (size <= 0) return;
  const int N = s[0]->samples[0]->b->N;
  const int k = s[0]->samples[0]->k;
  const int log_N2 = log2_2N(N);
  static thread_local kestrel::ScratchTRGSW xai_s;
  TRGSW xai = xai_s.get(s[0]->l, s[0]->Bg_bit, k, N);
  const int final_exp = (1 << u) / u;
  for (int i = 0; i < size; i += u) {
    const int base = i * final_exp;
    unfolded_group_sum(xai, in->a + i, s, base, u, log_N2);
    trgsw_to_DFT(out[i / u], xai);
  }
}

void multivalue_bootstrap_UBR_phase2(TLWE out, TRLWE tv, TLWE in, TRGSW_DFT* sa, Bootstrap_Key key,
                                     int torus_base) {
  const TRLWE row0 = key->su[0]->samples[0];
  const int N = row0->b->N;
  const int N2 = 2 * N;
  const int log_N2 = log2_2N(N);
  const int k = row0->k;
  const int u = key->unfolding;
  const int size = in->n;
  static thread_local StepScratch step_s;
  static thread_local kestrel::ScratchTRLWE rotated_s;
  TRLWE rotated_tv = rotated_s.get(k, N);
  trlwe_mul_by_xai(rotated_tv, tv, N2 - rotation_amount(in->b + precision_offset(torus_base), log_N2));
  for (int i = 0; i < size / u; ++i) external_product_in_place(rotated_tv, sa[i], step_s);
  trlwe_extract_tlwe(out, rotated_tv, 0);
}
