// Batches of TLWE key switches with one key.
//
// A batch is cut into groups (core/parallel.h: for_each_group) that run on
// the library's threads. A group walks the key once, in storage order, and
// applies each part of it to every element of the group before the next
// part: the block of one input coefficient's entries (table layout: t
// (2^base_bit - 1) rows, 210 KiB for 2048 -> 744 with t = 5, base_bit = 3)
// or one row (compact layout). The part stays in cache while the group uses
// it, so the key is read from memory once per group instead of once per
// element. The group's accumulators (one row each) stay in the second-level
// cache.
//
// Sums modulo the word size do not depend on the order of their terms, so
// each element gets the words of tlwe_keyswitch exactly.
#include <cstdint>
#include <cstring>

#include "core/parallel.h"
#include "core/scratch.h"
#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "ring/gadget.h"

namespace kestrel::keyswitch {
namespace {

// Elements per group: their accumulators (one row of the key each) within
// 128 KiB, beside the part of the key in use; at most kMaxGroup.
constexpr int kMaxGroup = 32;
int group_size(size_t row_bytes) {
  const size_t fit = (size_t{128} << 10) / row_bytes;
  return fit < 1 ? 1 : fit > static_cast<size_t>(kMaxGroup) ? kMaxGroup : static_cast<int>(fit);
}

// Table layout: out[c] = (0 - sum of the rows of the digits of in[c],
// in[c]->b - sum of their bodies). The next coefficient's block is
// requested, one row's worth of lines per row summed, while this one is
// used (its rows are adjacent: keyswitch.h).
void table_group(TLWE* out, TLWE* in, int count, TLWE_KS_Key key) {
  const int t = key->t;
  const int n = key->n;
  const int n_out = key->n_out;
  const size_t stride = table_row_words(n_out);
  const size_t block = static_cast<size_t>(t) * static_cast<size_t>((1 << key->base_bit) - 1) * stride;
  const gadget::DigitCut cut(key->base_bit, t);
  const CompactKernels& K = compact_kernels();
  static thread_local ScratchArray<Torus> acc_s;
  Torus* acc = acc_s.get(static_cast<size_t>(kMaxGroup) * stride);
  Torus body[kMaxGroup];
  std::memset(acc, 0, sizeof(Torus) * stride * static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) body[c] = in[c]->b;
  for (int i = 0; i < n; ++i) {
    TLWE** rows = key->s[i];
    const Torus* ahead = i + 1 < n ? key->s[i + 1][0][0]->a : nullptr;
    const Torus* ahead_end = ahead + block;
    for (int c = 0; c < count; ++c) {
      const Torus ai = cut.round(in[c]->a[i]);
      Torus* ac = acc + static_cast<size_t>(c) * stride;
      for (int j = 0; j < t; ++j) {
        const Torus d = cut.digit(ai, j);
        if (d == 0) continue;
        const TLWE e = rows[j][d - 1];
        K.sub64(ac, e->a, stride, ahead != nullptr && ahead < ahead_end ? ahead : nullptr);
        if (ahead != nullptr) ahead += stride;
        body[c] -= e->b;
      }
    }
  }
  for (int c = 0; c < count; ++c) {
    std::memcpy(out[c]->a, acc + static_cast<size_t>(c) * stride, sizeof(Torus) * static_cast<size_t>(n_out));
    out[c]->b = body[c];
  }
}

// acc += d * row for a signed digit d != 0, on rows of Word.
template <class Word>
void add_digit(const CompactKernels& K, Word* acc, const Word* row, size_t words, int d, const void* next) {
  if constexpr (sizeof(Word) == 8) {
    if (d == 1)
      K.add64(acc, row, words, next);
    else if (d == -1)
      K.sub64(acc, row, words, next);
    else
      K.mul_add64(acc, row, words, d);
  } else {
    if (d == 1)
      K.add32(acc, row, words, next);
    else if (d == -1)
      K.sub32(acc, row, words, next);
    else
      K.mul_add32(acc, row, words, d);
  }
}

// Compact layout: acc[c] = sum over the rows of d * row, d the signed digit
// of in[c] for the row; the rows are read once, in storage order, each
// requesting the next along its first use.
template <class Word>
void compact_group(TLWE* out, TLWE* in, int count, TLWE_KS_Key key) {
  const int t = key->t;
  const int n_out = key->n_out;
  const size_t stride = compact_row_words(n_out, key->row_bits);
  const gadget::Gadget g(key->base_bit, t, true);
  const CompactKernels& K = compact_kernels();
  static thread_local ScratchArray<Word> acc_s;
  Word* acc = acc_s.get(static_cast<size_t>(kMaxGroup) * stride);
  std::memset(acc, 0, sizeof(Word) * stride * static_cast<size_t>(count));
  const Word* row = static_cast<const Word*>(key->rows);
  const Word* end = row + static_cast<size_t>(key->n) * static_cast<size_t>(t) * stride;
  for (int i = 0; i < key->n; ++i)
    for (int j = 0; j < t; ++j, row += stride) {
      const void* next = row + stride < end ? row + stride : nullptr;
      for (int c = 0; c < count; ++c) {
        const int d = static_cast<int>(static_cast<int64_t>(g.digit(in[c]->a[i], j)));
        if (d == 0) continue;
        add_digit(K, acc + static_cast<size_t>(c) * stride, row, stride, d, next);
        next = nullptr;
      }
    }
  for (int c = 0; c < count; ++c) {
    const Word* a = acc + static_cast<size_t>(c) * stride;
    if constexpr (sizeof(Word) == 8) {
      for (int k = 0; k < n_out; ++k) out[c]->a[k] = uint64_t{0} - a[k];
      out[c]->b = in[c]->b - a[n_out];
    } else {
      for (int k = 0; k < n_out; ++k) out[c]->a[k] = static_cast<uint64_t>(uint32_t{0} - a[k]) << 32;
      out[c]->b = in[c]->b - (static_cast<uint64_t>(a[n_out]) << 32);
    }
  }
}

}  // namespace
}  // namespace kestrel::keyswitch

