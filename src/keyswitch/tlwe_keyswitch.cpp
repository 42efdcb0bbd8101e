// TLWE key switching: moves a TLWE sample from one scalar key to another (of
// any dimension) through a table of encryptions of digit multiples of the
// input key.
//
// Memory: a key holds n * t * (2^base_bit - 1) samples of the output
// dimension n_out. For n = 2048, t = 5, base_bit = 3 and n_out = 744 that is
// 71680 samples, 71680 * 5952 bytes = 427 MB of masks; for the reverse key
// (744 -> 2048) 26040 samples of 16 KB, again about 427 MB. The masks of all
// entries are one block (64-byte aligned rows in table order, on 2 MiB pages
// where the system grants them) that starts at s[0][0][0]->a, and the
// records are one array that starts at s[0][0][0]: a switch reads some 53 MB
// of scattered rows, and one block spares it a translation miss per row.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/core.h"
#include "core/parallel.h"
#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "lwe/lwe.h"
#include "ring/gadget.h"
#include "rnd/rnd.h"

namespace check = kestrel::check;

namespace {

// Rows subtracted together: each word of the output is loaded and stored
// once per group instead of once per row, and the group's rows are as many
// streams from memory at the same time.
constexpr int kGroup = 8;

// out -= rows[0] + ... + rows[kGroup - 1] over n words, requesting along the
// way the rows of the next group (`next`) one line at a time, so that they
// arrive while this group is summed.
inline void sub_rows(Torus* __restrict out, const Torus* const* rows, const Torus* const* next, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int g = 0; g < kGroup; ++g) __builtin_prefetch(next[g] + i, 0, 3);
    for (int w = 0; w < 8; ++w) {
      Torus x = out[i + w];
      for (int g = 0; g < kGroup; ++g) x -= rows[g][i + w];
      out[i + w] = x;
    }
  }
  for (; i < n; ++i)
    for (int g = 0; g < kGroup; ++g) out[i] -= rows[g][i];
}

}  // namespace

