// Benchmarks of the packing key switches and the automorphisms (N = 2048).
//
// The packing-1 and private switches use the self-check's input dimension
// (744, keys of about 430 MB). The LUT packing uses 256 input rows (4 x 5 x 7
// entries each, 290 MB) instead of 2048: each row costs the same entry
// subtractions whatever the key size once the key is far larger than the
// caches, so the per-row time (items/s) carries over. BM_packing_key_entry
// and its three parts measure one entry of the LUT key and what it is made of.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench_keys.h"
#include "kestrel.h"
#include "lwe/lwe.h"

namespace {

using kestrel::bench::kSmallSigma;
constexpr int kN = 2048;
constexpr int kLutRows = 256;
constexpr int kSmallN = 744;
constexpr double kRingSigma = 2.2148688116005568e-16;

Torus random_word() {
  Torus t;
  generate_random_bytes(8, reinterpret_cast<uint8_t*>(&t));
  return t;
}

// One entry of the LUT key (t = 5, base_bit = 3, torus_base = 4): a fresh
// compressed encryption of zero with the transformed key cached, then the
// digit multiple added to its box of 512 coefficients.
void BM_packing_key_entry(benchmark::State& state) {
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kRingSigma);
  const kestrel::lwe::DftKey dkey(key);
  kestrel::lwe::DftKey::Workspace ws(kN);
  TRLWE c = trlwe_alloc_new_compressed_sample(1, kN);
  const Torus dec_key = random_word();
  for (auto _ : state) {
    dkey.encrypt_zero(c, ws);
    for (int q = 512; q < 1024; ++q) c->b->coeffs[q] += dec_key;
    benchmark::DoNotOptimize(c->b->coeffs);
  }
  free_trlwe(c);
  free_trlwe_key(key);
}
BENCHMARK(BM_packing_key_entry);

// The parts of one entry, measured alone: the noise of the body...
void BM_packing_key_entry_part_noise(benchmark::State& state) {
  std::vector<Torus> out(kN);
  for (auto _ : state) {
    generate_torus_normal_random_array(out.data(), kRingSigma, kN);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_packing_key_entry_part_noise);

// ...the 16 KB mask stream...
void BM_packing_key_entry_part_stream(benchmark::State& state) {
  TorusPolynomial mask = polynomial_new_torus_polynomial(kN);
  uint64_t block[2] = {random_word(), random_word()};
  for (auto _ : state) {
    aes_full_expand(reinterpret_cast<kestrel_block4*>(mask->coeffs), block, kN);
    benchmark::DoNotOptimize(mask->coeffs);
  }
  free_polynomial(mask);
}
BENCHMARK(BM_packing_key_entry_part_stream);

// ...and one ring product mask * S through the transform.
void BM_packing_key_entry_part_mul(benchmark::State& state) {
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kRingSigma);
  TorusPolynomial mask = polynomial_new_torus_polynomial(kN);
  TorusPolynomial body = polynomial_new_torus_polynomial(kN);
  for (int q = 0; q < kN; ++q) mask->coeffs[q] = random_word();
  for (int q = 0; q < kN; ++q) body->coeffs[q] = 0;
  for (auto _ : state) {
    polynomial_mul_addto_torus(body, mask, key->s[0]);
    benchmark::DoNotOptimize(body->coeffs);
  }
  free_polynomial(body);
  free_polynomial(mask);
  free_trlwe_key(key);
}
BENCHMARK(BM_packing_key_entry_part_mul);

// Keys shared by the switching benchmarks.
struct Keys {
  explicit Keys(int n) : small(tlwe_new_binary_key(n, kSmallSigma)) {}
  TRLWE_Key ring = trlwe_new_binary_key(kN, 1, kRingSigma);
  TLWE_Key small;
  ~Keys() {
    free_tlwe_key(small);
    free_trlwe_key(ring);
  }
};

// Items are input rows (mask coefficients, 2048 in the self-check).
void BM_lut_packing_keyswitch(benchmark::State& state) {
  Keys keys(kLutRows);
  LUT_Packing_KS_Key ks = trlwe_new_packing_KS_key(keys.ring, keys.small, 5, 3, 4);
  TLWE in[4];
  for (TLWE& c : in) c = tlwe_new_sample(random_word(), keys.small);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (auto _ : state) {
    trlwe_packing_keyswitch(out, in, ks);
    benchmark::DoNotOptimize(out->b->coeffs);
  }
  state.SetItemsProcessed(state.iterations() * kLutRows);
  free_trlwe(out);
  for (TLWE c : in) free_tlwe(c);
  free_trlwe_packing_ks_key(ks);
}
BENCHMARK(BM_lut_packing_keyswitch)->Unit(benchmark::kMicrosecond);

