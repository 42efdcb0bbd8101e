// The machine's memory bound: one thread reading a buffer far larger than the
// last-level cache, front to back. Operations that stream a key from memory
// (the TLWE key switch, the bootstrap key of blind rotation) are compared
// with it: their bytes read divided by this bandwidth is their floor.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// 256-bit loads into four independent sums (two cache lines per round), so
// that the loop waits on memory only, not on its additions; the fastest
// plain read of one thread here. n is a multiple of 16.
__attribute__((target("avx2"))) uint64_t sum_words_avx2(const uint64_t* p, size_t n) {
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  for (size_t i = 0; i < n; i += 16) {
    s0 = _mm256_add_epi64(s0, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i)));
    s1 = _mm256_add_epi64(s1, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 4)));
    s2 = _mm256_add_epi64(s2, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 8)));
    s3 = _mm256_add_epi64(s3, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i + 12)));
  }
  const __m256i s = _mm256_add_epi64(_mm256_add_epi64(s0, s1), _mm256_add_epi64(s2, s3));
  alignas(32) uint64_t w[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(w), s);
  return (w[0] + w[1]) + (w[2] + w[3]);
}

uint64_t sum_words(const uint64_t* p, size_t n) {
  if (__builtin_cpu_supports("avx2")) return sum_words_avx2(p, n);
  uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (size_t i = 0; i < n; i += 4) {
    s0 += p[i];
    s1 += p[i + 1];
    s2 += p[i + 2];
    s3 += p[i + 3];
  }
  return (s0 + s1) + (s2 + s3);
}

void BM_stream_read(benchmark::State& state, size_t mebibytes) {
  const size_t bytes = mebibytes << 20;
  uint64_t* buf = static_cast<uint64_t*>(std::aligned_alloc(64, bytes));
  // Written once, so that every page is backed before the timed loop.
  std::memset(buf, 1, bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sum_words(buf, bytes / sizeof(uint64_t)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  std::free(buf);
}
BENCHMARK_CAPTURE(BM_stream_read, 64MB, 64)->Unit(benchmark::kMillisecond);

}  // namespace
