// Portable AES-128 in constant time: FIPS 197 key expansion and a bitsliced
// counter-mode kernel.
//
// The reference kernel: it runs on any x86-64 and the vector kernels are
// checked against it. No table is indexed by secret data (a table cipher
// would let the cache reveal the process key on processors without AES-NI):
// 128 blocks are processed at once in bitsliced form, word (byte b, bit i) of
// the state holding bit i of byte b of every block, and the S-box is the
// boolean circuit of Boyar and Peralta ("A depth-16 circuit for the AES
// S-box", 2011): 32 AND and 83 XOR/XNOR gates on the eight bit planes.
// ShiftRows is a renaming of the planes, MixColumns a few XORs per plane.
#include <cstring>

#include "core/secure.h"
#include "rnd/aes.h"

namespace kestrel::aes {
namespace {

using u64 = uint64_t;
// Two 64-bit lanes per plane word, in the compiler's portable vector type
// (SSE2 on any x86-64): 128 blocks per pass.
typedef u64 W __attribute__((vector_size(16)));
constexpr int kLanes = 2;
constexpr int kBlocks = 64 * kLanes;

// The AES S-box on eight bit planes: x[i] holds bit i (x[7] the most
// significant) of bytes side by side; the result replaces them.
template <class T>
void sbox(T x[8]) {
  using u64 = T;
  // Inputs in the order of the circuit: U0 is the most significant bit.
  const u64 U0 = x[7], U1 = x[6], U2 = x[5], U3 = x[4], U4 = x[3], U5 = x[2], U6 = x[1], U7 = x[0];
  // Top linear transform.
  const u64 T1 = U0 ^ U3;
  const u64 T2 = U0 ^ U5;
  const u64 T3 = U0 ^ U6;
  const u64 T4 = U3 ^ U5;
  const u64 T5 = U4 ^ U6;
  const u64 T6 = T1 ^ T5;
  const u64 T7 = U1 ^ U2;
  const u64 T8 = U7 ^ T6;
  const u64 T9 = U7 ^ T7;
  const u64 T10 = T6 ^ T7;
  const u64 T11 = U1 ^ U5;
  const u64 T12 = U2 ^ U5;
  const u64 T13 = T3 ^ T4;
  const u64 T14 = T6 ^ T11;
  const u64 T15 = T5 ^ T11;
  const u64 T16 = T5 ^ T12;
  const u64 T17 = T9 ^ T16;
  const u64 T18 = U3 ^ U7;
  const u64 T19 = T7 ^ T18;
  const u64 T20 = T1 ^ T19;
  const u64 T21 = U6 ^ U7;
  const u64 T22 = T7 ^ T21;
  const u64 T23 = T2 ^ T22;
  const u64 T24 = T2 ^ T10;
  const u64 T25 = T20 ^ T17;
  const u64 T26 = T3 ^ T16;
  const u64 T27 = T1 ^ T12;
  // Non-linear middle: the inversion in GF(2^8) through GF(2^4).
  const u64 M1 = T13 & T6;
  const u64 M2 = T23 & T8;
  const u64 M3 = T14 ^ M1;
  const u64 M4 = T19 & U7;
  const u64 M5 = M4 ^ M1;
  const u64 M6 = T3 & T16;
  const u64 M7 = T22 & T9;
  const u64 M8 = T26 ^ M6;
  const u64 M9 = T20 & T17;
  const u64 M10 = M9 ^ M6;
  const u64 M11 = T1 & T15;
  const u64 M12 = T4 & T27;
  const u64 M13 = M12 ^ M11;
  const u64 M14 = T2 & T10;
  const u64 M15 = M14 ^ M11;
  const u64 M16 = M3 ^ M2;
  const u64 M17 = M5 ^ T24;
  const u64 M18 = M8 ^ M7;
  const u64 M19 = M10 ^ M15;
  const u64 M20 = M16 ^ M13;
  const u64 M21 = M17 ^ M15;
  const u64 M22 = M18 ^ M13;
  const u64 M23 = M19 ^ T25;
  const u64 M24 = M22 ^ M23;
  const u64 M25 = M22 & M20;
  const u64 M26 = M21 ^ M25;
  const u64 M27 = M20 ^ M21;
  const u64 M28 = M23 ^ M25;
  const u64 M29 = M28 & M27;
  const u64 M30 = M26 & M24;
  const u64 M31 = M20 & M23;
  const u64 M32 = M27 & M31;
  const u64 M33 = M27 ^ M25;
  const u64 M34 = M21 & M22;
  const u64 M35 = M24 & M34;
  const u64 M36 = M24 ^ M25;
  const u64 M37 = M21 ^ M29;
  const u64 M38 = M32 ^ M33;
  const u64 M39 = M23 ^ M30;
  const u64 M40 = M35 ^ M36;
  const u64 M41 = M38 ^ M40;
  const u64 M42 = M37 ^ M39;
  const u64 M43 = M37 ^ M38;
  const u64 M44 = M39 ^ M40;
  const u64 M45 = M42 ^ M41;
  const u64 M46 = M44 & T6;
  const u64 M47 = M40 & T8;
  const u64 M48 = M39 & U7;
  const u64 M49 = M43 & T16;
  const u64 M50 = M38 & T9;
  const u64 M51 = M37 & T17;
  const u64 M52 = M42 & T15;
  const u64 M53 = M45 & T27;
  const u64 M54 = M41 & T10;
  const u64 M55 = M44 & T13;
  const u64 M56 = M40 & T23;
  const u64 M57 = M39 & T19;
  const u64 M58 = M43 & T3;
  const u64 M59 = M38 & T22;
  const u64 M60 = M37 & T20;
  const u64 M61 = M42 & T1;
  const u64 M62 = M45 & T4;
  const u64 M63 = M41 & T2;
  // Bottom linear transform, with the affine constant folded in (XNOR).
  const u64 L0 = M61 ^ M62;
  const u64 L1 = M50 ^ M56;
  const u64 L2 = M46 ^ M48;
  const u64 L3 = M47 ^ M55;
  const u64 L4 = M54 ^ M58;
  const u64 L5 = M49 ^ M61;
  const u64 L6 = M62 ^ L5;
  const u64 L7 = M46 ^ L3;
  const u64 L8 = M51 ^ M59;
  const u64 L9 = M52 ^ M53;
  const u64 L10 = M53 ^ L4;
  const u64 L11 = M60 ^ L2;
  const u64 L12 = M48 ^ M51;
  const u64 L13 = M50 ^ L0;
  const u64 L14 = M52 ^ M61;
  const u64 L15 = M55 ^ L1;
  const u64 L16 = M56 ^ L0;
  const u64 L17 = M57 ^ L1;
  const u64 L18 = M58 ^ L8;
  const u64 L19 = M63 ^ L4;
  const u64 L20 = L0 ^ L1;
  const u64 L21 = L1 ^ L7;
  const u64 L22 = L3 ^ L12;
  const u64 L23 = L18 ^ L2;
  const u64 L24 = L15 ^ L9;
  const u64 L25 = L6 ^ L10;
  const u64 L26 = L7 ^ L9;
  const u64 L27 = L8 ^ L10;
  const u64 L28 = L11 ^ L14;
  const u64 L29 = L11 ^ L17;
  x[7] = L6 ^ L24;
  x[6] = ~(L16 ^ L26);
  x[5] = ~(L19 ^ L28);
  x[4] = L6 ^ L21;
  x[3] = L20 ^ L22;
  x[2] = L25 ^ L29;
  x[1] = ~(L13 ^ L27);
  x[0] = ~(L6 ^ L23);
}

// Transposes a 64 x 64 bit matrix in place: afterwards bit j of a[i] is what
// bit i of a[j] was.
void transpose64(u64 a[64]) {
  static constexpr u64 kMasks[6] = {0x00000000FFFFFFFFull, 0x0000FFFF0000FFFFull, 0x00FF00FF00FF00FFull,
                                    0x0F0F0F0F0F0F0F0Full, 0x3333333333333333ull, 0x5555555555555555ull};
  for (int level = 0, width = 32; width > 0; ++level, width >>= 1) {
    const u64 m = kMasks[level];
    for (int i = 0; i < 64; i += 2 * width)
      for (int j = i; j < i + width; ++j) {
        const u64 t = ((a[j] >> width) ^ a[j + width]) & m;
        a[j] ^= t << width;
        a[j + width] ^= t;
      }
  }
}

// The bitsliced state of 64 blocks: plane[8 * b + i] holds bit i of byte b
// (bytes in FIPS 197 order: byte b is row b % 4 of column b / 4).
struct State {
  W plane[128];
  W* byte(int b) { return plane + 8 * b; }
  const W* byte(int b) const { return plane + 8 * b; }
};

// Bit i of k as a full-word mask.
inline W bit_mask(uint8_t k, int i) {
  const u64 m = u64{0} - ((k >> i) & 1);
  return W{m, m};
}

// Every bit of the round key as a full-word mask, XORed into its plane.
void add_round_key(State& s, const uint8_t rk[16]) {
  for (int b = 0; b < 16; ++b)
    for (int i = 0; i < 8; ++i) s.plane[8 * b + i] ^= bit_mask(rk[b], i);
}

void sub_bytes(State& s) {
  for (int b = 0; b < 16; ++b) sbox(s.byte(b));
}

// ShiftRows reads byte (r, c + r) where the round writes byte (r, c): it is
// folded into the indices of the step that follows it.
inline const W* shifted(const State& s, int r, int c) {
  return s.byte(r + 4 * ((c + r) & 3));
}

// x * 2 in GF(2^8) on planes: a shift, and 0x1b where the top bit was set.
inline void xtime(const W a[8], W out[8]) {
  out[0] = a[7];
  out[1] = a[0] ^ a[7];
  out[2] = a[1];
  out[3] = a[2] ^ a[7];
  out[4] = a[3] ^ a[7];
  out[5] = a[4];
  out[6] = a[5];
  out[7] = a[6];
}

// out = MixColumns(ShiftRows(s)) + round key: for each column,
// b_r = 2 (a_r + a_(r+1)) + a_(r+1) + a_(r+2) + a_(r+3).
void mix_shifted(const State& s, State& out, const uint8_t rk[16]) {
  for (int c = 0; c < 4; ++c) {
    const W* a[4];
    for (int r = 0; r < 4; ++r) a[r] = shifted(s, r, c);
    for (int r = 0; r < 4; ++r) {
      const W* a0 = a[r];
      const W* a1 = a[(r + 1) & 3];
      const W* a2 = a[(r + 2) & 3];
      const W* a3 = a[(r + 3) & 3];
      W sum[8], d[8];
      for (int i = 0; i < 8; ++i) sum[i] = a0[i] ^ a1[i];
      xtime(sum, d);
      W* o = out.byte(r + 4 * c);
      const uint8_t k = rk[r + 4 * c];
      for (int i = 0; i < 8; ++i) o[i] = d[i] ^ a1[i] ^ a2[i] ^ a3[i] ^ bit_mask(k, i);
    }
  }
}

// out = ShiftRows(s) + round key (the last round has no MixColumns).
void shift_add(const State& s, State& out, const uint8_t rk[16]) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      const W* a = shifted(s, r, c);
      W* o = out.byte(r + 4 * c);
      const uint8_t k = rk[r + 4 * c];
      for (int i = 0; i < 8; ++i) o[i] = a[i] ^ bit_mask(k, i);
    }
}

