// Products of polynomials modulo X^N + 1: exact schoolbook products, the
// frequency-domain form (DFT polynomials) with its pointwise products, and
// the transform-based products built on them.
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "core/secure.h"
#include "ring/fft/fft.h"
#include "ring/ring.h"

namespace {

// Multiplies polynomials modulo X^N + 1 either by direct coefficient loops or by transforming both
// inputs, multiplying the spectra pointwise and transforming back. The transform products keep
// their scratch in thread_local objects indexed by log2 N, filled on first use and released when
// the thread ends. Ordinary products share t_mul, while mul_secret has its own t_secret and clears
// the key-derived part before returning. The extern "C" functions check sizes before touching
// coefficients; mul_secret leaves that to its caller.
constexpr int kMaxLog = 31;

// Null is accepted because the slot of a ring size this thread never used stays null.
void wipe(DFT_Polynomial p) {
  if (p != nullptr) kestrel::secure_wipe(p->coeffs, sizeof(double) * static_cast<size_t>(p->N));
}
void wipe(TorusPolynomial p) {
  if (p != nullptr) kestrel::secure_wipe(p->coeffs, sizeof(Torus) * static_cast<size_t>(p->N));
}

// Per-thread scratch of the transform-based products, keyed by log2 N so
// that every ring size has a slot of its own. The public products may be
// given secret operands: the scratch is wiped when its thread ends.
struct MulScratch {
  // Slot 0 receives the pointwise product, slots 1 and 2 the transforms of the inputs. The largest
  // N, 2^30, has index 30, hence 31 entries.
  DFT_Polynomial dft[kMaxLog][3] = {};
  // Holds a finished product until polynomial_mul_addto_torus adds it to the output.
  TorusPolynomial poly[kMaxLog] = {};
  ~MulScratch() {
    for (auto& s : dft)
      for (DFT_Polynomial p : s) {
        // Wiping comes first: it reads the array pointer and N from the record that the next call
        // frees.
        wipe(p);
        free_DFT_polynomial(p);
      }
    for (TorusPolynomial p : poly) {
      wipe(p);
      free_polynomial(p);
    }
  }
};

thread_local MulScratch t_mul;

// The two transforms of the products with a key (mul_secret).
struct SecretScratch {
  DFT_Polynomial dft[kMaxLog][2] = {};
  ~SecretScratch() {
    // No wipe is needed here, since mul_secret clears the key's array on every call and the other
    // one whenever a is secret.
    for (auto& s : dft)
      for (DFT_Polynomial p : s) free_DFT_polynomial(p);
  }
};

thread_local SecretScratch t_secret;

}  // namespace

namespace check = kestrel::check;

namespace kestrel::ring {

void mul_secret(TorusPolynomial out, TorusPolynomial a, TorusPolynomial s, bool add, bool a_secret) {
  const int N = s->N;
  const fft::Plan& p = fft::plan(N);
  const fft::Kernels& K = fft::kernels();
  DFT_Polynomial* slot = t_secret.dft[log2_of(N)];
  for (int i = 0; i < 2; ++i)
    if (slot[i] == nullptr) slot[i] = polynomial_new_DFT_polynomial(N);
  double* da = slot[0]->coeffs;
  double* ds = slot[1]->coeffs;
  // Both operands are read in full before out is written.
  K.forward(p, da, a->coeffs);
  K.forward(p, ds, s->coeffs);
  // The product replaces the key's transform and is consumed in place by the
  // backward transform: one array holds every key-derived value.
  K.mul(ds, da, ds, N);
  if (add)
    K.backward_add(p, out->coeffs, ds, ds, nullptr, 0);
  else
    K.backward(p, out->coeffs, ds, ds);
  secure_wipe(ds, sizeof(double) * static_cast<size_t>(N));
  // The product went into ds, so da still holds nothing but the transform of a and matters only
  // when a is secret.
  if (a_secret) secure_wipe(da, sizeof(double) * static_cast<size_t>(N));
}

}  // namespace kestrel::ring

extern "C" {

void polynomial_naive_mul_addto_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  const int N = check::same_poly(__func__, in1, "first input", in2, "second input");
  check::same_poly(__func__, out, "output", in1, "input");
  // The loops write o while still reading a and b, so a shared array would feed partial sums back
  // into the product.
  check::distinct(__func__, out, "output", in1, "first input");
  check::distinct(__func__, out, "output", in2, "second input");
  Torus* o = out->coeffs;
  const Torus* a = in1->coeffs;
  const Torus* b = in2->coeffs;
  for (int j = 0; j < N; ++j) {
    const Torus bj = b[j];
    if (bj == 0) continue;
    // Terms that reach degree N wrap around with a minus sign, because X^N = -1. With N = 4 and j
    // = 1, o[0] loses a[3] * b[1], while o[1], o[2] and o[3] gain a[0], a[1] and a[2] times b[1].
    for (int i = 0; i < j; ++i) o[i] -= a[N - j + i] * bj;
    for (int i = j; i < N; ++i) o[i] += a[i - j] * bj;
  }
}

