// The per-thread random buffer: when a request refills it, which requests
// bypass it, and that every thread has its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "hooks.h"
#include "kestrel.h"

namespace {

using kestrel::testing::random_buffer;
using kestrel::testing::random_buffer_index;

// Runs f on a new thread, whose random buffer starts empty.
void in_fresh_thread(const std::function<void()>& f) {
  std::thread(f).join();
}

std::vector<uint8_t> buffer_snapshot() {
  return std::vector<uint8_t>(random_buffer(), random_buffer() + 1024);
}

TEST(RandomBuffer, FirstRequestRefills) {
  in_fresh_thread([] {
    EXPECT_EQ(random_buffer_index(), 1024);
    uint8_t out[8];
    generate_random_bytes(8, out);
    EXPECT_EQ(random_buffer_index(), 8);
    EXPECT_EQ(0, std::memcmp(out, random_buffer(), 8));
  });
}

TEST(RandomBuffer, RequestLargerThanRemainderRefillsAndSkipsIt) {
  in_fresh_thread([] {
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
    EXPECT_EQ(random_buffer_index(), 511);
    EXPECT_EQ(before, buffer_snapshot());
    EXPECT_NE(0, std::memcmp(out, before.data(), 512));
  });
}

TEST(RandomBuffer, ThreadsHaveTheirOwnBuffer) {
  uint8_t out[8];
  generate_random_bytes(8, out);
  const int idx = random_buffer_index();
  in_fresh_thread([] {
    uint8_t o[100];
    generate_random_bytes(100, o);
  });
  EXPECT_EQ(random_buffer_index(), idx);
}

}  // namespace
