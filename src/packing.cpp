// Packing key switches: TLWE samples into TRLWE samples.
//
// Three conversions share one idea: each mask word of the input is rounded and
// cut into t unsigned digits of base_bit bits, and for each non-zero digit a
// pre-encrypted multiple of the matching input key coefficient is subtracted
// from a trivial TRLWE sample that holds the input's body. Their key entries
// are compressed samples (a 16-byte seed in place of the mask), so a key costs
// little more than one N-coefficient body per entry. The fourth conversion,
// the full packing, reuses the TRLWE switching key and works in the frequency
// domain with signed digits.
#include "packing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "kestrel.h"
#include "scratch.h"
#include "secure.h"

namespace kestrel {

DftKey::DftKey(TRLWE_Key key) : key_(key), N_(key->s[0]->N), s_(key->k) {
  for (int i = 0; i < key->k; ++i) {
    s_[i] = polynomial_new_DFT_polynomial(N_);
    polynomial_torus_to_DFT(s_[i], key->s[i]);
  }
}

DftKey::~DftKey() {
  for (DFT_Polynomial p : s_) {
    secure_wipe(p->coeffs, sizeof(double) * static_cast<size_t>(N_));
    free_DFT_polynomial(p);
  }
}

DftKey::Workspace::Workspace(int N)
    : mask_(polynomial_new_torus_polynomial(N)),
      prod_(polynomial_new_torus_polynomial(N)),
      dft_(polynomial_new_DFT_polynomial(N)) {}

DftKey::Workspace::~Workspace() {
  const size_t bytes = sizeof(Torus) * static_cast<size_t>(prod_->N);
  secure_wipe(prod_->coeffs, bytes);
  secure_wipe(dft_->coeffs, bytes);
  free_polynomial(mask_);
  free_polynomial(prod_);
  free_DFT_polynomial(dft_);
}

void DftKey::encrypt_zero(TRLWE out, Workspace& ws) const {
  TorusPolynomial mask = ws.mask_;
  TorusPolynomial prod = ws.prod_;
  DFT_Polynomial dft = ws.dft_;

  // Draw order: seed, noise, masks (as trlwe_compressed_sample does).
  generate_random_bytes(16, reinterpret_cast<uint8_t*>(out->a[0]->coeffs));
  generate_torus_normal_random_array(out->b->coeffs, key_->sigma, N_);
  uint64_t block[2] = {out->a[0]->coeffs[0], out->a[0]->coeffs[1]};
  Torus* body = out->b->coeffs;
  for (int i = 0; i < key_->k; ++i) {
    aes_full_expand(reinterpret_cast<kestrel_block4*>(mask->coeffs), block, static_cast<uint64_t>(N_));
    // mask * s_i through the transform, operands in the order of
    // polynomial_mul_torus(mask, s_i): the same rounding as that product.
    polynomial_torus_to_DFT(dft, mask);
    polynomial_mul_DFT(dft, dft, s_[i]);
    polynomial_DFT_to_torus(prod, dft);
    for (int q = 0; q < N_; ++q) body[q] += prod->coeffs[q];
    block[1] += static_cast<uint64_t>(N_ / 2);
  }
}

namespace {

// The unsigned digit cut shared by the three compressed-entry conversions:
// a + 2^63 >> (base_bit * t) rounds a to its top base_bit * t bits; digit j
// (most significant first) is then bits 64 - (j + 1) * base_bit and up.
struct DigitCut {
  int base_bit;
  int t;
  Torus offset;
  uint64_t mask;
  DigitCut(int base_bit_, int t_)
      : base_bit(base_bit_),
        t(t_),
        offset((UINT64_C(1) << 63) >> (base_bit_ * t_)),
        mask((UINT64_C(1) << base_bit_) - 1) {}
  uint64_t digit(Torus rounded, int j) const { return (rounded >> (64 - (j + 1) * base_bit)) & mask; }
};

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
inline void subtract_digits(EntrySubtractor& sub, Torus a, TRLWE* const* levels, const DigitCut& cut) {
  const Torus rounded = a + cut.offset;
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

// Key generation runs its rows on up to this many threads.
constexpr unsigned kMaxKeygenThreads = 8;

// Calls row(i) once for every i < rows, on up to kMaxKeygenThreads threads
// (fewer on smaller machines), each taking the next unclaimed row. Every
// entry draws its own randomness from the random source of the thread that
// encrypts it, so entries stay independent fresh encryptions; only the order
// in which the process consumes randomness differs from a sequential run.
// The callers allocate every entry beforehand on their own thread: memory
// that worker threads allocated would stay in their malloc arenas after the
// key is released, out of reach of the caller's later allocations.
template <class Row>
void for_each_row(int rows, const Row& row) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const int threads =
      static_cast<int>(std::min({hw, kMaxKeygenThreads, static_cast<unsigned>(std::max(rows, 1))}));
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i = next.fetch_add(1); i < rows; i = next.fetch_add(1)) row(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  for (int w = 1; w < threads; ++w) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads: the ones we have share the rest
    }
  }
  work();
  for (std::thread& th : pool) th.join();
}

