#include "core/cpu.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>

namespace kestrel {
namespace {

CpuFeatures read_features() {
  CpuFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  const bool sse41 = ecx & (1u << 19);
  const bool aes = ecx & (1u << 25);
  const bool osxsave = ecx & (1u << 27);
  const bool avx = ecx & (1u << 28);
  const bool fma = ecx & (1u << 12);
  f.rdrand = ecx & (1u << 30);
  f.aesni = sse41 && aes;
  bool ymm_saved = false;
  if (osxsave) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ymm_saved = (lo & 0x6) == 0x6;
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    const bool avx2 = ebx & (1u << 5);
    f.avx2 = avx && avx2 && fma && ymm_saved;
    f.vaes = f.avx2 && f.aesni && (ecx & (1u << 9));
  }
  return f;
}

Isa pick_level() {
  const CpuFeatures& f = cpu_features();
  Isa best = Isa::portable;
  if (f.aesni) best = Isa::aesni;
  if (f.aesni && f.avx2) best = Isa::avx2;
  const char* cap = std::getenv("KESTREL_ISA");
  if (cap == nullptr || *cap == '\0') return best;
  Isa wanted = best;
  if (std::strcmp(cap, "portable") == 0)
    wanted = Isa::portable;
  else if (std::strcmp(cap, "aesni") == 0)
    wanted = Isa::aesni;
  else if (std::strcmp(cap, "avx2") == 0)
    wanted = Isa::avx2;
  return static_cast<int>(wanted) < static_cast<int>(best) ? wanted : best;
}

}  // namespace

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
  }
  return "unknown";
}

}  // namespace kestrel