extern "C" {

TLWE_KS_Key tlwe_new_KS_key(TLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  check::tlwe_key(__func__, out_key, "output key");
  check::tlwe_key(__func__, in_key, "input key");
  check::table_gadget(__func__, t, base_bit);
  const int n = in_key->n;
  const int entries = (1 << base_bit) - 1;
  const size_t total = static_cast<size_t>(n) * static_cast<size_t>(t) * static_cast<size_t>(entries);
  const size_t stride = kestrel::keyswitch::table_row_words(out_key->n);
  TLWE_KS_Key res = static_cast<TLWE_KS_Key>(safe_malloc(sizeof(*res)));
  res->base_bit = base_bit;
  res->t = t;
  res->n = n;
  res->layout = KESTREL_TLWE_KS_TABLE;
  res->n_out = out_key->n;
  res->row_bits = 64;
  res->rows = nullptr;
  TLWE records = nullptr;
  Torus* masks = nullptr;
  if (total > 0) {
    records = static_cast<TLWE>(safe_malloc(sizeof(*records) * total));
    masks = static_cast<Torus*>(kestrel::large_aligned_malloc(sizeof(Torus) * stride * total));
  }
  res->s = static_cast<TLWE***>(safe_malloc(sizeof(TLWE**) * static_cast<size_t>(n)));
  // Entry (i, j, k) takes mask number (i t + j) (2^base_bit - 1) + k of the
  // key's own seed; the noise comes from the random source.
  kestrel::rnd::draw_seed(res->seed);
  const kestrel::rnd::SeedStream stream(res->seed);
  // The records are allocated here; the rows of input coefficient i are then
  // filled on the library's threads, each entry from its own place in the
  // seed's stream.
  for (int i = 0; i < n; ++i) {
    res->s[i] = static_cast<TLWE**>(safe_malloc(sizeof(TLWE*) * static_cast<size_t>(t)));
    for (int j = 0; j < t; ++j)
      res->s[i][j] = static_cast<TLWE*>(safe_malloc(sizeof(TLWE) * static_cast<size_t>(entries)));
  }
  kestrel::for_each_row(n, [&](int i) {
    const Torus si = in_key->s[i];
    for (int j = 0; j < t; ++j) {
      const int shift = 64 - (j + 1) * base_bit;
      for (int k = 0; k < entries; ++k) {
        const size_t e = (static_cast<size_t>(i) * static_cast<size_t>(t) + static_cast<size_t>(j)) *
                             static_cast<size_t>(entries) +
                         static_cast<size_t>(k);
        TLWE c = &records[e];
        c->a = masks + e * stride;
        c->n = out_key->n;
        const Torus m = (static_cast<Torus>(k + 1) * si) << shift;
        stream.fill(e, c->a, static_cast<size_t>(out_key->n));
        kestrel::lwe::tlwe_encrypt_mask(c, m, out_key);
        res->s[i][j][k] = c;
      }
    }
  });
  return res;
}

void tlwe_keyswitch(TLWE out, TLWE in, TLWE_KS_Key ks_key) {
  const check::TlweKsShape shape = check::tlwe_ks_key(__func__, ks_key, "key");
  check::same_dimension(__func__, "key input", shape.n_in, "input", check::tlwe(__func__, in, "input"));
  check::same_dimension(__func__, "key output", shape.n_out, "output", check::tlwe(__func__, out, "output"));
  KESTREL_CHECK(out != in, "output must not be input");
  if (ks_key->layout == KESTREL_TLWE_KS_COMPACT) {
    kestrel::keyswitch::compact_keyswitch(out, in, ks_key);
    return;
  }
  // The rows to subtract are gathered first, so that each group of rows can
  // request the next group while it is summed (the table is far larger than
  // the caches and the rows a switch uses are scattered over it).
  static thread_local std::vector<const Torus*> used;
  const int t = ks_key->t;
  const kestrel::gadget::DigitCut cut(ks_key->base_bit, t);
  const int n_out = out->n;

  used.clear();
  used.reserve(static_cast<size_t>(in->n) * static_cast<size_t>(t) + kGroup);
  // out is a sample distinct from in; it starts as the trivial sample of the
  // input body.
  Torus b = in->b;
  for (int i = 0; i < in->n; ++i) {
    const Torus ai = cut.round(in->a[i]);
    TLWE** row = ks_key->s[i];
    for (int j = 0; j < t; ++j) {
      const Torus aij = cut.digit(ai, j);
      if (aij != 0) {
        const TLWE entry = row[j][aij - 1];
        used.push_back(entry->a);
        b -= entry->b;
      }
    }
  }
  for (int i = 0; i < n_out; ++i) out->a[i] = 0;
  const size_t count = used.size();
  const size_t whole = count - count % kGroup;
  // The group after the last whole one requests the first rows again:
  // harmless, they are not read.
  for (size_t g = 0; g < kGroup; ++g) used.push_back(count > 0 ? used[0] : out->a);
  for (size_t e = 0; e < whole; e += kGroup) {
    const Torus* const* next = used.data() + (e + kGroup < whole ? e + kGroup : whole);
    sub_rows(out->a, used.data() + e, next, n_out);
  }
  for (size_t e = whole; e < count; ++e)
    for (int i = 0; i < n_out; ++i) out->a[i] -= used[e][i];
  out->b = b;
}

void free_tlwe_ks_key(TLWE_KS_Key key) {
  if (key == nullptr) return;
  if (key->layout == KESTREL_TLWE_KS_COMPACT) {
    std::free(key->rows);
    std::free(key);
    return;
  }
  // The records and the masks of every entry are two blocks, at the first entry.
  if (key->n > 0 && key->t > 0 && key->base_bit > 0) {
    TLWE first = key->s[0][0][0];
    std::free(first->a);
    std::free(first);
  }
  for (int i = 0; i < key->n; ++i) {
    for (int j = 0; j < key->t; ++j) free(key->s[i][j]);
  }
  for (int i = 0; i < key->n; ++i) free(key->s[i]);
  free(key->s);
  free(key);
}

}  // extern "C"
