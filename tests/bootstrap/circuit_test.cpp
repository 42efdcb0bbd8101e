// Circuit bootstrapping: the TRGSW output of a TLWE bit multiplies a TRLWE
// sample by that bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::fill_random;
using kestrel::test::max_distance;

// Encrypts a random polynomial under the ring key, turns a fresh TLWE encryption of 1 and then of
// 0 into a TRGSW sample, and decrypts the external product to see whether the polynomial survives
// or vanishes. The input bit has its own key of dimension 32, while the output side uses the ring
// key and its extraction. Samples are allocated once and overwritten on each pass.
TEST(CircuitBootstrap, OutputMultipliesBySelectedBit) {
  const int l = 4;
  const int Bg_bit = 9;
  const int N = 256;
  TLWE_Key key_in = tlwe_new_binary_key(32, 1e-9);
  TRLWE_Key key = trlwe_new_binary_key(N, 1, 1e-13);
  TLWE_Key key_ext = tlwe_alloc_key(N, 1e-13);
  // key_ext is only allocated above; it must be filled here, before the packing key kskb is built
  // from it.
  trlwe_extract_tlwe_key(key_ext, key);
  TRGSW_Key trgsw_key = trgsw_new_key(key, l, Bg_bit);
  Bootstrap_Key bk = new_bootstrap_key(trgsw_key, key_in, 1);
  TRLWE_KS_Key* kska = trlwe_new_priv_KS_key(key, key, 20, 2);
  Generic_KS_Key kskb = trlwe_new_packing1_KS_key(key, key_ext, 6, 4);

  TorusPolynomial m = polynomial_new_torus_polynomial(N);
  TorusPolynomial phase = polynomial_new_torus_polynomial(N);
  TorusPolynomial expected = polynomial_new_torus_polynomial(N);
  fill_random(m);
  TRLWE c = trlwe_new_sample(m, key);
  TRGSW out = trgsw_alloc_new_sample(l, Bg_bit, 1, N);
  TRGSW_DFT out_dft = trgsw_alloc_new_DFT_sample(l, Bg_bit, 1, N);
  TRLWE_DFT prod_dft = trlwe_alloc_new_DFT_sample(1, N);
  TRLWE prod = trlwe_alloc_new_sample(1, N);
  TLWE bit = tlwe_alloc_sample(32);

  for (int b : {1, 0}) {
    SCOPED_TRACE(b);
    // The bit is encoded as b / 4 of the torus, so 1 becomes 2^62 and 0 stays 0.
    tlwe_sample(bit, static_cast<Torus>(b) << 62, key_in);
    circuit_bootstrap_3(out, bit, bk, kska, kskb);
    trgsw_to_DFT(out_dft, out);
    trgsw_mul_trlwe_DFT(prod_dft, c, out_dft);
    trlwe_from_DFT(prod, prod_dft);
    trlwe_phase(phase, prod, key);
    for (int j = 0; j < N; ++j) expected->coeffs[j] = b ? m->coeffs[j] : 0;
    EXPECT_LT(max_distance(expected, phase), uint64_t{1} << 58);
  }

  free_tlwe(bit);
  free_trlwe(prod);
  free_trlwe(prod_dft);
  free_trgsw(out_dft);
  free_trgsw(out);
  free_trlwe(c);
  free_polynomial(expected);
  free_polynomial(phase);
  free_polynomial(m);
  free_trlwe_generic_ks_key(kskb);
  // Both entries go before the array that holds them, since std::free releases just the pointers.
  free_trlwe_ks_key(kska[0]);
  free_trlwe_ks_key(kska[1]);
  std::free(kska);
  free_bootstrap_key(bk);
  free_trgsw_key(trgsw_key);
  free_tlwe_key(key_ext);
  free_trlwe_key(key);
  free_tlwe_key(key_in);
}

}  // namespace
