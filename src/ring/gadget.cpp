// Gadget decomposition of polynomials: the portable kernels, the choice of
// kernels and the public decompositions.
#include "ring/gadget.h"

#include "core/cpu.h"
#include "core/scratch.h"
#include "ring/fft/fft.h"
#include "ring/ring.h"

namespace kestrel::gadget {
namespace {

// Digits are laid out level first, so one coefficient is spread over g.l separate arrays, all at
// index j.
void store(Torus* const* digits, int j, Torus v, const Gadget& g) {
  for (int i = 0; i < g.l; ++i) digits[i][j] = g.digit(v, i);
}

void decompose_portable(Torus* const* digits, const Torus* in, int N, const Gadget& g) {
  for (int j = 0; j < N; ++j) store(digits, j, in[j], g);
}

void decompose_level_portable(Torus* out, const Torus* in, int N, const Gadget& g, int i) {
  for (int j = 0; j < N; ++j) out[j] = g.digit(in[j], i);
}

// (X^e in)[j] = in[j - e] for j >= e and -in[j - e + N] below (X^N = -1);
// for e >= N everything is negated once more.
void rotate_decompose_portable(Torus* const* digits, const Torus* in, int e, int N, const Gadget& g) {
  const bool neg = e >= N;
  const int s = neg ? e - N : e;
  for (int j = 0; j < N; ++j) {
    // Torus words are unsigned, so subtracting from zero negates modulo 2^64. With N = 4 and e =
    // 5, s is 1 and neg is set: j = 0 gives in[3] - in[0], and j = 1 gives -in[0] - in[1].
    const Torus r = j >= s ? in[j - s] : Torus{0} - in[j - s + N];
    store(digits, j, (neg ? Torus{0} - r : r) - in[j], g);
  }
}

// The digits of one level into a per-thread array, then the portable
// transform of them.
void forward_digits_portable(const fft::Plan& p, double* out, const Torus* in, const Gadget& g, int i,
                             const void*, size_t) {
  // All digits are written here before the transform starts, so out may share memory with in. The
  // prefetch arguments are ignored, as they do not affect the result.
  static thread_local ScratchArray<Torus> level;
  Torus* d = level.get(static_cast<size_t>(p.N));
  decompose_level_portable(d, in, p.N, g, i);
  fft::portable_kernels().forward(p, out, d);
}

const Kernels kPortable = {"portable", decompose_portable, decompose_level_portable,
                           rotate_decompose_portable, forward_digits_portable};

}  // namespace

const Kernels& portable_kernels() {
  return kPortable;
}

const Kernels& kernels() {
  // The static local is initialised once, even when several threads make the first call.
  static const Kernels& chosen = pick_kernels(kPortable, avx2_kernels(), avx512_kernels());
  return chosen;
}

void decompose_i_to_DFT(double* out, const Torus* in, int N, int Bg_bit, int l, int i, const void* ahead,
                        size_t bytes) {
  // Arguments are not checked here beyond the ring size, which fft::plan checks. Ties round up,
  // since ties_to_even keeps its default.
  kernels().forward_digits(fft::plan(N), out, in, Gadget(Bg_bit, l, true), i, ahead, bytes);
}

}  // namespace kestrel::gadget

using kestrel::gadget::Gadget;
namespace check = kestrel::check;

extern "C" {

void polynomial_decompose(TorusPolynomial* out, TorusPolynomial in, int Bg_bit, int l) {
  check::gadget(__func__, l, "l", Bg_bit, "Bg_bit");
  check::not_null(__func__, out, "digit array");
  const int N = check::poly(__func__, in, "input");
  for (int i = 0; i < l; ++i)
    check::equal(__func__, "size", "digit polynomial", check::poly(__func__, out[i], "digit polynomial"),
                 "input", N);
  const Gadget g(Bg_bit, l, false);
  const kestrel::gadget::Kernels& K = kestrel::gadget::kernels();
  // Each level rereads in, so only the last out[i] could share its coefficients.
  for (int i = 0; i < l; ++i) K.decompose_level(out[i]->coeffs, in->coeffs, in->N, g, i);
}

void polynomial_decompose_i(TorusPolynomial out, TorusPolynomial in, int Bg_bit, int l, int i) {
  check::gadget(__func__, l, "l", Bg_bit, "Bg_bit");
  check::range(__func__, "level", i, 0, l - 1);
  check::same_poly(__func__, out, "output", in, "input");
  // Rounded, whereas polynomial_decompose truncates, so the two can differ. With Bg_bit = 8 and l
  // = 1, a word whose top bytes are 01 80 gives digit 2 here and 1 there.
  const Gadget g(Bg_bit, l, true);
  kestrel::gadget::kernels().decompose_level(out->coeffs, in->coeffs, in->N, g, i);
}

}  // extern "C"
