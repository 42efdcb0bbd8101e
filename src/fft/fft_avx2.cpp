// AVX2 + FMA kernels of the negacyclic transform.
#include "cpu.h"
#include "fft/fft.h"

namespace kestrel::fft {

const Kernels* avx2_kernels() { return nullptr; }

}  // namespace kestrel::fft