void polynomial_naive_mul_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  check::same_poly(__func__, in1, "first input", in2, "second input");
  check::same_poly(__func__, out, "output", in1, "input");
  check::distinct(__func__, out, "output", in1, "first input");
  check::distinct(__func__, out, "output", in2, "second input");
  // The checks above must precede this clearing, which would otherwise zero an input that shares
  // the output's array.
  std::memset(out->coeffs, 0, static_cast<size_t>(in1->N) * sizeof(Torus));
  polynomial_naive_mul_addto_torus(out, in1, in2);
}

DFT_Polynomial polynomial_new_DFT_polynomial(int N) {
  check::range(__func__, "N", N, 1, check::kMaxCoefficients);
  DFT_Polynomial p = static_cast<DFT_Polynomial>(safe_malloc(sizeof(*p)));
  p->coeffs = static_cast<double*>(safe_aligned_malloc(static_cast<size_t>(N) * sizeof(double)));
  p->N = N;
  return p;
}

DFT_Polynomial* polynomial_new_array_of_polynomials_DFT(int N, int size) {
  check::range(__func__, "N", N, 1, check::kMaxCoefficients);
  check::range(__func__, "size", size, 0, INT32_MAX);
  DFT_Polynomial* arr =
      static_cast<DFT_Polynomial*>(safe_malloc(static_cast<size_t>(size) * sizeof(DFT_Polynomial)));
  for (int i = 0; i < size; ++i) arr[i] = polynomial_new_DFT_polynomial(N);
  return arr;
}

// Releases the record and its array, which polynomial_new_DFT_polynomial allocates separately.
void free_DFT_polynomial(DFT_Polynomial p) {
  if (p == nullptr) return;
  std::free(p->coeffs);
  std::free(p);
}

// Prepares the plan and the work buffer ahead of the first product; the buffer serves the calling
// thread only.
void init_fft(int N) {
  kestrel::fft::plan(N);
  kestrel::fft::thread_work_buffer(N);
}

void polynomial_torus_to_DFT(DFT_Polynomial out, TorusPolynomial in) {
  check::same_poly(__func__, out, "output", in, "input");
  const kestrel::fft::Plan& p = kestrel::fft::plan(in->N);
  kestrel::fft::kernels().forward(p, out->coeffs, in->coeffs);
}

void polynomial_DFT_to_torus(TorusPolynomial out, const DFT_Polynomial in) {
  check::same_poly(__func__, out, "output", in, "input");
  // Works in any thread: the plan and this thread's buffer are made on demand.
  const kestrel::fft::Plan& p = kestrel::fft::plan(in->N);
  kestrel::fft::kernels().backward(p, out->coeffs, in->coeffs, kestrel::fft::thread_work_buffer(in->N));
}

void polynomial_mul_DFT(DFT_Polynomial out, DFT_Polynomial in1, DFT_Polynomial in2) {
  check::same_poly(__func__, in1, "first input", in2, "second input");
  check::same_poly(__func__, out, "output", in1, "input");
  kestrel::fft::kernels().mul(out->coeffs, in1->coeffs, in2->coeffs, in1->N);
}

// Adds onto the spectrum already in out, so a sum of products needs just one backward transform at
// the end.
void polynomial_mul_addto_DFT(DFT_Polynomial out, DFT_Polynomial in1, DFT_Polynomial in2) {
  check::same_poly(__func__, in1, "first input", in2, "second input");
  check::same_poly(__func__, out, "output", in1, "input");
  kestrel::fft::kernels().mul_addto(out->coeffs, in1->coeffs, in2->coeffs, in1->N);
}

// The output may be one of the inputs: both are transformed into scratch before out is written.
void polynomial_mul_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  const int N = check::same_poly(__func__, in1, "first input", in2, "second input");
  check::same_poly(__func__, out, "output", in1, "input");
  const kestrel::fft::Plan& p = kestrel::fft::plan(N);
  DFT_Polynomial* s = t_mul.dft[kestrel::log2_of(N)];
  for (int i = 0; i < 3; ++i)
    if (s[i] == nullptr) s[i] = polynomial_new_DFT_polynomial(N);
  const kestrel::fft::Kernels& k = kestrel::fft::kernels();
  k.forward(p, s[1]->coeffs, in1->coeffs);
  k.forward(p, s[2]->coeffs, in2->coeffs);
  k.mul(s[0]->coeffs, s[1]->coeffs, s[2]->coeffs, N);
  k.backward(p, out->coeffs, s[0]->coeffs, kestrel::fft::thread_work_buffer(N));
}

void polynomial_mul_addto_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2) {
  const int N = check::same_poly(__func__, in1, "first input", in2, "second input");
  check::same_poly(__func__, out, "output", in1, "input");
  kestrel::fft::check_size(N);
  // The nested product uses the dft slots of t_mul, never poly, so s is not disturbed while it is
  // being filled.
  TorusPolynomial& s = t_mul.poly[kestrel::log2_of(N)];
  if (s == nullptr) s = polynomial_new_torus_polynomial(N);
  polynomial_mul_torus(s, in1, in2);
  polynomial_addto_torus_polynomial(out, s);
}

}  // extern "C"
