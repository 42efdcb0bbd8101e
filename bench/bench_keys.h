// What the benchmark files share: the noise of the self-check's keys, and
// the timed generation of a TLWE switching key of either layout.
#pragma once

#include <benchmark/benchmark.h>

#include "kestrel.h"

namespace kestrel::bench {

constexpr double kSmallSigma = 7.747831515176779e-06;   // the n = 744 keys
constexpr double kLargeSigma = 2.2148688116005568e-16;  // the N = 2048 keys

// Generations of the 2048 -> 744 key (t 5, base 2^3) by make, the keys'
// release outside the timing.
inline void tlwe_ks_keygen(benchmark::State& state, TLWE_KS_Key (*make)(TLWE_Key, TLWE_Key, int, int)) {
  TLWE_Key key_out = tlwe_new_binary_key(744, kSmallSigma);
  TLWE_Key key_in = tlwe_new_binary_key(2048, kLargeSigma);
  for (auto _ : state) {
    TLWE_KS_Key ks = make(key_out, key_in, 5, 3);
    benchmark::DoNotOptimize(ks);
    state.PauseTiming();
    free_tlwe_ks_key(ks);
    state.ResumeTiming();
  }
  free_tlwe_key(key_in);
  free_tlwe_key(key_out);
}

}  // namespace kestrel::bench
