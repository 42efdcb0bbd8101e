// Automorphism-based bootstrapping: blind rotation for TLWE keys with small
// integer coefficients, where each key coefficient s_i is encrypted as the
// TRGSW of X^(s_i) and the accumulator moves between the mask exponents by
// the Galois automorphisms X -> X^g of the ring.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "core/core.h"
#include "core/parallel.h"
#include "core/scratch.h"
#include "gsw/gsw.h"
#include "kestrel.h"
#include "lwe/lwe.h"
#include "ring/fft/fft.h"
#include "ring/gadget.h"
#include "ring/ring.h"
#include "rnd/rnd.h"

namespace {

// The keys of one rotation step (a TRGSW and an automorphism key: 96 KiB
// for N = 2048, k = l = t = 1) are read once per bootstrap from key sets far
// larger than the caches. Each transform of a step requests one polynomial
// of the next step's keys into L2 along its passes, so that their memory
// latency overlaps the arithmetic; requests in bursts between the
// operations stalled the step on full miss queues instead.
struct NextKeys {
  const double* polys[64] = {};
  int count = 0;
  void clear() { count = 0; }
  void add(const double* p) {
    if (count < 64) polys[count++] = p;
  }
  // Polynomial i, or null past the end.
  const double* at(int i) const { return i < count ? polys[i] : nullptr; }
};

// The key polynomials of every step of a rotation, resolved in one pass
// before it. Reached through the key records at each step, they cost a
// chain of dependent cache misses (the arrays, the records of the entry,
// its rows and polynomials: the records of 744 entries and 2048 switching
// keys are far from the caches too) that the step cannot overlap with its
// arithmetic; over independent steps in one pass the processor overlaps
// the chains. Step i holds its TRGSW's 4 l polynomials in the order of
// list_key_polys, then for each accumulator c the 2 t polynomials of its
// switching key (mask and body of each level), and the generator g.
struct StepKeys {
  std::vector<const double*> polys;
  std::vector<uint64_t> gens;
  int gsw = 0;  // 4 l
  int ks = 0;   // 2 t
  int per = 0;  // gsw + count ks
  const double* const* trgsw(int i) const { return polys.data() + static_cast<size_t>(i) * per; }
  const double* const* switching(int i, int c) const { return trgsw(i) + gsw + c * ks; }
};

// Fills keys.polys from the entries s and the switching keys of keys.gens.
// The records of a step are requested level by level ahead of the step
// that reads them, kAhead steps per level, so that the walk down each
// chain meets lines already requested and the misses of many steps are in
// flight at once.
void resolve(StepKeys& keys, const TRGSW_DFT* s, const TRLWE_KS_Key* ak, int count, int size) {
  constexpr int kAhead = 16;
  constexpr int kLevels = 6;
  const int rows = keys.gsw / 2;
  const int t = keys.ks / 2;
  const auto key_of = [&](int i, int c) {
    return ak[(keys.gens[static_cast<size_t>(i) * count + c] - 1) / 2];
  };
  // The compiler counts a prefetch as free of effects and removes a call of
  // a function made of loads and prefetches only as pure: both lambdas are
  // inlined, not called.
  const auto request = [](const void* p) __attribute__((always_inline)) {
    __builtin_prefetch(p, 0, 3);
  };
  // Level d of step i: 0 the records of the entry and of the switching
  // keys, then their arrays and records down to the polynomials.
  const auto request_level = [&](int i, int d) __attribute__((always_inline)) {
    if (i < 0 || i >= size) return;
    const TRGSW_DFT e = s[i];
    for (int r = 0; r < rows; ++r) {
      if (d == 0 && r == 0) request(e);
      if (d == 1 && r == 0) request(e->samples);
      if (d == 2) request(e->samples[r]);
      if (d == 3) request(e->samples[r]->a), request(e->samples[r]->b);
      if (d == 4) request(e->samples[r]->a[0]);
    }
    for (int c = 0; c < count; ++c) {
      const TRLWE_KS_Key kg = key_of(i, c);
      if (d == 0) request(kg);
      if (d == 1) request(kg->s);
      if (d == 2) request(kg->s[0]);
      for (int j = 0; j < t; ++j) {
        if (d == 3) request(kg->s[0][j]);
        if (d == 4) request(kg->s[0][j]->a), request(kg->s[0][j]->b);
        if (d == 5) request(kg->s[0][j]->a[0]);
      }
    }
  };
  for (int i = -kLevels * kAhead; i < size; ++i) {
    for (int d = 0; d < kLevels; ++d) request_level(i + (kLevels - d) * kAhead, d);
    if (i < 0) continue;
    const double** p = keys.polys.data() + static_cast<size_t>(i) * keys.per;
    kestrel::gsw::list_key_polys(p, s[i], 1);
    p += keys.gsw;
    for (int c = 0; c < count; ++c) {
      const TRLWE_KS_Key kg = key_of(i, c);
      // Every key of a set has the gadget of the first.
      if (kg->t != t || kg->base_bit != ak[0]->base_bit)
        kestrel::fatal(kestrel::Channel::err, "blind_rotate_ga: mixed key set\n");
      for (int j = 0; j < t; ++j) {
        *p++ = kg->s[0][j]->a[0]->coeffs;
        *p++ = kg->s[0][j]->b->coeffs;
      }
    }
  }
}

// out = tau_g(in (x) s) switched back to the unpermuted key, for k = 1: the
// external product, then the automorphism and the key switch of
// trlwe_eval_automorphism, all in the frequency domain. The digits of
// tau_g(a) are tau_g of the digits of a (the cut is coefficient-wise), so
// the mask is brought back to words and cut unpermuted, and tau_g is taken
// on the spectra of its digits and of the body as the switch reads them:
//   out_a = -sum_j tau_g(D_j) K_j,a     out_b = tau_g(b) - sum_j tau_g(D_j) K_j,b
// then one backward transform each. out may be in. `next` lists the next
// step's polynomials: the TRGSW's first (in the order of list_key_polys),
// then the switching key's.
void ga_step(TRLWE out, TRLWE in, const double* const* trgsw, const kestrel::gadget::Gadget& gadget,
             const double* const* ks, const kestrel::gadget::Gadget& cut, uint64_t g,
             const kestrel::ring::DftAutomorphism& aut, const NextKeys& next) {
  const int N = in->b->N;
  const int t = cut.l;
  static thread_local kestrel::gsw::ProductScratch sc;
  static thread_local kestrel::ScratchTRLWE_DFT prod_s;
  static thread_local kestrel::ScratchArray<double> block_s;
  TRLWE_DFT prod = prod_s.get(1, N);
  // The mask's words, then the digits' spectra (the last level in place
  // over the words), then the switched body: N doubles each.
  const size_t n = static_cast<size_t>(N);
  double* block = block_s.get(n * (static_cast<size_t>(t) + 1));
  double* body = block + n * static_cast<size_t>(t);
  uint64_t* mask = reinterpret_cast<uint64_t*>(block + n * static_cast<size_t>(t - 1));
  const kestrel::fft::Kernels& K = kestrel::fft::kernels();
  const kestrel::fft::Plan& P = kestrel::fft::plan(N);
  const kestrel::gadget::Kernels& G = kestrel::gadget::kernels();
  const size_t bytes = sizeof(double) * n;

  // The product as trgsw_mul_trlwe_DFT forms it (rounded digits, k = 1); its
  // two digit transforms request the next step's first two polynomials.
  double* prod_a = prod->a[0]->coeffs;
  double* outs[2] = {prod_a, prod->b->coeffs};
  kestrel::gsw::external_product(in, 0, trgsw, gadget, sc, kestrel::gsw::Finish::dft, outs,
                                 next.count > 0 ? next.polys : nullptr);
  // The mask's spectrum is its own work buffer; its memory then takes out_a.
  int ahead = 2;
  K.backward_ahead(P, mask, prod_a, prod_a, next.at(ahead++), bytes);
  const double* D[64];
  const double* key_a[64];
  const double* key_b[64];
  for (int j = 0; j < t; ++j) {
    double* dj = block + n * static_cast<size_t>(j);
    G.forward_digits(P, dj, mask, cut, j, next.at(ahead++), bytes);
    D[j] = dj;
    key_a[j] = ks[2 * j];
    key_b[j] = ks[2 * j + 1];
  }
  kestrel::ring::automorphism_kernels().switch_sum(prod_a, body, prod->b->coeffs, D, key_a, key_b, t,
                                                   aut.map(g));
  K.backward_ahead(P, out->b->coeffs, body, body, next.at(ahead++), bytes);
  K.backward_ahead(P, out->a[0]->coeffs, prod_a, prod_a, next.at(ahead++), bytes);
}

}  // namespace

