// Torus polynomials modulo X^N + 1: coefficient arithmetic, monomial and
// schoolbook products, gadget decomposition, automorphisms, odd inverses
// modulo 2N, and the frequency-domain form with its pointwise products.
#include "polynomial.h"

#include <cstdlib>
#include <cstring>

#include "fft/fft.h"

namespace {

using kestrel::decomposition_offset;

// Exponent of a power of two N.
int log2_of(int N) {
  // Rounds up when N is not a power of two; 2048 gives 11, the slot index the scratch arrays use.
  int lg = 0;
  while ((1 << lg) < N) ++lg;
  return lg;
}

// A power of two held in a positive int has an exponent of at most 30, so 31 slots cover each
// index log2_of can give for one.
constexpr int kMaxLog = 31;

// Per-thread scratch of the transform-based products, keyed by log2 N so
// that every ring size has a slot of its own.
struct MulScratch {
  // Slots start null and are filled by the first product of that size. The three transforms are
  // the product and the two operands, so a multiplication never overwrites its own inputs.
  DFT_Polynomial dft[kMaxLog][3] = {};
  TorusPolynomial poly[kMaxLog] = {};
  ~MulScratch() {
    // Both free functions accept null, so sizes this thread never used need no check.
    for (auto& s : dft)
      for (DFT_Polynomial p : s) free_DFT_polynomial(p);
    for (TorusPolynomial p : poly) free_polynomial(p);
  }
};

// One instance per thread lets products run concurrently without locks; the buffers live until the
// thread ends.
thread_local MulScratch t_mul;

// Odd-inverse tables for N = 256 ... 4096, entry i = inverse of 2i + 1 mod 2N.
struct OddInverseTables {
  uint16_t* table[5];  // N = 256 << index
  OddInverseTables() {
    // 512 << i is 2N for N = 256 << i. The largest, 8192, still fits the uint16_t argument.
    for (int i = 0; i < 5; ++i) table[i] = pre_compute_odd_inverse_mod(static_cast<uint16_t>(512 << i));
  }
};

const OddInverseTables& odd_inverse_tables() {
  static const OddInverseTables t;  // thread-safe lazy initialisation
  return t;
}

// The monomial product by X^a, with the term of coefficient i handed to
// `store(i, value)`.
template <class Store>
inline void mul_by_xai(int N, const Torus* in, int a, Store store) {
  // X^N = -1 gives X order 2N, so the exponent reduces by a mask, which needs N to be a power of
  // two. Negative exponents work too: for N = 1024, a = -1 becomes 2047, which is -X^1023.
  a &= 2 * N - 1;
  if (a < N) {
    // The top a coefficients pass X^N and return at the bottom negated. For N = 4, a = 1 the
    // result is (-in3, in0, in1, in2). Results are stored while the input is still being read, so
    // the output must not share the input's coefficients.
    for (int i = 0; i < a; ++i) store(i, -in[i - a + N]);
    for (int i = a; i < N; ++i) store(i, in[i - a]);
  } else {
    // Here X^a = -X^b, so the signs are the reverse of the branch above.
    const int b = a - N;
    for (int i = 0; i < b; ++i) store(i, in[i - b + N]);
    for (int i = b; i < N; ++i) store(i, -in[i - b]);
  }
}

}  // namespace

