// Full-domain functional bootstraps with the self-check's parameters (N = 2048,
// k = 1, input dimension 744, plain bootstrap key l = 1, Bg_bit = 23; for
// CLOT21 l = 2, Bg_bit = 16) and the parts they are made of, measured in the
// same run so that each variant can be compared with the sum of its parts:
//   BM_fdfb_KS21     = 2 x bootstrap + 2 x packing1 (6, 4) + public_mux (2 x 6)
//   BM_fdfb_CLOT21   = 3 x bootstrap_l2 + 2 x tlwe_mul
//   BM_fdfb_CLOT21_2 = 1 x bootstrap_l2 + 2 x tlwe_mul
//   BM_fdfb_new      = 2 x bootstrap + tlwe_keyswitch (5, 3)
// The products of CLOT21 use the same 24-bit packing-1 key as KS21 (t = 6,
// base_bit = 4), as the self-check scenarios do. Keys are built outside the
// timed loops. The switching keys are large (the packing-1 key about 3 GB,
// the TLWE switching key 0.4 GB), so only one of them is held at a time.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_keys.h"
#include "kestrel.h"

namespace {

using kestrel::bench::kLargeSigma;
using kestrel::bench::kSmallSigma;
constexpr int kN = 2048;
constexpr int kn = 744;

Torus random_word() {
  Torus t;
  generate_random_bytes(8, reinterpret_cast<uint8_t*>(&t));
  return t;
}

enum class Extra { kNone, kPacking6x4, kTlweKs };

// Keys shared by all benchmarks of this file, built on first use; the one
// switching key in use is replaced when a benchmark asks for another.
struct Keys {
  TLWE_Key key_tlwe;
  TRLWE_Key key_trlwe;
  TLWE_Key key_out;
  TRGSW_Key trgsw_key;
  Bootstrap_Key bk;
  TRGSW_Key trgsw_key2 = nullptr;
  Bootstrap_Key bk2 = nullptr;  // l = 2, Bg_bit = 16, built on first use
  TRLWE_KS_Key rlk;
  Extra extra = Extra::kNone;
  Generic_KS_Key ksk = nullptr;
  TLWE_KS_Key tlwe_ksk = nullptr;

  Keys() {
    key_tlwe = tlwe_new_binary_key(kn, kSmallSigma);
    key_trlwe = trlwe_new_binary_key(kN, 1, kLargeSigma);
    rlk = trlwe_new_RL_key(key_trlwe, 2, 20);
    key_out = tlwe_alloc_key(kN, kLargeSigma);
    trlwe_extract_tlwe_key(key_out, key_trlwe);
    trgsw_key = trgsw_new_key(key_trlwe, 1, 23);
    bk = new_bootstrap_key(trgsw_key, key_tlwe, 1);
  }

  Bootstrap_Key bk_l2() {
    if (bk2 == nullptr) {
      trgsw_key2 = trgsw_new_key(key_trlwe, 2, 16);
      bk2 = new_bootstrap_key(trgsw_key2, key_tlwe, 1);
    }
    return bk2;
  }

