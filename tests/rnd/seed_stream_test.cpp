// Mask streams keyed by a per-object seed: the block layout, lengths that
// end inside a step, and independence from the process key.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrel.h"
#include "rnd/aes.h"
#include "rnd/rnd.h"

namespace {

// Word w of mask `index` under `seed`, from the portable cipher block by block.
uint64_t reference_word(const uint64_t seed[2], uint64_t index, uint64_t w) {
  uint8_t key[16];
  std::memcpy(key, seed, 16);
  kestrel::aes::RoundKeys rk;
  kestrel::aes::expand_key(key, &rk);
  const uint64_t in[2] = {index, w / 2};
  uint64_t out[2];
  kestrel::aes::encrypt_block_portable(rk, reinterpret_cast<const uint8_t*>(in),
                                       reinterpret_cast<uint8_t*>(out));
  return out[w % 2];
}

TEST(SeedStream, MaskWordsAreTheCounterBlocksOfTheSeed) {
  const uint64_t seed[2] = {0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  const kestrel::rnd::SeedStream stream(seed);
  // Lengths below, at and across the 32-word steps, and an odd dimension.
  for (size_t words : {1u, 31u, 32u, 33u, 744u, 2048u}) {
    for (uint64_t index : {uint64_t{0}, uint64_t{5}, ~uint64_t{0}}) {
      SCOPED_TRACE(testing::Message() << words << " words, mask " << index);
      std::vector<uint64_t> out(words + 1, 0x5a5a5a5a5a5a5a5aULL);
      stream.fill(index, out.data(), words);
      for (uint64_t w = 0; w < words; w += (words > 64 ? 37 : 1))
        ASSERT_EQ(out[w], reference_word(seed, index, w)) << "word " << w;
      EXPECT_EQ(out[words - 1], reference_word(seed, index, words - 1));
      EXPECT_EQ(out[words], 0x5a5a5a5a5a5a5a5aULL);  // nothing written past the end
    }
  }
}

TEST(SeedStream, StepsContinueTheMask) {
  uint64_t seed[2];
  kestrel::rnd::draw_seed(seed);
  const kestrel::rnd::SeedStream stream(seed);
  std::vector<uint64_t> whole(128), part(64);
  stream.fill(9, whole.data(), whole.size());
  stream.steps(9, 2, reinterpret_cast<uint8_t*>(part.data()), 2);
  EXPECT_EQ(0, std::memcmp(part.data(), whole.data() + 64, 64 * sizeof(uint64_t)));
}

// The stream depends on the seed only: the process key (drawn at first use of
// the random source) plays no part, and distinct seeds give distinct masks.
TEST(SeedStream, DependsOnTheSeedOnly) {
  const uint64_t seed[2] = {1, 2};
  std::vector<uint64_t> a(64), b(64);
  kestrel::rnd::SeedStream(seed).fill(0, a.data(), a.size());
  EXPECT_EQ(a[0], reference_word(seed, 0, 0));
  const uint64_t other[2] = {1, 3};
  kestrel::rnd::SeedStream(other).fill(0, b.data(), b.size());
  EXPECT_NE(a, b);
}

TEST(SeedStream, DrawnSeedsAreFreshAndNonZero) {
  uint64_t s1[2], s2[2];
  kestrel::rnd::draw_seed(s1);
  kestrel::rnd::draw_seed(s2);
  EXPECT_FALSE(s1[0] == 0 && s1[1] == 0);
  EXPECT_FALSE(s1[0] == s2[0] && s1[1] == s2[1]);
}

}  // namespace