namespace kestrel::bootstrap {

uint64_t ga_odd_residue(Torus a, int log_N2) {
  const uint64_t x = torus2int(a, log_N2) & ((uint64_t{1} << log_N2) - 1);
  if (x & 1) return x;
  return (x & 2) ? x - 1 : x + 1;
}

void blind_rotate_ga_group(TRLWE* tv, const Torus* const* a, int count, TRGSW_DFT* s, TRLWE_KS_Key* ak,
                           int size) {
  if (size <= 0 || count <= 0) return;
  const int k = tv[0]->k;
  const int N = tv[0]->b->N;
  const int log_N2 = log2_2N(N);
  const uint64_t mod_mask = 2 * static_cast<uint64_t>(N) - 1;
  static thread_local kestrel::ScratchTRLWE rotated_s[kMaxGroup];
  TRLWE rotated[kMaxGroup];
  const auto inverse = [N](uint64_t x) -> uint64_t {
    return inverse_mod_2N(static_cast<uint16_t>(x), static_cast<uint16_t>(N));
  };
  const auto odd = [&](int c, int i) { return ga_odd_residue(a[c][i], log_N2); };
  // gen of round i moves from a'_i to a'_(i+1); the last round applies a'_(n-1).
  const auto generator = [&](int c, int i) -> uint64_t {
    if (i + 1 >= size) return odd(c, size - 1);
    return (odd(c, i) * inverse(odd(c, i + 1))) & mod_mask;
  };

  // Invariant before the product of round i: the accumulator encrypts
  // tv(X^(1/a'_i)) * X^((sum_{j<i} a'_j s_j) / a'_i), exponents modulo 2N.
  for (int c = 0; c < count; ++c) {
    rotated[c] = rotated_s[c].get(k, N);
    const uint64_t w0p = inverse(odd(c, 0));
    trlwe_eval_automorphism(rotated[c], tv[c], w0p, ak[(w0p - 1) / 2]);
  }
  const ring::DftAutomorphism& aut = ring::dft_automorphism(N);
  const int l = s[0]->l;
  const int t = ak[0]->t;
  const gadget::Gadget gadget(s[0]->Bg_bit, l, true);
  const gadget::Gadget cut(ak[0]->base_bit, t, true);
  static thread_local StepKeys keys;
  keys.gsw = 4 * l;
  keys.ks = 2 * t;
  keys.per = keys.gsw + count * keys.ks;
  keys.polys.resize(static_cast<size_t>(size) * keys.per);
  keys.gens.resize(static_cast<size_t>(size) * count);
  for (int i = 0; i < size; ++i)
    for (int c = 0; c < count; ++c) keys.gens[static_cast<size_t>(i) * count + c] = generator(c, i);
  resolve(keys, s, ak, count, size);
  static thread_local NextKeys next;
  for (int i = 0; i < size; ++i) {
    // The TRGSW of the next round is shared by the group: the last
    // accumulator's step requests it. Each step requests the switching key
    // of its own next round.
    for (int c = 0; c < count; ++c) {
      next.clear();
      if (i + 1 < size) {
        if (c + 1 == count)
          for (int q = 0; q < keys.gsw; ++q) next.add(keys.trgsw(i + 1)[q]);
        for (int q = 0; q < keys.ks; ++q) next.add(keys.switching(i + 1, c)[q]);
      }
      ga_step(i + 1 < size ? rotated[c] : tv[c], rotated[c], keys.trgsw(i), gadget, keys.switching(i, c), cut,
              keys.gens[static_cast<size_t>(i) * count + c], aut, next);
    }
  }
}

void blind_rotate_ga(TRLWE tv, Torus* a, TRGSW_DFT* s, TRLWE_KS_Key* ak, int size) {
  const Torus* masks = a;
  blind_rotate_ga_group(&tv, &masks, 1, s, ak, size);
}

void functional_bootstrap_wo_extract_ga(TRLWE out, TRLWE tv, TLWE in, Bootstrap_GA_Key key, int torus_base) {
  rotate_test_vector(out, tv, in->b, torus_base);
  if (key->unfolding == 1) blind_rotate_ga(out, in->a, key->s, key->ak, in->n);
}

}  // namespace kestrel::bootstrap