  void use(Extra e) {
    if (e == extra) return;
    free_trlwe_generic_ks_key(ksk);
    free_tlwe_ks_key(tlwe_ksk);
    ksk = nullptr;
    tlwe_ksk = nullptr;
    extra = e;
    switch (e) {
      case Extra::kNone:
        break;
      case Extra::kPacking6x4:
        ksk = trlwe_new_packing1_KS_key(key_trlwe, key_out, 6, 4);
        break;
      case Extra::kTlweKs:
        tlwe_ksk = tlwe_new_KS_key(key_tlwe, key_out, 5, 3);
        break;
    }
  }
};

Keys& keys(Extra e) {
  static Keys k;
  k.use(e);
  return k;
}

// An encryption of the message 5 (5/8, upper half); every variant does the
// same work for both halves.
TLWE input(const Keys& k) {
  return tlwe_new_sample(Torus{5} << 61, k.key_tlwe);
}

void BM_fdfb_part_bootstrap(benchmark::State& state) {
  Keys& k = keys(Extra::kNone);
  Torus table[8];
  for (Torus& t : table) t = random_word();
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  trlwe_torus_packing(tv, table, 8);
  TLWE in = input(k);
  TLWE out = tlwe_alloc_sample(kN);
  for (auto _ : state) {
    functional_bootstrap(out, tv, in, k.bk, 8);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_tlwe(in);
  free_trlwe(tv);
}
BENCHMARK(BM_fdfb_part_bootstrap)->Unit(benchmark::kMillisecond);

void BM_fdfb_KS21(benchmark::State& state) {
  Keys& k = keys(Extra::kPacking6x4);
  TorusPolynomial tv = polynomial_new_torus_polynomial(2 * kN);
  for (int j = 0; j < 2 * kN; ++j) tv->coeffs[j] = random_word();
  TLWE in = input(k);
  TLWE out = tlwe_alloc_sample(kN);
  for (auto _ : state) {
    full_domain_functional_bootstrap_KS21(out, tv, in, k.bk, k.ksk, 8);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_tlwe(in);
  free_polynomial(tv);
}
BENCHMARK(BM_fdfb_KS21)->Unit(benchmark::kMillisecond);

// One packing-1 switch of a sample of dimension N with a key of 6 digits of
// 4 bits, as KS21 does once per multiplexer row.
void BM_fdfb_part_packing1_6x4(benchmark::State& state) {
  Keys& k = keys(Extra::kPacking6x4);
  TLWE in = tlwe_new_sample(random_word(), k.key_out);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (auto _ : state) {
    trlwe_packing1_keyswitch(out, in, k.ksk);
    benchmark::DoNotOptimize(out->b->coeffs);
  }
  free_trlwe(out);
  free_tlwe(in);
}
BENCHMARK(BM_fdfb_part_packing1_6x4)->Unit(benchmark::kMillisecond);

// The multiplexer of KS21: two selector rows of base 2^6.
void BM_fdfb_part_public_mux(benchmark::State& state) {
  Keys& k = keys(Extra::kPacking6x4);
  constexpr int l = 2;
  TorusPolynomial p0 = polynomial_new_torus_polynomial(kN);
  TorusPolynomial p1 = polynomial_new_torus_polynomial(kN);
  for (int j = 0; j < kN; ++j) {
    p0->coeffs[j] = random_word();
    p1->coeffs[j] = random_word();
  }
  TRLWE_DFT* sel = trlwe_alloc_new_DFT_sample_array(l, 1, kN);
  TRLWE row = trlwe_alloc_new_sample(1, kN);
  for (int i = 0; i < l; ++i) {
    trlwe_sample(row, nullptr, k.key_trlwe);
    trlwe_to_DFT(sel[i], row);
  }
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (auto _ : state) {
    public_mux(out, p0, p1, sel, l, 6);
    benchmark::DoNotOptimize(out->b->coeffs);
  }
  free_trlwe(out);
  free_trlwe(row);
  free_trlwe_array(sel, l);
  free_polynomial(p1);
  free_polynomial(p0);
}
BENCHMARK(BM_fdfb_part_public_mux)->Unit(benchmark::kMicrosecond);

// The bootstrap of CLOT21 and CLOT21_2, with the l = 2, Bg_bit = 16 key.
void BM_fdfb_part_bootstrap_l2(benchmark::State& state) {
  Keys& k = keys(Extra::kPacking6x4);
  Torus table[8];
  for (Torus& t : table) t = random_word();
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  trlwe_torus_packing(tv, table, 8);
  TLWE in = input(k);
  TLWE out = tlwe_alloc_sample(kN);
  for (auto _ : state) {
    functional_bootstrap(out, tv, in, k.bk_l2(), 8);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_tlwe(in);
  free_trlwe(tv);
}
BENCHMARK(BM_fdfb_part_bootstrap_l2)->Unit(benchmark::kMillisecond);

void BM_fdfb_CLOT21(benchmark::State& state) {
  Keys& k = keys(Extra::kPacking6x4);
  Torus table[8];
  for (Torus& t : table) t = random_word() >> 60 << 60;
  TRLWE tv[2] = {trlwe_alloc_new_sample(1, kN), trlwe_alloc_new_sample(1, kN)};
  trlwe_torus_packing(tv[0], table, 4);
  trlwe_torus_packing(tv[1], table + 4, 4);
  TLWE in = input(k);
  TLWE out = tlwe_alloc_sample(kN);
  for (auto _ : state) {
    full_domain_functional_bootstrap_CLOT21(out, tv, in, k.bk_l2(), k.ksk, k.rlk, 4);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_tlwe(in);
  free_trlwe(tv[1]);
  free_trlwe(tv[0]);
}
BENCHMARK(BM_fdfb_CLOT21)->Unit(benchmark::kMillisecond);

void BM_fdfb_CLOT21_2(benchmark::State& state) {
  Keys& k = keys(Extra::kPacking6x4);
  Torus table[8];
  for (Torus& t : table) t = random_word() >> 60 << 60;
  TLWE in = input(k);
  TLWE out = tlwe_alloc_sample(kN);
  for (auto _ : state) {
    full_domain_functional_bootstrap_CLOT21_2(out, table, in, k.bk_l2(), k.ksk, k.rlk, 4);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_tlwe(in);
}
BENCHMARK(BM_fdfb_CLOT21_2)->Unit(benchmark::kMillisecond);

// One product of two 4-bit messages (two packing-1 switches and a tensor
// product), as CLOT21 does twice.
void BM_fdfb_part_tlwe_mul(benchmark::State& state) {
  Keys& k = keys(Extra::kPacking6x4);
  TLWE a = tlwe_new_sample(Torus{3} << 60, k.key_out);
  TLWE b = tlwe_new_sample(Torus{5} << 60, k.key_out);
  TLWE out = tlwe_alloc_sample(kN);
  for (auto _ : state) {
    tlwe_mul(out, a, b, 4, k.ksk, k.rlk);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_tlwe(b);
  free_tlwe(a);
}
BENCHMARK(BM_fdfb_part_tlwe_mul)->Unit(benchmark::kMillisecond);

void BM_fdfb_new(benchmark::State& state) {
  Keys& k = keys(Extra::kTlweKs);
  Torus table[8];
  for (Torus& t : table) t = random_word();
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  trlwe_torus_packing_many_LUT(tv, table, 4, 2);
  TLWE in = input(k);
  TLWE out = tlwe_alloc_sample(kN);
  for (auto _ : state) {
    full_domain_functional_bootstrap(out, tv, in, k.bk, k.tlwe_ksk, 3);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_tlwe(in);
  free_trlwe(tv);
}
BENCHMARK(BM_fdfb_new)->Unit(benchmark::kMillisecond);

// The switch of a bootstrap result (dimension N) back to the input key.
void BM_fdfb_part_tlwe_keyswitch(benchmark::State& state) {
  Keys& k = keys(Extra::kTlweKs);
  TLWE in = tlwe_new_sample(random_word(), k.key_out);
  TLWE out = tlwe_alloc_sample(kn);
  for (auto _ : state) {
    tlwe_keyswitch(out, in, k.tlwe_ksk);
    benchmark::DoNotOptimize(out->b);
  }
  free_tlwe(out);
  free_tlwe(in);
}
BENCHMARK(BM_fdfb_part_tlwe_keyswitch)->Unit(benchmark::kMicrosecond);

}  // namespace