void BM_packing1_keyswitch(benchmark::State& state) {
  Keys keys(kSmallN);
  Generic_KS_Key ks = trlwe_new_packing1_KS_key(keys.ring, keys.small, 5, 3);
  TLWE in = tlwe_new_sample(random_word(), keys.small);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (auto _ : state) {
    trlwe_packing1_keyswitch(out, in, ks);
    benchmark::DoNotOptimize(out->b->coeffs);
  }
  state.SetItemsProcessed(state.iterations() * kSmallN);
  free_trlwe(out);
  free_tlwe(in);
  free_trlwe_generic_ks_key(ks);
}
BENCHMARK(BM_packing1_keyswitch)->Unit(benchmark::kMicrosecond);

void BM_priv_keyswitch(benchmark::State& state) {
  Keys keys(kSmallN);
  Generic_KS_Key ks = trlwe_new_priv_SK_KS_key(keys.ring, keys.small, 5, 3);
  TLWE in = tlwe_new_sample(random_word(), keys.small);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (auto _ : state) {
    trlwe_priv_keyswitch(out, in, ks);
    benchmark::DoNotOptimize(out->b->coeffs);
  }
  state.SetItemsProcessed(state.iterations() * (kSmallN + 1));
  free_trlwe(out);
  free_tlwe(in);
  free_trlwe_generic_ks_key(ks);
}
BENCHMARK(BM_priv_keyswitch)->Unit(benchmark::kMicrosecond);

// The full key of the self-check: 744 input coefficients, t = 5, base_bit = 3,
// 2048 inputs.
void BM_full_packing_keyswitch(benchmark::State& state) {
  TRLWE_Key ring = trlwe_new_binary_key(kN, 1, kRingSigma);
  TLWE_Key small = tlwe_new_binary_key(744, kSmallSigma);
  TRLWE_KS_Key ks = trlwe_new_full_packing_KS_key(ring, small, 5, 3);
  std::vector<TLWE> in(kN);
  for (TLWE& c : in) c = tlwe_new_sample(random_word(), small);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (auto _ : state) {
    trlwe_full_packing_keyswitch(out, in.data(), kN, ks);
    benchmark::DoNotOptimize(out->b->coeffs);
  }
  free_trlwe(out);
  for (TLWE c : in) free_tlwe(c);
  free_trlwe_ks_key(ks);
  free_tlwe_key(small);
  free_trlwe_key(ring);
}
BENCHMARK(BM_full_packing_keyswitch)->Unit(benchmark::kMillisecond);

// The key set of the automorphism-based bootstrap: N = 2048 keys with t = 1,
// base_bit = 23.
void BM_automorphism_keyset(benchmark::State& state) {
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kRingSigma);
  for (auto _ : state) {
    TRLWE_KS_Key* set = trlwe_new_automorphism_KS_keyset(key, true, 1, 23);
    state.PauseTiming();
    for (int j = 0; j < kN; ++j) free_trlwe_ks_key(set[j]);
    free(set);
    state.ResumeTiming();
  }
  free_trlwe_key(key);
}
BENCHMARK(BM_automorphism_keyset)->Unit(benchmark::kMillisecond)->Iterations(3);

// The trace-based packing of the self-check: 11 switches with t = 1, base_bit = 23.
void BM_packing1_CDKS21(benchmark::State& state) {
  TRLWE_Key ring = trlwe_new_binary_key(kN, 1, kRingSigma);
  TLWE_Key extracted = tlwe_alloc_key(kN, kRingSigma);
  trlwe_extract_tlwe_key(extracted, ring);
  TRLWE_KS_Key* ks = trlwe_new_packing1_KS_key_CDKS21(ring, extracted, 1, 23);
  TLWE in = tlwe_new_sample(random_word(), extracted);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (auto _ : state) {
    trlwe_packing1_keyswitch_CDKS21(out, in, ks);
    benchmark::DoNotOptimize(out->b->coeffs);
  }
  free_trlwe(out);
  free_tlwe(in);
  for (int j = 0; j < 11; ++j) free_trlwe_ks_key(ks[j]);
  free(ks);
  free_tlwe_key(extracted);
  free_trlwe_key(ring);
}
BENCHMARK(BM_packing1_CDKS21)->Unit(benchmark::kMicrosecond);

}  // namespace