template <class T>
T* new_array(size_t count) {
  return static_cast<T*>(safe_malloc(sizeof(T) * count));
}

}  // namespace
}  // namespace kestrel

using kestrel::DftKey;
using kestrel::DigitCut;

// Cost: n * torus_base * t * (2^base_bit - 1) entries of one body (8N bytes)
// and a 16-byte seed each; for n = 2048, torus_base = 4, t = 5, base_bit = 3
// and N = 2048 that is 286,720 entries, about 4.7 GB.
LUT_Packing_KS_Key trlwe_new_packing_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit,
                                            int torus_base) {
  const int N = out_key->s[0]->N;
  const int entries = (1 << base_bit) - 1;
  const int box = N / torus_base;
  auto res = static_cast<LUT_Packing_KS_Key>(safe_malloc(sizeof(kestrel_lut_packing_ks_key)));
  res->base_bit = base_bit;
  res->t = t;
  res->torus_base = torus_base;
  res->n = in_key->n;
  res->s = kestrel::new_array<TRLWE***>(static_cast<size_t>(in_key->n));
  for (int i = 0; i < in_key->n; ++i) {
    res->s[i] = kestrel::new_array<TRLWE**>(static_cast<size_t>(torus_base));
    for (int e = 0; e < torus_base; ++e) {
      res->s[i][e] = kestrel::new_array<TRLWE*>(static_cast<size_t>(t));
      for (int j = 0; j < t; ++j) {
        res->s[i][e][j] = kestrel::new_array<TRLWE>(static_cast<size_t>(entries));
        for (int k = 0; k < entries; ++k)
          res->s[i][e][j][k] = trlwe_alloc_new_compressed_sample(out_key->k, N);
      }
    }
  }
  const DftKey key(out_key);
  kestrel::for_each_row(in_key->n, [&](int i) {
    DftKey::Workspace ws(N);
    for (int e = 0; e < torus_base; ++e) {
      for (int j = 0; j < t; ++j) {
        for (int k = 0; k < entries; ++k) {
          TRLWE c = res->s[i][e][j][k];
          key.encrypt_zero(c, ws);
          const Torus dec_key = kestrel::digit_multiple(in_key->s[i], k, j, base_bit);
          for (int q = e * box; q < (e + 1) * box; ++q) c->b->coeffs[q] += dec_key;
        }
      }
    }
  });
  return res;
}

void trlwe_packing_keyswitch(TRLWE out, TLWE* in, LUT_Packing_KS_Key ks_key) {
  const int N = out->b->N;
  const int box = N / ks_key->torus_base;
  std::memset(out->a[0]->coeffs, 0, sizeof(Torus) * static_cast<size_t>(N));
  for (int q = 0; q < N; ++q) out->b->coeffs[q] = in[q / box]->b;
  const DigitCut cut(ks_key->base_bit, ks_key->t);
  kestrel::EntrySubtractor sub(out);
  for (int i = 0; i < in[0]->n; ++i) {
    for (int e = 0; e < ks_key->torus_base; ++e) {
      kestrel::subtract_digits(sub, in[e]->a[i], ks_key->s[i][e], cut);
    }
  }
}

void free_trlwe_packing_ks_key(LUT_Packing_KS_Key key) {
  if (key == nullptr) return;
  const int entries = (1 << key->base_bit) - 1;
  for (int i = 0; i < key->n; ++i) {
    for (int e = 0; e < key->torus_base; ++e) {
      for (int j = 0; j < key->t; ++j) {
        for (int k = 0; k < entries; ++k) free_trlwe(key->s[i][e][j][k]);
        std::free(key->s[i][e][j]);
      }
      std::free(key->s[i][e]);
    }
    std::free(key->s[i]);
  }
  std::free(key->s);
  std::free(key);
}

namespace kestrel {
namespace {

// The generic key: rows i < n + include_b of t levels of 2^base_bit - 1
// compressed encryptions of zero, each then given its message by
// set_message(body, i, j, k).
template <class SetMessage>
Generic_KS_Key new_generic_key(TRLWE_Key out_key, int n, int include_b, int t, int base_bit,
                               SetMessage set_message) {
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
  const DftKey key(out_key);
  for_each_row(rows, [&](int i) {
    DftKey::Workspace ws(N);
    for (int j = 0; j < t; ++j) {
      for (int k = 0; k < entries; ++k) {
        TRLWE c = res->s[i][j][k];
        key.encrypt_zero(c, ws);
        set_message(c->b->coeffs, i, j, k);
      }
    }
  });
  return res;
}

}  // namespace
}  // namespace kestrel

