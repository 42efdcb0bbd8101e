// Test vectors of bootstrapping: trivial TRLWE samples whose body lays out
// one or several look-up tables over the N coefficients.
#include "kestrel.h"

extern "C" {

void trlwe_torus_packing(TRLWE out, Torus* in, int size) {
  trlwe_noiseless_trivial_sample(out, nullptr);
  const int N = out->b->N;
  const int w = N / size;
  Torus* b = out->b->coeffs;
  for (int i = 0; i < N; ++i) b[i] = in[i / w];
}

void trlwe_torus_packing_many_LUT(TRLWE out, Torus* in, int lut_size, int n_luts) {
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
