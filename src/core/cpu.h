// Run-time choice of vector kernels.
//
// Each hot kernel has a portable version and vector versions compiled for
// their own instruction sets. The library picks the best level the processor
// supports once, at first use; the environment variable KESTREL_ISA
// ("portable", "aesni", "avx2", "avx512") caps it so that every path can be
// tested on one machine. The avx512 level is that of processors with
// AVX-512 F, DQ, BW, VL, IFMA and VBMI (with the OS saving the ZMM state);
// a family without AVX-512 kernels of its own runs its AVX2 kernels there.
#pragma once

namespace kestrel {

enum class Isa : int {
  portable = 0,  // plain C++
  aesni = 1,     // SSE4.1 + AES-NI (128-bit AES rounds)
  avx2 = 2,      // AVX2 + FMA, with VAES for the stream when present
  avx512 = 3,    // AVX-512 F, DQ, BW, VL, IFMA, VBMI (a family's AVX2 kernels where it has none of its own)
};

struct CpuFeatures {
  bool aesni = false;
  bool avx2 = false;  // AVX2 and FMA, with the OS saving the YMM state
  bool vaes = false;  // 256-bit VAES
  bool rdrand = false;
  bool avx512 = false;  // AVX-512 F, DQ, BW, VL, IFMA and VBMI, with the OS saving the ZMM state
};

// What the processor offers, read once with cpuid.
const CpuFeatures& cpu_features();

// The best level the processor supports (each level needs the ones below
// it), whatever KESTREL_ISA says.
Isa best_isa();

// The level in force: best_isa(), capped by KESTREL_ISA.
Isa isa();

const char* isa_name(Isa level);

// The level named by a KESTREL_ISA value, or false for an unknown name.
bool parse_isa(const char* name, Isa* level);

// The kernel table of a family for this process: `avx512` (the family's
// AVX-512 table, null when the processor cannot run it or the family has
// none) when the level in force is avx512, else `avx2` (likewise) when it
// is avx2 or above, else the portable table. Each family calls it once and
// keeps the answer.
template <class Table>
const Table& pick_kernels(const Table& portable, const Table* avx2, const Table* avx512 = nullptr) {
  if (isa() >= Isa::avx512 && avx512 != nullptr) return *avx512;
  return isa() >= Isa::avx2 && avx2 != nullptr ? *avx2 : portable;
}

}  // namespace kestrel
