// Torus conversions, checked allocation, the per-thread random buffer and the
// normal sampler.
#include "misc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cpu.h"
#include "kestrel.h"

namespace {

using kestrel::testing::random_buffer;
using kestrel::testing::random_buffer_index;

// The subtraction wraps modulo 2^64 and the signed view takes the short way round, so 0 and 2^64 -
// 1 are 1 apart.
int64_t cyclic_distance(Torus a, Torus b) {
  const int64_t d = static_cast<int64_t>(a - b);
  return d < 0 ? -d : d;
}

// torus2int(x, 4) rounds to the nearest multiple of 2^60, hence the ties at 2^59. The top value
// lies nearest to 16 steps, which is 0 modulo 2^4.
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

  // Doubles just below 2^64 are 2048 apart. max - 1023 is 2^64 - 1024, a tie that rounds to the
  // even neighbour 2^64 and gives 1.0, while max - 2049 is 2^64 - 2050 and rounds to 2^64 - 2048,
  // which is 1 - 2^-53.
  struct DoubleCase {
    Torus x;
    double expected;
  } dcases[] = {{Torus{1} << 63, 0.5},          {0, 0.0}, {1, 0x1p-64}, {max, 1.0}, {max - 1023, 1.0},
                {max - 2048 - 1, 1.0 - 0x1p-53}};
  for (const auto& c : dcases) EXPECT_EQ(torus2double(c.x), c.expected) << c.x;
}

#if !defined(__SANITIZE_ADDRESS__)
// EXPECT_EXIT runs each call in a child process, so the exit does not end the test run. Under
// AddressSanitizer the test is left out, as its allocator by default stops on such a size with its
// own report.
TEST(AllocationDeathTest, FailureEndsTheProcessWithItsMessage) {
  const size_t huge = ~size_t{0} / 2;
  EXPECT_EXIT(safe_malloc(huge), ::testing::ExitedWithCode(1), "malloc failed!: ");
  EXPECT_EXIT(safe_aligned_malloc(huge), ::testing::ExitedWithCode(1), "aligned malloc failed!: ");
}
#endif

