// Key switching, tensor product and TLWE product, with the self-check's
// parameters. Keys are built outside the timed loops (except for the
// key-generation benchmark).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_keys.h"
#include "kestrel.h"

namespace {

using kestrel::bench::kLargeSigma;
using kestrel::bench::kSmallSigma;

// All 8 bytes of the 64-bit word are overwritten, so t needs no initial value. The result serves
// as a message; nothing here decrypts it.
Torus random_word() {
  Torus t;
  generate_random_bytes(8, reinterpret_cast<uint8_t*>(&t));
  return t;
}

// The 2048 -> 744 key of the TLWE switching scenario: 71680 samples, 427 MB.
void BM_tlwe_ks_keygen(benchmark::State& state) {
  kestrel::bench::tlwe_ks_keygen(state, tlwe_new_KS_key);
}
BENCHMARK(BM_tlwe_ks_keygen)->Unit(benchmark::kSecond)->Iterations(3);

void BM_tlwe_keyswitch(benchmark::State& state) {
  TLWE_Key key_out = tlwe_new_binary_key(744, kSmallSigma);
  TLWE_Key key_in = tlwe_new_binary_key(2048, kLargeSigma);
  TLWE_KS_Key ks = tlwe_new_KS_key(key_out, key_in, 5, 3);
  TLWE in = tlwe_new_sample(random_word(), key_in);
  TLWE out = tlwe_alloc_sample(744);
  // The mask words of the entries a switch reads: one entry per non-zero
  // digit of the rounded input words. Reported as bytes per second, to be
  // set against BM_stream_read/64MB.
  const Torus offset = Torus{1} << (63 - 5 * 3);
  int64_t entries = 0;
  // The offset 2^48 is half the unit 2^49 of the last digit, so the shifts 61, 58, 55, 52 and 49
  // read a rounded word. For example, 2^48 rounds up to a last digit of 1 and counts one entry,
  // 2^48 - 1 counts none, and 2^63 gives the digits 4, 0, 0, 0, 0 and counts one. A sum past 2^64
  // wraps to zero, as torus arithmetic wants.
  for (int i = 0; i < in->n; ++i)
    for (int j = 0; j < 5; ++j) entries += (((in->a[i] + offset) >> (64 - 3 * (j + 1))) & 7) != 0;
  for (auto _ : state) {
    tlwe_keyswitch(out, in, ks);
    benchmark::DoNotOptimize(out->b);
  }
  // This is the total over all iterations, which the library divides by time. One count of entries
  // holds for every round because the input stays the same.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * entries * 744 *
                          static_cast<int64_t>(sizeof(Torus)));
  // Per switch, in units of 10^6 bytes. Uniform mask words give about 7/8 of 10240 digits
  // non-zero, so near 8960 entries or 53 MB.
  state.counters["entry_MB"] = static_cast<double>(entries * 744 * 8) / 1e6;
  free_tlwe(out);
  free_tlwe(in);
  free_tlwe_ks_key(ks);
  free_tlwe_key(key_in);
  free_tlwe_key(key_out);
}
BENCHMARK(BM_tlwe_keyswitch)->Unit(benchmark::kMicrosecond);

