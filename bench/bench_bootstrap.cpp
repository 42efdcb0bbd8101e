// Bootstrap key generation and the bootstraps built on blind rotation.
// Keys are made outside the timed loops.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_keys.h"
#include "kestrel.h"

namespace {

using kestrel::bench::kLargeSigma;
using kestrel::bench::kSmallSigma;

// Keys and samples of one bootstrap parameter set (k = 1).
struct Setting {
  TLWE_Key key_tlwe;
  TRLWE_Key key_trlwe;
  TRGSW_Key trgsw_key;
  Bootstrap_Key bk = nullptr;
  TRLWE tv;
  TLWE in;
  TLWE out;

  Setting(int n, int N, int l, int Bg_bit, int unfolding, int table_size = 4) {
    key_tlwe = tlwe_new_binary_key(n, kSmallSigma);
    key_trlwe = trlwe_new_binary_key(N, 1, kLargeSigma);
    trgsw_key = trgsw_new_key(key_trlwe, l, Bg_bit);
    if (unfolding > 0) bk = new_bootstrap_key(trgsw_key, key_tlwe, unfolding);
    std::vector<Torus> lut(table_size);
    generate_random_bytes(8 * table_size, reinterpret_cast<uint8_t*>(lut.data()));
    tv = trlwe_alloc_new_sample(1, N);
    trlwe_torus_packing(tv, lut.data(), table_size);
    in = tlwe_new_sample(Torus{1} << 61, key_tlwe);
    out = tlwe_alloc_sample(N);
  }
  ~Setting() {
    free_tlwe(out);
    free_tlwe(in);
    free_trlwe(tv);
    free_bootstrap_key(bk);
    free_trgsw_key(trgsw_key);
    free_trlwe_key(key_trlwe);
    free_tlwe_key(key_tlwe);
  }
};

// The library's thread setting for one benchmark (0 = every hardware thread),
// back to the default after it.
class Threads {
 public:
  explicit Threads(int n) { kestrel_set_threads(n); }
  ~Threads() { kestrel_set_threads(0); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
};

// Generations of BM_functional_bootstrap's key on `threads` threads.
void bootstrap_keygen(benchmark::State& state, int threads) {
  Threads setting(threads);
  Setting st(744, 2048, 1, 23, 0);
  for (auto _ : state) {
    Bootstrap_Key bk = new_bootstrap_key(st.trgsw_key, st.key_tlwe, 1);
    benchmark::DoNotOptimize(bk->s);
    free_bootstrap_key(bk);
  }
  state.counters["lib_threads"] = kestrel_threads();
}

// On one thread: the figure of the generation before it ran on the
// library's threads.
void BM_bootstrap_keygen(benchmark::State& state) {
  bootstrap_keygen(state, 1);
}
BENCHMARK(BM_bootstrap_keygen)->Unit(benchmark::kMillisecond);

// On range(0) threads (0 = all); wall-clock time.
void BM_bootstrap_keygen_threads(benchmark::State& state) {
  bootstrap_keygen(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_bootstrap_keygen_threads)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A batch of range(0) bootstraps of BM_functional_bootstrap's key on
// range(1) threads (0 = all), fresh encryptions of the four messages, one
// test vector for all. Items are bootstraps; wall-clock time, since the work
// runs on other threads than the benchmark's.
void BM_functional_bootstrap_batch(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Threads threads(static_cast<int>(state.range(1)));
  Setting st(744, 2048, 1, 23, 1);
  std::vector<TLWE> in(count), out(count);
  std::vector<TRLWE> tv(count, st.tv);
  for (int i = 0; i < count; ++i) {
    in[i] = tlwe_new_sample(static_cast<Torus>(i % 4) << 61, st.key_tlwe);
    out[i] = tlwe_alloc_sample(2048);
  }
  for (auto _ : state) {
    functional_bootstrap_batch(out.data(), tv.data(), in.data(), count, st.bk, 4);
    benchmark::DoNotOptimize(out[count - 1]->b);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.counters["lib_threads"] = kestrel_threads();
  for (int i = 0; i < count; ++i) {
    free_tlwe(in[i]);
    free_tlwe(out[i]);
  }
}
BENCHMARK(BM_functional_bootstrap_batch)
    ->Args({16, 1})
    ->Args({256, 1})
    ->Args({256, 2})
    ->Args({256, 4})
    ->Args({256, 8})
    ->Args({256, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_functional_bootstrap(benchmark::State& state) {
  Setting st(744, 2048, 1, 23, 1);
  for (auto _ : state) {
    functional_bootstrap(st.out, st.tv, st.in, st.bk, 4);
    benchmark::DoNotOptimize(st.out->b);
  }
}
BENCHMARK(BM_functional_bootstrap)->Unit(benchmark::kMillisecond);

// One step of the plain blind rotation (one external product with X^a - 1)
// whose key entry comes from memory: the steps walk the 744 entries of the
// key in turn (48 MB of frequency-domain polynomials, more than the
// last-level cache), so each entry was evicted since its last use, and a
// single step has no earlier step that could have requested it ahead.
void BM_blind_rotate_step(benchmark::State& state) {
  Setting st(744, 2048, 1, 23, 1);
  std::vector<Torus> a(st.bk->n);
  // Rotation amounts that are never 0 (a step with X^0 is skipped).
  for (int i = 0; i < st.bk->n; ++i) a[i] = (static_cast<Torus>(i % 4000 + 17) << 52) | 1;
  int i = 0;
  for (auto _ : state) {
    blind_rotate(st.tv, &a[i], &st.bk->s[i], 1);
    benchmark::DoNotOptimize(st.tv->b->coeffs[0]);
    i = i + 1 < st.bk->n ? i + 1 : 0;
  }
}
BENCHMARK(BM_blind_rotate_step)->Unit(benchmark::kMicrosecond);

void BM_functional_bootstrap_unfolded(benchmark::State& state) {
  Setting st(632, 2048, 1, 23, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    functional_bootstrap(st.out, st.tv, st.in, st.bk, 4);
    benchmark::DoNotOptimize(st.out->b);
  }
}
BENCHMARK(BM_functional_bootstrap_unfolded)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The frequency-domain key of group u = range(0) with range(1) library
// threads (the helpers compute later groups' sums while the caller runs the
// products; at most 1 + 2^u of them run, so /2/5 and /3/9 are the ends of
// their curves); the key of BM_functional_bootstrap otherwise (n
// 744 is a multiple of 2, 3 and 4). key_MiB: the size of its entries.
void BM_functional_bootstrap_fourier(benchmark::State& state) {
  const int u = static_cast<int>(state.range(0));
  const int saved = kestrel_threads();
  kestrel_set_threads(static_cast<int>(state.range(1)));
  Setting st(744, 2048, 1, 23, 0);
  st.bk = new_bootstrap_key_fourier(st.trgsw_key, st.key_tlwe, u);
  for (auto _ : state) {
    functional_bootstrap(st.out, st.tv, st.in, st.bk, 4);
    benchmark::DoNotOptimize(st.out->b);
  }
  state.counters["key_MiB"] = static_cast<double>(744 / u << u) * 4 * 2048 * 8 / (1 << 20);
  kestrel_set_threads(saved);
}
BENCHMARK(BM_functional_bootstrap_fourier)
    ->Args({2, 1})
    ->Args({2, 3})
    ->Args({2, 5})
    ->Args({3, 1})
    ->Args({3, 2})
    ->Args({3, 4})
    ->Args({3, 7})
    ->Args({3, 9})
    ->Args({4, 4})
    ->Args({4, 9})
    ->Args({4, 13})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_programmable_bootstrap(benchmark::State& state) {
  Setting st(744, 2048, 1, 23, 1);
  for (auto _ : state) {
    programmable_bootstrap(st.out, st.tv, st.in, st.bk, 3, 0, 0);
    benchmark::DoNotOptimize(st.out->b);
  }
}
BENCHMARK(BM_programmable_bootstrap)->Unit(benchmark::kMillisecond);

void BM_multivalue_bootstrap_CLOT21(benchmark::State& state) {
  Setting st(744, 2048, 1, 23, 1, 16);
  TLWE* out = tlwe_alloc_sample_array(8, 2048);
  for (auto _ : state) {
    multivalue_bootstrap_CLOT21(out, st.tv, st.in, st.bk, 2, 8);
    benchmark::DoNotOptimize(out[7]->b);
  }
  free_tlwe_array(out, 8);
}
BENCHMARK(BM_multivalue_bootstrap_CLOT21)->Unit(benchmark::kMillisecond);

void BM_functional_bootstrap_gate128(benchmark::State& state) {
  Setting st(630, 1024, 3, 7, 1);
  for (auto _ : state) {
    functional_bootstrap(st.out, st.tv, st.in, st.bk, 4);
    benchmark::DoNotOptimize(st.out->b);
  }
}
BENCHMARK(BM_functional_bootstrap_gate128)->Unit(benchmark::kMillisecond);

}  // namespace
