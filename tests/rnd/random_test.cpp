// The per-thread random buffer: when a request refills it, which requests
// bypass it, that served bytes are wiped from it, that every thread has its
// own, and that a child process never serves its parent's unread bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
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

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(RandomBuffer, FirstRequestRefills) {
  in_fresh_thread([] {
    EXPECT_EQ(random_buffer_index(), 1024);
    uint8_t out[8];
    generate_random_bytes(8, out);
    EXPECT_EQ(random_buffer_index(), 8);
    EXPECT_FALSE(all_zero(random_buffer() + 8, 1016));  // refilled
  });
}

// A request is served from the unread bytes in order, and what it took is
// wiped from the buffer (it may be a key coefficient or noise).
TEST(RandomBuffer, ServedBytesComeInOrderAndAreWiped) {
  in_fresh_thread([] {
    uint8_t first[8], out[24];
    generate_random_bytes(8, first);
    const auto before = buffer_snapshot();
    generate_random_bytes(24, out);
    EXPECT_EQ(random_buffer_index(), 32);
    EXPECT_EQ(0, std::memcmp(out, before.data() + 8, 24));
    EXPECT_TRUE(all_zero(random_buffer(), 32));
    EXPECT_EQ(0, std::memcmp(random_buffer() + 32, before.data() + 32, 1024 - 32));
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
    EXPECT_TRUE(all_zero(after.data(), 16));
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
    EXPECT_EQ(0, std::memcmp(out, before.data() + 1016, 8));
    EXPECT_TRUE(all_zero(random_buffer(), 1024));
  });
}

TEST(RandomBuffer, FiveHundredElevenUseTheBufferFiveHundredTwelveDoNot) {
  in_fresh_thread([] {
    uint8_t out[512];
    generate_random_bytes(511, out);
    EXPECT_EQ(random_buffer_index(), 511);
    EXPECT_TRUE(all_zero(random_buffer(), 511));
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

namespace {

// What one process draws after the fork: 16 buffered bytes and one noise value.
struct Draw {
  uint8_t bytes[16];
  double noise;
};

Draw draw() {
  Draw d;
  generate_random_bytes(16, d.bytes);
  d.noise = generate_normal_random(1.0);
  return d;
}

// With unread bytes left in the parent's buffer, parent and child must not
// draw the same bytes or noise: equal noise under one key would give exact
// linear equations in the key.
TEST(RandomFork, ChildNeverRepeatsTheParentsBytes) {
  for (int trial = 0; trial < 3; ++trial) {
    uint8_t warm[8];
    generate_random_bytes(8, warm);  // the buffer now holds 1016 unread bytes
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const Draw d = draw();
      const ssize_t w = write(fds[1], &d, sizeof d);
      _exit(w == static_cast<ssize_t>(sizeof d) ? 0 : 1);
    }
    const Draw mine = draw();
    Draw theirs;
    ASSERT_EQ(read(fds[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    close(fds[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(0, std::memcmp(mine.bytes, theirs.bytes, sizeof mine.bytes));
    EXPECT_NE(mine.noise, theirs.noise);
  }
}

// Without RDRAND, or with RDRAND failing every draw, seeds come from the
// operating system: they are still fresh, and a failing draw is reported.
TEST(HardwareSeed, FallsBackToTheOperatingSystem) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    kestrel::testing::set_rdrand_mode(mode);
    uint64_t a[4] = {}, b[4] = {};
    testing::internal::CaptureStdout();
    generate_rnd_seed(a);
    generate_rnd_seed(b);
    const std::string printed = testing::internal::GetCapturedStdout();
    kestrel::testing::set_rdrand_mode(0);
    EXPECT_EQ(printed, mode == 2 ? "Random Generation Failed\nRandom Generation Failed\n" : "");
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
    EXPECT_FALSE(a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0);
  }
}

// The stream under a key fixed by setup_aes_prgn_key: block 0 of the stream
// of the counter block P is AES_K(P), the FIPS 197 (appendix C.1) answer.
bool fixed_key_stream_is_fips197() {
  const uint8_t key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                           0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  const uint8_t plain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  const uint8_t cipher[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                              0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  kestrel_block1 k;
  std::memcpy(k.w, key, 16);
  setup_aes_prgn_key(&k);
  alignas(64) uint8_t out[16];
  aes_prng(out, 16, plain, 16);
  return std::memcmp(out, cipher, 16) == 0;
}

// In a child process: the key stays fixed for the rest of the process.
TEST(AesKeySetupDeathTest, FixedKeyGivesTheFips197Answer) {
  EXPECT_EXIT(std::exit(fixed_key_stream_is_fips197() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
