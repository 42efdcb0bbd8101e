// Sample extraction: TLWE samples of single phase coefficients of a TRLWE
// sample, and the TLWE key they decrypt under.
#include <cstring>

#include "kestrel.h"
#include "lwe/lwe.h"

namespace check = kestrel::check;

namespace {

// The TLWE sample of an extraction has dimension k N; idx names a
// coefficient. Returns N.
int check_extraction(const char* fn, TLWE out, TRLWE in, int idx) {
  const check::RingShape shape = check::trlwe(fn, in, "input");
  check::same_dimension(fn, "output", check::tlwe(fn, out, "output"), "extraction",
                        static_cast<int>(static_cast<long long>(shape.k) * shape.N));
  check::range(fn, "index", idx, 0, shape.N - 1);
  return shape.N;
}

}  // namespace

extern "C" {

void trlwe_extract_tlwe_key(TLWE_Key out, TRLWE_Key in) {
  const check::RingShape shape = check::trlwe_key(__func__, in, "ring key");
  check::same_dimension(__func__, "output key", check::tlwe_key(__func__, out, "output key"), "extraction",
                        static_cast<int>(static_cast<long long>(shape.k) * shape.N));
  const int N = shape.N;
  for (int i = 0; i < in->k; ++i)
    std::memcpy(out->s + static_cast<size_t>(i) * N, in->s[i]->coeffs,
                sizeof(Torus) * static_cast<size_t>(N));
}

// Coefficient idx of the phase is b[idx] - sum_i sum_j a_i[j] s_i[idx - j],
// with a_i[j] taken negated when idx - j wraps below 0 (X^N = -1).
void trlwe_extract_tlwe(TLWE out, TRLWE in, int idx) {
  const int N = check_extraction(__func__, out, in, idx);
  for (int i = 0; i < in->k; ++i) {
    Torus* o = out->a + static_cast<size_t>(i) * N;
    const Torus* a = in->a[i]->coeffs;
    for (int j = 0; j <= idx; ++j) o[j] = a[idx - j];
    for (int j = idx + 1; j < N; ++j) o[j] = -a[N + idx - j];
  }
  out->b = in->b->coeffs[idx];
}

void trlwe_extract_tlwe_addto(TLWE out, TRLWE in, int idx) {
  const int N = check_extraction(__func__, out, in, idx);
  for (int i = 0; i < in->k; ++i) {
    Torus* o = out->a + static_cast<size_t>(i) * N;
    const Torus* a = in->a[i]->coeffs;
    for (int j = 0; j <= idx; ++j) o[j] += a[idx - j];
    for (int j = idx + 1; j < N; ++j) o[j] -= a[N + idx - j];
  }
  out->b += in->b->coeffs[idx];
}

void trlwe_extract_tlwe_subto(TLWE out, TRLWE in, int idx) {
  const int N = check_extraction(__func__, out, in, idx);
  for (int i = 0; i < in->k; ++i) {
    Torus* o = out->a + static_cast<size_t>(i) * N;
    const Torus* a = in->a[i]->coeffs;
    for (int j = 0; j <= idx; ++j) o[j] -= a[idx - j];
    for (int j = idx + 1; j < N; ++j) o[j] += a[N + idx - j];
  }
  out->b -= in->b->coeffs[idx];
}

// Adds the phase coefficients of X^e for e = -(scale - h) .. h - 1, h = scale/2.
// The coefficient of X^-t is stored negated at index N - t.
void trlwe_mv_extract_tlwe_scaling_addto(TLWE out, TRLWE in, int scale) {
  const int N = check_extraction(__func__, out, in, 0);
  check::range(__func__, "scale", scale, 0, N);
  const int h = scale >> 1;
  for (int t = 0; t < scale - h; ++t) trlwe_extract_tlwe_subto(out, in, N - 1 - t);
  for (int t = 0; t < h; ++t) trlwe_extract_tlwe_addto(out, in, t);
}

}  // extern "C"
