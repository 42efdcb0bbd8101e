// Benchmarks of the polynomial module: the whole negacyclic conversions
// (integer conversion, twist, complex transform, rounding back), the
// pointwise product, the transform-based and schoolbook products, and FFTW
// as the peer when it is built.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "kestrel.h"
#include "ring/fft/fft.h"
#include "ring/ring.h"

#ifdef KESTREL_HAVE_FFTW
#include <fftw3.h>

#include "fftw.h"
#endif

namespace {

// Fixed seeds make the operands identical in every run, so timings stay comparable. A shift of s
// keeps the top 64 - s bits: the 54 used for second factors leaves 10 bits, values 0 to 1023,
// while the default 0 gives full 64-bit words. The shift must stay below 64. The caller owns the
// result and releases it with free_polynomial.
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
    // Makes the compiler assume that all memory is read here, so the coefficients written through
    // the pointer count as used in each round.
    benchmark::ClobberMemory();
  }
  // Puts the name of the selected kernel table beside the time, so that results taken with
  // different KESTREL_ISA settings can be told apart.
  state.SetLabel(kestrel::fft::kernels().name);
  free_polynomial(a);
  free_DFT_polynomial(d);
}
BENCHMARK(BM_transform_forward)->Arg(2048);

void BM_transform_backward(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TorusPolynomial a = random_poly(N, 2);
  DFT_Polynomial d = polynomial_new_DFT_polynomial(N);
  // Done once, outside the timing, so that the loop starts from the spectrum of a real input. The
  // loop then writes its result over a, whose original words are no longer needed.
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
  TorusPolynomial a = random_poly(N, 3), b = random_poly(N, 4, 54);
  DFT_Polynomial da = polynomial_new_DFT_polynomial(N), db = polynomial_new_DFT_polynomial(N);
  DFT_Polynomial acc = polynomial_new_DFT_polynomial(N);
  polynomial_torus_to_DFT(da, a);
  polynomial_torus_to_DFT(db, b);
  // Gives the accumulator a defined start. The loop keeps adding the same product, so after k
  // rounds acc holds about k + 1 times da * db; it grows only linearly, which doubles absorb
  // without overflow.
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

void BM_mul_DFT(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  // Same seeds and ranges as in BM_mul_addto_DFT, so the difference between the two times comes
  // from the accumulation and not from the data.
  TorusPolynomial a = random_poly(N, 3), b = random_poly(N, 4, 54);
  DFT_Polynomial da = polynomial_new_DFT_polynomial(N), db = polynomial_new_DFT_polynomial(N);
  DFT_Polynomial out = polynomial_new_DFT_polynomial(N);
  polynomial_torus_to_DFT(da, a);
  polynomial_torus_to_DFT(db, b);
  for (auto _ : state) {
    polynomial_mul_DFT(out, da, db);
    benchmark::DoNotOptimize(out->coeffs);
    benchmark::ClobberMemory();
  }
  free_polynomial(a);
  free_polynomial(b);
  free_DFT_polynomial(da);
  free_DFT_polynomial(db);
  free_DFT_polynomial(out);
}
BENCHMARK(BM_mul_DFT)->Arg(2048);

// The kernels of the external product and of blind rotation on their own,
// with this process's kernels (KESTREL_ISA picks them): the multiply-and-sum
// of `count` digit spectra with a key entry of two outputs (the k = 1
// external product; count 2 is that of the bootstrap benchmarks), the
// monomial sum of `count` entries, and the rotation (X^e - 1) * p. Their
// arrays stay in the caches, as the step's own data does, and start at the
// stride of the external product's scratch (N + 136 doubles: on different
// sets of the first-level cache).
constexpr size_t kStride = 136;

// `polys` spectra of random integers below 2^44 in magnitude.
std::vector<double> random_spectra(int N, int polys, uint64_t seed) {
  // The 8 spare doubles are 64 bytes, room for moving the first spectrum up to a cache-line
  // boundary. The padding between spectra is filled as well, which is harmless.
  std::vector<double> v((static_cast<size_t>(N) + kStride) * polys + 8);
  std::mt19937_64 g(seed);
  // The signed shift by 20 leaves integers from -2^43 to 2^43 - 1, which a double holds exactly.
  for (double& x : v) x = static_cast<double>(static_cast<int64_t>(g()) >> 20);
  return v;
}

// 64-byte aligned start of spectrum i in v.
double* spectrum(std::vector<double>& v, int N, int i) {
  // Rounds the address up to a multiple of 64: one ending in 0x10 moves 48 bytes, or 6 doubles,
  // within the 8 spare ones. Later spectra are aligned too only if N + kStride is a multiple of 8.
  // For N = 2048 the step is 2184 doubles, 273 cache lines. The pointer is into v, so v must not
  // be resized while it is in use, and i must be below the polys that v was built with.
  const uintptr_t at = reinterpret_cast<uintptr_t>(v.data());
  return reinterpret_cast<double*>((at + 63) & ~uintptr_t{63}) + (static_cast<size_t>(N) + kStride) * i;
}

void BM_mul_sum_DFT(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), count = static_cast<int>(state.range(1)), outs = 2;
  // One buffer holds the digits, then the key, then the outputs, without overlap. For count 2 that
  // is 2 + 4 + 2 = 8 spectra: D takes 0 and 1, key 2 to 5, out 6 and 7. A change to this sum must
  // be matched in the three index loops below.
  std::vector<double> v = random_spectra(N, count + outs * count + outs, 9);
  std::vector<const double*> D(count), key(outs * count);
  std::vector<double*> out(outs);
  for (int r = 0; r < count; ++r) D[r] = spectrum(v, N, r);
  for (int t = 0; t < outs * count; ++t) key[t] = spectrum(v, N, count + t);
  for (int q = 0; q < outs; ++q) out[q] = spectrum(v, N, count + outs * count + q);
  const kestrel::fft::Kernels& K = kestrel::fft::kernels();
  for (auto _ : state) {
    K.mul_sum(out.data(), outs, D.data(), key.data(), count, N);
    benchmark::DoNotOptimize(out[0][0]);
    benchmark::ClobberMemory();
  }
  state.SetLabel(K.name);
}
BENCHMARK(BM_mul_sum_DFT)->Args({2048, 2})->Args({2048, 4});

