// kestrel-isa-run LEVEL PROGRAM [ARGUMENTS...]: runs PROGRAM with KESTREL_ISA
// set to LEVEL when this processor has that level, and otherwise says so on
// one line and exits with status 77, which CTest reports as a skipped test
// (SKIP_RETURN_CODE). This lets the test list name paths that only some
// machines can run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/cpu.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kestrel-isa-run LEVEL PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  kestrel::Isa level;
  if (!kestrel::parse_isa(argv[1], &level)) {
    std::fprintf(stderr, "kestrel-isa-run: unknown level %s\n", argv[1]);
    return 2;
  }
  const kestrel::CpuFeatures& f = kestrel::cpu_features();
  const bool has = level == kestrel::Isa::portable || (level == kestrel::Isa::aesni && f.aesni) ||
                   (level == kestrel::Isa::avx2 && f.aesni && f.avx2) ||
                   (level == kestrel::Isa::avx512 && f.avx512);
  if (!has) {
    if (level == kestrel::Isa::avx512)
      std::printf("no AVX-512 on this processor\n");
    else
      std::printf("no %s on this processor\n", argv[1]);
    return 77;
  }
  setenv("KESTREL_ISA", argv[1], 1);
  execv(argv[2], argv + 2);
  std::perror(argv[2]);
  return 2;
}
