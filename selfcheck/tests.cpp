// Kestrel self-check: runs the fixed catalogue of scenarios against the
// library and prints one result line per scenario and a summary. The exit
// status is the number of failed scenarios.
#include "scenarios.h"

int main() {
  UnityBegin("selfcheck/tests.cpp");
#define KESTREL_RUN_SCENARIO(name, number) UnityDefaultTestRun(name, #name, number);
  KESTREL_SCENARIOS(KESTREL_RUN_SCENARIO)
#undef KESTREL_RUN_SCENARIO
  return UnityEnd();
}
