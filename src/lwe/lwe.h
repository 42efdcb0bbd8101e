// The LWE layer: scalar and ring LWE samples and their keys.
//
// Holds TLWE keys and samples (tlwe.cpp), TRLWE keys, samples and encryption
// (trlwe.cpp) with their linear and frequency-domain operations
// (trlwe_ops.cpp), sample extraction (extract.cpp), compressed samples whose
// masks come from a seed, and the batch encryption of such samples under a
// key transformed once (compressed.cpp), and the builders of trivial test
// vectors for bootstrapping (test_vector.cpp). It may use the core, random
// and ring layers.
#pragma once

#include <vector>

#include "core/scratch.h"
#include "kestrel.h"
#include "rnd/rnd.h"

namespace kestrel {

namespace scratch_release {
struct SampleArray {  // shape (count, k, N)
  template <class Handle>
  void operator()(Handle p, int count, int, int) const {
    free_trlwe_array(p, count);
  }
};
}  // namespace scratch_release

// Per-thread sample scratch: get(n) for TLWE, get(k, N) for TRLWE and
// TRLWE_DFT, get(count, k, N) for arrays of TRLWE_DFT.
using ScratchTLWE = Scratch<tlwe_alloc_sample, scratch_release::One<free_tlwe>, int>;
using ScratchTRLWE = Scratch<trlwe_alloc_new_sample, scratch_release::One<free_trlwe>, int, int>;
using ScratchTRLWE_DFT = Scratch<trlwe_alloc_new_DFT_sample, scratch_release::One<free_trlwe>, int, int>;
using ScratchTRLWE_DFTArray =
    Scratch<trlwe_alloc_new_DFT_sample_array, scratch_release::SampleArray, int, int, int>;

}  // namespace kestrel

namespace kestrel::lwe {

// out->b = m + sum a[i] * s[i] + e for the mask already in out->a (key->n
// words), with fresh noise e of the key's sigma from the random source.
void tlwe_encrypt_mask(TLWE out, Torus m, TLWE_Key key);

// out->b = sum a_i * s_i + m + e (m may be null) for the k masks already in
// out->a, with fresh noise e of the key's sigma from the random source.
void trlwe_encrypt_masks(TRLWE out, TorusPolynomial m, TRLWE_Key key);

// A fresh encryption of m (null: zero) whose mask i is mask number
// first + i of `stream`; the noise comes from the random source.
void trlwe_sample_seeded(TRLWE out, TorusPolynomial m, TRLWE_Key key, const rnd::SeedStream& stream,
                         uint64_t first);

// Compressed encryptions of zero under one TRLWE key whose transform is
// computed once. The packing keys hold up to hundreds of thousands of them;
// each needs the ring product of its mask with every key polynomial, and the
// transform of the key polynomials is the same for all, so every entry pays
// only for the transform of its own mask.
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
  // adds mask_i * s_i for the k masks regenerated from the seed (mask i is
  // mask number i of the seed's stream). The same sample as
  // trlwe_compressed_sample(out, NULL, key), without transforming the key.
  // Any number of threads may call it at once, each with its own workspace.
  void encrypt_zero(TRLWE out, Workspace& ws) const;

  int N() const { return N_; }

 private:
  TRLWE_Key key_;
  int N_;
  std::vector<DFT_Polynomial> s_;
};

}  // namespace kestrel::lwe
