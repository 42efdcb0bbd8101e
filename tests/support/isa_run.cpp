// kestrel-isa-run [--min-cpus N] [--unless-best] LEVEL PROGRAM [ARGUMENTS...]:
// runs PROGRAM with KESTREL_ISA set to LEVEL when this processor has that
// level, and otherwise says so on one line and exits with status 77, which
// CTest reports as a skipped test (SKIP_RETURN_CODE). This lets the test list
// name paths that only some machines can run. With --min-cpus, a run that
// needs more processors than this process may use (its affinity mask, so
// `taskset` counts) is skipped the same way, with one line saying why. With
// --unless-best, so is a run at the processor's best level, which the tests
// of the uncapped path already run.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu.h"

int main(int argc, char** argv) {
  int min_cpus = 0;
  if (argc > 2 && std::strcmp(argv[1], "--min-cpus") == 0) {
    min_cpus = std::atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  bool unless_best = false;
  if (argc > 1 && std::strcmp(argv[1], "--unless-best") == 0) {
    unless_best = true;
    --argc;
    ++argv;
  }
  if (argc < 3 || min_cpus < 0) {
    std::fprintf(stderr,
                 "usage: kestrel-isa-run [--min-cpus N] [--unless-best] LEVEL PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  if (min_cpus > 0) {
    cpu_set_t set;
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    if (cpus < min_cpus) {
      std::printf("%d processors here; this run is registered for machines with at least %d\n", cpus,
                  min_cpus);
      return 77;
    }
  }
  kestrel::Isa level;
  if (!kestrel::parse_isa(argv[1], &level)) {
    std::fprintf(stderr, "kestrel-isa-run: unknown level %s\n", argv[1]);
    return 2;
  }
  const kestrel::Isa best = kestrel::best_isa();
  if (static_cast<int>(level) > static_cast<int>(best)) {
    if (level == kestrel::Isa::avx512)
      std::printf("no AVX-512 on this processor\n");
    else
      std::printf("no %s on this processor\n", argv[1]);
    return 77;
  }
  if (unless_best && level == best) {
    std::printf("%s is this processor's best level: the tests of the best path run it\n", argv[1]);
    return 77;
  }
  setenv("KESTREL_ISA", argv[1], 1);
  execv(argv[2], argv + 2);
  std::perror(argv[2]);
  return 2;
}
