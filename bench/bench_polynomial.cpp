// Benchmarks of the polynomial module: the whole negacyclic conversions
// (integer conversion, twist, complex transform, rounding back), the
// pointwise product, the transform-based and schoolbook products, and FFTW
// as the peer when it is built.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "kestrel.h"
#include "ring/fft/fft.h"

#ifdef KESTREL_HAVE_FFTW
#include <fftw3.h>

#include "fftw.h"
#endif

namespace {

// The fixed seed repeats the same coefficients in every run. A shift of 0 keeps full 64-bit words,
// while 54 leaves 10 bits, values 0 to 1023; shift must stay below 64. The caller frees the
// result.
TorusPolynomial random_poly(int N, uint64_t seed, int shift = 0) {
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  std::mt19937_64 g(seed);
  for (int i = 0; i < N; ++i) p->coeffs[i] = g() >> shift;
  return p;
}

void BM_transform_forward(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TorusPolynomial a = random_poly(N, 1);
  DFT_Polynomial d = polynomial_new_DFT_polynomial(N);
  for (auto _ : state) {
    polynomial_torus_to_DFT(d, a);
    benchmark::DoNotOptimize(d->coeffs);
    // DoNotOptimize lets the pointer escape, and the clobber then makes the compiler treat the
    // memory behind it as read, so the stores of the transform cannot be dropped.
    benchmark::ClobberMemory();
  }
  // Records which transform kernels ran, so that results from different machines can be told
  // apart.
  state.SetLabel(kestrel::fft::kernels().name);
  free_polynomial(a);
  free_DFT_polynomial(d);
}
BENCHMARK(BM_transform_forward)->Arg(2048);

void BM_transform_backward(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TorusPolynomial a = random_poly(N, 2);
  DFT_Polynomial d = polynomial_new_DFT_polynomial(N);
  // Gives the backward transform real spectral data to work on. From here on a is only the
  // destination.
  polynomial_torus_to_DFT(d, a);
  for (auto _ : state) {
    polynomial_DFT_to_torus(a, d);
    benchmark::DoNotOptimize(a->coeffs);
    benchmark::ClobberMemory();
  }
  state.SetLabel(kestrel::fft::kernels().name);
  free_polynomial(a);
  free_DFT_polynomial(d);
}
BENCHMARK(BM_transform_backward)->Arg(2048);

void BM_mul_addto_DFT(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  // The second operand has small 10-bit coefficients, the first full words.
  TorusPolynomial a = random_poly(N, 3), b = random_poly(N, 4, 54);
  DFT_Polynomial da = polynomial_new_DFT_polynomial(N), db = polynomial_new_DFT_polynomial(N);
  DFT_Polynomial acc = polynomial_new_DFT_polynomial(N);
  polynomial_torus_to_DFT(da, a);
  polynomial_torus_to_DFT(db, b);
  // Sets acc to one product first, because the timed call adds to what is already there. After r
  // rounds it holds about r + 1 times the product, a linear growth that stays far from
  // floating-point overflow.
  polynomial_mul_DFT(acc, da, db);
  for (auto _ : state) {
    polynomial_mul_addto_DFT(acc, da, db);
    benchmark::DoNotOptimize(acc->coeffs);
    benchmark::ClobberMemory();
  }
  free_polynomial(a);
  free_polynomial(b);
  free_DFT_polynomial(da);
  free_DFT_polynomial(db);
  free_DFT_polynomial(acc);
}
BENCHMARK(BM_mul_addto_DFT)->Arg(2048);

void BM_poly_mul_torus(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TorusPolynomial a = random_poly(N, 5), b = random_poly(N, 6, 54), c = polynomial_new_torus_polynomial(N);
  for (auto _ : state) {
    // Starts from coefficients, so the transforms in both directions are part of the time, unlike
    // in BM_mul_addto_DFT.
    polynomial_mul_torus(c, a, b);
    benchmark::DoNotOptimize(c->coeffs);
    benchmark::ClobberMemory();
  }
  free_polynomial(a);
  free_polynomial(b);
  free_polynomial(c);
}
BENCHMARK(BM_poly_mul_torus)->Arg(2048);

void BM_naive_mul(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TorusPolynomial a = random_poly(N, 7), b = random_poly(N, 8, 54), c = polynomial_new_torus_polynomial(N);
  for (auto _ : state) {
    // Schoolbook cost grows with N squared: N = 2048 means 4194304 coefficient products. The
    // operands have the same sizes as in BM_poly_mul_torus, so the two times can be compared.
    polynomial_naive_mul_torus(c, a, b);
    benchmark::DoNotOptimize(c->coeffs);
    benchmark::ClobberMemory();
  }
  free_polynomial(a);
  free_polynomial(b);
  free_polynomial(c);
}
BENCHMARK(BM_naive_mul)->Arg(2048);

#ifdef KESTREL_HAVE_FFTW
// FFTW's bare complex DFT of n points, split arrays, out of place.
void BM_fftw_c2c(benchmark::State& state) {
  // Counts complex points, not coefficients: a negacyclic transform of 2048 real coefficients
  // folds into 1024 complex points, hence the argument below.
  const int n = static_cast<int>(state.range(0));
  // One block holds both halves: n real parts, then n imaginary parts starting at in + n.
  double* in = static_cast<double*>(fftw_malloc(2 * n * sizeof(double)));
  double* out = static_cast<double*>(fftw_malloc(2 * n * sizeof(double)));
  fftw_iodim dim{n, 1, 1};
  // Planning with FFTW_MEASURE runs trial transforms that overwrite both arrays, so the input has
  // to be filled after this call. The rank of 0 with a null pointer asks for a single transform,
  // not a batch.
  fftw_plan plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, in, in + n, out, out + n, FFTW_MEASURE);
  std::mt19937_64 g(9);
  // The cast to a signed integer centres the values around zero, from -2^63 to 2^63 - 1.
  for (int i = 0; i < 2 * n; ++i) in[i] = static_cast<double>(static_cast<int64_t>(g()));
  for (auto _ : state) {
    // Uses the arrays fixed in the plan. An out-of-place complex transform keeps its input, so
    // each round does the same work.
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
}
BENCHMARK(BM_fftw_c2c)->Arg(1024);

void BM_fftw_forward(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TorusPolynomial a = random_poly(N, 10);
  DFT_Polynomial d = polynomial_new_DFT_polynomial(N);
  for (auto _ : state) {
    kestrel::fft::fftw::forward(d->coeffs, a->coeffs, N);
    benchmark::DoNotOptimize(d->coeffs);
    benchmark::ClobberMemory();
  }
  free_polynomial(a);
  free_DFT_polynomial(d);
}
BENCHMARK(BM_fftw_forward)->Arg(2048);

void BM_fftw_backward(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TorusPolynomial a = random_poly(N, 11);
  DFT_Polynomial d = polynomial_new_DFT_polynomial(N);
  // The spectrum comes from FFTW's own forward function, so both directions share one order and
  // scale of values.
  kestrel::fft::fftw::forward(d->coeffs, a->coeffs, N);
  for (auto _ : state) {
    kestrel::fft::fftw::backward(a->coeffs, d->coeffs, N);
    benchmark::DoNotOptimize(a->coeffs);
    benchmark::ClobberMemory();
  }
  free_polynomial(a);
  free_DFT_polynomial(d);
}
BENCHMARK(BM_fftw_backward)->Arg(2048);
#endif

// Light operations, whose argument checks must stay out of their loops.
void BM_polynomial_add(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TorusPolynomial a = random_poly(N, 1), b = random_poly(N, 2), c = polynomial_new_torus_polynomial(N);
  for (auto _ : state) {
    // The sum goes to a third polynomial, so the operands do not change from round to round.
    polynomial_add_torus_polynomials(c, a, b);
    benchmark::DoNotOptimize(c->coeffs);
    benchmark::ClobberMemory();
  }
  free_polynomial(a);
  free_polynomial(b);
  free_polynomial(c);
}
BENCHMARK(BM_polynomial_add)->Arg(2048);

void BM_torus2int(benchmark::State& state) {
  Torus x = 0x0123456789abcdefULL;
  for (auto _ : state) {
    // A new input each round keeps the compiler from computing the conversion once and reusing it.
    // The step is odd, so x wraps around through all 2^64 words before it repeats; this one
    // addition is included in the time.
    x += 0x9e3779b97f4a7c15ULL;
    benchmark::DoNotOptimize(torus2int(x, 12));
  }
}
BENCHMARK(BM_torus2int);

}  // namespace
