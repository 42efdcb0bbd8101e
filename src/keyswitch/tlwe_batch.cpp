// Batches of TLWE key switches with one key.
//
// The switch is memory-bound: the key (427 MB for 2048 -> 744 with t = 5,
// base_bit = 3) is far larger than the caches, and a switch alone reads
// about an eighth of it. A batch is cut into chunks of elements, and each
// chunk walks the key once, in storage order, applying each part of it to
// every element of the chunk before the next part: the block of one input
// coefficient's entries (table layout: t (2^base_bit - 1) rows, 210 KiB for
// the key above) or one row (compact layout). On several threads the key is
// split among them, each summing its share of the input coefficients for the
// whole chunk; the shares are added afterwards. One read of the key from
// memory then serves a whole chunk, whatever the thread count.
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

// Elements per chunk, at most kMaxChunk. On one thread, as many as keep
// their accumulators within 768 KiB (128 for rows of 744 words): beyond the
// second-level cache, but the key is read half as often as with 64. On
// several threads the key is the bottleneck (each thread sums its share
// for the whole chunk, at memory speed): twice as many (256 for rows of 744
// words), a read of the key per 256 elements.
constexpr int kMaxChunk = 256;
int chunk_size(size_t row_bytes, int threads) {
  const size_t budget = threads > 1 ? size_t{1536} << 10 : size_t{768} << 10;
  const size_t fit = budget / row_bytes;
  return fit < 1 ? 1 : fit > static_cast<size_t>(kMaxChunk) ? kMaxChunk : static_cast<int>(fit);
}

// Table layout, input coefficients [i0, i1) of the elements in[0 .. count):
// acc[c] = 0 - the sum of the rows of in[c]'s digits, body[c] = 0 - the sum
// of their bodies. The next coefficient's block is requested, one row's
// worth of lines per row summed, while this one is used (its rows are
// adjacent: keyswitch.h).
void table_part(Torus* acc, Torus* body, TLWE* in, int count, TLWE_KS_Key key, int i0, int i1) {
  const int t = key->t;
  const size_t stride = table_row_words(key->n_out);
  const size_t block = static_cast<size_t>(t) * static_cast<size_t>((1 << key->base_bit) - 1) * stride;
  const gadget::DigitCut cut(key->base_bit, t);
  const CompactKernels& K = compact_kernels();
  std::memset(acc, 0, sizeof(Torus) * stride * static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) body[c] = 0;
  for (int i = i0; i < i1; ++i) {
    TLWE** rows = key->s[i];
    const Torus* ahead = i + 1 < i1 ? key->s[i + 1][0][0]->a : nullptr;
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
}

// Compact layout, input coefficients [i0, i1): acc[c] = the sum over their
// rows of d * row (body in word n_out), d the signed digit of in[c] for the
// row; the rows are read once, in storage order, each requesting the next
// along its first use.
template <class Word>
void compact_part(Word* acc, TLWE* in, int count, TLWE_KS_Key key, int i0, int i1) {
  const int t = key->t;
  const size_t stride = compact_row_words(key->n_out, key->row_bits);
  const size_t row_bytes = compact_row_bytes(key->n_out, key->row_bits);
  const gadget::Gadget g(key->base_bit, t, true);
  const CompactKernels& K = compact_kernels();
  std::memset(acc, 0, sizeof(Word) * stride * static_cast<size_t>(count));
  const uint8_t* rows = static_cast<const uint8_t*>(key->rows);
  const uint8_t* row = rows + static_cast<size_t>(i0) * static_cast<size_t>(t) * row_bytes;
  const uint8_t* end = rows + static_cast<size_t>(i1) * static_cast<size_t>(t) * row_bytes;
  for (int i = i0; i < i1; ++i)
    for (int j = 0; j < t; ++j, row += row_bytes) {
      const void* next = row + row_bytes < end ? row + row_bytes : nullptr;
      for (int c = 0; c < count; ++c) {
        const int d = static_cast<int>(static_cast<int64_t>(g.digit(in[c]->a[i], j)));
        if (d == 0) continue;
        compact_add_row(K, key->row_bits, acc + static_cast<size_t>(c) * stride, row, stride, d, next);
        next = nullptr;
      }
    }
}

// The switch of a batch: per chunk, `parts` shares of the input coefficients
// summed on the library's threads into this thread's scratch, then added up
// into the outputs. Word is the accumulator word: 64 bits for the table layout
// and 64-bit rows, 32 bits for narrower rows.
template <class Word>
void switch_batch(TLWE* out, TLWE* in, int count, TLWE_KS_Key key) {
  const bool compact = key->layout == KESTREL_TLWE_KS_COMPACT;
  const int n = key->n;
  const int n_out = key->n_out;
  const size_t stride = compact ? compact_row_words(n_out, key->row_bits) : table_row_words(n_out);
  const int threads = thread_count();
  const int chunk = chunk_size(stride * sizeof(Word), threads);
  const int chunks = (count + chunk - 1) / chunk;
  const int parts = threads < n ? threads : n;
  // Every part's accumulators (and bodies, table layout) for one chunk:
  // 23 MiB for 15 threads and rows of 744 words, kept for the next batch.
  const size_t part_words = static_cast<size_t>(chunk) * stride;
  static thread_local ScratchArray<Word> acc_s;
  static thread_local ScratchArray<Torus> body_s;
  Word* acc = acc_s.get(static_cast<size_t>(parts) * part_words);
  Torus* body = body_s.get(static_cast<size_t>(parts) * static_cast<size_t>(chunk));
  constexpr int shift = 64 - 8 * static_cast<int>(sizeof(Word));
  for (int h = 0; h < chunks; ++h) {
    const int first = static_cast<int>(static_cast<long long>(h) * count / chunks);
    const int size = static_cast<int>(static_cast<long long>(h + 1) * count / chunks) - first;
    for_each_row(parts, [&](int p) {
      const int i0 = static_cast<int>(static_cast<long long>(p) * n / parts);
      const int i1 = static_cast<int>(static_cast<long long>(p + 1) * n / parts);
      Word* a = acc + static_cast<size_t>(p) * part_words;
      if constexpr (sizeof(Word) == 8) {
        if (!compact) {
          table_part(a, body + static_cast<size_t>(p) * chunk, in + first, size, key, i0, i1);
          return;
        }
      }
      compact_part<Word>(a, in + first, size, key, i0, i1);
    });
    // Every input of the chunk is read in full before its output is written,
    // so out[i] may be in[i].
    for_each_row(size, [&](int c) {
      TLWE o = out[first + c];
      const size_t at = static_cast<size_t>(c) * stride;
      Torus b = in[first + c]->b;
      if (compact) {
        Word sum = 0;
        for (int p = 0; p < parts; ++p) sum += acc[p * part_words + at + n_out];
        b -= static_cast<Torus>(sum) << shift;
      } else {
        for (int p = 0; p < parts; ++p) b += body[static_cast<size_t>(p) * chunk + c];
      }
      for (int k = 0; k < n_out; ++k) {
        Word sum = 0;
        for (int p = 0; p < parts; ++p) sum += acc[p * part_words + at + k];
        // Compact rows hold +d * row: the switch subtracts them.
        o->a[k] = static_cast<Torus>(compact ? static_cast<Word>(Word{0} - sum) : sum) << shift;
      }
      o->b = b;
    });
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
  if (key->layout == KESTREL_TLWE_KS_COMPACT && key->row_bits != 64)
    kestrel::keyswitch::switch_batch<uint32_t>(out, in, count, key);
  else
    kestrel::keyswitch::switch_batch<uint64_t>(out, in, count, key);
}

}  // extern "C"
