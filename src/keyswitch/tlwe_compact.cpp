// Compact TLWE key switching: one encryption per digit level of each input
// coefficient, multiplied by the signed digit at switch time.
//
// Row i t + j encrypts s_in[i] / 2^((j+1) base_bit) under the output key. The
// switch cuts each rounded mask word into t signed digits in
// [-2^(base_bit-1), 2^(base_bit-1)) (the gadget of the TRGSW products) and
// subtracts sum d row from the trivial sample of the body. The rows are read
// once, in storage order; rows are added into one accumulator per digit
// magnitude |d| (with the digit's sign), so that the stream of rows costs
// additions only, and the accumulators are multiplied by their magnitudes
// once at the end (for base_bit <= 4: at most eight accumulators, 48 KiB at
// n_out = 744). Larger digits multiply each row directly.
//
// Rows of 32-bit or 24-bit values keep the top bits of each word, rounded:
// the switch then computes modulo 2^32 in the top half of the output words.
// The switch streams its key from memory, so its time follows the key's
// bytes: key generation takes the narrowest width whose rounding the noise
// of the entries hides (tlwe_new_compact_KS_key).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "core/cpu.h"
#include "core/parallel.h"
#include "core/scratch.h"
#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "lwe/lwe.h"
#include "ring/gadget.h"
#include "rnd/rnd.h"

