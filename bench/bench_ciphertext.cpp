// Benchmarks of the ciphertexts: the external product (the inner step of
// every bootstrap) and the conversion of its result, fresh TRLWE and TLWE
// encryption, and the decompressing subtraction of a compressed sample.
// Parameters are the self-check's: N = 2048, k = 1, l = 1, Bg_bit = 23.
//
// Goal: BM_external_product + BM_trlwe_from_DFT within 1.25x of
// 2 x BM_transform_forward + 2 x BM_transform_backward (same run, N = 2048).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_keys.h"
#include "kestrel.h"

namespace {

using kestrel::bench::kSmallSigma;
constexpr double kRingSigma = 2.2148688116005568e-16;

TorusPolynomial random_poly(int N) {
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  generate_random_bytes(sizeof(Torus) * static_cast<uint64_t>(N), reinterpret_cast<uint8_t*>(p->coeffs));
  return p;
}

// trgsw_mul_trlwe_DFT: two digit polynomials, two forward transforms, four
// pointwise products; the result stays in the frequency domain.
void BM_external_product(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TRLWE_Key key = trlwe_new_binary_key(N, 1, kRingSigma);
  TRGSW_Key gkey = trgsw_new_key(key, 1, 23);
  TRGSW g = trgsw_new_exp_sample(5, gkey);
  TRGSW_DFT gd = trgsw_alloc_new_DFT_sample(1, 23, 1, N);
  trgsw_to_DFT(gd, g);
  TorusPolynomial m = random_poly(N);
  TRLWE c = trlwe_new_sample(m, key);
  TRLWE_DFT out = trlwe_alloc_new_DFT_sample(1, N);
  for (auto _ : state) {
    trgsw_mul_trlwe_DFT(out, c, gd);
    benchmark::DoNotOptimize(out->b->coeffs);
    benchmark::ClobberMemory();
  }
  free_trlwe(out);
  free_trlwe(c);
  free_polynomial(m);
  free_trgsw(gd);
  free_trgsw(g);
  free_trgsw_key(gkey);
  free_trlwe_key(key);
}
BENCHMARK(BM_external_product)->Arg(2048);

// Two backward transforms (mask and body).
void BM_trlwe_from_DFT(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TRLWE_Key key = trlwe_new_binary_key(N, 1, kRingSigma);
  TRLWE c = trlwe_new_sample(nullptr, key);
  TRLWE_DFT d = trlwe_alloc_new_DFT_sample(1, N);
  trlwe_to_DFT(d, c);
  for (auto _ : state) {
    trlwe_from_DFT(c, d);
    benchmark::DoNotOptimize(c->b->coeffs);
    benchmark::ClobberMemory();
  }
  free_trlwe(d);
  free_trlwe(c);
  free_trlwe_key(key);
}
BENCHMARK(BM_trlwe_from_DFT)->Arg(2048);

// One mask of random bytes, N noise words, one transform-based product.
void BM_trlwe_sample(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TRLWE_Key key = trlwe_new_binary_key(N, 1, kRingSigma);
  TorusPolynomial m = random_poly(N);
  TRLWE c = trlwe_alloc_new_sample(1, N);
  for (auto _ : state) {
    trlwe_sample(c, m, key);
    benchmark::DoNotOptimize(c->b->coeffs);
    benchmark::ClobberMemory();
  }
  free_trlwe(c);
  free_polynomial(m);
  free_trlwe_key(key);
}
BENCHMARK(BM_trlwe_sample)->Arg(2048);

// Regenerates the mask from the seed (N / 32 AES steps) and subtracts; the
// target simply keeps accumulating, so the loop does no copies.
void BM_trlwe_compressed_subto(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TRLWE_Key key = trlwe_new_binary_key(N, 1, kRingSigma);
  TorusPolynomial m = random_poly(N);
  TRLWE comp = trlwe_new_compressed_sample(m, key);
  TRLWE c = trlwe_new_sample(m, key);
  for (auto _ : state) {
    trlwe_compressed_subto(c, comp);
    benchmark::DoNotOptimize(c->b->coeffs);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * N * 8);
  free_trlwe(c);
  free_trlwe(comp);
  free_polynomial(m);
  free_trlwe_key(key);
}
BENCHMARK(BM_trlwe_compressed_subto)->Arg(2048);

// n random mask words, an n-term inner product and one normal draw.
void BM_tlwe_sample(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TLWE_Key key = tlwe_new_binary_key(n, kSmallSigma);
  TLWE c = tlwe_alloc_sample(n);
  Torus m = 0;
  for (auto _ : state) {
    tlwe_sample(c, m, key);
    m += 0x9E3779B97F4A7C15ull;
    benchmark::DoNotOptimize(c->b);
  }
  free_tlwe(c);
  free_tlwe_key(key);
}
BENCHMARK(BM_tlwe_sample)->Arg(744);

}  // namespace
