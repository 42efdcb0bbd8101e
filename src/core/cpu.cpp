/*
 * Turns cpuid and XCR0 bits into feature flags, and those flags into one kernel level for the
 * process. isa() calls pick_level(), which takes best_isa() as its ceiling and lets KESTREL_ISA
 * lower it; best_isa() reads the flags through cpu_features(). Flags and level are each held in a
 * function-local static, so changing the variable after the first isa() call has no effect.
 */
#include "core/cpu.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace kestrel {
namespace {

CpuFeatures read_features() {
  CpuFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  // Copied out now because the leaf 7 query below overwrites the same registers.
  const bool sse41 = ecx & (1u << 19);
  const bool aes = ecx & (1u << 25);
  const bool osxsave = ecx & (1u << 27);
  const bool avx = ecx & (1u << 28);
  const bool fma = ecx & (1u << 12);
  f.rdrand = ecx & (1u << 30);
  f.aesni = sse41 && aes;
  // XCR0: bits 1, 2 the XMM and YMM state; bits 5, 6, 7 the opmask
  // registers and both halves of the ZMM state.
  unsigned xcr0 = 0;
  // xgetbv faults unless the OS has enabled it; otherwise xcr0 stays 0, which turns avx2, vaes and
  // avx512 off.
  if (osxsave) {
    unsigned hi;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(hi) : "c"(0));
  }
  const bool ymm_saved = (xcr0 & 0x6) == 0x6;
  const bool zmm_saved = ymm_saved && (xcr0 & 0xe0) == 0xe0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    const bool avx2 = ebx & (1u << 5);
    f.avx2 = avx && avx2 && fma && ymm_saved;
    f.vaes = f.avx2 && f.aesni && (ecx & (1u << 9));
    const bool avx512f = ebx & (1u << 16), avx512dq = ebx & (1u << 17), avx512ifma = ebx & (1u << 21);
    const bool avx512bw = ebx & (1u << 30), avx512vl = ebx & (1u << 31), avx512vbmi = ecx & (1u << 1);
    f.avx512 = f.avx2 && zmm_saved && avx512f && avx512dq && avx512bw && avx512vl && avx512ifma && avx512vbmi;
  }
  return f;
}

Isa pick_level() {
  const Isa best = best_isa();
  const char* cap = std::getenv("KESTREL_ISA");
  Isa wanted = best;
  // An empty or unknown name caps nothing.
  if (cap == nullptr || !parse_isa(cap, &wanted)) return best;
  // The cap only lowers: avx512 (3) requested where the best is avx2 (2) gives avx2.
  return static_cast<int>(wanted) < static_cast<int>(best) ? wanted : best;
}

}  // namespace

// Matches the exact, case-sensitive name; *level is written only on success.
bool parse_isa(const char* name, Isa* level) {
  for (Isa l : {Isa::portable, Isa::aesni, Isa::avx2, Isa::avx512})
    if (std::strcmp(name, isa_name(l)) == 0) {
      *level = l;
      return true;
    }
  return false;
}

Isa best_isa() {
  const CpuFeatures& f = cpu_features();
  Isa best = Isa::portable;
  if (f.aesni) best = Isa::aesni;
  // AVX2 without AES-NI stays at portable, since levels are cumulative.
  if (f.aesni && f.avx2) best = Isa::avx2;
  if (best == Isa::avx2 && f.avx512) best = Isa::avx512;
  return best;
}

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = read_features();
  return features;
}

Isa isa() {
  static const Isa level = pick_level();
  return level;
}

const char* isa_name(Isa level) {
  switch (level) {
    case Isa::portable:
      return "portable";
    case Isa::aesni:
      return "aesni";
    case Isa::avx2:
      return "avx2";
    case Isa::avx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace kestrel
