// Spectra of monomials in the transform's slot order, from one table of
// roots of unity per ring size.
#include <cmath>
#include <mutex>

#include "core/core.h"
#include "ring/fft/fft.h"
#include "ring/ring.h"

namespace kestrel::ring {
namespace {

constexpr int kMaxLog = 31;

// exp(i pi t / N) with the angle reduced to [0, pi/4] by the symmetries of
// the circle, so that every root is as accurate as sin and cos near zero
// make it (the error of a root becomes noise of every entry it multiplies).
void root(int t, int N, double& re, double& im) {
  // t / (2N) turns; eighths of the circle are N / 4 steps.
  const int eighth = N / 4;
  const int oct = t / eighth;
  const int r = t % eighth;
  const long double pi = 3.141592653589793238462643383279502884L;
  // Angle within the octant, measured from its start (even octants) or back
  // from its end (odd octants), both in [0, pi/4].
  const long double a = pi * static_cast<long double>(oct % 2 == 0 ? r : eighth - r) / N;
  const long double c = std::cos(a), s = std::sin(a);
  // (cos, sin) of the whole angle, by octant.
  long double x = 0, y = 0;
  switch (oct % 8) {
    case 0:
      x = c, y = s;
      break;
    case 1:
      x = s, y = c;
      break;
    case 2:
      x = -s, y = c;
      break;
    case 3:
      x = -c, y = s;
      break;
    case 4:
      x = -c, y = -s;
      break;
    case 5:
      x = -s, y = -c;
      break;
    case 6:
      x = s, y = -c;
      break;
    default:
      x = c, y = -s;
      break;
  }
  re = static_cast<double>(x);
  im = static_cast<double>(y);
}

MonomialRoots build(int N) {
  MonomialRoots m;
  m.N = N;
  m.root.resize(4 * static_cast<size_t>(N));
  for (int t = 0; t < 2 * N; ++t) root(t, N, m.root[2 * t], m.root[2 * t + 1]);
  const int h = N / 2;
  m.exponent.resize(h);
  for (int j = 0; j < h; ++j) m.exponent[fft::slot_of(j, N)] = 4 * j + 1;
  return m;
}

}  // namespace

const MonomialRoots& monomial_roots(int N) {
  fft::check_size(N);
  static MonomialRoots tables[kMaxLog];
  static std::once_flag once[kMaxLog];
  const int lg = log2_of(static_cast<uint64_t>(N));
  std::call_once(once[lg], [&] { tables[lg] = build(N); });
  return tables[lg];
}

// For N >= 32 the slots s0 + 4b, b < 4, of a block of 16 (s0 = 16 g + a,
// a < 4) hold the points m whose top two bits are rev2(b) (the 4 x 4
// transpose of the slot order moves the two lowest bits of bitrev(m) to
// there): their exponents differ from that of s0 by rev2(b) N / 2, so their
// roots are root[t0] times i^(rev2(b) e), a swap and sign changes, exact and
// equal to the table's own entries (the table is built by the same
// symmetries). One look-up in four, scattered over a 64 KiB table; the
// rest is the writing of the spectrum.
void monomial_spectrum_portable(double* out, const double* root, const int* exponent, int N, int e) {
  const int h = N / 2;
  const unsigned wrap = 2 * static_cast<unsigned>(N) - 1;
  const unsigned ue = static_cast<unsigned>(e);
  auto look_up = [&](int s, double& re, double& im) {
    const unsigned t = (static_cast<unsigned>(exponent[s]) * ue) & wrap;
    re = root[2 * t];
    im = root[2 * t + 1];
  };
  if (N < 32) {
    for (int s = 0; s < h; ++s) look_up(s, out[s], out[s + h]);
    return;
  }
  // Quarter turn q_b = rev2(b) e mod 4 of slots s0 + 4b: (re, im) i^q is
  // (re, im), (-im, re), (-re, -im) or (im, -re): a choice of the part and
  // two signs (products with +-1, exact), the same for the four slots a.
  constexpr unsigned kRev2[4] = {0, 2, 1, 3};
  bool swap[4];
  double sx[4], sy[4];
  for (int b = 0; b < 4; ++b) {
    const unsigned q = (kRev2[b] * ue) & 3;
    swap[b] = (q & 1) != 0;
    sx[b] = q == 1 || q == 2 ? -1.0 : 1.0;
    sy[b] = q >= 2 ? -1.0 : 1.0;
  }
  for (int g = 0; g < h; g += 16) {
    double re[4], im[4];
    for (int a = 0; a < 4; ++a) look_up(g + a, re[a], im[a]);
    for (int b = 0; b < 4; ++b) {
      const double* x = swap[b] ? im : re;
      const double* y = swap[b] ? re : im;
      double* o = out + g + 4 * b;
      for (int a = 0; a < 4; ++a) {
        o[a] = sx[b] * x[a];
        o[a + h] = sy[b] * y[a];
      }
    }
  }
}

void monomial_spectrum(double* out, const MonomialRoots& roots, int e) {
  kernels().monomial_spectrum(out, roots.root.data(), roots.exponent.data(), roots.N, e);
}

}  // namespace kestrel::ring
