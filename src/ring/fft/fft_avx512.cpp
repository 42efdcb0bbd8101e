// AVX-512 kernels of the negacyclic transform, built from the passes of
// fft_avx512.h. An operation without an AVX-512 kernel of its own keeps the
// AVX2 one (every processor with AVX-512 has AVX2).
#include "ring/fft/fft_avx512.h"

#include <immintrin.h>

#include "core/cpu.h"
#include "ring/fft/fft.h"

namespace kestrel::fft {
namespace {

using namespace avx512;

// Below two blocks of 16 values (N = 32) the AVX2 kernel runs, and below 32
// coefficients the portable one, as at the AVX2 level.
template <class A>
void forward_core(const Plan& p, double* out, const uint64_t* in, A& ahead) {
  forward_passes(p, out, WordLoader{in, p.h}, ahead);
}

void forward_avx512(const Plan& p, double* out, const uint64_t* in) {
  if (p.h < 32) return avx2_kernels()->forward(p, out, in);
  NoAhead none;
  forward_core(p, out, in, none);
}

void forward_ahead_avx512(const Plan& p, double* out, const uint64_t* in, const void* ahead, size_t bytes) {
  if (p.h < 32) return avx2_kernels()->forward_ahead(p, out, in, ahead, bytes);
  Ahead span(ahead, bytes, forward_steps(p));
  forward_core(p, out, in, span);
}

Kernels make_avx512_kernels() {
  Kernels k = *avx2_kernels();
  k.name = "avx512";
  k.forward = forward_avx512;
  k.forward_ahead = forward_ahead_avx512;
  return k;
}

}  // namespace

const Kernels* avx512_kernels() {
  if (!cpu_features().avx512) return nullptr;
  static const Kernels table = make_avx512_kernels();
  return &table;
}

}  // namespace kestrel::fft