using namespace kestrel::bootstrap;

// Memory: the automorphism key set holds N switching keys of k * l DFT
// samples of (k + 1) * N doubles each (64 MiB for N = 2048, k = l = 1); the
// n TRGSW_DFT hold (k + 1)^2 * l * N doubles each (46.5 MiB for n = 744).
Bootstrap_GA_Key new_bootstrap_key_ga(TRGSW_Key out_key, TLWE_Key in_key) {
  namespace check = kestrel::check;
  const check::GadgetShape g = check::trgsw_key(__func__, out_key, "output key");
  check::single_mask(__func__, "output key", g.k);
  KESTREL_CHECK(check::is_power_of_two(g.N) && g.N <= check::kMaxGaRing,
                "ring size %d is not a power of two in 1 .. 2^15", g.N);
  check::tlwe_key(__func__, in_key, "input key");
  const int l = out_key->l;
  const int Bg_bit = out_key->Bg_bit;
  const int k = out_key->trlwe_key->k;
  const int N = out_key->trlwe_key->s[0]->N;
  const int n = in_key->n;

  Bootstrap_GA_Key key = static_cast<Bootstrap_GA_Key>(safe_malloc(sizeof(*key)));
  key->s = trgsw_alloc_new_DFT_sample_array(n, l, Bg_bit, k, N);
  key->su = nullptr;
  // The switching keys decompose with the TRGSW key's own gadget.
  key->ak = trlwe_new_automorphism_KS_keyset(out_key->trlwe_key, true, l, Bg_bit);
  set_key_parameters(key, out_key, in_key, 1);

  kestrel::rnd::draw_seed(key->seed);
  const kestrel::rnd::SeedStream stream(key->seed);
  const uint64_t masks = entry_masks(key);
  // Entry i takes its masks from its own place in the seed's stream, so the
  // entries are made in any order, on the library's threads.
  kestrel::for_each_row(n, [&](int i) {
    static thread_local kestrel::ScratchTRGSW tmp_s;
    TRGSW tmp = tmp_s.get(l, Bg_bit, k, N);
    const int e = static_cast<int32_t>(static_cast<uint32_t>(in_key->s[i]));
    kestrel::gsw::trgsw_monomial_sample_seeded(tmp, 1, e, out_key, stream, static_cast<uint64_t>(i) * masks);
    trgsw_to_DFT(key->s[i], tmp);
  });
  return key;
}

void free_bootstrap_key_ga(Bootstrap_GA_Key key) {
  if (key == nullptr) return;
  if (key->s != nullptr) {
    for (int i = 0; i < key->n; ++i) free_trgsw(key->s[i]);
    std::free(key->s);
  }
  if (key->ak != nullptr) {
    for (int i = 0; i < key->N; ++i) free_trlwe_ks_key(key->ak[i]);
    std::free(key->ak);
  }
  std::free(key);
}

void functional_bootstrap_ga(TLWE out, TRLWE tv, TLWE in, Bootstrap_GA_Key key, int torus_base) {
  namespace check = kestrel::check;
  check::bootstrap_operands(__func__, out, tv, in, check::bootstrap_ga_key(__func__, key, "key"), torus_base);
  static thread_local kestrel::ScratchTRLWE rotated_s;
  TRLWE rotated_tv = rotated_s.get(tv->k, tv->b->N);
  functional_bootstrap_wo_extract_ga(rotated_tv, tv, in, key, torus_base);
  trlwe_extract_tlwe(out, rotated_tv, 0);
}
