// What the bootstrapping tests share: small, low-noise parameters (N = 512,
// l = 2, Bg_bit = 12, n = 16) that keep the suites fast, keys built from
// them, samples on the 2N grid where a test needs the exact rotation amount,
// a four-block test vector and the rotation of a coefficient vector. Rounding
// margins are worst cases; the noise (standard deviation about 2^-19 at most,
// for the u = 8 key) stays over a hundred standard deviations inside the
// read-out tolerance 2^-12.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrel.h"
#include "test_util.h"

namespace kestrel::test::bootstrap {

constexpr int kN = 512;
constexpr int kLogN2 = 10;  // log2(2N)
constexpr int kL = 2;
constexpr int kBgBit = 12;
constexpr int kn = 16;                                // TLWE dimension: a multiple of 8 for every unfolding
constexpr double kRingSigma = 9.094947017729282e-13;  // 2^-40
constexpr double kTlweSigma = 9.313225746154785e-10;  // 2^-30
constexpr Torus kStep = Torus{1} << (64 - kLogN2);    // 1/(2N)
constexpr uint64_t kTol = uint64_t{1} << 52;          // read-out tolerance 2^-12

// Keys shared by the tests of one fixture: a TLWE key of dimension n with
// chosen or random bits, the ring key, its extraction and the TRGSW key.
struct Keys {
  TLWE_Key tlwe = nullptr;
  TRLWE_Key ring = nullptr;
  TLWE_Key extracted = nullptr;
  TRGSW_Key gadget = nullptr;

  explicit Keys(int n = kn, std::vector<int> bits = {}) {
    tlwe = tlwe_new_binary_key(n, kTlweSigma);
    if (!bits.empty())
      for (int i = 0; i < n; ++i) tlwe->s[i] = static_cast<Integer>(bits[i % bits.size()]);
    ring = trlwe_new_binary_key(kN, 1, kRingSigma);
    extracted = tlwe_alloc_key(kN, kRingSigma);
    trlwe_extract_tlwe_key(extracted, ring);
    gadget = trgsw_new_key(ring, kL, kBgBit);
  }
  ~Keys() {
    free_trgsw_key(gadget);
    free_tlwe_key(extracted);
    free_trlwe_key(ring);
    free_tlwe_key(tlwe);
  }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  // sum a[i] * s[i] over the key, modulo 2^64.
  Torus dot(const TLWE c) const {
    Torus acc = 0;
    for (int i = 0; i < c->n; ++i) acc += c->a[i] * tlwe->s[i];
    return acc;
  }
};

// A TLWE sample of the given exact phase whose mask words lie on the 2N
// grid, so the rotation amount is round(2N * (phase + offset)) exactly.
inline TLWE grid_sample(const Keys& keys, Torus phase) {
  TLWE c = tlwe_alloc_sample(keys.tlwe->n);
  for (int i = 0; i < c->n; ++i) c->a[i] = (random_word() >> (64 - kLogN2)) << (64 - kLogN2);
  c->b = phase + keys.dot(c);
  return c;
}

// A trivial test vector of four blocks holding v[0..3].
inline TRLWE four_block_tv(const Torus v[4]) {
  TRLWE tv = trlwe_alloc_new_sample(1, kN);
  trlwe_torus_packing(tv, const_cast<Torus*>(v), 4);
  return tv;
}

// Values of a table of distinct entries, far apart from each other.
inline constexpr Torus kTable[4] = {Torus{0x1111} << 48, Torus{0x5555} << 48, Torus{0x9999} << 48,
                                    Torus{0xDDDD} << 48};

// in * X^e (e modulo 2N) of a coefficient vector.
inline std::vector<Torus> rotate(const std::vector<Torus>& in, int64_t e) {
  const int N = static_cast<int>(in.size());
  e = ((e % (2 * N)) + 2 * N) % (2 * N);
  std::vector<Torus> out(N);
  for (int i = 0; i < N; ++i) {
    const int64_t j = i + e;
    const bool neg = (j / N) % 2 == 1;
    out[j % N] = neg ? Torus{0} - in[i] : in[i];
  }
  return out;
}

// The exponent a layout with groups of u applies for the mask a: each
// coefficient rounded alone (u = 1) or each group's selected sum rounded
// once (unfolded and frequency-domain layouts).
inline int64_t expected_exponent(const Keys& keys, const Torus* a, int n, int u) {
  int64_t e = 0;
  for (int g = 0; g < n; g += u) {
    Torus sum = 0;
    for (int b = 0; b < u; ++b)
      if (keys.tlwe->s[g + b] != 0) sum += a[g + b];
    e += static_cast<int64_t>(torus2int(sum, kLogN2));
  }
  return e;
}

}  // namespace kestrel::test::bootstrap