// A batch of range(0) switches with BM_tlwe_keyswitch's key on range(1)
// threads (0 = all). Items are switches; wall-clock time.
void BM_tlwe_keyswitch_batch(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  kestrel_set_threads(static_cast<int>(state.range(1)));
  TLWE_Key key_out = tlwe_new_binary_key(744, kSmallSigma);
  TLWE_Key key_in = tlwe_new_binary_key(2048, kLargeSigma);
  TLWE_KS_Key ks = tlwe_new_KS_key(key_out, key_in, 5, 3);
  std::vector<TLWE> in(count), out(count);
  for (int i = 0; i < count; ++i) {
    in[i] = tlwe_new_sample(random_word(), key_in);
    out[i] = tlwe_alloc_sample(744);
  }
  for (auto _ : state) {
    tlwe_keyswitch_batch(out.data(), in.data(), count, ks);
    // Reads the last output, so count must be at least 1.
    benchmark::DoNotOptimize(out[count - 1]->b);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  // The library's own figure is reported, since a range(1) of 0 would not tell how many threads
  // ran.
  state.counters["lib_threads"] = kestrel_threads();
  for (int i = 0; i < count; ++i) {
    free_tlwe(in[i]);
    free_tlwe(out[i]);
  }
  free_tlwe_ks_key(ks);
  free_tlwe_key(key_in);
  free_tlwe_key(key_out);
  // The thread count outlives this function, so the default is put back for the benchmarks that
  // run later in the process.
  kestrel_set_threads(0);
}
// The same 256 switches run on one thread and on all of them, so the two rows show the scaling.
// Without real time, the rate would rest on the main thread's CPU time and miss the work of other
// threads.
BENCHMARK(BM_tlwe_keyswitch_batch)
    ->Args({256, 1})
    ->Args({256, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void trlwe_keyswitch_bench(benchmark::State& state, int t, int base_bit) {
  const int N = static_cast<int>(state.range(0));
  TRLWE_Key key1 = trlwe_new_binary_key(N, 1, kLargeSigma);
  TRLWE_Key key2 = trlwe_new_binary_key(N, 1, kLargeSigma);
  // Switches from key1 to key2, so the input below has to be encrypted under key1.
  TRLWE_KS_Key ks = trlwe_new_KS_key(key2, key1, t, base_bit);
  TRLWE in = trlwe_new_sample(nullptr, key1);
  TRLWE out = trlwe_alloc_new_sample(1, N);
  for (auto _ : state) {
    trlwe_keyswitch(out, in, ks);
    benchmark::DoNotOptimize(out->b->coeffs[0]);
  }
  free_trlwe(out);
  free_trlwe(in);
  free_trlwe_ks_key(ks);
  free_trlwe_key(key2);
  free_trlwe_key(key1);
}

void BM_trlwe_keyswitch(benchmark::State& state) {
  // Four levels of 12 bits cover 48 bits of each word.
  trlwe_keyswitch_bench(state, 4, 12);
}
BENCHMARK(BM_trlwe_keyswitch)->Arg(2048)->Unit(benchmark::kMicrosecond);

// One gadget level of 23 bits: the automorphism keys of the bootstraps.
void BM_trlwe_keyswitch_gadget23(benchmark::State& state) {
  trlwe_keyswitch_bench(state, 1, 23);
}
BENCHMARK(BM_trlwe_keyswitch_gadget23)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_tensor_product(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  TRLWE_Key key = trlwe_new_binary_key(N, 1, kLargeSigma);
  TRLWE_KS_Key rlk = trlwe_new_RL_key(key, 2, 20);
  TRLWE c1 = trlwe_new_sample(nullptr, key);
  TRLWE c2 = trlwe_new_sample(nullptr, key);
  // Adding to the constant coefficient of the body shifts the message by the same amount. The
  // values are 3/16 and 5/16 of the torus, and the product 3 x 5 = 15 still fits in 4 bits.
  c1->b->coeffs[0] += int2torus(3, 4);
  c2->b->coeffs[0] += int2torus(5, 4);
  TRLWE out = trlwe_alloc_new_sample(1, N);
  for (auto _ : state) {
    trlwe_tensor_prod_FFT(out, c1, c2, 4, rlk);
    benchmark::DoNotOptimize(out->b->coeffs[0]);
  }
  free_trlwe(out);
  free_trlwe(c2);
  free_trlwe(c1);
  free_trlwe_ks_key(rlk);
  free_trlwe_key(key);
}
BENCHMARK(BM_tensor_product)->Arg(2048)->Unit(benchmark::kMicrosecond);

// The product of the multiplication scenario: packing-1 key 2048 -> 2048 with
// t = 12, base_bit = 2 (73728 compressed entries of 16 KB bodies, 1.2 GB).
void BM_tlwe_mul(benchmark::State& state) {
  constexpr int N = 2048;
  TRLWE_Key key = trlwe_new_binary_key(N, 1, kLargeSigma);
  TLWE_Key tlwe_key = tlwe_alloc_key(N, kLargeSigma);
  // Fills the allocated key from the ring key, so it must come before the packing key and the
  // samples that use it.
  trlwe_extract_tlwe_key(tlwe_key, key);
  TRLWE_KS_Key rlk = trlwe_new_RL_key(key, 2, 20);
  // The entry count is 2048 coefficients x 12 digits x 3 non-zero values = 73728.
  Generic_KS_Key ksk = trlwe_new_packing1_KS_key(key, tlwe_key, 12, 2);
  TLWE c1 = tlwe_new_sample(int2torus(3, 4), tlwe_key);
  TLWE c2 = tlwe_new_sample(int2torus(5, 4), tlwe_key);
  TLWE out = tlwe_alloc_sample(N);
  for (auto _ : state) {
    tlwe_mul(out, c1, c2, 4, ksk, rlk);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_tlwe(c2);
  free_tlwe(c1);
  free_trlwe_generic_ks_key(ksk);
  free_trlwe_ks_key(rlk);
  free_tlwe_key(tlwe_key);
  free_trlwe_key(key);
}
BENCHMARK(BM_tlwe_mul)->Unit(benchmark::kMillisecond);

}  // namespace
