// Processor detection and the KESTREL_ISA cap: every level name parses to its
// level and back, unknown names are refused, the level in force is the best
// one the processor has, capped by the variable, and a level implies the
// ones below it.
#include "core/cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using kestrel::Isa;

TEST(Isa, NamesParseToTheirLevels) {
  const struct {
    const char* name;
    Isa level;
  } cases[] = {
      {"portable", Isa::portable}, {"aesni", Isa::aesni}, {"avx2", Isa::avx2}, {"avx512", Isa::avx512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Isa got = Isa::portable;
    ASSERT_TRUE(kestrel::parse_isa(c.name, &got));
    EXPECT_EQ(got, c.level);
    EXPECT_EQ(std::string(kestrel::isa_name(c.level)), c.name);
  }
  for (const char* bad : {"", "AVX2", "avx", "avx512f", "sse"}) {
    Isa got = Isa::aesni;
    EXPECT_FALSE(kestrel::parse_isa(bad, &got)) << bad;
    EXPECT_EQ(got, Isa::aesni) << bad;
  }
}

TEST(Isa, LevelIsTheBestCappedByTheVariable) {
  const kestrel::CpuFeatures& f = kestrel::cpu_features();
  // Each level needs the ones below it.
  EXPECT_TRUE(!f.avx512 || f.avx2);
  EXPECT_TRUE(!f.vaes || (f.avx2 && f.aesni));
  Isa best = Isa::portable;
  if (f.aesni) best = Isa::aesni;
  if (f.aesni && f.avx2) best = Isa::avx2;
  if (best == Isa::avx2 && f.avx512) best = Isa::avx512;
  Isa want = best;
  const char* cap = std::getenv("KESTREL_ISA");
  if (cap != nullptr && kestrel::parse_isa(cap, &want)) want = std::min(want, best);
  EXPECT_EQ(kestrel::isa(), want) << (cap ? cap : "(no cap)");
}

}  // namespace
