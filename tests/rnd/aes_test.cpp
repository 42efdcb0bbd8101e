// AES-128 counter-mode stream: FIPS 197 known answers, every kernel against
// the portable one, the counter layout and the four-lane step contract.
#include "rnd/aes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "kestrel.h"

namespace {

using kestrel::aes::RoundKeys;

std::vector<uint8_t> from_hex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

struct NamedKernel {
  const char* name;
  kestrel::aes::CtrKernel ctr;
};

// The kernels this machine can run.
std::vector<NamedKernel> runnable_kernels() {
  std::vector<NamedKernel> k = {{"portable", kestrel::aes::ctr_portable}};
  const auto& f = kestrel::cpu_features();
  if (f.aesni) k.push_back({"aesni", kestrel::aes::ctr_aesni});
  if (f.vaes) k.push_back({"vaes", kestrel::aes::ctr_vaes});
  if (f.vaes && f.avx512) k.push_back({"vaes512", kestrel::aes::ctr_vaes512});
  return k;
}

uint64_t le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

TEST(Aes, KeyExpansionKnownAnswer) {
  RoundKeys rk;
  kestrel::aes::expand_key(from_hex("2b7e151628aed2a6abf7158809cf4f3c").data(), &rk);
  const auto first = from_hex("a0fafe1788542cb123a339392a6c7605");
  const auto last = from_hex("d014f9a8c9ee2589e13f0cc8b6630ca6");
  EXPECT_EQ(0, std::memcmp(rk.bytes[1], first.data(), 16));
  EXPECT_EQ(0, std::memcmp(rk.bytes[10], last.data(), 16));
}

// The AES-NI expansion gives the FIPS 197 schedule and the portable one's on
// random keys.
TEST(Aes, AesniKeyExpansionMatchesPortable) {
  if (!kestrel::cpu_features().aesni) GTEST_SKIP() << "no AES-NI";
  RoundKeys rk;
  kestrel::aes::expand_key_aesni(from_hex("2b7e151628aed2a6abf7158809cf4f3c").data(), &rk);
  EXPECT_EQ(0, std::memcmp(rk.bytes[1], from_hex("a0fafe1788542cb123a339392a6c7605").data(), 16));
  EXPECT_EQ(0, std::memcmp(rk.bytes[10], from_hex("d014f9a8c9ee2589e13f0cc8b6630ca6").data(), 16));
  for (int trial = 0; trial < 16; ++trial) {
    uint8_t key[16];
    generate_random_bytes(16, key);
    RoundKeys ref, got;
    kestrel::aes::expand_key(key, &ref);
    kestrel::aes::expand_key_aesni(key, &got);
    EXPECT_EQ(0, std::memcmp(ref.bytes, got.bytes, sizeof ref.bytes)) << trial;
  }
}

TEST(Aes, EveryKernelMatchesFipsKnownAnswer) {
  RoundKeys rk;
  kestrel::aes::expand_key(from_hex("000102030405060708090a0b0c0d0e0f").data(), &rk);
  const auto plain = from_hex("00112233445566778899aabbccddeeff");
  const auto cipher = from_hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  uint8_t block[16];
  kestrel::aes::encrypt_block_portable(rk, plain.data(), block);
  EXPECT_EQ(0, std::memcmp(block, cipher.data(), 16));
  // In counter mode the plaintext block is (nonce, counter): block 0 of the
  // stream from that counter block is its encryption.
  for (const auto& k : runnable_kernels()) {
    SCOPED_TRACE(k.name);
    uint8_t out[256];
    k.ctr(rk, le64(plain.data()), le64(plain.data() + 8), out, 1);
    EXPECT_EQ(0, std::memcmp(out, cipher.data(), 16));
  }
}

TEST(Aes, KernelsAgreeWithPortableOnRandomKeysAndCounters) {
  for (int trial = 0; trial < 8; ++trial) {
    uint8_t key[16];
    uint64_t nc[2];
    generate_random_bytes(16, key);
    generate_random_bytes(16, reinterpret_cast<uint8_t*>(nc));
    if (trial == 0) nc[1] = ~uint64_t{0} - 20;  // the counter wraps inside the run
    RoundKeys rk;
    kestrel::aes::expand_key(key, &rk);
    const uint64_t steps = 5;
    std::vector<uint8_t> ref(steps * 256), got(steps * 256 + 1);
    kestrel::aes::ctr_portable(rk, nc[0], nc[1], ref.data(), steps);
    // Per-block definition: block b = E(nonce, ctr + b).
    for (uint64_t b = 0; b < steps * 16; b += 37) {
      uint8_t in[16], out[16];
      const uint64_t c = nc[1] + b;
      std::memcpy(in, &nc[0], 8);
      std::memcpy(in + 8, &c, 8);
      kestrel::aes::encrypt_block_portable(rk, in, out);
      EXPECT_EQ(0, std::memcmp(out, ref.data() + 16 * b, 16)) << "block " << b;
    }
    for (const auto& k : runnable_kernels()) {
      SCOPED_TRACE(k.name);
      k.ctr(rk, nc[0], nc[1], got.data() + 1, steps);  // unaligned destination
      EXPECT_EQ(0, std::memcmp(ref.data(), got.data() + 1, ref.size()));
    }
  }
}

TEST(Aes, LevelPicksItsKernel) {
  const char* cap = std::getenv("KESTREL_ISA");
  const std::string level = cap ? cap : "";
  const auto& f = kestrel::cpu_features();
  std::string expected = f.vaes && f.avx512 ? "vaes512" : f.vaes ? "vaes" : f.aesni ? "aesni" : "portable";
  if (level == "avx2" && expected == "vaes512") expected = "vaes";
  if (level == "portable") expected = "portable";
  if (level == "aesni" && f.aesni) expected = "aesni";
  EXPECT_EQ(expected, kestrel::aes::kernel_name());
}

// Block n of the stream of (w0, w1) must equal block 0 of the stream of (w0, w1 + n).
std::vector<uint8_t> stream(uint64_t w0, uint64_t w1, uint64_t len) {
  const uint64_t seed[4] = {w0, w1, 0x1111, 0x2222};
  std::vector<uint8_t> out(len + 64);
  uint8_t* p = out.data() + (64 - reinterpret_cast<uintptr_t>(out.data()) % 64) % 64;
  aes_prng(p, len, reinterpret_cast<const uint8_t*>(seed), 32);
  return std::vector<uint8_t>(p, p + len);
}

TEST(AesStream, CounterLayoutAndWrap) {
  const uint64_t w0 = 0x0123456789abcdefULL;
  const uint64_t max = ~uint64_t{0};
  const auto s = stream(w0, max, 512);
  const auto wrapped = stream(w0, 0, 256);
  EXPECT_EQ(0, std::memcmp(s.data() + 16, wrapped.data(), 16));                 // block 1 has counter 0
  EXPECT_EQ(0, std::memcmp(s.data() + 16 * 16, wrapped.data() + 15 * 16, 16));  // block 16 = counter 15
  EXPECT_NE(0, std::memcmp(s.data() + 16, stream(w0 + 1, 0, 256).data(), 16));  // nonce matters
}

TEST(AesStream, LengthsAreStreamPrefixesAndInputTailIsIgnored) {
  const uint64_t w0 = 42, w1 = 1000;
  const auto full = stream(w0, w1, 1024);
  for (uint64_t len : {1024u, 600u, 768u, 256u, 88u, 1u}) {
    SCOPED_TRACE(len);
    const auto s = stream(w0, w1, len);
    ASSERT_EQ(s.size(), len);
    EXPECT_EQ(0, std::memcmp(s.data(), full.data(), len));
  }
  // Only the first 16 bytes of the input select the stream.
  const uint64_t other[4] = {w0, w1, 0xdead, 0xbeef};
  alignas(64) uint8_t out[1024];
  aes_prng(out, 1024, reinterpret_cast<const uint8_t*>(other), 32);
  EXPECT_EQ(0, std::memcmp(out, full.data(), 1024));
  // And the stream is pure: a second call gives the same bytes.
  EXPECT_EQ(full, stream(w0, w1, 1024));
  // Within one output, the 64 blocks are distinct.
  for (int a = 0; a < 64; ++a)
    for (int b = a + 1; b < 64; ++b) ASSERT_NE(0, std::memcmp(&full[16 * a], &full[16 * b], 16));
}

TEST(AesStream, NextSixteenContinuesTheStream) {
  const uint64_t w0 = 7, w1 = ~uint64_t{0} - 40;  // lanes wrap during the steps
  const auto ref = stream(w0, w1, 768);
  alignas(64) kestrel_block4 cnt;
  for (int j = 0; j < 4; ++j) {
    cnt.w[2 * j] = w0;
    cnt.w[2 * j + 1] = w1 + j;
  }
  for (int k = 0; k < 3; ++k) {
    alignas(64) kestrel_block4 out[4];
    aes_prgn_next_16(out, &cnt);
    EXPECT_EQ(0, std::memcmp(out, ref.data() + 256 * k, 256)) << "step " << k;
  }
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(cnt.w[2 * j], w0);
    EXPECT_EQ(cnt.w[2 * j + 1], w1 + j + 48);
  }
}

TEST(AesStream, FullExpandIsTheStreamInWords) {
  uint64_t id[2] = {99, 12345};
  const auto ref = stream(id[0], id[1], 600);
  std::vector<kestrel_block4> out(10);
  aes_full_expand(out.data(), id, 75);
  EXPECT_EQ(0, std::memcmp(out.data(), ref.data(), 600));
}

}  // namespace