namespace check = kestrel::check;

extern "C" {

void tlwe_keyswitch_batch(TLWE* out, TLWE* in, int count, TLWE_KS_Key key) {
  const check::TlweKsShape shape = check::tlwe_ks_key(__func__, key, "key");
  check::batch_count(__func__, count);
  if (count == 0) return;
  check::not_null(__func__, out, "output array");
  check::not_null(__func__, in, "input array");
  for (int c = 0; c < count; ++c) {
    const check::ElementName o("output", c), x("input", c);
    check::same_dimension(__func__, "key input", shape.n_in, x, check::tlwe(__func__, in[c], x));
    check::same_dimension(__func__, "key output", shape.n_out, o, check::tlwe(__func__, out[c], o));
  }
  check::distinct_outputs(__func__, reinterpret_cast<const void* const*>(out),
                          reinterpret_cast<const void* const*>(in), count);
  using namespace kestrel::keyswitch;
  // An element's input is read in full before its output is written.
  if (key->layout == KESTREL_TLWE_KS_COMPACT) {
    const size_t row_bytes = compact_row_words(key->n_out, key->row_bits) * (key->row_bits / 8);
    kestrel::for_each_group(count, group_size(row_bytes), [&](int first, int size) {
      if (key->row_bits == 64)
        compact_group<uint64_t>(out + first, in + first, size, key);
      else
        compact_group<uint32_t>(out + first, in + first, size, key);
    });
    return;
  }
  kestrel::for_each_group(count, group_size(table_row_words(key->n_out) * sizeof(Torus)),
                          [&](int first, int size) { table_group(out + first, in + first, size, key); });
}

}  // extern "C"