// The ten rounds, ping-ponging between s and work; returns the state that
// holds the result.
const State& encrypt_state(State& s, State& work, const RoundKeys& rk) {
  add_round_key(s, rk.bytes[0]);
  State* in = &s;
  State* out = &work;
  for (int r = 1; r < 10; ++r) {
    sub_bytes(*in);
    mix_shifted(*in, *out, rk.bytes[r]);
    State* t = in;
    in = out;
    out = t;
  }
  sub_bytes(*in);
  shift_add(*in, *out, rk.bytes[10]);
  return *out;
}

// The planes of bytes [8 h, 8 h + 8) from the 64-bit little-endian words
// w[j] of the blocks (block j in lane j / 64), and back.
void load_half(State& s, int h, u64 w[kBlocks]) {
  for (int lane = 0; lane < kLanes; ++lane) {
    u64* part = w + 64 * lane;
    transpose64(part);  // part[i] now holds bit i of the lane's words
    for (int i = 0; i < 64; ++i) s.plane[64 * h + i][lane] = part[i];
  }
}
void store_half(const State& s, int h, u64 w[kBlocks]) {
  for (int lane = 0; lane < kLanes; ++lane) {
    u64* part = w + 64 * lane;
    for (int i = 0; i < 64; ++i) part[i] = s.plane[64 * h + i][lane];
    transpose64(part);  // part[j] now holds block j's word
  }
}