extern "C" {

TorusPolynomial polynomial_new_torus_polynomial(int N) {
  TorusPolynomial p = static_cast<TorusPolynomial>(safe_malloc(sizeof(*p)));
  p->coeffs = static_cast<Torus*>(safe_aligned_malloc(static_cast<size_t>(N) * sizeof(Torus)));
  p->N = N;
  return p;
}

TorusPolynomial* polynomial_new_array_of_torus_polynomials(int N, int size) {
  TorusPolynomial* arr =
      static_cast<TorusPolynomial*>(safe_malloc(static_cast<size_t>(size) * sizeof(TorusPolynomial)));
  for (int i = 0; i < size; ++i) arr[i] = polynomial_new_torus_polynomial(N);
  return arr;
}

void free_polynomial(void* p) {
  if (p == nullptr) return;
  TorusPolynomial q = static_cast<TorusPolynomial>(p);
  std::free(q->coeffs);
  std::free(q);
}

void free_array_of_polynomials(void* p, int size) {
  if (p == nullptr) return;
  void** arr = static_cast<void**>(p);
  for (int i = 0; i < size; ++i) free_polynomial(arr[i]);
  std::free(arr);
}

void polynomial_add_torus_polynomials(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  const int N = in1->N;
  Torus* o = out->coeffs;
  const Torus* a = in1->coeffs;
  const Torus* b = in2->coeffs;
  for (int i = 0; i < N; ++i) o[i] = a[i] + b[i];
}

void polynomial_sub_torus_polynomials(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  const int N = in1->N;
  // The alignment is a promise to the compiler, not a check: all three buffers must start on a
  // 64-byte boundary.
  Torus* o = static_cast<Torus*>(__builtin_assume_aligned(out->coeffs, 64));
  const Torus* a = static_cast<const Torus*>(__builtin_assume_aligned(in1->coeffs, 64));
  const Torus* b = static_cast<const Torus*>(__builtin_assume_aligned(in2->coeffs, 64));
  // Works in whole blocks of eight, so N must be a multiple of 8, or the last block would run past
  // the end.
  for (int i = 0; i < N; i += 8)
    for (int j = 0; j < 8; ++j) o[i + j] = a[i + j] - b[i + j];
}

void polynomial_addto_torus_polynomial(TorusPolynomial out, TorusPolynomial in) {
  const int N = in->N;
  Torus* o = out->coeffs;
  const Torus* a = in->coeffs;
  for (int i = 0; i < N; ++i) o[i] += a[i];
}

void polynomial_negate_torus_polynomial(TorusPolynomial out, TorusPolynomial in) {
  const int N = in->N;
  Torus* o = out->coeffs;
  const Torus* a = in->coeffs;
  for (int i = 0; i < N; ++i) o[i] = -a[i];
}

void polynomial_copy_torus_polynomial(TorusPolynomial out, TorusPolynomial in) {
  if (out->coeffs != in->coeffs)
    std::memcpy(out->coeffs, in->coeffs, static_cast<size_t>(in->N) * sizeof(Torus));
}

void polynomial_torus_scale(TorusPolynomial out, TorusPolynomial in, int log_scale) {
  const int N = in->N;
  Torus* o = out->coeffs;
  const Torus* a = in->coeffs;
  // Outside 1 to 63 the shifts below would be negative or reach the word width, so these scales go
  // through torus2int.
  if (log_scale < 1 || log_scale > 63) {
    for (int i = 0; i < N; ++i) o[i] = torus2int(a[i], log_scale);
    return;
  }
  // Adds half a step so that the shift rounds to nearest. With log_scale 2, 3/8 of the torus (1.5
  // steps) gives 2, while 7/8 (3.5 steps) wraps around to 0.
  const Torus off = Torus{1} << (63 - log_scale);
  const int sh = 64 - log_scale;
  for (int i = 0; i < N; ++i) o[i] = (a[i] + off) >> sh;
}

void torus_polynomial_mul_by_xai(TorusPolynomial out, TorusPolynomial in, int a) {
  Torus* o = out->coeffs;
  mul_by_xai(out->N, in->coeffs, a, [o](int i, Torus t) { o[i] = t; });
}

void torus_polynomial_mul_by_xai_addto(TorusPolynomial out, TorusPolynomial in, int a) {
  Torus* o = out->coeffs;
  mul_by_xai(out->N, in->coeffs, a, [o](int i, Torus t) { o[i] += t; });
}

void torus_polynomial_mul_by_xai_minus_1(TorusPolynomial out, TorusPolynomial in, int a) {
  Torus* o = out->coeffs;
  const Torus* x = in->coeffs;
  mul_by_xai(out->N, x, a, [o, x](int i, Torus t) { o[i] = t - x[i]; });
}

void polynomial_naive_mul_addto_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  const int N = in1->N;
  Torus* o = out->coeffs;
  const Torus* a = in1->coeffs;
  const Torus* b = in2->coeffs;
  for (int j = 0; j < N; ++j) {
    const Torus bj = b[j];
    // Skipping zero coefficients makes the cost follow the number of non-zero terms of in2, so a
    // sparse operand belongs there.
    if (bj == 0) continue;
    // These terms have degree N + i and fold back to degree i with a minus sign.
    for (int i = 0; i < j; ++i) o[i] -= a[N - j + i] * bj;
    for (int i = j; i < N; ++i) o[i] += a[i - j] * bj;
  }
}

