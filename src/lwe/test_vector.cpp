// Test vectors of bootstrapping: trivial TRLWE samples whose body lays out
// one or several look-up tables over the N coefficients.
#include "kestrel.h"
#include "lwe/lwe.h"

namespace check = kestrel::check;

namespace {

// `slots` blocks of equal length over the N coefficients of out's body.
int check_blocks(const char* fn, TRLWE out, const Torus* in, long long slots) {
  const int N = check::trlwe(fn, out, "test vector").N;
  check::not_null(fn, in, "table");
  if (slots < 1 || slots > N || N % slots != 0)
    kestrel::misuse(fn, "%lld table entries do not divide the ring size %d into blocks", slots, N);
  return N;
}

}  // namespace

extern "C" {

void trlwe_torus_packing(TRLWE out, Torus* in, int size) {
  check_blocks(__func__, out, in, size);
  trlwe_noiseless_trivial_sample(out, nullptr);
  const int N = out->b->N;
  const int w = N / size;
  Torus* b = out->b->coeffs;
  for (int i = 0; i < N; ++i) b[i] = in[i / w];
}

void trlwe_torus_packing_many_LUT(TRLWE out, Torus* in, int lut_size, int n_luts) {
  check::range(__func__, "lut_size", lut_size, 1, INT32_MAX);
  check::range(__func__, "n_luts", n_luts, 1, INT32_MAX);
  check_blocks(__func__, out, in, static_cast<long long>(lut_size) * n_luts);
  trlwe_noiseless_trivial_sample(out, nullptr);
  const int N = out->b->N;
  const int slots = lut_size * n_luts;
  const int w = N / slots;
  Torus* b = out->b->coeffs;
  for (int i = 0; i < lut_size; ++i)
    for (int j = 0; j < n_luts; ++j) {
      const int start = (i * n_luts + j) * N / slots;
      for (int c = 0; c < w; ++c) b[start + c] = in[j * lut_size + i];
    }
}

}  // extern "C"