// Encrypts the kBlocks counter blocks (nonce, ctr + j) into out (16 bytes
// each).
void encrypt_counters(const RoundKeys& rk, u64 nonce, u64 ctr, uint8_t* out) {
  State s, r;
  u64 lo[kBlocks], hi[kBlocks];
  for (int j = 0; j < kBlocks; ++j) lo[j] = nonce;
  for (int j = 0; j < kBlocks; ++j) hi[j] = ctr + static_cast<u64>(j);
  load_half(s, 0, lo);
  load_half(s, 1, hi);
  const State& res = encrypt_state(s, r, rk);
  store_half(res, 0, lo);
  store_half(res, 1, hi);
  for (int j = 0; j < kBlocks; ++j) {
    std::memcpy(out + 16 * j, &lo[j], 8);
    std::memcpy(out + 16 * j + 8, &hi[j], 8);
  }
  secure_wipe(&s, sizeof s);
  secure_wipe(&r, sizeof r);
  secure_wipe(lo, sizeof lo);
  secure_wipe(hi, sizeof hi);
}

// SubWord of the key schedule on the four bytes of w, through the same
// circuit (lane t of each plane holds byte t).
void sub_word(uint8_t w[4]) {
  u64 x[8] = {};
  for (int i = 0; i < 8; ++i)
    for (int t = 0; t < 4; ++t) x[i] |= static_cast<u64>((w[t] >> i) & 1) << t;
  sbox(x);
  for (int t = 0; t < 4; ++t) {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint8_t>(((x[i] >> t) & 1) << i);
    w[t] = v;
  }
  secure_wipe(x, sizeof x);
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
      t[0] = t[1];
      t[1] = t[2];
      t[2] = t[3];
      t[3] = t0;
      sub_word(t);
      t[0] ^= rcon;
      rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon & 0x80) ? 0x1b : 0));
    }
    for (int j = 0; j < 4; ++j) w[i][j] = static_cast<uint8_t>(w[i - 4][j] ^ t[j]);
  }
  std::memcpy(rk->bytes, w, sizeof rk->bytes);
  secure_wipe(w, sizeof w);
}

