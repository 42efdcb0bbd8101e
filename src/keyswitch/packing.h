// What the packing switches with compressed entries share (LUT, packing-1
// and private keys): each mask word of the input is rounded and cut into t
// unsigned digits of base_bit bits, and for each non-zero digit a
// pre-encrypted multiple of the matching input key coefficient is subtracted
// from a trivial TRLWE sample that holds the input's body. The entries are
// compressed samples (a 16-byte seed in place of the mask), so a key costs
// little more than one N-coefficient body per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "kestrel.h"
#include "ring/gadget.h"

namespace kestrel::keyswitch {

// Subtracts compressed entries from out one behind the order they are given
// in: each entry's body (8N bytes, usually far out of cache in a large key)
// is prefetched while the previous entry is subtracted.
class EntrySubtractor {
 public:
  explicit EntrySubtractor(TRLWE out) : out_(out) {}
  EntrySubtractor(const EntrySubtractor&) = delete;
  EntrySubtractor& operator=(const EntrySubtractor&) = delete;
  ~EntrySubtractor() {
    if (pending_ != nullptr) trlwe_compressed_subto(out_, pending_);
  }
  void add(TRLWE entry) {
    const char* body = reinterpret_cast<const char*>(entry->b->coeffs);
    const size_t bytes = sizeof(Torus) * static_cast<size_t>(entry->b->N);
    for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(body + off);
    __builtin_prefetch(entry->a[0]->coeffs);
    if (pending_ != nullptr) trlwe_compressed_subto(out_, pending_);
    pending_ = entry;
  }

 private:
  TRLWE out_;
  TRLWE pending_ = nullptr;
};

// Subtracts levels[j][d - 1] for every non-zero digit d of a at level j.
inline void subtract_digits(EntrySubtractor& sub, Torus a, TRLWE* const* levels,
                            const gadget::DigitCut& cut) {
  const Torus rounded = cut.round(a);
  for (int j = 0; j < cut.t; ++j) {
    const uint64_t d = cut.digit(rounded, j);
    if (d != 0) sub.add(levels[j][d - 1]);
  }
}

// (s * (k + 1)) << (64 - (j + 1) * base_bit), wrapping: the digit value k + 1
// at level j times the key coefficient s.
inline Torus digit_multiple(Integer s, int k, int j, int base_bit) {
  return (s * static_cast<uint64_t>(k + 1)) << (64 - (j + 1) * base_bit);
}

template <class T>
T* new_array(size_t count) {
  return static_cast<T*>(safe_malloc(sizeof(T) * count));
}

// The generic key (packing-1 and private kinds): rows i < n + include_b of t
// levels of 2^base_bit - 1 compressed encryptions of zero under out_key,
// each then given its message by set_message(body, i, j, k). Rows are
// encrypted on several threads: set_message must be safe to call from them.
Generic_KS_Key new_generic_key(TRLWE_Key out_key, int n, int include_b, int t, int base_bit,
                               const std::function<void(Torus* body, int i, int j, int k)>& set_message);

}  // namespace kestrel::keyswitch
