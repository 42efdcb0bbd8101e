// The torus scalar conversions: rounding to and from integers of a given
// precision and to and from doubles, at their edges.
#include <gtest/gtest.h>

#include <cstdint>

#include "kestrel.h"

namespace {

// A Torus word x stands for x / 2^64, so sums past the top wrap to 0. With 4 bits the rounding
// step is 2^60: 2^59 is half a step and gives 1, while 2^64-1 rounds up to 2^64 and wraps to 0.
TEST(Conversions, EdgeCases) {
  const Torus max = ~Torus{0};
  struct Case {
    const char* what;
    uint64_t got, expected;
  } cases[] = {
      {"torus2int(2^64-1, 4) wraps to 0", torus2int(max, 4), 0},
      {"torus2int(2^59, 4) tie rounds up", torus2int(Torus{1} << 59, 4), 1},
      {"torus2int(2^59-1, 4)", torus2int((Torus{1} << 59) - 1, 4), 0},
      {"torus2int(15*2^60, 4)", torus2int(Torus{15} << 60, 4), 15},
      {"torus2int(2^63, 1)", torus2int(Torus{1} << 63, 1), 1},
      {"torus2int(2^62-1, 1)", torus2int((Torus{1} << 62) - 1, 1), 0},
      {"torus2int(2^63+1, 63) tie rounds up", torus2int((Torus{1} << 63) + 1, 63), (Torus{1} << 62) + 1},
      {"int2torus(3, 4)", int2torus(3, 4), Torus{3} << 60},
      {"int2torus(17, 4) drops high bits", int2torus(17, 4), Torus{1} << 60},
      {"int2torus(1, 63)", int2torus(1, 63), 2},
      {"double2torus(-0.5)", double2torus(-0.5), Torus{1} << 63},
      {"double2torus(0.0)", double2torus(0.0), 0},
      {"double2torus(0.25)", double2torus(0.25), Torus{1} << 62},
      {"double2torus(-2^-64)", double2torus(-0x1p-64), max},
      {"double2torus(-0.3) truncates toward zero", double2torus(-0.3),
       static_cast<Torus>(static_cast<int64_t>(-0.3 * 0x1p64))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  // Doubles near 2^64 are 2048 apart below it. max - 1023 is 2^64 - 1024, a tie that goes to the
  // even neighbour 2^64, hence 1.0; max - 2049 is 2^64 - 2050, nearest to 2^64 - 2048, hence 1 -
  // 2^-53.
  struct DoubleCase {
    Torus x;
    double expected;
  } dcases[] = {{Torus{1} << 63, 0.5},          {0, 0.0}, {1, 0x1p-64}, {max, 1.0}, {max - 1023, 1.0},
                {max - 2048 - 1, 1.0 - 0x1p-53}};
  // Exact comparison works because each expected value is itself a double.
  for (const auto& c : dcases) EXPECT_EQ(torus2double(c.x), c.expected) << c.x;
}

}  // namespace