void encrypt_block_portable(const RoundKeys& rk, const uint8_t in[16], uint8_t out[16]) {
  State s;
  u64 lo[kBlocks] = {}, hi[kBlocks] = {};
  std::memcpy(&lo[0], in, 8);
  std::memcpy(&hi[0], in + 8, 8);
  load_half(s, 0, lo);
  load_half(s, 1, hi);
  State r;
  const State& res = encrypt_state(s, r, rk);
  store_half(res, 0, lo);
  store_half(res, 1, hi);
  std::memcpy(out, &lo[0], 8);
  std::memcpy(out + 8, &hi[0], 8);
  secure_wipe(&s, sizeof s);
  secure_wipe(&r, sizeof r);
  secure_wipe(lo, sizeof lo);
  secure_wipe(hi, sizeof hi);
}

void ctr_portable(const RoundKeys& rk, uint64_t nonce, uint64_t ctr, uint8_t* out, uint64_t steps) {
  // kBlocks blocks (kSteps steps of 16) per pass; a last partial pass is
  // computed whole and only its first steps are kept.
  constexpr uint64_t kSteps = kBlocks / 16;
  alignas(64) uint8_t batch[16 * kBlocks];
  for (uint64_t done = 0; done < steps; done += kSteps) {
    const uint64_t n = steps - done < kSteps ? steps - done : kSteps;
    if (n == kSteps) {
      encrypt_counters(rk, nonce, ctr + 16 * done, out + 256 * done);
    } else {
      encrypt_counters(rk, nonce, ctr + 16 * done, batch);
      std::memcpy(out + 256 * done, batch, 256 * n);
    }
  }
  secure_wipe(batch, sizeof batch);
}

}  // namespace kestrel::aes
