// What the TRGSW tests share: the ring, the noise of the keys, the keys of
// one shape, and the gadget of products of TRGSW samples.
#pragma once

#include "kestrel.h"

namespace kestrel::test::gsw {

constexpr int kN = 512;
constexpr double kSigma = 8.881784197001252e-16;  // 2^-50: noise deviation 2^14

// Gadget with enough precision for products of TRGSW samples (see the
// products scenario): two levels of 16 bits.
constexpr int kProductL = 2;
constexpr int kProductBgBit = 16;

// Keys for one shape: TRLWE key with k masks, TRGSW key with l and Bg_bit.
struct Keys {
  Keys(int k, int l, int Bg_bit)
      : trlwe(trlwe_new_binary_key(kN, k, kSigma)), trgsw(trgsw_new_key(trlwe, l, Bg_bit)) {}
  ~Keys() {
    free_trgsw_key(trgsw);
    free_trlwe_key(trlwe);
  }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  TRLWE_Key trlwe;
  TRGSW_Key trgsw;
};

}  // namespace kestrel::test::gsw
