// The generic packing key shared by the packing-1 and private kinds: rows of
// compressed encryptions of zero, generated on several threads, each given
// its message by the kind.
#include "core/parallel.h"
#include "keyswitch/packing.h"
#include "lwe/lwe.h"

namespace kestrel::keyswitch {

// Builds the table in two phases: the calling thread allocates all records, then the rows are
// filled in parallel, so workers only write into samples that already exist. The sizes stored in
// the key are what free_trlwe_generic_ks_key later walks by.
Generic_KS_Key new_generic_key(TRLWE_Key out_key, int n, int include_b, int t, int base_bit,
                               const std::function<void(Torus* body, int i, int j, int k)>& set_message) {
  // Digit 0 contributes nothing and has no entry, so index k stands for digit k + 1: base_bit = 4
  // gives 15 entries, for digits 1 to 15.
  const int entries = (1 << base_bit) - 1;
  const int rows = n + include_b;
  auto res = static_cast<Generic_KS_Key>(safe_malloc(sizeof(kestrel_generic_ks_key)));
  res->base_bit = base_bit;
  res->t = t;
  res->n = n;
  res->include_b = include_b;
  res->s = new_array<TRLWE**>(static_cast<size_t>(rows));
  const int N = out_key->s[0]->N;
  for (int i = 0; i < rows; ++i) {
    res->s[i] = new_array<TRLWE*>(static_cast<size_t>(t));
    for (int j = 0; j < t; ++j) {
      res->s[i][j] = new_array<TRLWE>(static_cast<size_t>(entries));
      for (int k = 0; k < entries; ++k) res->s[i][j][k] = trlwe_alloc_new_compressed_sample(out_key->k, N);
    }
  }
  const lwe::DftKey key(out_key);
  for_each_row(rows, [&](int i) {
    lwe::DftKey::Workspace ws(N);
    for (int j = 0; j < t; ++j) {
      for (int k = 0; k < entries; ++k) {
        TRLWE c = res->s[i][j][k];
        // The encryption must come first, because the kinds' set_message adds to or subtracts from
        // the body in place.
        key.encrypt_zero(c, ws);
        set_message(c->b->coeffs, i, j, k);
      }
    }
  });
  return res;
}

}  // namespace kestrel::keyswitch

extern "C" {

void free_trlwe_generic_ks_key(Generic_KS_Key key) {
  if (key == nullptr) return;
  const int entries = (1 << key->base_bit) - 1;
  for (int i = 0; i < key->n + key->include_b; ++i) {
    for (int j = 0; j < key->t; ++j) {
      for (int k = 0; k < entries; ++k) free_trlwe(key->s[i][j][k]);
      std::free(key->s[i][j]);
    }
    std::free(key->s[i]);
  }
  std::free(key->s);
  std::free(key);
}

}  // extern "C"