// Sizes 1 and 100 are not multiples of the alignment. The memset touches every requested byte, and
// the block must be releasable with plain free.
TEST(Allocation, AlignedTo64Bytes) {
  for (size_t size : {1u, 64u, 100u, 4096u}) {
    void* p = safe_aligned_malloc(size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    std::memset(p, 0xab, size);
    free(p);
  }
}

// Runs f on a new thread, whose random buffer starts empty.
void in_fresh_thread(const std::function<void()>& f) {
  // Joining here means the checks made in f are finished before the calling test goes on.
  std::thread(f).join();
}

// Copies the 1024 bytes of the calling thread's buffer, so it has to be called inside the lambda
// that draws from that buffer.
std::vector<uint8_t> buffer_snapshot() {
  return std::vector<uint8_t>(random_buffer(), random_buffer() + 1024);
}

TEST(RandomBuffer, FirstRequestRefills) {
  in_fresh_thread([] {
    // The index counts the bytes already used, so 1024 stands for an empty buffer, and the first
    // request is served from offset 0 after a refill.
    EXPECT_EQ(random_buffer_index(), 1024);
    uint8_t out[8];
    generate_random_bytes(8, out);
    EXPECT_EQ(random_buffer_index(), 8);
    EXPECT_EQ(0, std::memcmp(out, random_buffer(), 8));
  });
}

TEST(RandomBuffer, RequestLargerThanRemainderRefillsAndSkipsIt) {
  in_fresh_thread([] {
    // Two requests of 508 leave 1024 - 1016 = 8 bytes. A single larger skip would not do, because
    // requests of 512 or more leave the index alone.
    uint8_t skip[508], out[16];
    generate_random_bytes(508, skip);
    generate_random_bytes(508, skip);
    ASSERT_EQ(random_buffer_index(), 1016);
    const auto before = buffer_snapshot();
    generate_random_bytes(16, out);
    EXPECT_EQ(random_buffer_index(), 16);
    const auto after = buffer_snapshot();
    EXPECT_NE(before, after);  // refilled
    EXPECT_EQ(0, std::memcmp(out, after.data(), 16));
    EXPECT_NE(0, std::memcmp(out, before.data() + 1016, 8));  // the 8 old bytes are not used
  });
}

TEST(RandomBuffer, ExactRemainderDoesNotRefill) {
  in_fresh_thread([] {
    uint8_t skip[508], out[8];
    generate_random_bytes(508, skip);
    generate_random_bytes(508, skip);
    // Exactly 8 bytes remain here. The request takes them and moves the index to 1024, and the
    // refill is left to the next request.
    const auto before = buffer_snapshot();
    generate_random_bytes(8, out);
    EXPECT_EQ(random_buffer_index(), 1024);
    EXPECT_EQ(before, buffer_snapshot());
    EXPECT_EQ(0, std::memcmp(out, before.data() + 1016, 8));
  });
}

TEST(RandomBuffer, FiveHundredElevenUseTheBufferFiveHundredTwelveDoNot) {
  in_fresh_thread([] {
    uint8_t out[512];
    generate_random_bytes(511, out);
    EXPECT_EQ(random_buffer_index(), 511);
    EXPECT_EQ(0, std::memcmp(out, random_buffer(), 511));
    const auto before = buffer_snapshot();
    std::memset(out, 0, sizeof out);
    generate_random_bytes(512, out);
    // Index and contents both stay as the 511-byte request left them, so a large request neither
    // consumes nor refills the buffer.
    EXPECT_EQ(random_buffer_index(), 511);
    EXPECT_EQ(before, buffer_snapshot());
    EXPECT_NE(0, std::memcmp(out, before.data(), 512));
  });
}

TEST(RandomBuffer, ThreadsHaveTheirOwnBuffer) {
  uint8_t out[8];
  generate_random_bytes(8, out);
  // Earlier tests may have drawn on this thread, so the index is compared with its own earlier
  // value and not with a fixed number.
  const int idx = random_buffer_index();
  in_fresh_thread([] {
    uint8_t o[100];
    generate_random_bytes(100, o);
  });
  EXPECT_EQ(random_buffer_index(), idx);
}

// A scripted source of 16-byte draws for the sampler.
struct Script {
  // The hook has no object to work on, so the script is shared static state, and each case must
  // set draws and next before it samples.
  static inline std::vector<std::pair<uint64_t, uint64_t>> draws;
  static inline size_t next = 0;
  static void hook(uint64_t w[2]) {
    // A draw past the end of the script fails the test and returns before w is written.
    ASSERT_LT(next, draws.size());
    w[0] = draws[next].first;
    w[1] = draws[next].second;
    ++next;
  }
};

// With u0 = w0 / 2^64 and u1 = w1 / 2^64 the expected value is sigma * sqrt(-2 ln u1) * cos(2 pi
// u0). A zero u1 has no finite logarithm, so both words are drawn again: in the first case,
// keeping w0 = 2^62 would give a cosine of 0 instead of 1.
TEST(NormalSampler, FormulaAndRedrawOfZeroSecondWord) {
  const double sigma = 0.001;
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> draws;
    size_t draws_used;
    double expected;
  } cases[] = {
      {"u1 = 0 is drawn again",
       {{Torus{1} << 62, 0}, {0, Torus{1} << 63}},
       2,
       std::sqrt(2 * std::log(2.0)) * sigma},
      {"two zero draws in a row",
       {{5, 0}, {7, 0}, {0, Torus{1} << 63}},
       3,
       std::sqrt(2 * std::log(2.0)) * sigma},
      {"w1 = 1 is a valid draw", {{0, 1}}, 1, std::sqrt(128 * std::log(2.0)) * sigma},
      {"u0 = 1/2 gives cos = -1",
       {{Torus{1} << 63, Torus{1} << 63}},
       1,
       -std::sqrt(2 * std::log(2.0)) * sigma},
      {"u1 = 1 gives 0", {{12345, ~Torus{0}}}, 1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Script::draws = c.draws;
    Script::next = 0;
    kestrel::testing::set_normal_draw_hook(Script::hook);
    const double x = generate_normal_random(sigma);
    // Removed straight after the one call, so that later tests do not draw from the script.
    kestrel::testing::set_normal_draw_hook(nullptr);
    EXPECT_EQ(Script::next, c.draws_used);
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_NEAR(x, c.expected, 1e-15);
  }
}

TEST(NormalSampler, VectorConversionMatchesPortable) {
  // Calling the AVX2 conversion on a processor without it would end in an illegal instruction.
  if (!kestrel::cpu_features().avx2) GTEST_SKIP() << "no AVX2";
  // A large sigma puts the torus resolution below double precision, so the
  // bound below really is a few ulp of the radius.
  const double sigma = 0.01;
  const size_t n = 4099;  // not a multiple of 4: the tail goes through the scalar code
  std::vector<uint64_t> w(2 * n);
  generate_random_bytes(8 * w.size(), reinterpret_cast<uint8_t*>(w.data()));
  // Edge words: quarter turns of u0 (cosine zeros and extremes), tiny and unit u1.
  const uint64_t u0s[] = {0, Torus{1} << 62, Torus{1} << 63, Torus{3} << 62, ~Torus{0}, (Torus{1} << 62) + 1};
  const uint64_t u1s[] = {1, 2, 1023, ~Torus{0}, Torus{1} << 63, 3};
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = 0; j < 6; ++j) {
      // The 36 combinations overwrite the first 36 draws; i = 2, j = 3 lands in draw 15, words 30
      // and 31.
      w[2 * (6 * i + j)] = u0s[i];
      w[2 * (6 * i + j) + 1] = u1s[j];
    }
  std::vector<Torus> ref(n), got(n);
  kestrel::normal_to_torus_portable(ref.data(), w.data(), n, sigma);
  kestrel::normal_to_torus_avx2(got.data(), w.data(), n, sigma);
  for (size_t i = 0; i < n; ++i) {
    // A few ulp of the radius sqrt(-2 ln u1), in torus units.
    const double radius = std::sqrt(-2 * std::log(torus2double(w[2 * i + 1])));
    // The constant 2 covers rounding to whole torus units when the radius is 0, as for w1 = 2^64 -
    // 1. The largest radius, at w1 = 1, is about 9.42 and gives a tolerance near 1740 units.
    const double tol = 2 + 1e-15 * radius * sigma * 0x1p64;
    ASSERT_LE(cyclic_distance(got[i], ref[i]), tol)
        << "draw " << i << " w0=" << w[2 * i] << " w1=" << w[2 * i + 1];
  }
}

