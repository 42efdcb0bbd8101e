// Benchmarks of the random source: the AES counter-mode stream, one normal
// sample, and a bulk array of normal noise words.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "kestrel.h"
#include "rnd/aes.h"

namespace {

void BM_aes_prng(benchmark::State& state) {
  const uint64_t len = static_cast<uint64_t>(state.range(0));
  uint8_t* out = static_cast<uint8_t*>(safe_aligned_malloc(len));
  const uint64_t seed[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    aes_prng(out, len, reinterpret_cast<const uint8_t*>(seed), 32);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
  state.SetLabel(kestrel::aes::kernel_name());
  free(out);
}
BENCHMARK(BM_aes_prng)->Arg(16384);

void BM_normal_sample(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(generate_normal_random(0.001));
}
BENCHMARK(BM_normal_sample);

void BM_normal_array(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Torus> out(n);
  for (auto _ : state) {
    generate_torus_normal_random_array(out.data(), 0.001, n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_normal_array)->Arg(2048);

// The array drawn one sample at a time, 16 bytes each from the buffered
// source in order: what generate_torus_normal_random_array would cost if it
// did not take its bytes from one fresh stream with the vector conversion.
void BM_normal_array_per_sample(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Torus> out(n);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) out[i] = double2torus(generate_normal_random(0.001));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_normal_array_per_sample)->Arg(2048);

}  // namespace
