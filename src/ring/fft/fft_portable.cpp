// Portable reference kernels of the negacyclic transform: radix-2 passes on
// the split layout, decimation in frequency forward (natural order in,
// bit-reversed slots out) and decimation in time backward (bit-reversed in,
// natural order out), so that no permutation pass is needed.
#include <cmath>
#include <cstring>
#include <utility>

#include "ring/fft/fft.h"

namespace kestrel::fft {
namespace {

// x[k] = sum over m of x[m] exp(+2 pi i m k / h), output in bit-reversed order.
void dif_passes(const Plan& p, double* re, double* im) {
  const int h = p.h;
  for (int s = h / 2; s >= 1; s >>= 1) {
    const int stride = h / (2 * s);
    for (int b = 0; b < h; b += 2 * s) {
      for (int j = 0; j < s; ++j) {
        const double wr = p.root_re[j * stride], wi = p.root_im[j * stride];
        const int u = b + j, v = b + j + s;
        const double ar = re[u], ai = im[u], br = re[v], bi = im[v];
        re[u] = ar + br;
        im[u] = ai + bi;
        const double dr = ar - br, di = ai - bi;
        re[v] = dr * wr - di * wi;
        im[v] = dr * wi + di * wr;
      }
    }
  }
}

// Inverse of dif_passes up to the factor h: exponent -2 pi i, bit-reversed
// input, natural output.
void dit_passes(const Plan& p, double* re, double* im) {
  const int h = p.h;
  for (int s = 1; s <= h / 2; s <<= 1) {
    const int stride = h / (2 * s);
    for (int b = 0; b < h; b += 2 * s) {
      for (int j = 0; j < s; ++j) {
        const double wr = p.root_re[j * stride], wi = -p.root_im[j * stride];
        const int u = b + j, v = b + j + s;
        const double br0 = re[v], bi0 = im[v];
        const double br = br0 * wr - bi0 * wi, bi = br0 * wi + bi0 * wr;
        const double ar = re[u], ai = im[u];
        re[u] = ar + br;
        im[u] = ai + bi;
        re[v] = ar - br;
        im[v] = ai - bi;
      }
    }
  }
}

// Transposes every block of 16 values as a 4 x 4 matrix (an involution).
void transpose16(const Plan& p, double* re, double* im) {
  if (p.h < 16) return;
  for (double* x : {re, im})
    for (int g = 0; g < p.h; g += 16)
      for (int r = 0; r < 4; ++r)
        for (int q = r + 1; q < 4; ++q) std::swap(x[g + 4 * q + r], x[g + 4 * r + q]);
}

void forward_portable(const Plan& p, double* out, const uint64_t* in) {
  const int h = p.h;
  double* re = out;
  double* im = out + h;
  for (int k = 0; k < h; ++k) {
    const double a = static_cast<double>(static_cast<int64_t>(in[k]));
    const double b = static_cast<double>(static_cast<int64_t>(in[k + h]));
    const double tr = p.twist_re[k], ti = p.twist_im[k];
    re[k] = a * tr - b * ti;
    im[k] = a * ti + b * tr;
  }
  dif_passes(p, re, im);
  transpose16(p, re, im);
}

template <bool kAdd>
void backward_core(const Plan& p, uint64_t* out, const double* in, double* work) {
  const int h = p.h;
  const double scale = 2.0 / p.N;
  for (int i = 0; i < p.N; ++i) work[i] = in[i] * scale;
  double* re = work;
  double* im = work + h;
  transpose16(p, re, im);
  dit_passes(p, re, im);
  for (int k = 0; k < h; ++k) {
    const double tr = p.twist_re[k], ti = p.twist_im[k];
    const double a = re[k], b = im[k];
    const uint64_t x = round_to_torus(a * tr + b * ti), y = round_to_torus(b * tr - a * ti);
    out[k] = kAdd ? out[k] + x : x;
    out[k + h] = kAdd ? out[k + h] + y : y;
  }
}

void backward_portable(const Plan& p, uint64_t* out, const double* in, double* work) {
  backward_core<false>(p, out, in, work);
}

// The portable kernels leave prefetching to the hardware. In place, the
// words are copied first (doubles and words may not share storage here).
void forward_ahead_portable(const Plan& p, double* out, const uint64_t* in, const void*, size_t) {
  if (static_cast<const void*>(out) == static_cast<const void*>(in)) {
    uint64_t* copy = reinterpret_cast<uint64_t*>(thread_work_buffer(p.N));
    std::memcpy(copy, in, static_cast<size_t>(p.N) * sizeof(uint64_t));
    in = copy;
  }
  forward_portable(p, out, in);
}

void backward_add_portable(const Plan& p, uint64_t* out, const double* in, double* work, const void*,
                           size_t) {
  backward_core<true>(p, out, in, work);
}

void backward_ahead_portable(const Plan& p, uint64_t* out, const double* in, double* work, const void*,
                             size_t) {
  backward_core<false>(p, out, in, work);
}

void mul_portable(double* out, const double* in1, const double* in2, int N) {
  if (N < 16) return;
  const int h = N / 2;
  for (int j = 0; j < h; ++j) {
    const double a = in1[j], b = in1[j + h], c = in2[j], d = in2[j + h];
    out[j] = std::fma(c, a, -(b * d));
    out[j + h] = std::fma(d, a, b * c);
  }
}

void mul_addto_portable(double* out, const double* in1, const double* in2, int N) {
  if (N < 16) return;
  const int h = N / 2;
  for (int j = 0; j < h; ++j) {
    const double a = in1[j], b = in1[j + h], c = in2[j], d = in2[j + h];
    out[j] = std::fma(c, a, -std::fma(d, b, -out[j]));
    out[j + h] = std::fma(d, a, std::fma(c, b, out[j + h]));
  }
}

// With (a, b) the digit and (c, d) the key value, as in mul and mul_addto:
//   first term  re = c a - (b d),          im = d a + (b c)
//   later terms re = c a - (d b - re),     im = d a + (c b + im)
void mul_sum_portable(double* const* out, int outs, const double* const* D, const double* const* key,
                      int count, int N) {
  const int h = N / 2;
  for (int q = 0; q < outs; ++q) {
    const double* const* kq = key + q * count;
    double* o = out[q];
    for (int j = 0; j < h; ++j) {
      double a = D[0][j], b = D[0][j + h], c = kq[0][j], d = kq[0][j + h];
      double re = std::fma(c, a, -(b * d));
      double im = std::fma(d, a, b * c);
      for (int r = 1; r < count; ++r) {
        a = D[r][j], b = D[r][j + h], c = kq[r][j], d = kq[r][j + h];
        re = std::fma(c, a, -std::fma(d, b, -re));
        im = std::fma(d, a, std::fma(c, b, im));
      }
      o[j] = re;
      o[j + h] = im;
    }
  }
}

void monomial_sum_portable(double* out, const double* const* E, const double* const* W, int count, int N,
                           double*) {
  const int h = N / 2;
  for (int j = 0; j < h; ++j) {
    double re = E[0][j], im = E[0][j + h];
    for (int r = 1; r < count; ++r) {
      const double a = E[r][j], b = E[r][j + h], c = W[r][j], d = W[r][j + h];
      re = std::fma(c, a, -std::fma(d, b, -re));
      im = std::fma(d, a, std::fma(c, b, im));
    }
    out[j] = re;
    out[j + h] = im;
  }
}

void round_portable(uint64_t* out, const double* x, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = round_to_torus(x[i]);
}

const Kernels kPortable = {"portable",
                           forward_portable,
                           backward_portable,
                           mul_portable,
                           mul_addto_portable,
                           round_portable,
                           forward_ahead_portable,
                           backward_add_portable,
                           backward_ahead_portable,
                           mul_sum_portable,
                           monomial_sum_portable};

}  // namespace

const Kernels& portable_kernels() {
  return kPortable;
}

}  // namespace kestrel::fft
