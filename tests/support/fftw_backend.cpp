// The negacyclic conversions done through FFTW's complex DFT of N/2 points
// (split arrays, guru interface), with the same fold, twist and rounding as
// our own kernels. Built into the test support only when FFTW is found.
#include <fftw3.h>

#include <mutex>

#include "core/core.h"
#include "fftw.h"
#include "kestrel.h"
#include "ring/fft/fft.h"

namespace kestrel::fft::fftw {
namespace {

constexpr int kMaxLog = 31;

double* buffer(int n) {
  return static_cast<double*>(safe_aligned_malloc(static_cast<size_t>(n) * sizeof(double)));
}

// FFTW's forward DFT (exponent -1) of h points, out of place. With
// `swapped`, real and imaginary parts trade places in both arrays, which
// turns it into the DFT of exponent +1. A plan is executed only on arrays laid
// out exactly as the ones it was made on (FFTW may pick kernels that rely on
// the relative placement of the parts). Planning is not thread-safe in FFTW,
// so plans are made under a lock, once per size and layout.
fftw_plan dft_plan(int N, bool swapped) {
  static std::mutex lock;
  static fftw_plan plans[2][kMaxLog] = {};
  const int lg = log2_of(N);
  std::lock_guard<std::mutex> guard(lock);
  fftw_plan& plan = plans[swapped][lg];
  if (plan == nullptr) {
    const int h = N / 2;
    double* a = buffer(N);
    double* b = buffer(N);
    fftw_iodim dim{h, 1, 1};
    plan = swapped ? fftw_plan_guru_split_dft(1, &dim, 0, nullptr, a + h, a, b + h, b, FFTW_MEASURE)
                   : fftw_plan_guru_split_dft(1, &dim, 0, nullptr, a, a + h, b, b + h, FFTW_MEASURE);
    std::free(a);
    std::free(b);
  }
  return plan;
}

struct Buffers {
  double* buf[kMaxLog] = {};
  ~Buffers() {
    for (double* b : buf) std::free(b);
  }
};

thread_local Buffers t_buffers;

double* work(int N) {
  double*& b = t_buffers.buf[log2_of(N)];
  if (b == nullptr) b = buffer(N);
  return b;
}

}  // namespace

void forward(double* out, const uint64_t* in, int N) {
  const Plan& p = plan(N);
  const fftw_plan f = dft_plan(N, true);
  const int h = p.h;
  double* w = work(N);
  for (int k = 0; k < h; ++k) {
    const double a = static_cast<double>(static_cast<int64_t>(in[k]));
    const double b = static_cast<double>(static_cast<int64_t>(in[k + h]));
    w[k] = a * p.twist_re[k] - b * p.twist_im[k];
    w[k + h] = a * p.twist_im[k] + b * p.twist_re[k];
  }
  fftw_execute_split_dft(f, w + h, w, out + h, out);
}

void backward(uint64_t* out, const double* in, int N) {
  const Plan& p = plan(N);
  const fftw_plan f = dft_plan(N, false);
  const int h = p.h;
  double* w = work(N);
  fftw_execute_split_dft(f, const_cast<double*>(in), const_cast<double*>(in) + h, w, w + h);
  const double scale = 2.0 / N;
  for (int k = 0; k < h; ++k) {
    const double a = w[k] * scale, b = w[k + h] * scale;
    out[k] = round_to_torus(a * p.twist_re[k] + b * p.twist_im[k]);
    out[k + h] = round_to_torus(b * p.twist_re[k] - a * p.twist_im[k]);
  }
}

}  // namespace kestrel::fft::fftw
