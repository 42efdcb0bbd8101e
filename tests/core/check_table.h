// Valid objects of every public kind at small sizes, built once per process,
// for the table of argument checks: each row passes one of them where
// another kind, size or layout is needed.
#pragma once

#include <vector>

#include "kestrel.h"

namespace kestrel::test::misuse {

// Expected messages in check_test.cpp spell these sizes out as digits, such as "key dimension 8"
// or "ring size 32", so a change here also means editing those strings.
constexpr int kN = 32;     // ring size
constexpr int kn = 8;      // input TLWE dimension
constexpr int kL = 2;      // gadget levels
constexpr int kBgBit = 8;  // gadget base
constexpr double kSigma = 1e-12;

// Members are initialized in declaration order, and later ones use earlier ones: ring feeds
// extracted and gadget, extracted feeds t32, t32 fills outs. Keep a key above whatever is built
// from it. There is no destructor, so the objects live until the process ends.
struct World {
  // Keys.
  TRLWE_Key ring = trlwe_new_binary_key(kN, 1, kSigma);
  TRLWE_Key ring64 = trlwe_new_binary_key(2 * kN, 1, kSigma);
  TRLWE_Key ring_k2 = trlwe_new_binary_key(kN, 2, kSigma);
  TLWE_Key small = tlwe_new_binary_key(kn, kSigma);
  // Dimension 10 against the usual 8 gives a valid key whose samples fit none of the keys made
  // from small.
  TLWE_Key small10 = tlwe_new_binary_key(kn + 2, kSigma);
  TLWE_Key big64 = tlwe_new_binary_key(2 * kN, kSigma);
  TLWE_Key extracted = extract(ring);
  TRGSW_Key gadget = trgsw_new_key(ring, kL, kBgBit);
  TRGSW_Key gadget_k2 = trgsw_new_key(ring_k2, kL, kBgBit);
  // Polynomials.
  TorusPolynomial p = poly(kN);
  TorusPolynomial q = poly(kN);
  TorusPolynomial p64 = poly(2 * kN);
  // 24 = 8 * 3 is no power of two, which lets a row reach the ring size checks.
  TorusPolynomial p24 = poly(24);
  TorusPolynomial p16 = poly(16);
  DFT_Polynomial d = polynomial_new_DFT_polynomial(kN);
  DFT_Polynomial d64 = polynomial_new_DFT_polynomial(2 * kN);
  // Samples.
  TLWE t8 = tlwe_new_sample(0, small);
  TLWE t8b = tlwe_new_sample(0, small);
  TLWE t10 = tlwe_new_sample(0, small10);
  TLWE t32 = tlwe_new_sample(0, extracted);
  TRLWE c = trlwe_new_sample(nullptr, ring);
  TRLWE c2 = trlwe_new_sample(nullptr, ring);
  TRLWE c64 = trlwe_new_sample(nullptr, ring64);
  TRLWE ck2 = trlwe_new_sample(nullptr, ring_k2);
  TRLWE comp64 = trlwe_alloc_new_compressed_sample(1, 2 * kN);
  TRLWE_DFT cd = trlwe_alloc_new_DFT_sample(1, kN);
  TRGSW g = trgsw_new_exp_sample(1, gadget);
  // Allocated but never filled: rows use it only for its l of 3, while base, k and N agree with g.
  TRGSW g_l3 = trgsw_alloc_new_sample(3, kBgBit, 1, kN);
  TRGSW_DFT gd = to_dft(g);
  TRGSW_DFT gd2 = to_dft(g);
  TRGSW_REG reg = trgsw_reg_alloc(kL, kBgBit, 1, kN);
  TRGSW_REG reg2 = trgsw_reg_alloc(kL, kBgBit, 1, kN);
  // Switching and bootstrap keys.
  TLWE_KS_Key tlwe_ks = tlwe_new_KS_key(small, extracted, 2, 2);
  TRLWE_KS_Key trlwe_ks = trlwe_new_KS_key(ring, ring, 2, 8);
  TRLWE_KS_Key rl = trlwe_new_RL_key(ring, 2, 8);
  TRLWE_KS_Key* priv = trlwe_new_priv_KS_key(ring, ring, 2, 8);
  Generic_KS_Key pack1 = trlwe_new_packing1_KS_key(ring, small, 2, 2);
  Generic_KS_Key pack1_ring = trlwe_new_packing1_KS_key(ring, extracted, 2, 2);
  Generic_KS_Key priv_sk = trlwe_new_priv_SK_KS_key(ring, small, 2, 2);
  LUT_Packing_KS_Key lut = trlwe_new_packing_KS_key(ring, small, 2, 2, 2);
  TRLWE_KS_Key full = trlwe_new_full_packing_KS_key(ring, small, 2, 8);
  TRLWE_KS_Key* autos = trlwe_new_automorphism_KS_keyset(ring, true, 2, 8);
  Bootstrap_Key bk = new_bootstrap_key(gadget, small, 1);
  Bootstrap_Key bk2 = new_bootstrap_key(gadget, small, 2);
  Bootstrap_Key bkf = new_bootstrap_key_fourier(gadget, small, 2);
  Bootstrap_GA_Key ga = new_bootstrap_key_ga(gadget, small);
  // Arrays of the shapes the multi-sample operations read.
  std::vector<TLWE> outs = std::vector<TLWE>(16, t32);
  std::vector<TRLWE> rings = std::vector<TRLWE>(5, c);
  // One entry more than the ring size, so a call with size 33 still has a handle in each place it
  // names.
  std::vector<TLWE> inputs = std::vector<TLWE>(kN + 1, t8);
  std::vector<TRGSW_DFT> sums = std::vector<TRGSW_DFT>(kn, gd);
  std::vector<Torus> table = std::vector<Torus>(64, 0);
  std::vector<int> bits = std::vector<int>(8, 0);

  // The function-local static is built on the first call and shared by later callers in the same
  // process.
  static World& get() {
    static World w;
    return w;
  }

 private:
  static TLWE_Key extract(TRLWE_Key key) {
    // The extraction dimension is N * k, here 32 * 1 = 32.
    TLWE_Key out = tlwe_alloc_key(kN, kSigma);
    trlwe_extract_tlwe_key(out, key);
    return out;
  }
  static TorusPolynomial poly(int N) {
    TorusPolynomial p = polynomial_new_torus_polynomial(N);
    // Writes each coefficient, so the content is defined whatever the allocation leaves behind.
    for (int i = 0; i < N; ++i) p->coeffs[i] = 0;
    return p;
  }
  static TRGSW_DFT to_dft(TRGSW g) {
    // The shape is fixed to that of gadget, so g fits here but g_l3, with its 3 levels, would not.
    TRGSW_DFT d = trgsw_alloc_new_DFT_sample(kL, kBgBit, 1, kN);
    trgsw_to_DFT(d, g);
    return d;
  }
};

}  // namespace kestrel::test::misuse
