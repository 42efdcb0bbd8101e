// Benchmarks of the automorphism-based, TRGSW-output and circuit bootstraps
// and of the public MUX, with the self-check's parameters (N = 2048, k = 1,
// TLWE dimension 744). Keys are built outside the timed loops.
//
// Goal for BM_functional_bootstrap_ga: within 1.15x of 744 x
// (BM_external_product/2048 + 2 x BM_transform_backward/2048 +
// BM_trlwe_keyswitch_gadget23/2048), the cost of one external product, the
// conversion of its result and one automorphism per mask coefficient.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "bench_keys.h"
#include "kestrel.h"

namespace {

using kestrel::bench::kSmallSigma;
constexpr int kN = 2048;
constexpr int kn = 744;
constexpr double kRingSigma = 2.2148688116005568e-16;

Torus random_word() {
  Torus t;
  generate_random_bytes(8, reinterpret_cast<uint8_t*>(&t));
  return t;
}

// Keys of the self-check bootstraps: binary TLWE key of dimension 744,
// binary ring key N = 2048, TRGSW key with the given gadget.
struct Keys {
  TLWE_Key tlwe;
  TRLWE_Key trlwe;
  TLWE_Key extracted;
  TRGSW_Key trgsw;
  Keys(int l, int Bg_bit) {
    tlwe = tlwe_new_binary_key(kn, kSmallSigma);
    trlwe = trlwe_new_binary_key(kN, 1, kRingSigma);
    extracted = tlwe_alloc_key(kN, kRingSigma);
    trlwe_extract_tlwe_key(extracted, trlwe);
    trgsw = trgsw_new_key(trlwe, l, Bg_bit);
  }
  ~Keys() {
    free_trgsw_key(trgsw);
    free_tlwe_key(extracted);
    free_trlwe_key(trlwe);
    free_tlwe_key(tlwe);
  }
};

TRLWE random_test_vector() {
  Torus table[4];
  for (Torus& t : table) t = random_word();
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  trlwe_torus_packing(tv, table, 4);
  return tv;
}

// 2048 automorphism switching keys (t = 1, base_bit = 23) and 744 TRGSW.
void BM_bootstrap_ga_keygen(benchmark::State& state) {
  Keys keys(1, 23);
  for (auto _ : state) {
    Bootstrap_GA_Key bk = new_bootstrap_key_ga(keys.trgsw, keys.tlwe);
    benchmark::DoNotOptimize(bk);
    state.PauseTiming();
    free_bootstrap_key_ga(bk);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_bootstrap_ga_keygen)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_functional_bootstrap_ga(benchmark::State& state) {
  Keys keys(1, 23);
  Bootstrap_GA_Key bk = new_bootstrap_key_ga(keys.trgsw, keys.tlwe);
  TRLWE tv = random_test_vector();
  TLWE in = tlwe_new_sample(Torus{1} << 61, keys.tlwe);
  TLWE out = tlwe_alloc_sample(kN);
  for (auto _ : state) {
    functional_bootstrap_ga(out, tv, in, bk, 4);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_tlwe(in);
  free_trlwe(tv);
  free_bootstrap_key_ga(bk);
}
BENCHMARK(BM_functional_bootstrap_ga)->Unit(benchmark::kMillisecond);

void BM_functional_bootstrap_trgsw_phase1(benchmark::State& state) {
  Keys keys(1, 23);
  Bootstrap_Key bk = new_bootstrap_key(keys.trgsw, keys.tlwe, 1);
  TLWE in = tlwe_new_sample(Torus{1} << 61, keys.tlwe);
  TRGSW_DFT c = trgsw_alloc_new_DFT_sample(1, 23, 1, kN);
  for (auto _ : state) {
    functional_bootstrap_trgsw_phase1(c, in, bk, 4);
    benchmark::DoNotOptimize(c->samples[0]->b->coeffs);
  }
  free_trgsw(c);
  free_tlwe(in);
  free_bootstrap_key(bk);
}
BENCHMARK(BM_functional_bootstrap_trgsw_phase1)->Unit(benchmark::kMillisecond);

void BM_functional_bootstrap_trgsw_phase2(benchmark::State& state) {
  Keys keys(1, 23);
  Bootstrap_Key bk = new_bootstrap_key(keys.trgsw, keys.tlwe, 1);
  TLWE in = tlwe_new_sample(Torus{1} << 61, keys.tlwe);
  TRGSW_DFT c = trgsw_alloc_new_DFT_sample(1, 23, 1, kN);
  functional_bootstrap_trgsw_phase1(c, in, bk, 4);
  TRLWE tv = random_test_vector();
  TLWE out = tlwe_alloc_sample(kN);
  for (auto _ : state) {
    functional_bootstrap_trgsw_phase2(out, c, tv);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_trlwe(tv);
  free_trgsw(c);
  free_tlwe(in);
  free_bootstrap_key(bk);
}
BENCHMARK(BM_functional_bootstrap_trgsw_phase2)->Unit(benchmark::kMicrosecond);

// l = 4, Bg_bit = 9 with the self-check's switching keys; the packing-1 key
// holds 2048 x 6 x 15 compressed entries (about 3 GB).
void BM_circuit_bootstrap(benchmark::State& state) {
  Keys keys(4, 9);
  Bootstrap_Key bk = new_bootstrap_key(keys.trgsw, keys.tlwe, 1);
  TRLWE_KS_Key* kska = trlwe_new_priv_KS_key(keys.trlwe, keys.trlwe, 20, 2);
  Generic_KS_Key kskb = trlwe_new_packing1_KS_key(keys.trlwe, keys.extracted, 6, 4);
  TLWE in = tlwe_new_sample(Torus{1} << 62, keys.tlwe);
  TRGSW out = trgsw_alloc_new_sample(4, 9, 1, kN);
  for (auto _ : state) {
    circuit_bootstrap_3(out, in, bk, kska, kskb);
    benchmark::DoNotOptimize(out->samples[0]->b->coeffs);
  }
  free_trgsw(out);
  free_tlwe(in);
  free_trlwe_generic_ks_key(kskb);
  free_trlwe_ks_key(kska[0]);
  free_trlwe_ks_key(kska[1]);
  std::free(kska);
  free_bootstrap_key(bk);
}
BENCHMARK(BM_circuit_bootstrap)->Unit(benchmark::kMillisecond);

// One selector level (l = 1, Bg_bit = 23), as in the self-check.
void BM_public_mux(benchmark::State& state) {
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kRingSigma);
  TorusPolynomial p0 = polynomial_new_torus_polynomial(kN);
  TorusPolynomial p1 = polynomial_new_torus_polynomial(kN);
  for (int j = 0; j < kN; ++j) {
    p0->coeffs[j] = random_word();
    p1->coeffs[j] = random_word();
  }
  TorusPolynomial m = polynomial_new_torus_polynomial(kN);
  for (int j = 0; j < kN; ++j) m->coeffs[j] = 0;
  m->coeffs[0] = Torus{1} << 41;
  TRLWE row = trlwe_new_sample(m, key);
  TRLWE_DFT* selector = trlwe_alloc_new_DFT_sample_array(1, 1, kN);
  trlwe_to_DFT(selector[0], row);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (auto _ : state) {
    public_mux(out, p0, p1, selector, 1, 23);
    benchmark::DoNotOptimize(out->b->coeffs);
  }
  free_trlwe(out);
  free_trlwe_array(selector, 1);
  free_trlwe(row);
  free_polynomial(m);
  free_polynomial(p1);
  free_polynomial(p0);
  free_trlwe_key(key);
}
BENCHMARK(BM_public_mux)->Unit(benchmark::kMicrosecond);

}  // namespace
