// Plans of the negacyclic transform (tables per ring size), the choice of
// kernels and the per-thread work buffers.
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/core.h"
#include "core/cpu.h"
#include "core/secure.h"
#include "kestrel.h"
#include "ring/fft/fft.h"

namespace kestrel::fft {
namespace {

constexpr int kMaxLog = 30;

// cos and sin of 2 pi num / den, computed in long double from an angle
// reduced to the first octant, so that each table entry is the double
// nearest to the true value (or next to it).
void unit_root(long long num, long long den, double* re, double* im) {
  num %= den;
  if (num < 0) num += den;
  // Reduce by the symmetries of the circle: work with 8 * num / den.
  const long double pi = 3.141592653589793238462643383279502884L;
  long long n8 = 8 * num;  // angle = (pi / 4) * n8 / den
  int oct = static_cast<int>(n8 / den);
  long long rem = n8 - static_cast<long long>(oct) * den;  // angle in octant
  long double c, s;
  auto cs = [&](long long r, long double* cc, long double* ss) {
    const long double a = pi / 4 * static_cast<long double>(r) / static_cast<long double>(den);
    *cc = cosl(a);
    *ss = sinl(a);
  };
  // Within octant `oct`, the angle is oct * pi/4 + rem/den * pi/4.
  long double c0, s0;
  if ((oct & 1) == 0) {
    cs(rem, &c0, &s0);  // phi = rem part
  } else {
    cs(den - rem, &c0, &s0);  // (oct+1) * pi/4 - phi'
  }
  // Map back: for even oct, angle = q * pi/2 + phi with q = oct / 2;
  // for odd oct, angle = (q + 1) * pi/2 - phi' with q = oct / 2, i.e.
  // cos = sin(phi') rotated.
  const int q = oct / 2;
  if ((oct & 1) == 0) {
    c = c0;
    s = s0;
  } else {
    // angle = pi/2 * (q+1) - phi' : cos(pi/2 - phi') = sin phi', sin = cos phi'
    c = s0;
    s = c0;
  }
  // Rotate by q quarter turns.
  for (int i = 0; i < q % 4; ++i) {
    const long double t = c;
    c = -s;
    s = t;
  }
  *re = static_cast<double>(c);
  *im = static_cast<double>(s);
}

double* table(size_t n) {
  return static_cast<double*>(safe_aligned_malloc((n ? n : 1) * sizeof(double)));
}

Plan* build_plan(int N, int lg) {
  Plan* p = new Plan;
  p->N = N;
  p->log2N = lg;
  p->h = N / 2;
  const int h = p->h;
  p->twist_re = table(h);
  p->twist_im = table(h);
  for (int k = 0; k < h; ++k) unit_root(k, 2LL * N, &p->twist_re[k], &p->twist_im[k]);
  p->untwist_re = table(h);
  p->untwist_im = table(h);
  for (int k = 0; k < h; ++k) {
    p->untwist_re[k] = p->twist_re[k] * (2.0 / N) * 0x1p-51;
    p->untwist_im[k] = p->twist_im[k] * (2.0 / N) * 0x1p-51;
  }
  p->root_re = table(h / 2);
  p->root_im = table(h / 2);
  for (int t = 0; t < h / 2; ++t) unit_root(t, h, &p->root_re[t], &p->root_im[t]);
  // Radix-4 passes over the stages of span h/2 ... 4 (pairs of stages, a
  // radix-2 pass first when their count is odd).
  const int stages = lg - 1 - 2;
  if (stages > 0) {
    p->first_radix2 = (stages & 1) != 0;
    size_t total = 0;
    for (int s = p->first_radix2 ? h / 4 : h / 2; s >= 8; s /= 4) {
      p->pass_q[p->npass] = s / 2;
      p->pass_off[p->npass] = total;
      total += static_cast<size_t>(s / 2) * 6;
      ++p->npass;
    }
    p->pass_tw = table(total);
    for (int i = 0; i < p->npass; ++i) {
      const int q = p->pass_q[i];
      double* t = p->pass_tw + p->pass_off[i];
      for (int j = 0; j < q; j += 4)
        for (int m = 1; m <= 3; ++m)
          for (int l = 0; l < 4; ++l)
            unit_root(static_cast<long long>(m) * (j + l), 4LL * q, &t[(j / 4) * 24 + (m - 1) * 8 + l],
                      &t[(j / 4) * 24 + (m - 1) * 8 + 4 + l]);
    }
  }
  return p;
}

struct Plans {
  std::once_flag once[kMaxLog + 1];
  Plan* plans[kMaxLog + 1] = {};
};

Plans& all_plans() {
  static Plans p;
  return p;
}

[[noreturn]] void unmet(const char* msg) {
  fatal(Channel::out, "unmet condition: %s\n", msg);
}

// The work buffers may hold the backward transform of a product with a key:
// they are wiped when their thread ends.
struct WorkBuffers {
  double* buf[kMaxLog + 1] = {};
  ~WorkBuffers() {
    for (int lg = 0; lg <= kMaxLog; ++lg) {
      secure_wipe(buf[lg], sizeof(double) * (size_t{1} << lg));
      std::free(buf[lg]);
    }
  }
};

thread_local WorkBuffers t_work;

}  // namespace

void check_size(int N) {
  if (N < 16) unmet("n must be >=16");
  if (!is_power_of_two(static_cast<uint64_t>(N))) unmet("n must be a power of 2");
  if (N > (1 << kMaxLog)) unmet("n must be a power of 2");
}

const Plan& plan(int N) {
  check_size(N);
  const int lg = log2_of(N);
  Plans& all = all_plans();
  std::call_once(all.once[lg], [&] { all.plans[lg] = build_plan(N, lg); });
  return *all.plans[lg];
}

const Kernels& kernels() {
  static const Kernels& chosen = pick_kernels(portable_kernels(), avx2_kernels());
  return chosen;
}

double* thread_work_buffer(int N) {
  const int lg = log2_of(N);
  double*& b = t_work.buf[lg];
  if (b == nullptr) b = static_cast<double*>(safe_aligned_malloc(static_cast<size_t>(N) * sizeof(double)));
  return b;
}

void forward(double* out, const uint64_t* in, int N) {
  const Plan& p = plan(N);
  kernels().forward(p, out, in);
}

void backward(uint64_t* out, const double* in, int N) {
  const Plan& p = plan(N);
  kernels().backward(p, out, in, thread_work_buffer(N));
}

int slot_of(int m, int N) {
  const int bits = log2_of(N) - 1;
  int r = 0;
  for (int i = 0; i < bits; ++i) r |= ((m >> i) & 1) << (bits - 1 - i);
  if (N >= 32) r = (r & ~15) | ((r & 3) << 2) | ((r >> 2) & 3);
  return r;
}

uint64_t round_to_torus(double x) {
  const double y = x * 0x1p-64;
  const double r = y - std::nearbyint(y);
  const double z = std::nearbyint(r * 0x1p64);
  // z lies in [-2^63, 2^63]; 2^63 and -2^63 are the same residue.
  if (z >= 0x1p63) return uint64_t{1} << 63;
  return static_cast<uint64_t>(static_cast<int64_t>(z));
}

}  // namespace kestrel::fft