void BM_monomial_sum_DFT(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0)), count = static_cast<int>(state.range(1));
  // Entries, then factors, then one output: for count 4, E takes spectra 0 to 3, W 4 to 7 and out
  // 8. The factors are random numbers and not transforms of monomials, so only the time has a
  // meaning here, not the result.
  std::vector<double> v = random_spectra(N, 2 * count + 1, 10);
  std::vector<const double*> E(count), W(count);
  for (int r = 0; r < count; ++r) {
    E[r] = spectrum(v, N, r);
    W[r] = spectrum(v, N, count + r);
  }
  double* out = spectrum(v, N, 2 * count);
  const kestrel::fft::Kernels& K = kestrel::fft::kernels();
  for (auto _ : state) {
    K.monomial_sum(out, E.data(), W.data(), count, N, nullptr);
    benchmark::DoNotOptimize(out[0]);
    benchmark::ClobberMemory();
  }
  state.SetLabel(K.name);
}
BENCHMARK(BM_monomial_sum_DFT)->Args({2048, 4});

// The coefficient kernels of ring/ring.h on this process's table; the
// exponent walks every residue modulo 8 on both sides of N.
template <class Call>
void ring_kernel(benchmark::State& state, Call call) {
  const int N = static_cast<int>(state.range(0));
  TorusPolynomial a = random_poly(N, 11), c = random_poly(N, 12);
  const kestrel::ring::Kernels& K = kestrel::ring::kernels();
  int e = 1;
  for (auto _ : state) {
    call(K, c->coeffs, a->coeffs, e, N);
    benchmark::DoNotOptimize(c->coeffs);
    benchmark::ClobberMemory();
    // Steps by 389 and wraps by 2N - 1, which keeps e within 1 to 2N - 1 and never 0. With N =
    // 2048 it runs 1, 390, 779, ... 3891, and then 4280 becomes 185. As 389 shares no factor with
    // 4095, all 4095 exponents come up before one repeats. The single subtraction is enough only
    // while 2N exceeds 389.
    e = e + 389 < 2 * N ? e + 389 : e + 389 - 2 * N + 1;
  }
  state.SetLabel(K.name);
  free_polynomial(a);
  free_polynomial(c);
}