void polynomial_naive_mul_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  std::memset(out->coeffs, 0, static_cast<size_t>(in1->N) * sizeof(Torus));
  polynomial_naive_mul_addto_torus(out, in1, in2);
}

void polynomial_decompose(TorusPolynomial* out, TorusPolynomial in, int Bg_bit, int l) {
  const int N = in->N;
  // The offset adds half a digit at each level and the loop takes it off again, which carries
  // between levels and leaves digits in [-half, half). With Bg_bit 2 and l 2, top bits 0111 become
  // digits -2 and -1: -2 * 4 - 1 = -9, which is 7 modulo 16. Bits below the last level are cut
  // off, not rounded.
  const uint64_t off = decomposition_offset(Bg_bit, l, false);
  const uint64_t mask = (uint64_t{1} << Bg_bit) - 1;
  const uint64_t half = uint64_t{1} << (Bg_bit - 1);
  const Torus* c = in->coeffs;
  for (int i = 0; i < l; ++i) {
    const int sh = 64 - (i + 1) * Bg_bit;
    Torus* o = out[i]->coeffs;
    for (int j = 0; j < N; ++j) o[j] = (((c[j] + off) >> sh) & mask) - half;
  }
}

void polynomial_decompose_i(TorusPolynomial out, TorusPolynomial in, int Bg_bit, int l, int i) {
  const int N = in->N;
  // Unlike polynomial_decompose, this rounds to the last level kept, so the two can give different
  // digits for one input. The rounding term needs l * Bg_bit to be at most 63. Level 0 is the most
  // significant, matching the key entries that trlwe_full_packing_keyswitch multiplies by.
  const uint64_t off = decomposition_offset(Bg_bit, l, true);
  const uint64_t mask = (uint64_t{1} << Bg_bit) - 1;
  const uint64_t half = uint64_t{1} << (Bg_bit - 1);
  const int sh = 64 - (i + 1) * Bg_bit;
  const Torus* c = in->coeffs;
  Torus* o = out->coeffs;
  for (int j = 0; j < N; ++j) o[j] = (((c[j] + off) >> sh) & mask) - half;
}

void polynomial_permute(TorusPolynomial out, TorusPolynomial in, uint64_t gen) {
  const int N = in->N;
  const uint64_t n = static_cast<uint64_t>(N);
  const Torus* x = in->coeffs;
  Torus* o = out->coeffs;
  uint64_t e = 0;
  for (int i = 0; i < N; ++i) {
    const Torus v = x[i];
    // Maps X to X^gen: the low bits of e give the position and bit N the sign. For N = 4, gen = 3,
    // coefficient 2 has e = 6 and lands negated at 2. An odd gen reaches each position once; an
    // even one would leave some unwritten.
    o[e & (n - 1)] = (e & n) ? -v : v;
    e += gen;
  }
}

uint64_t inverse_mod(uint64_t input, uint64_t modulus) {
  int64_t old_r = static_cast<int64_t>(input), r = static_cast<int64_t>(modulus);
  int64_t old_s = 1, s = 0;
  // Extended Euclid, keeping old_s * input congruent to old_r modulo modulus. The result is an
  // inverse only if the two are coprime, when old_r ends at 1.
  while (r != 0) {
    const int64_t q = old_r / r;
    const int64_t nr = old_r - q * r;
    old_r = r;
    r = nr;
    const int64_t ns = old_s - q * s;
    old_s = s;
    s = ns;
  }
  // The coefficient can end negative: for 7 modulo 8 it is -1, brought to 7 here.
  if (old_s < 0) old_s += static_cast<int64_t>(modulus);
  return static_cast<uint64_t>(old_s);
}

uint16_t* pre_compute_odd_inverse_mod(uint16_t modulus) {
  // modulus / 2 odd residues of two bytes each take exactly modulus bytes.
  uint16_t* t = static_cast<uint16_t*>(safe_aligned_malloc(modulus));
  for (unsigned i = 1; i < modulus; i += 2) t[i / 2] = static_cast<uint16_t>(inverse_mod(i, modulus));
  return t;
}

