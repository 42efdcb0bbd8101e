// TLWE key switching: moves a TLWE sample from one scalar key to another (of
// any dimension) through a table of encryptions of digit multiples of the
// input key.
//
// Memory: a key holds n * t * (2^base_bit - 1) samples of the output
// dimension n_out, each a 24-byte record plus a 64-byte aligned array of
// n_out words. For n = 2048, t = 5, base_bit = 3 and n_out = 744 that is
// 71680 samples, 71680 * 5952 bytes = 427 MB of masks; for the reverse key
// (744 -> 2048) 26040 samples of 16 KB, again about 427 MB.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "ring/gadget.h"

namespace check = kestrel::check;

namespace {

// out -= in over n mask words: a straight loop over aligned arrays, so that
// the compiler vectorises it.
// Every 8 words (one cache line) it also prefetches the matching line of the
// next entry.
inline void tlwe_sub_words_prefetch(Torus* __restrict out, const Torus* __restrict in, const Torus* next,
                                    int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __builtin_prefetch(next + i, 0, 0);
    for (int l = 0; l < 8; ++l) out[i + l] -= in[i + l];
  }
  for (; i < n; ++i) out[i] -= in[i];
}

}  // namespace

extern "C" {

TLWE_KS_Key tlwe_new_KS_key(TLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  check::tlwe_key(__func__, out_key, "output key");
  check::tlwe_key(__func__, in_key, "input key");
  check::table_gadget(__func__, t, base_bit);
  const int n = in_key->n;
  const int entries = (1 << base_bit) - 1;
  TLWE_KS_Key res = static_cast<TLWE_KS_Key>(safe_malloc(sizeof(*res)));
  res->base_bit = base_bit;
  res->t = t;
  res->n = n;
  res->s = static_cast<TLWE***>(safe_malloc(sizeof(TLWE**) * static_cast<size_t>(n)));
  for (int i = 0; i < n; ++i) {
    res->s[i] = static_cast<TLWE**>(safe_malloc(sizeof(TLWE*) * static_cast<size_t>(t)));
    const Torus si = in_key->s[i];
    for (int j = 0; j < t; ++j) {
      res->s[i][j] = static_cast<TLWE*>(safe_malloc(sizeof(TLWE) * static_cast<size_t>(entries)));
      const int shift = 64 - (j + 1) * base_bit;
      for (int k = 0; k < entries; ++k) {
        const Torus m = (static_cast<Torus>(k + 1) * si) << shift;
        res->s[i][j][k] = tlwe_new_sample(m, out_key);
      }
    }
  }
  return res;
}

void tlwe_keyswitch(TLWE out, TLWE in, TLWE_KS_Key ks_key) {
  const check::TlweKsShape shape = check::tlwe_ks_key(__func__, ks_key, "key");
  check::same_dimension(__func__, "key input", shape.n_in, "input", check::tlwe(__func__, in, "input"));
  check::same_dimension(__func__, "key output", shape.n_out, "output", check::tlwe(__func__, out, "output"));
  KESTREL_CHECK(out != in, "output must not be input");
  // The entries to subtract are gathered first, so that each subtraction can
  // prefetch the next entry (the table is far larger than the caches and its
  // entries are scattered).
  static thread_local std::vector<TLWE> used;
  const int t = ks_key->t;
  const kestrel::gadget::DigitCut cut(ks_key->base_bit, t);
  const int n_out = out->n;

  used.clear();
  used.reserve(static_cast<size_t>(in->n) * static_cast<size_t>(t));
  for (int i = 0; i < in->n; ++i) {
    const Torus ai = cut.round(in->a[i]);
    TLWE** row = ks_key->s[i];
    for (int j = 0; j < t; ++j) {
      const Torus aij = cut.digit(ai, j);
      if (aij != 0) used.push_back(row[j][aij - 1]);
    }
  }

  // out is a sample distinct from in; it starts as the trivial sample of the
  // input body.
  for (int i = 0; i < n_out; ++i) out->a[i] = 0;
  Torus b = in->b;
  const size_t count = used.size();
  for (size_t e = 0; e < count; ++e) {
    const Torus* next = used[e + 1 < count ? e + 1 : e]->a;
    tlwe_sub_words_prefetch(out->a, used[e]->a, next, n_out);
    b -= used[e]->b;
  }
  out->b = b;
}

void free_tlwe_ks_key(TLWE_KS_Key key) {
  if (key == nullptr) return;
  const int entries = (1 << key->base_bit) - 1;
  for (int i = 0; i < key->n; ++i) {
    for (int j = 0; j < key->t; ++j) {
      for (int k = 0; k < entries; ++k) free_tlwe(key->s[i][j][k]);
    }
  }
  for (int i = 0; i < key->n; ++i) {
    for (int j = 0; j < key->t; ++j) free(key->s[i][j]);
  }
  for (int i = 0; i < key->n; ++i) free(key->s[i]);
  free(key->s);
  free(key);
}

}  // extern "C"
