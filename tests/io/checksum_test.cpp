// The checksum: GMAC under the all-zero key and IV, whatever the pieces its
// data comes in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "io/io.h"

namespace {

std::vector<uint8_t> tag_of(const std::vector<uint8_t>& data, const std::vector<size_t>& pieces) {
  kestrel::io::Checksum sum;
  EXPECT_TRUE(sum.ok());
  size_t at = 0;
  for (size_t n : pieces) {
    sum.update(data.data() + at, n);
    at += n;
  }
  sum.update(data.data() + at, data.size() - at);
  std::vector<uint8_t> tag(kestrel::io::kChecksumBytes);
  EXPECT_TRUE(sum.finish(tag.data()));
  return tag;
}

// GCM test case 1 (all-zero key and IV, no data): the tag is E_K(J0).
TEST(Checksum, KnownAnswerOfNoData) {
  const uint8_t want[16] = {0x58, 0xe2, 0xfc, 0xce, 0xfa, 0x7e, 0x30, 0x61,
                            0x36, 0x7f, 0x1d, 0x57, 0xa4, 0xe7, 0x45, 0x5a};
  const std::vector<uint8_t> tag = tag_of({}, {});
  EXPECT_EQ(0, std::memcmp(want, tag.data(), 16));
}

// Pieces that end inside 16-byte blocks give the tag of the whole; any
// changed byte changes it.
TEST(Checksum, PiecesAndChanges) {
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  const std::vector<uint8_t> whole = tag_of(data, {});
  EXPECT_EQ(whole, tag_of(data, {1, 15, 16, 17, 3, 128, 0, 1000}));
  EXPECT_EQ(whole, tag_of(data, {4999}));
  for (size_t at : {size_t{0}, size_t{17}, size_t{4999}}) {
    std::vector<uint8_t> changed = data;
    changed[at] ^= 1;
    EXPECT_NE(whole, tag_of(changed, {})) << at;
  }
  // Appending zeros changes the tag too (the length enters it).
  std::vector<uint8_t> longer = data;
  longer.push_back(0);
  EXPECT_NE(whole, tag_of(longer, {}));
}

}  // namespace