namespace kestrel::keyswitch {
namespace {

// Accumulators by digit magnitude up to this bound; larger digits multiply.
constexpr int kMaxGroups = 8;

template <class Word>
void add_portable(Word* acc, const Word* row, size_t words, const void*) {
  for (size_t k = 0; k < words; ++k) acc[k] += row[k];
}
template <class Word>
void sub_portable(Word* acc, const Word* row, size_t words, const void*) {
  for (size_t k = 0; k < words; ++k) acc[k] -= row[k];
}
template <class Word, class Signed>
void mul_add_portable(Word* acc, const Word* row, size_t words, Signed c) {
  const Word m = static_cast<Word>(c);
  for (size_t k = 0; k < words; ++k) acc[k] += m * row[k];
}

// The 32-bit word of the 24-bit value at p (three bytes, little-endian).
inline uint32_t word24(const uint8_t* p) {
  return (uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24);
}
void add24_portable(uint32_t* acc, const uint8_t* row, size_t words, const void*) {
  for (size_t k = 0; k < words; ++k) acc[k] += word24(row + 3 * k);
}
void sub24_portable(uint32_t* acc, const uint8_t* row, size_t words, const void*) {
  for (size_t k = 0; k < words; ++k) acc[k] -= word24(row + 3 * k);
}
void mul_add24_portable(uint32_t* acc, const uint8_t* row, size_t words, int32_t c) {
  const uint32_t m = static_cast<uint32_t>(c);
  for (size_t k = 0; k < words; ++k) acc[k] += m * word24(row + 3 * k);
}

const CompactKernels kPortable = {"portable",
                                  add_portable<uint64_t>,
                                  sub_portable<uint64_t>,
                                  mul_add_portable<uint64_t, int64_t>,
                                  add_portable<uint32_t>,
                                  sub_portable<uint32_t>,
                                  mul_add_portable<uint32_t, int32_t>,
                                  add24_portable,
                                  sub24_portable,
                                  mul_add24_portable};

// The top `bits` bits of a 64-bit word, rounded to nearest (modulo 2^bits).
inline uint64_t top_bits(uint64_t w, int bits) {
  return (w + (uint64_t{1} << (63 - bits))) >> (64 - bits);
}

// The switch on rows of row_bits-bit values into accumulators of Word
// (uint64_t for 64-bit rows, uint32_t otherwise); returns the sum
// sum d row in `acc` (stride words). The digits of every row are cut first,
// so that each row summed can request the next row that has a non-zero
// digit (rows of zero digits are never read).
template <class Word>
void sum_rows(Word* acc, Word* groups, size_t stride, const TLWE in, const TLWE_KS_Key key,
              const CompactKernels& K) {
  const int t = key->t;
  const gadget::Gadget g(key->base_bit, t, true);
  const int half = 1 << (key->base_bit - 1);
  const bool grouped = half <= kMaxGroups;
  const size_t row_bytes = compact_row_bytes(key->n_out, key->row_bits);
  static thread_local std::vector<std::pair<const uint8_t*, int>> used;
  used.clear();
  const uint8_t* row = static_cast<const uint8_t*>(key->rows);
  for (int i = 0; i < in->n; ++i)
    for (int j = 0; j < t; ++j, row += row_bytes) {
      const int d = static_cast<int>(static_cast<int64_t>(g.digit(in->a[i], j)));
      if (d != 0) used.emplace_back(row, d);
    }
  const int groups_used = grouped ? half : 0;
  std::memset(groups, 0, sizeof(Word) * stride * static_cast<size_t>(groups_used));
  std::memset(acc, 0, sizeof(Word) * stride);
  const size_t count = used.size();
  for (size_t e = 0; e < count; ++e) {
    const auto [r, d] = used[e];
    const void* next = e + 1 < count ? used[e + 1].first : nullptr;
    if (!grouped) {
      compact_add_row(K, key->row_bits, acc, r, stride, d, nullptr);
      continue;
    }
    Word* group = groups + stride * static_cast<size_t>((d > 0 ? d : -d) - 1);
    compact_add_row(K, key->row_bits, group, r, stride, d > 0 ? 1 : -1, next);
  }
  for (int m = 1; m <= groups_used; ++m) {
    if constexpr (sizeof(Word) == 8)
      K.mul_add64(acc, groups + stride * static_cast<size_t>(m - 1), stride, m);
    else
      K.mul_add32(acc, groups + stride * static_cast<size_t>(m - 1), stride, m);
  }
}

}  // namespace

const CompactKernels& portable_compact_kernels() {
  return kPortable;
}

const CompactKernels& compact_kernels() {
  static const CompactKernels& chosen =
      pick_kernels(kPortable, avx2_compact_kernels(), avx512_compact_kernels());
  return chosen;
}

namespace {

// acc += d * row through the add, subtract or multiply kernel of one width.
template <class Acc, class Row, class Signed>
void add_by_digit(void (*add)(Acc*, const Row*, size_t, const void*),
                  void (*sub)(Acc*, const Row*, size_t, const void*),
                  void (*mul_add)(Acc*, const Row*, size_t, Signed), void* acc, const void* row, size_t words,
                  int d, const void* next) {
  Acc* a = static_cast<Acc*>(acc);
  const Row* r = static_cast<const Row*>(row);
  if (d == 1)
    add(a, r, words, next);
  else if (d == -1)
    sub(a, r, words, next);
  else
    mul_add(a, r, words, d);
}

}  // namespace

void compact_add_row(const CompactKernels& K, int row_bits, void* acc, const void* row, size_t words, int d,
                     const void* next) {
  if (row_bits == 64)
    add_by_digit(K.add64, K.sub64, K.mul_add64, acc, row, words, d, next);
  else if (row_bits == 32)
    add_by_digit(K.add32, K.sub32, K.mul_add32, acc, row, words, d, next);
  else
    add_by_digit(K.add24, K.sub24, K.mul_add24, acc, row, words, d, next);
}

void compact_store_row(void* row, const Torus* mask, Torus body, int n_out, int row_bits) {
  if (row_bits == 64) {
    uint64_t* w = static_cast<uint64_t*>(row);
    std::memcpy(w, mask, sizeof(uint64_t) * static_cast<size_t>(n_out));
    w[n_out] = body;
    return;
  }
  if (row_bits == 32) {
    uint32_t* w = static_cast<uint32_t*>(row);
    for (int k = 0; k < n_out; ++k) w[k] = static_cast<uint32_t>(top_bits(mask[k], 32));
    w[n_out] = static_cast<uint32_t>(top_bits(body, 32));
    return;
  }
  uint8_t* p = static_cast<uint8_t*>(row);
  auto put = [](uint8_t* at, uint64_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
  };
  for (int k = 0; k < n_out; ++k) put(p + 3 * k, top_bits(mask[k], 24));
  put(p + 3 * static_cast<size_t>(n_out), top_bits(body, 24));
}

void compact_load_row(Torus* words, const void* row, int n_out, int row_bits) {
  const uint8_t* p = static_cast<const uint8_t*>(row);
  for (int k = 0; k <= n_out; ++k) {
    if (row_bits == 64) {
      std::memcpy(&words[k], p + 8 * static_cast<size_t>(k), 8);
    } else if (row_bits == 32) {
      uint32_t w;
      std::memcpy(&w, p + 4 * static_cast<size_t>(k), 4);
      words[k] = static_cast<Torus>(w) << 32;
    } else {
      words[k] = static_cast<Torus>(word24(p + 3 * static_cast<size_t>(k))) << 32;
    }
  }
}

void compact_keyswitch(TLWE out, TLWE in, TLWE_KS_Key key) {
  const int n_out = key->n_out;
  const size_t stride = compact_row_words(n_out, key->row_bits);
  const int half = 1 << (key->base_bit - 1);
  const size_t groups = half <= kMaxGroups ? static_cast<size_t>(half) : 0;
  const CompactKernels& K = compact_kernels();
  if (key->row_bits == 64) {
    static thread_local ScratchArray<uint64_t> scratch;
    uint64_t* acc = scratch.get(stride * (groups + 1));
    sum_rows<uint64_t>(acc, acc + stride, stride, in, key, K);
    for (int k = 0; k < n_out; ++k) out->a[k] = uint64_t{0} - acc[k];
    out->b = in->b - acc[n_out];
  } else {
    static thread_local ScratchArray<uint32_t> scratch;
    uint32_t* acc = scratch.get(stride * (groups + 1));
    sum_rows<uint32_t>(acc, acc + stride, stride, in, key, K);
    for (int k = 0; k < n_out; ++k) out->a[k] = static_cast<uint64_t>(uint32_t{0} - acc[k]) << 32;
    out->b = in->b - (static_cast<uint64_t>(acc[n_out]) << 32);
  }
}

}  // namespace kestrel::keyswitch

