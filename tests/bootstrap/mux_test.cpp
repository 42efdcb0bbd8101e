// The public multiplexer: a selector bit given as l encrypted gadget rows
// picks one of two public polynomials, also when the first is the output's
// own body.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::fill_random;
using kestrel::test::max_distance;

// The selector bit s as l gadget rows: row i encrypts s / 2^((i+1) Bg_bit).
struct MuxCase {
  int l;
  int Bg_bit;
  int s;
  bool p0_is_out;  // p0 is out's own body polynomial
};

TEST(PublicMux, SelectsByEncryptedBit) {
  const int N = 256;
  const MuxCase cases[] = {{1, 23, 1, false}, {1, 23, 0, false}, {3, 10, 1, false},
                           {3, 10, 0, false}, {3, 10, 1, true},  {3, 10, 0, true}};
  TRLWE_Key key = trlwe_new_binary_key(N, 1, 0.0);
  TorusPolynomial p0 = polynomial_new_torus_polynomial(N);
  TorusPolynomial p1 = polynomial_new_torus_polynomial(N);
  TorusPolynomial phase = polynomial_new_torus_polynomial(N);
  TRLWE row = trlwe_alloc_new_sample(1, N);
  TRLWE out = trlwe_alloc_new_sample(1, N);
  for (const MuxCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "l " << c.l << " Bg_bit " << c.Bg_bit << " s " << c.s
                                    << (c.p0_is_out ? " in place" : ""));
    fill_random(p0);
    fill_random(p1);
    TRLWE_DFT* selector = trlwe_alloc_new_DFT_sample_array(c.l, 1, N);
    for (int i = 0; i < c.l; ++i) {
      trlwe_sample(row, nullptr, key);
      row->b->coeffs[0] += static_cast<Torus>(c.s) << (64 - (i + 1) * c.Bg_bit);
      trlwe_to_DFT(selector[i], row);
    }
    TorusPolynomial first = p0;
    if (c.p0_is_out) {
      polynomial_copy_torus_polynomial(out->b, p0);
      first = out->b;
    }
    public_mux(out, first, p1, selector, c.l, c.Bg_bit);
    trlwe_phase(phase, out, key);
    // Digits are truncated after l * Bg_bit bits: the lower levels matter.
    EXPECT_LT(max_distance(c.s ? p1 : p0, phase), uint64_t{1} << (66 - c.l * c.Bg_bit));
    free_trlwe_array(selector, c.l);
  }
  free_trlwe(out);
  free_trlwe(row);
  free_polynomial(phase);
  free_polynomial(p1);
  free_polynomial(p0);
  free_trlwe_key(key);
}

}  // namespace
