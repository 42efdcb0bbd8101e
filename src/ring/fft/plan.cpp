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

// Position k of a radix-R butterfly (R a power of two) holds frequency
// bitrev(k) over log2 R bits.
int frequency(int k, int R) {
  int f = 0;
  for (int b = 1, r = R / 2; b < R; b *= 2, r /= 2)
    if (k & b) f |= r;
  return f;
}

// Twiddles of a middle pass of radix R and span q: output k >= 1 of group j
// (four values j .. j+3) at t + 8 (R - 1) (j / 4) + 8 (k - 1), 4 re then 4 im.
void fill_mid_twiddles(double* t, int R, int q) {
  for (int j = 0; j < q; j += 4)
    for (int k = 1; k < R; ++k)
      for (int l = 0; l < 4; ++l) {
        double* at = t + static_cast<size_t>(j / 4) * 8 * (R - 1) + 8 * (k - 1) + l;
        unit_root(static_cast<long long>(frequency(k, R)) * (j + l), static_cast<long long>(R) * q, at,
                  at + 4);
      }
}

// A table of `outs` twiddle vectors per group of four values over a span q
// (from[8 outs (j / 4) + 8 k + l], 4 re then 4 im) regrouped by eight values:
// to[16 outs (j / 8) + 16 k + l], 8 re then 8 im.
void regroup_by_eight(double* to, const double* from, int q, int outs) {
  for (int j = 0; j < q; ++j)
    for (int k = 0; k < outs; ++k)
      for (int part = 0; part < 2; ++part)
        to[static_cast<size_t>(j / 8) * 16 * outs + 16 * k + 8 * part + j % 8] =
            from[static_cast<size_t>(j / 4) * 8 * outs + 8 * k + 4 * part + j % 4];
}

// The tables of the vector passes (fft_avx2.h): the first forward pass
// (radix 8 when there are three stages or more above the last block of 16
// values, else all of them), radix-8 middle passes and a radix-2 or radix-4
// one for what is left, the last block's radix-4 pass.
void build_vector_passes(Plan* p) {
  const int h = p->h;
  if (h < 16) return;
  int stages = p->log2N - 1 - 4;  // above the last block of 16 values
  const int first_stages = stages >= 3 ? 3 : stages;
  const int R = 1 << first_stages;
  stages -= first_stages;
  p->first_radix = R;
  const int q = h / R;
  for (int m = 0; m < R; ++m)
    unit_root(static_cast<long long>(m) * q, 2LL * p->N, &p->first_c[2 * m], &p->first_c[2 * m + 1]);
  p->last_c = table(16 * static_cast<size_t>(R));
  for (int m = 0; m < R; ++m)
    for (int l = 0; l < 4; ++l)
      for (int copy = 0; copy < 2; ++copy) {
        p->last_c[16 * m + 8 * copy + l] = p->first_c[2 * m];
        p->last_c[16 * m + 8 * copy + 4 + l] = p->first_c[2 * m + 1];
      }
  p->first_tw = table(2 * static_cast<size_t>(h));
  p->first_untw = table(2 * static_cast<size_t>(h));
  // w^j exp(2 pi i f j / h) = w^(j (1 + 4 f)), w = exp(2 pi i / 2N).
  for (int j = 0; j < q; j += 4)
    for (int k = 0; k < R; ++k)
      for (int l = 0; l < 4; ++l) {
        const size_t at = static_cast<size_t>(j / 4) * 8 * R + 8 * k + l;
        unit_root(static_cast<long long>(j + l) * (1 + 4LL * frequency(k, R)), 2LL * p->N, &p->first_tw[at],
                  &p->first_tw[at + 4]);
        p->first_untw[at] = p->first_tw[at] * (2.0 / p->N) * 0x1p-51;
        p->first_untw[at + 4] = p->first_tw[at + 4] * (2.0 / p->N) * 0x1p-51;
      }
  // The same factors regrouped for eight lanes, at the scale of the
  // rounding of eight lanes: 2/N 2^-64 instead of 2/N 2^-51 (exact).
  p->untw8 = table(2 * static_cast<size_t>(h));
  regroup_by_eight(p->untw8, p->first_untw, q, R);
  for (size_t i = 0; i < 2 * static_cast<size_t>(h); ++i) p->untw8[i] = std::ldexp(p->untw8[i], -13);
  size_t total = 0;
  int span = q;
  while (stages > 0) {
    const int s = stages >= 3 ? 3 : stages;
    const int r = 1 << s;
    span /= r;
    p->mid_radix[p->nmid] = r;
    p->mid_q[p->nmid] = span;
    p->mid_off[p->nmid] = total;
    total += static_cast<size_t>(span / 4) * 8 * (r - 1);
    ++p->nmid;
    stages -= s;
  }
  p->mid_tw = table(total);
  for (int i = 0; i < p->nmid; ++i)
    fill_mid_twiddles(p->mid_tw + p->mid_off[i], p->mid_radix[i], p->mid_q[i]);
  p->block_tw = table(24);
  fill_mid_twiddles(p->block_tw, 4, 4);
  // The eight-lane copies: group j of eight values is groups j and j + 4 of
  // four, their re and im vectors side by side.
  p->first_tw8 = table(2 * static_cast<size_t>(h));
  regroup_by_eight(p->first_tw8, p->first_tw, q, R);
  p->mid_tw8 = table(total);
  for (int i = 0; i < p->nmid; ++i)
    regroup_by_eight(p->mid_tw8 + p->mid_off[i], p->mid_tw + p->mid_off[i], p->mid_q[i], p->mid_radix[i] - 1);
  p->block8_tw = table(32);
  for (int v = 0; v < 2; ++v)
    for (int l = 0; l < 8; ++l) {
      const int b = 2 * v + (l >> 2), a = l & 3;
      p->block8_tw[16 * v + l] = a == 0 ? 1.0 : p->block_tw[8 * (a - 1) + b];
      p->block8_tw[16 * v + 8 + l] = a == 0 ? 0.0 : p->block_tw[8 * (a - 1) + 4 + b];
    }
  // One step per loop iteration: the first pass, the middle passes and the
  // blocks of 16 values.
  p->steps = q / 4 + h / 16;
  for (int i = 0; i < p->nmid; ++i) p->steps += h / (4 * p->mid_radix[i]);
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
  p->root_re = table(h / 2);
  p->root_im = table(h / 2);
  for (int t = 0; t < h / 2; ++t) unit_root(t, h, &p->root_re[t], &p->root_im[t]);
  build_vector_passes(p);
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
  if (N < kMinSize) unmet("n must be >=16");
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
  static const Kernels& chosen = pick_kernels(portable_kernels(), avx2_kernels(), avx512_kernels());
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