namespace check = kestrel::check;

extern "C" {

TLWE_KS_Key tlwe_new_compact_KS_key(TLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  const int n_out = check::tlwe_key(__func__, out_key, "output key");
  const int n = check::tlwe_key(__func__, in_key, "input key");
  check::table_gadget(__func__, t, base_bit);

  // The narrowest rows whose rounding (a uniform error of variance
  // 2^(2 (64 - bits)) / 12 per word, on the body and on each mask word times
  // its key coefficient) adds at most 1/16 of the entries' noise variance:
  // 24 bits, 32 bits, or the whole words.
  double key_norm = 1.0;
  for (int k = 0; k < n_out; ++k) {
    const double s = static_cast<double>(static_cast<int64_t>(out_key->s[k]));
    key_norm += s * s;
  }
  const double allowed = out_key->sigma * out_key->sigma / 16.0;
  int row_bits = 64;
  for (int bits : {32, 24})
    if (key_norm / 12.0 * std::ldexp(1.0, -2 * bits) <= allowed) row_bits = bits;

  const size_t rows = static_cast<size_t>(n) * static_cast<size_t>(t);
  const size_t row_bytes = kestrel::keyswitch::compact_row_bytes(n_out, row_bits);
  TLWE_KS_Key res = static_cast<TLWE_KS_Key>(safe_malloc(sizeof(*res)));
  res->s = nullptr;
  res->base_bit = base_bit;
  res->t = t;
  res->n = n;
  res->layout = KESTREL_TLWE_KS_COMPACT;
  res->n_out = n_out;
  res->row_bits = row_bits;
  // One block of rows read in order: on 2 MiB pages where the system grants
  // them, so that a pass meets a translation miss per 2 MiB.
  res->rows = kestrel::large_aligned_malloc(row_bytes * rows);
  std::memset(res->rows, 0, row_bytes * rows);

  // Row r takes mask number r of the key's own seed; the noise comes from
  // the random source.
  kestrel::rnd::draw_seed(res->seed);
  const kestrel::rnd::SeedStream stream(res->seed);
  kestrel::for_each_row(n, [&](int i) {
    TLWE sample = tlwe_alloc_sample(n_out);
    for (int j = 0; j < t; ++j) {
      const Torus m = in_key->s[i] << (64 - (j + 1) * base_bit);
      const size_t r = static_cast<size_t>(i) * static_cast<size_t>(t) + static_cast<size_t>(j);
      stream.fill(r, sample->a, static_cast<size_t>(n_out));
      kestrel::lwe::tlwe_encrypt_mask(sample, m, out_key);
      kestrel::keyswitch::compact_store_row(static_cast<uint8_t*>(res->rows) + r * row_bytes, sample->a,
                                            sample->b, n_out, row_bits);
    }
    free_tlwe(sample);
  });
  return res;
}

}  // extern "C"