// Cost: n * t * (2^base_bit - 1) entries of one body (8N bytes) and a 16-byte
// seed each; for n = 2048, t = 6, base_bit = 4 and N = 2048, 184,320 entries
// or about 3 GB.
Generic_KS_Key trlwe_new_packing1_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  return kestrel::new_generic_key(out_key, in_key->n, 0, t, base_bit, [&](Torus* body, int i, int j, int k) {
    body[0] += kestrel::digit_multiple(in_key->s[i], k, j, base_bit);
  });
}

void trlwe_packing1_keyswitch(TRLWE out, TLWE in, Generic_KS_Key ks_key) {
  trlwe_noiseless_trivial_sample(out, nullptr);
  out->b->coeffs[0] = in->b;
  const DigitCut cut(ks_key->base_bit, ks_key->t);
  kestrel::EntrySubtractor sub(out);
  for (int i = 0; i < in->n; ++i) kestrel::subtract_digits(sub, in->a[i], ks_key->s[i], cut);
}

// Entry s[i][j][k] encrypts -dec_key * S with dec_key the digit multiple of
// s_i = in_key->s[i] for i < n and of s_n = -1 (the row of the body).
// Cost: (n + 1) * t * (2^base_bit - 1) bodies of 8N bytes.
Generic_KS_Key trlwe_new_priv_SK_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  const TorusPolynomial S = out_key->s[0];
  const int n = in_key->n;
  return kestrel::new_generic_key(out_key, n, 1, t, base_bit, [&](Torus* body, int i, int j, int k) {
    const Integer s_i = i < n ? in_key->s[i] : ~UINT64_C(0);
    const Torus dec_key = kestrel::digit_multiple(s_i, k, j, base_bit);
    for (int e = 0; e < S->N; ++e) body[e] -= dec_key * S->coeffs[e];
  });
}

void trlwe_priv_keyswitch(TRLWE out, TLWE in, Generic_KS_Key ks_key) {
  trlwe_noiseless_trivial_sample(out, nullptr);
  const DigitCut cut(ks_key->base_bit, ks_key->t);
  kestrel::EntrySubtractor sub(out);
  for (int i = 0; i < in->n + ks_key->include_b; ++i) {
    const Torus a_i = i < in->n ? in->a[i] : in->b;
    kestrel::subtract_digits(sub, a_i, ks_key->s[i], cut);
  }
}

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

// A TRLWE switching key whose input key has n polynomials of one coefficient
// (s_i as a constant): entry s[i][j] encrypts s_i << (64 - (j + 1) * base_bit).
// Cost: n * t frequency-domain samples of (k + 1) * 8N bytes; for n = 744,
// t = 5 and N = 2048, about 122 MB.
TRLWE_KS_Key trlwe_new_full_packing_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit) {
  TRLWE_Key tmp = trlwe_alloc_key(1, in_key->n, in_key->sigma);
  for (int i = 0; i < in_key->n; ++i) tmp->s[i]->coeffs[0] = in_key->s[i];
  TRLWE_KS_Key res = trlwe_new_KS_key(out_key, tmp, t, base_bit);
  free_trlwe_key(tmp);
  return res;
}

void trlwe_full_packing_keyswitch(TRLWE out, TLWE* in, uint64_t size, TRLWE_KS_Key ks_key) {
  static thread_local kestrel::ScratchPoly dec_scratch;
  static thread_local kestrel::ScratchPoly column_scratch;
  static thread_local kestrel::ScratchDFT dft_scratch;
  static thread_local kestrel::ScratchTRLWE_DFT acc_scratch;
  const int N = out->b->N;
  TorusPolynomial dec_in_a = dec_scratch.get(N);
  TorusPolynomial a_i = column_scratch.get(N);
  DFT_Polynomial tmp = dft_scratch.get(N);
  TRLWE_DFT acc = acc_scratch.get(out->k, N);
  const size_t bytes = sizeof(double) * static_cast<size_t>(N);
  for (int q = 0; q < acc->k; ++q) std::memset(acc->a[q]->coeffs, 0, bytes);
  std::memset(acc->b->coeffs, 0, bytes);
  // Coefficients from size on stay zero for every i.
  std::memset(a_i->coeffs, 0, sizeof(Torus) * static_cast<size_t>(N));

  for (int i = 0; i < in[0]->n; ++i) {
    for (uint64_t j = 0; j < size; ++j) a_i->coeffs[j] = in[j]->a[i];
    for (int j = 0; j < ks_key->t; ++j) {
      polynomial_decompose_i(dec_in_a, a_i, ks_key->base_bit, ks_key->t, j);
      polynomial_torus_to_DFT(tmp, dec_in_a);
      trlwe_DFT_mul_addto_by_polynomial(acc, ks_key->s[i][j], tmp);
    }
  }
  trlwe_from_DFT(out, acc);
  trlwe_negate(out, out);
  for (uint64_t j = 0; j < size; ++j) out->b->coeffs[j] += in[j]->b;
}
