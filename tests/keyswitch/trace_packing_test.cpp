// Trace-based packing (CDKS21): a TLWE sample packed by log2(N) automorphism
// steps into N times its phase in coefficient 0, on a small ring (N = 256).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fixture.h"
#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::phase_of;
using kestrel::test::random_word;
using kestrel::test::keyswitch::expect_near;
using kestrel::test::keyswitch::kSigma;

constexpr int kN = 256;
constexpr int kLogN = 8;

// t = 2 digits of 20 bits. Each of the log2 N switches adds a rounding error
// of at most N * 2^23 = 2^31 and a key noise of standard deviation about
// 2^35; the later steps double what the earlier ones added, so the final
// noise is below 2^43 standard deviation. 2^52 is far outside it.
TEST(Cdks21, PackingGivesNTimesThePhaseInCoefficientZero) {
  TRLWE_Key key = trlwe_new_binary_key(kN, 1, kSigma);
  TLWE_Key tlwe_key = tlwe_alloc_key(kN, kSigma);
  trlwe_extract_tlwe_key(tlwe_key, key);
  TRLWE_KS_Key* ksk = trlwe_new_packing1_KS_key_CDKS21(key, tlwe_key, 2, 20);
  TRLWE out = trlwe_alloc_new_sample(1, kN);
  for (Torus m : {Torus{0}, Torus{UINT64_C(1) << 60}, random_word(), random_word()}) {
    SCOPED_TRACE(testing::Message() << "message " << std::hex << m);
    TLWE in = tlwe_new_sample(m, tlwe_key);
    trlwe_packing1_keyswitch_CDKS21(out, in, ksk);
    std::vector<Torus> expected(kN, 0);
    expected[0] = m * kN;
    expect_near(phase_of(out, key), expected, UINT64_C(1) << 52);
    free_tlwe(in);
  }
  free_trlwe(out);
  for (int j = 0; j < kLogN; ++j) free_trlwe_ks_key(ksk[j]);
  free(ksk);
  free_tlwe_key(tlwe_key);
  free_trlwe_key(key);
}

}  // namespace