TEST(NormalSampler, LevelPicksItsConversion) {
  const bool vector = kestrel::isa() == kestrel::Isa::avx2;
  EXPECT_EQ(kestrel::normal_kernel(),
            vector ? kestrel::normal_to_torus_avx2 : kestrel::normal_to_torus_portable);
  const char* cap = std::getenv("KESTREL_ISA");
  // Only a non-empty value other than avx2 rules the vector conversion out. The value avx2 itself
  // proves nothing, since the processor may lack it.
  if (cap != nullptr && *cap != '\0' && std::string(cap) != "avx2") EXPECT_FALSE(vector);
}

// Mean, variance and the share within one sigma of N(0, sigma^2). With n =
// 131072 the bounds are at least 6 standard errors wide.
void expect_normal(const std::vector<Torus>& v, double sigma) {
  const double n = static_cast<double>(v.size());
  double sum = 0, sq = 0, inside = 0;
  for (Torus t : v) {
    // The signed view maps the torus to [-1/2, 1/2), so words just below 2^64 count as small
    // negative values.
    const double x = static_cast<double>(static_cast<int64_t>(t)) * 0x1p-64;
    sum += x;
    sq += x * x;
    inside += std::fabs(x) < sigma;
  }
  const double mean = sum / n, var = sq / n - mean * mean;
  // The standard errors are sigma / sqrt(n) for the mean, sqrt(2 / n) for the relative variance
  // and sqrt(p (1 - p) / n) for the share, where p = 0.6827 gives 0.2167. For n = 131072 the
  // variance bound is 6.5 / 256, about 0.025.
  EXPECT_LT(std::fabs(mean), 6 * sigma / std::sqrt(n));
  EXPECT_NEAR(var / (sigma * sigma), 1.0, 6.5 * std::sqrt(2 / n));
  EXPECT_NEAR(inside / n, 0.6826894921370859, 6 * std::sqrt(0.2167 / n));
}

TEST(NormalSampler, ArrayPathsAreNormalWithTheRightVariance) {
  const double sigma = 0x1p-25;
  const int total = 131072;
  for (int size : {total - 1, 31}) {  // one bulk array across chunks; many buffer-path arrays
    SCOPED_TRACE(size);
    std::vector<Torus> v;
    std::vector<Torus> part(size);
    // Whole arrays are added while they fit: one of 131071 values, or 4228 of 31, which make
    // 131068.
    while (static_cast<int>(v.size()) + size <= total) {
      generate_torus_normal_random_array(part.data(), sigma, size);
      v.insert(v.end(), part.begin(), part.end());
    }
    expect_normal(v, sigma);
  }
}

// Two calls with equal arguments must give different arrays, so no state is replayed between
// calls.
TEST(NormalSampler, BulkArraysAreFreshDraws) {
  std::vector<Torus> a(2048), b(2048);
  generate_torus_normal_random_array(a.data(), 0.001, 2048);
  generate_torus_normal_random_array(b.data(), 0.001, 2048);
  EXPECT_NE(a, b);
  // Neighbouring chunks of one array do not repeat each other.
  std::vector<Torus> c(4096);
  generate_torus_normal_random_array(c.data(), 0.001, 4096);
  EXPECT_FALSE(std::equal(c.begin(), c.begin() + 1024, c.begin() + 1024));
}

}  // namespace
