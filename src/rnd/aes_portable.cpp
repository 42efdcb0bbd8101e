// Portable AES-128: FIPS 197 key expansion and a 32-bit table cipher.
//
// The reference kernel: it runs on any x86-64 and the vector kernels are
// checked against it. The tables are computed at compile time from the
// field arithmetic of GF(2^8), so no table is typed in by hand.
#include <array>
#include <cstring>

#include "core/secure.h"
#include "rnd/aes.h"

namespace kestrel::aes {
namespace {

constexpr uint8_t gf_mul2(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) r ^= a;
    a = gf_mul2(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t rotl8(uint8_t x, int s) {
  return static_cast<uint8_t>((x << s) | (x >> (8 - s)));
}

constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    // Multiplicative inverse as x^254 (0 maps to 0).
    uint8_t inv = 1, base = static_cast<uint8_t>(x);
    for (int e = 254; e > 0; e >>= 1) {
      if (e & 1) inv = gf_mul(inv, base);
      base = gf_mul(base, base);
    }
    if (x == 0) inv = 0;
    s[x] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSbox = make_sbox();

constexpr uint32_t rotl32(uint32_t x, int s) {
  return s == 0 ? x : (x << s) | (x >> (32 - s));
}

// Column words are little-endian: byte r of a column (row r) is bits 8r..8r+7.
// Table t gives the MixColumns contribution of an S-box output in row t.
constexpr std::array<std::array<uint32_t, 256>, 4> make_tables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int x = 0; x < 256; ++x) {
    const uint32_t s = kSbox[x];
    const uint32_t w = gf_mul2(static_cast<uint8_t>(s)) | (s << 8) | (s << 16) |
                       static_cast<uint32_t>(gf_mul(static_cast<uint8_t>(s), 3)) << 24;
    for (int r = 0; r < 4; ++r) t[r][x] = rotl32(w, 8 * r);
  }
  return t;
}

constexpr std::array<std::array<uint32_t, 256>, 4> kT = make_tables();

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Encrypts B blocks in lockstep; independent table look-ups of several blocks
// overlap in the pipeline.
template <int B>
inline void encrypt(const uint32_t rk[44], const uint8_t* in, uint8_t* out) {
  uint32_t s[B][4];
  for (int b = 0; b < B; ++b)
    for (int c = 0; c < 4; ++c) s[b][c] = load32(in + 16 * b + 4 * c) ^ rk[c];
  for (int r = 1; r < 10; ++r) {
    const uint32_t* k = rk + 4 * r;
    for (int b = 0; b < B; ++b) {
      uint32_t t[4];
      for (int c = 0; c < 4; ++c)
        t[c] = kT[0][s[b][c] & 0xff] ^ kT[1][(s[b][(c + 1) & 3] >> 8) & 0xff] ^
               kT[2][(s[b][(c + 2) & 3] >> 16) & 0xff] ^ kT[3][s[b][(c + 3) & 3] >> 24] ^ k[c];
      for (int c = 0; c < 4; ++c) s[b][c] = t[c];
    }
  }
  // Final round: SubBytes and ShiftRows only.
  const uint32_t* k = rk + 40;
  for (int b = 0; b < B; ++b) {
    uint32_t o[4];
    for (int c = 0; c < 4; ++c)
      o[c] = (static_cast<uint32_t>(kSbox[s[b][c] & 0xff]) |
              static_cast<uint32_t>(kSbox[(s[b][(c + 1) & 3] >> 8) & 0xff]) << 8 |
              static_cast<uint32_t>(kSbox[(s[b][(c + 2) & 3] >> 16) & 0xff]) << 16 |
              static_cast<uint32_t>(kSbox[s[b][(c + 3) & 3] >> 24]) << 24) ^
             k[c];
    std::memcpy(out + 16 * b, o, 16);
  }
}

}  // namespace

void expand_key(const uint8_t key[16], RoundKeys* rk) {
  uint8_t w[44][4];
  std::memcpy(w, key, 16);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint8_t t[4] = {w[i - 1][0], w[i - 1][1], w[i - 1][2], w[i - 1][3]};
    if (i % 4 == 0) {
      // SubWord(RotWord(t)) xor Rcon.
      const uint8_t t0 = t[0];
      t[0] = static_cast<uint8_t>(kSbox[t[1]] ^ rcon);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[t0];
      rcon = gf_mul2(rcon);
    }
    for (int j = 0; j < 4; ++j) w[i][j] = static_cast<uint8_t>(w[i - 4][j] ^ t[j]);
  }
  std::memcpy(rk->bytes, w, sizeof rk->bytes);
  secure_wipe(w, sizeof w);
}

void encrypt_block_portable(const RoundKeys& rk, const uint8_t in[16], uint8_t out[16]) {
  uint32_t k[44];
  std::memcpy(k, rk.bytes, sizeof k);
  encrypt<1>(k, in, out);
  secure_wipe(k, sizeof k);
}

void ctr_portable(const RoundKeys& rk, uint64_t nonce, uint64_t ctr, uint8_t* out, uint64_t steps) {
  uint32_t k[44];
  std::memcpy(k, rk.bytes, sizeof k);
  constexpr int kLanes = 2;
  uint8_t blocks[kLanes][16];
  for (int j = 0; j < kLanes; ++j) std::memcpy(blocks[j], &nonce, 8);
  for (uint64_t b = 0; b < steps * 16; b += kLanes) {
    for (int j = 0; j < kLanes; ++j) {
      const uint64_t c = ctr + b + j;
      std::memcpy(blocks[j] + 8, &c, 8);
    }
    encrypt<kLanes>(k, blocks[0], out + 16 * b);
  }
  secure_wipe(k, sizeof k);
}

}  // namespace kestrel::aes
