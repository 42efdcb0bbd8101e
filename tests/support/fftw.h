// The negacyclic conversions computed through FFTW (a cross-check for the
// tests and the peer of the benchmarks; the library never needs it). Values
// are in natural order: position m holds v_m (use kestrel::fft::slot_of to
// compare with ours). Plans are made once per size with FFTW_MEASURE.
// Available when KESTREL_HAVE_FFTW is defined.
#pragma once

#include <cstdint>

namespace kestrel::fft::fftw {
void forward(double* out, const uint64_t* in, int N);
void backward(uint64_t* out, const double* in, int N);
}  // namespace kestrel::fft::fftw
