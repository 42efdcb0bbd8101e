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

#include "core/check.h"
#include "core/scratch.h"
#include "kestrel.h"
#include "ring/ring.h"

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

// Argument checks of the LWE operations (see core/check.h).
namespace kestrel::check {

// The largest dimension of a TLWE sample and the most polynomials of a TRLWE
// sample the checks accept.
constexpr int kMaxDimension = 1 << 30;
constexpr int kMaxMasks = 1 << 16;

// A TLWE sample with its mask array; returns its dimension.
inline int tlwe(const char* fn, TLWE c, const char* name) {
  not_null(fn, c, name);
  if (__builtin_expect(c->a == nullptr, 0)) misuse(fn, "%s has no mask array", name);
  if (__builtin_expect(c->n < 1, 0)) misuse(fn, "%s has dimension %d", name, c->n);
  return c->n;
}

inline int tlwe_key(const char* fn, TLWE_Key key, const char* name) {
  not_null(fn, key, name);
  if (__builtin_expect(key->s == nullptr, 0)) misuse(fn, "%s has no coefficient array", name);
  if (__builtin_expect(key->n < 1, 0)) misuse(fn, "%s has dimension %d", name, key->n);
  return key->n;
}

// Two TLWE dimensions that must agree.
inline void same_dimension(const char* fn, const char* name_a, int a, const char* name_b, int b) {
  equal(fn, "dimension", name_a, a, name_b, b);
}

// k polynomials and their common size N of a ring sample or key.
struct RingShape {
  int k;
  int N;
};

// A TRLWE or TRLWE_DFT sample (the records have the same layout): k mask
// polynomials and the body, all of one size.
template <class Sample>
RingShape trlwe(const char* fn, Sample c, const char* name) {
  not_null(fn, c, name);
  if (__builtin_expect(c->k < 1 || c->k > kMaxMasks || c->a == nullptr, 0))
    misuse(fn, "%s has no valid masks (k = %d)", name, c->k);
  const int N = poly(fn, c->b, name);
  for (int i = 0; i < c->k; ++i) equal(fn, "size", name, poly(fn, c->a[i], name), name, N);
  return {c->k, N};
}

inline RingShape trlwe_key(const char* fn, TRLWE_Key key, const char* name) {
  not_null(fn, key, name);
  if (__builtin_expect(key->k < 1 || key->k > kMaxMasks || key->s == nullptr, 0))
    misuse(fn, "%s has no valid polynomials (k = %d)", name, key->k);
  const int N = poly(fn, key->s[0], name);
  for (int i = 1; i < key->k; ++i) equal(fn, "size", name, poly(fn, key->s[i], name), name, N);
  return {key->k, N};
}

// A compressed sample: a 2-word seed in a[0] and the body.
inline RingShape compressed(const char* fn, TRLWE c, const char* name) {
  not_null(fn, c, name);
  if (__builtin_expect(c->k < 1 || c->k > kMaxMasks || c->a == nullptr, 0))
    misuse(fn, "%s has no valid seed (k = %d)", name, c->k);
  if (__builtin_expect(poly(fn, c->a[0], name) != 2, 0)) misuse(fn, "%s is not a compressed sample", name);
  return {c->k, poly(fn, c->b, name)};
}

// Two shapes that must agree, k first, then N.
inline void same_shape(const char* fn, const char* name_a, RingShape a, const char* name_b, RingShape b) {
  equal(fn, "k", name_a, a.k, name_b, b.k);
  equal(fn, "ring size", name_a, a.N, name_b, b.N);
}

}  // namespace kestrel::check

namespace kestrel::lwe {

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

}  // namespace kestrel::lwe
