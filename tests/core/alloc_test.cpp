// Checked allocation: 64-byte alignment, and the fatal exit with its message
// when memory runs out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kestrel.h"

namespace {

#if !defined(__SANITIZE_ADDRESS__)
TEST(AllocationDeathTest, FailureEndsTheProcessWithItsMessage) {
  const size_t huge = ~size_t{0} / 2;
  EXPECT_EXIT(safe_malloc(huge), ::testing::ExitedWithCode(1), "malloc failed!: ");
  EXPECT_EXIT(safe_aligned_malloc(huge), ::testing::ExitedWithCode(1), "aligned malloc failed!: ");
}
#endif

TEST(Allocation, AlignedTo64Bytes) {
  for (size_t size : {1u, 64u, 100u, 4096u}) {
    void* p = safe_aligned_malloc(size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    std::memset(p, 0xab, size);
    free(p);
  }
}

}  // namespace