void BM_rotate_sub(benchmark::State& state) {
  ring_kernel(state, [](const kestrel::ring::Kernels& K, Torus* out, const Torus* in, int e, int N) {
    K.rotate_sub(out, in, e, N);
  });
}
BENCHMARK(BM_rotate_sub)->Arg(2048);

void BM_rotate_add(benchmark::State& state) {
  ring_kernel(state, [](const kestrel::ring::Kernels& K, Torus* out, const Torus* in, int e, int N) {
    K.rotate_add(out, in, e, N, nullptr);
  });
}
BENCHMARK(BM_rotate_add)->Arg(2048);

void BM_ring_add(benchmark::State& state) {
  // The exponent is ignored, but the shared loop still advances it, so the overhead matches that
  // of the two rotations.
  ring_kernel(state, [](const kestrel::ring::Kernels& K, Torus* out, const Torus* in, int, int N) {
    K.add(out, in, N);
  });
}
BENCHMARK(BM_ring_add)->Arg(2048);

void BM_poly_mul_torus(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  // Operand sizes and ranges match those of BM_naive_mul, so the two times can be set against each
  // other.
  TorusPolynomial a = random_poly(N, 5), b = random_poly(N, 6, 54), c = polynomial_new_torus_polynomial(N);
  for (auto _ : state) {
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
    polynomial_naive_mul_torus(c, a, b);
    benchmark::DoNotOptimize(c->coeffs);
    benchmark::ClobberMemory();
  }
  free_polynomial(a);
  free_polynomial(b);
  free_polynomial(c);
}
// At this size the schoolbook method forms 2048 * 2048, about 4.2 million, coefficient products
// per round.
BENCHMARK(BM_naive_mul)->Arg(2048);

#ifdef KESTREL_HAVE_FFTW
// FFTW's bare complex DFT of n points, split arrays, out of place.
void BM_fftw_c2c(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Split format: the first n doubles are the real parts and the next n the imaginary parts.
  // fftw_malloc supplies the alignment FFTW's SIMD code wants, and its memory must go back through
  // fftw_free.
  double* in = static_cast<double*>(fftw_malloc(2 * n * sizeof(double)));
  double* out = static_cast<double*>(fftw_malloc(2 * n * sizeof(double)));
  fftw_iodim dim{n, 1, 1};
  // FFTW_MEASURE runs trial transforms that overwrite both arrays, so the input must be filled
  // after planning. The plan is bound to these arrays, and the zero loop rank with a null pointer
  // means a single transform.
  fftw_plan plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, in, in + n, out, out + n, FFTW_MEASURE);
  std::mt19937_64 g(9);
  for (int i = 0; i < 2 * n; ++i) in[i] = static_cast<double>(static_cast<int64_t>(g()));
  for (auto _ : state) {
    fftw_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
}
// 1024 complex points are 2048 doubles, as many as one spectrum for N = 2048 holds in the kernel
// benchmarks above.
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
  // The spectrum comes from the matching FFTW forward call, so the benchmark does not depend on
  // both backends ordering their coefficients alike.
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
    // Changes the argument each round, wrapping modulo 2^64, so that the conversion cannot be
    // computed once and hoisted out of the loop.
    x += 0x9e3779b97f4a7c15ULL;
    benchmark::DoNotOptimize(torus2int(x, 12));
  }
}
BENCHMARK(BM_torus2int);

}  // namespace
