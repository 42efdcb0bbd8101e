// Internal interface of the packing keys (packing.cpp): compressed
// encryption of zero with a key whose transform is computed once.
//
// The LUT, packing-1 and private keys hold up to hundreds of thousands of
// compressed encryptions of zero under one TRLWE key. Each one needs the ring
// product of its mask with every key polynomial; the transform of the key
// polynomials is the same for all of them, so a DftKey computes it once and
// every entry pays only for the transform of its own mask.
#pragma once

#include <vector>

#include "kestrel.h"

namespace kestrel {

class DftKey {
 public:
  // Transforms the k key polynomials of `key` (which must outlive this).
  explicit DftKey(TRLWE_Key key);
  DftKey(const DftKey&) = delete;
  DftKey& operator=(const DftKey&) = delete;
  // Wipes the transformed key.
  ~DftKey();

  // Scratch of the encryptions of one thread. It holds mask * s_i, from
  // which the key could be recovered, so it is wiped on release.
  class Workspace {
   public:
    explicit Workspace(int N);
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    ~Workspace();

   private:
    friend class DftKey;
    TorusPolynomial mask_;
    TorusPolynomial prod_;
    DFT_Polynomial dft_;
  };

  // Fresh compressed encryption of zero into `out`, an allocated compressed
  // sample of the key's k and N (trlwe_alloc_new_compressed_sample). Draws a
  // 16-byte seed, then N noise words of the key's sigma into the body, then
  // adds mask_i * s_i for the k masks regenerated from the seed (mask i from
  // the counter word w1 + i * N / 2). The same sample as
  // trlwe_compressed_sample(out, NULL, key), without transforming the key.
  // Any number of threads may call it at once, each with its own workspace.
  void encrypt_zero(TRLWE out, Workspace& ws) const;

  int N() const { return N_; }

 private:
  TRLWE_Key key_;
  int N_;
  std::vector<DFT_Polynomial> s_;
};

}  // namespace kestrel
