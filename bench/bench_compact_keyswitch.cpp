// The compact TLWE switching key of the 2048 -> 744 switch (t 5, base 2^3):
// one row per digit level, 24-bit rows (the noise of that key allows them),
// and the 2048 -> 630 switch (t 7, base 2^2) that peers are measured at.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_keys.h"
#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "test_util.h"

namespace {

using kestrel::bench::kLargeSigma;
using kestrel::bench::kSmallSigma;

void BM_tlwe_compact_ks_keygen(benchmark::State& state) {
  kestrel::bench::tlwe_ks_keygen(state, tlwe_new_compact_KS_key);
}
BENCHMARK(BM_tlwe_compact_ks_keygen)->Unit(benchmark::kMillisecond);

// Args: {n_out, t, base_bit}.
void BM_tlwe_compact_keyswitch(benchmark::State& state) {
  const int n_out = static_cast<int>(state.range(0));
  const int t = static_cast<int>(state.range(1));
  const int base_bit = static_cast<int>(state.range(2));
  TLWE_Key key_out = tlwe_new_binary_key(n_out, kSmallSigma);
  TLWE_Key key_in = tlwe_new_binary_key(2048, kLargeSigma);
  TLWE_KS_Key ks = tlwe_new_compact_KS_key(key_out, key_in, t, base_bit);
  TLWE in = tlwe_new_sample(kestrel::test::random_word(), key_in);
  TLWE out = tlwe_alloc_sample(n_out);
  for (auto _ : state) {
    tlwe_keyswitch(out, in, ks);
    benchmark::DoNotOptimize(out->b);
  }
  const int64_t row_bytes = static_cast<int64_t>(kestrel::keyswitch::compact_row_bytes(n_out, ks->row_bits));
  state.SetBytesProcessed(state.iterations() * 2048LL * t * row_bytes);
  state.SetLabel(std::to_string(ks->row_bits) + "-bit rows");
  free_tlwe(out);
  free_tlwe(in);
  free_tlwe_ks_key(ks);
  free_tlwe_key(key_in);
  free_tlwe_key(key_out);
}
BENCHMARK(BM_tlwe_compact_keyswitch)->Args({744, 5, 3})->Args({630, 7, 2})->Unit(benchmark::kMicrosecond);

}  // namespace