uint16_t inverse_mod_2N(uint16_t x, uint16_t N) {
  const OddInverseTables& t = odd_inverse_tables();
  // x must be odd and below 2N, as (x - 1) / 2 indexes the table directly. For N = 256, x = 3
  // reads entry 1, which is 171, since 3 * 171 = 513.
  for (int i = 0; i < 5; ++i)
    if (N == (256 << i)) return t.table[i][(x - 1) / 2];
  // Other ring sizes have no table: compute the inverse directly.
  return static_cast<uint16_t>(inverse_mod(x, 2 * static_cast<uint64_t>(N)));
}

DFT_Polynomial polynomial_new_DFT_polynomial(int N) {
  DFT_Polynomial p = static_cast<DFT_Polynomial>(safe_malloc(sizeof(*p)));
  p->coeffs = static_cast<double*>(safe_aligned_malloc(static_cast<size_t>(N) * sizeof(double)));
  p->N = N;
  return p;
}

DFT_Polynomial* polynomial_new_array_of_polynomials_DFT(int N, int size) {
  DFT_Polynomial* arr =
      static_cast<DFT_Polynomial*>(safe_malloc(static_cast<size_t>(size) * sizeof(DFT_Polynomial)));
  for (int i = 0; i < size; ++i) arr[i] = polynomial_new_DFT_polynomial(N);
  return arr;
}

void free_DFT_polynomial(DFT_Polynomial p) {
  if (p == nullptr) return;
  std::free(p->coeffs);
  std::free(p);
}

void init_fft(int N) {
  // Prepares the plan and this thread's buffer ahead of time; the transforms below also fetch them
  // on demand.
  kestrel::fft::plan(N);
  kestrel::fft::thread_work_buffer(N);
}

void polynomial_torus_to_DFT(DFT_Polynomial out, TorusPolynomial in) {
  const kestrel::fft::Plan& p = kestrel::fft::plan(in->N);
  kestrel::fft::kernels().forward(p, out->coeffs, in->coeffs);
}

void polynomial_DFT_to_torus(TorusPolynomial out, const DFT_Polynomial in) {
  // Works in any thread: the plan and this thread's buffer are made on demand.
  const kestrel::fft::Plan& p = kestrel::fft::plan(in->N);
  kestrel::fft::kernels().backward(p, out->coeffs, in->coeffs, kestrel::fft::thread_work_buffer(in->N));
}

void polynomial_mul_DFT(DFT_Polynomial out, DFT_Polynomial in1, DFT_Polynomial in2) {
  // DftKey::encrypt_zero passes the same polynomial as out and in1, so the kernel has to work in
  // place.
  kestrel::fft::kernels().mul(out->coeffs, in1->coeffs, in2->coeffs, in1->N);
}

void polynomial_mul_addto_DFT(DFT_Polynomial out, DFT_Polynomial in1, DFT_Polynomial in2) {
  kestrel::fft::kernels().mul_addto(out->coeffs, in1->coeffs, in2->coeffs, in1->N);
}

void polynomial_mul_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  const int N = in2->N;
  const kestrel::fft::Plan& p = kestrel::fft::plan(N);
  DFT_Polynomial* s = t_mul.dft[log2_of(N)];
  for (int i = 0; i < 3; ++i)
    if (s[i] == nullptr) s[i] = polynomial_new_DFT_polynomial(N);
  const kestrel::fft::Kernels& k = kestrel::fft::kernels();
  // Both operands are transformed before out is written, so out may be in1 or in2.
  k.forward(p, s[1]->coeffs, in1->coeffs);
  k.forward(p, s[2]->coeffs, in2->coeffs);
  k.mul(s[0]->coeffs, s[1]->coeffs, s[2]->coeffs, N);
  k.backward(p, out->coeffs, s[0]->coeffs, kestrel::fft::thread_work_buffer(N));
}

void polynomial_mul_addto_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  const int N = in2->N;
  kestrel::fft::check_size(N);
  // The product needs a buffer of its own because out still holds the sum. It is separate from the
  // transform slots that polynomial_mul_torus uses for the same size.
  TorusPolynomial& s = t_mul.poly[log2_of(N)];
  if (s == nullptr) s = polynomial_new_torus_polynomial(N);
  polynomial_mul_torus(s, in1, in2);
  polynomial_addto_torus_polynomial(out, s);
}

}  // extern "C"
