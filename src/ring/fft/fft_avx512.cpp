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

Kernels make_avx512_kernels() {
  Kernels k = *avx2_kernels();
  k.name = "avx512";
  return k;
}

}  // namespace

const Kernels* avx512_kernels() {
  if (!cpu_features().avx512) return nullptr;
  static const Kernels table = make_avx512_kernels();
  return &table;
}

}  // namespace kestrel::fft
