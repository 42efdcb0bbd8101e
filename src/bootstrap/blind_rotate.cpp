// Blind rotation: the test vector multiplied by X^(sum round(2N a_i) s_i),
// one external product per key entry (plain layout) or per group of u
// coefficients (unfolded and frequency-domain layouts).
#include <atomic>
#include <cstring>
#include <vector>

#include "bootstrap/bootstrap.h"
#include "core/parallel.h"
#include "core/scratch.h"
#include "gsw/gsw.h"
#include "ring/fft/fft.h"
#include "ring/ring.h"

namespace kestrel::bootstrap {

namespace {

// e[j] = the rounded sum of the group's mask words a[b] selected by the bits
// of pattern j, 0 < j < 2^u (each group sum is rounded once).
void group_exponents(int* e, const Torus* a, int u, int log_N2) {
  Torus sums[1 << 8];
  sums[0] = 0;
  e[0] = 0;
  for (int j = 1; j < (1 << u); ++j) {
    // The sum of pattern j is that of j without its lowest bit, plus that bit's word.
    const int low = __builtin_ctz(static_cast<unsigned>(j));
    sums[j] = sums[j & (j - 1)] + a[low];
    e[j] = rotation_amount(sums[j], log_N2);
  }
}

}  // namespace

// The group's entries are read once, in the order they are stored; xai
// ((k+1)^2 l polynomials) stays in cache meanwhile.
void unfolded_group_sum(TRGSW xai, const Torus* a, TRGSW* s, int base, int u, int log_N2) {
  const int key_exp = 1 << u;
  static thread_local std::vector<int> e;
  e.resize(key_exp);
  group_exponents(e.data(), a, u, log_N2);
  const int k = xai->samples[0]->k;
  const int rows = (k + 1) * xai->l;
  const int N = xai->samples[0]->b->N;
  const int polys = rows * (k + 1);
  // Polynomial t of an entry: row t / (k+1), component t % (k+1), the order
  // in which the entries are stored and read.
  auto poly = [k](TRGSW c, int t) {
    const TRLWE row = c->samples[t / (k + 1)];
    const int q = t % (k + 1);
    return (q < k ? row->a[q] : row->b)->coeffs;
  };
  const ring::Kernels& R = ring::kernels();
  for (int t = 0; t < polys; ++t) std::memcpy(poly(xai, t), poly(s[base], t), sizeof(Torus) * N);
  for (int j = 1; j < key_exp; ++j)
    for (int t = 0; t < polys; ++t) {
      // The next polynomial in storage order is requested while this one is added.
      const Torus* ahead = t + 1 < polys     ? poly(s[base + j], t + 1)
                           : j + 1 < key_exp ? poly(s[base + j + 1], 0)
                                             : nullptr;
      R.rotate_add(poly(xai, t), poly(s[base + j], t), e[j], N, ahead);
    }
}

void external_product_in_place(TRLWE tv, TRGSW_DFT s, const double* const* next) {
  static thread_local gsw::ProductScratch sc;
  const int k = tv->k;
  sc.key_ptr.resize(static_cast<size_t>(k + 1) * (k + 1) * s->l);
  gsw::list_key_polys(sc.key_ptr.data(), s, k);
  // tv is a previous product's output here: ties to even (ring/gadget.h).
  const gadget::Gadget g(s->Bg_bit, s->l, k <= 1, true);
  gsw::external_product(tv, 0, sc.key_ptr.data(), g, sc, gsw::Finish::assign, nullptr, next);
}

// The spectra of the group's monomials are made once per group (2^u - 1
// arrays of N doubles from the one root table, ring::monomial_spectrum) and
// then serve all (k+1)^2 l polynomials of the entries. Measured for u = 3, N
// 2048: about as long as one multiply pass over the same 112 KiB, and a
// seventh of the single-threaded rotation; with helper threads it is done
// by the thread that makes the sum. Forming the roots inside the pointwise
// kernel instead would repeat the look-ups for each polynomial, and keeping
// the spectra of all 2N exponents would cost 2N N doubles per ring size (64
// MiB for N = 2048).
void fourier_group_sum(TRGSW_DFT out, const Torus* a, TRGSW_DFT* s, int u, int log_N2, bool stream) {
  const int count = 1 << u;
  const int k = out->samples[0]->k;
  const int N = out->samples[0]->b->N;
  const int l = out->l;
  static thread_local ScratchArray<double> spectra_s;
  static thread_local std::vector<const double*> W, E, outs, entry;
  double* spectra = spectra_s.get(static_cast<size_t>(count) * N);
  W.resize(count);
  E.resize(static_cast<size_t>(count) * (k + 1) * (k + 1) * l);
  outs.resize(static_cast<size_t>(k + 1) * (k + 1) * l);
  int e[1 << 4];
  group_exponents(e, a, u, log_N2);
  const ring::MonomialRoots& roots = ring::monomial_roots(N);
  W[0] = nullptr;
  for (int j = 1; j < count; ++j) {
    double* w = spectra + static_cast<size_t>(j) * N;
    ring::monomial_spectrum(w, roots, e[j]);
    W[j] = w;
  }
  // Polynomial t of the sum (list_key_polys order) from polynomial t of each
  // entry, E[t * count + j].
  const int polys = (k + 1) * (k + 1) * l;
  gsw::list_key_polys(outs.data(), out, k);
  entry.resize(polys);
  for (int j = 0; j < count; ++j) {
    gsw::list_key_polys(entry.data(), s[j], k);
    for (int t = 0; t < polys; ++t) E[static_cast<size_t>(t) * count + j] = entry[t];
  }
  static thread_local ScratchArray<double> work_s;
  double* work = stream ? work_s.get(N) : nullptr;
  const fft::Kernels& K = fft::kernels();
  for (int t = 0; t < polys; ++t)
    K.monomial_sum(const_cast<double*>(outs[t]), E.data() + static_cast<size_t>(t) * count, W.data(), count,
                   N, work);
}

namespace {

// Per-thread ring of frequency-domain group sums of the pipelined rotation,
// owned by the calling thread (allocated there, so that the buffers come
// from its own heap).
struct SumRing {
  std::vector<TRGSW_DFT> slots;
  int l = 0, Bg_bit = 0, k = 0, N = 0;
  TRGSW_DFT* get(int count, int l_, int Bg_bit_, int k_, int N_) {
    if (l_ != l || Bg_bit_ != Bg_bit || k_ != k || N_ != N) release();
    l = l_, Bg_bit = Bg_bit_, k = k_, N = N_;
    while (static_cast<int>(slots.size()) < count)
      slots.push_back(trgsw_alloc_new_DFT_sample(l, Bg_bit, k, N));
    return slots.data();
  }
  void release() {
    for (TRGSW_DFT c : slots) free_trgsw(c);
    slots.clear();
  }
  ~SumRing() { release(); }
};

// Waits until done(v) for the value v of x (acquire): a short spin (a
// group's work takes tens of microseconds, a sleep and wake-up a few), then
// sleeping on the atomic, so that waiting threads leave their cores to the
// others, the caller's among them.
template <class Done>
void wait_until(std::atomic<int>& x, const Done& done) {
  for (int spin = 0; spin < 2000; ++spin) {
    if (done(x.load(std::memory_order_acquire))) return;
    __builtin_ia32_pause();
  }
  for (int v = x.load(std::memory_order_acquire); !done(v); v = x.load(std::memory_order_acquire)) x.wait(v);
}

// Stores v into x and wakes the threads sleeping on it (all, or one). The
// store is sequentially consistent, not a release: the standard library's
// notify (libstdc++ 12) reads a count of sleepers and skips the wake-up when
// it reads none, and a release store may become visible after that read
// (a store may wait in the store buffer behind the misses of the sum just
// written, while the read goes ahead of it). A thread that counted itself
// in and then saw the old value would then sleep with no one to wake it:
// the pipeline hung for minutes, until a signal woke it. A seq_cst store
// orders the store before the read, as the sleeper's count is ordered
// before its own read of x.
inline void publish(std::atomic<int>& x, int v, bool all) {
  x.store(v, std::memory_order_seq_cst);
  if (all)
    x.notify_all();
  else
    x.notify_one();
}

// The pipeline: the sums of the groups are claimed in order from a shared
// counter and written to slot g mod R once group g - R is consumed (slot g
// then holds token g + 1); the caller consumes the groups in order, and
// while the sum it needs next is not ready it claims and makes unclaimed
// sums itself. It takes any whose slot is free while the helpers are at
// most 2^(u-1): a sum streams 2^u entries from memory, about 2^u * 2.2 us
// at N 2048 on a Zen 5 core against 3.5 us for a product: that few
// helpers fall behind the products, and the caller's waits are better spent
// on sums (/2/3 2.4 -> 2.1-2.2 ms, /3/4 1.9-2.1 -> 1.7-1.8, /4/4 2.7 ->
// 2.3). With more helpers the products are the slower side, and a sum the
// caller makes only holds them up (/3/7 and /4/13 lost their fast runs):
// there it takes only g itself, when no helper has claimed it.
constexpr int kSlotsPerHelper = 4;

void rotate_pipelined(TRLWE tv, const Torus* a, TRGSW_DFT* s, int groups, int u, int log_N2, int threads) {
  const int l = s[0]->l;
  const int Bg_bit = s[0]->Bg_bit;
  const int k = s[0]->samples[0]->k;
  const int N = s[0]->samples[0]->b->N;
  static thread_local SumRing ring;
  // Four slots per helper: each can run a few sums ahead of the caller,
  // which evens out the helpers' uneven times (/4/13 1.3-1.5 against
  // 1.1-1.3 ms with two), and the caller finds free slots to share sums in.
  const int R = kSlotsPerHelper * (threads - 1);
  TRGSW_DFT* slots = ring.get(R, l, Bg_bit, k, N);
  std::vector<std::atomic<int>> ready(R);
  for (auto& r : ready) r.store(0, std::memory_order_relaxed);
  std::atomic<int> consumed{0};
  std::atomic<int> next{0};
  std::vector<const double*> next_polys(static_cast<size_t>(k + 1) * (k + 1) * l);
  with_helpers(threads, [&](int id, int team) {
    const int S = team == 1 ? 1 : kSlotsPerHelper * (team - 1);
    const bool share = team - 1 <= (1 << (u - 1));
    // A helper writes its sum to the slot with stores that bypass the
    // caches: the slot's lines sit in the caller's cache (it read them S
    // groups ago), and ordinary stores would wait on taking each line over
    // from there (/3/4 2.4-2.6 ms against 2.1-2.2 ms with the sum made in
    // the helper's own buffer and copied; the streaming stores also save
    // the copy, 2-7% on /2/3, /3/4 and /4/4). The caller writes its own
    // sums to the slot as they are: it reads them itself.
    auto make = [&](int c) {
      fourier_group_sum(slots[c % S], a + c * u, s + (static_cast<size_t>(c) << u), u, log_N2, id != 0);
      publish(ready[c % S], c + 1, false);
    };
    if (id != 0) {
      for (int c = next.fetch_add(1); c < groups; c = next.fetch_add(1)) {
        wait_until(consumed, [c, S](int v) { return v > c - S; });
        make(c);
      }
      return;
    }
    for (int g = 0; g < groups; ++g) {
      std::atomic<int>& token = ready[g % S];
      while (token.load(std::memory_order_acquire) != g + 1) {
        // A group that no one claimed: any whose slot is free (below g + S)
        // when the caller shares the sums, otherwise only g itself.
        const int limit = share ? (g + S < groups ? g + S : groups) : g + 1;
        int c = next.load(std::memory_order_relaxed);
        while (c < limit && !next.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) {
        }
        if (c < limit) {
          make(c);
          continue;
        }
        wait_until(token, [g](int t) { return t == g + 1; });
      }
      // The next sum, when it is ready, comes over from its helper's cache
      // during this product (one polynomial per transform), not after it.
      const double* const* ahead = nullptr;
      if (g + 1 < groups && ready[(g + 1) % S].load(std::memory_order_acquire) == g + 2) {
        gsw::list_key_polys(next_polys.data(), slots[(g + 1) % S], k);
        ahead = next_polys.data();
      }
      external_product_in_place(tv, slots[g % S], ahead);
      publish(consumed, g + 1, true);
    }
  });
}

}  // namespace

void blind_rotate_fourier(TRLWE tv, const Torus* a, TRGSW_DFT* s, int size, int u) {
  if (size <= 0) return;
  const int groups = size / u;
  const int log_N2 = log2_2N(tv->b->N);
  // The caller takes the products; a helper streams a group's 2^u entries
  // at what one core draws from memory, so a sum costs several products
  // (for u = 3 at N 2048 about six on a Zen 5 core: 20 against 3.5 us).
  // Up to 2^u helpers keep the caller busy where memory still scales with
  // the cores; more would only wait for free slots while holding cores. At
  // most one helper per group, and no more threads than with_helpers runs
  // (the slots are sized for them).
  int threads = helper_team_limit();
  if (threads > 1 + (1 << u)) threads = 1 + (1 << u);
  if (threads > groups + 1) threads = groups + 1;
  if (threads > 1 && !omp_in_parallel()) return rotate_pipelined(tv, a, s, groups, u, log_N2, threads);
  static thread_local ScratchTRGSW_DFT xai_s;
  TRGSW_DFT xai = xai_s.get(s[0]->l, s[0]->Bg_bit, s[0]->samples[0]->k, tv->b->N);
  for (int g = 0; g < groups; ++g) {
    fourier_group_sum(xai, a + g * u, s + (static_cast<size_t>(g) << u), u, log_N2);
    external_product_in_place(tv, xai);
  }
}

void blind_rotate_by_key(TRLWE acc, Bootstrap_Key key, TLWE in) {
  if (key->layout == KESTREL_LAYOUT_FOURIER)
    blind_rotate_fourier(acc, in->a, key->sf, in->n, key->unfolding);
  else if (key->unfolding == 1)
    ::blind_rotate(acc, in->a, key->s, in->n);
  else
    blind_rotate_unfolded(acc, in->a, key->su, in->n, key->unfolding);
}

void list_rotation_polys(std::vector<const double*>& out, TRGSW_DFT* s, int size, int k) {
  const size_t per_step = static_cast<size_t>(k + 1) * (k + 1) * s[0]->l;
  out.resize(static_cast<size_t>(size) * per_step);
  for (int i = 0; i < size; ++i) gsw::list_key_polys(out.data() + static_cast<size_t>(i) * per_step, s[i], k);
}

void blind_rotate_group(TRLWE* acc, const Torus* const* a, int count, const double* const* polys, int size,
                        const gadget::Gadget& g) {
  if (count <= 0 || size <= 0) return;
  const int k = acc[0]->k;
  const int log_N2 = log2_2N(acc[0]->b->N);
  const size_t per_step = static_cast<size_t>(k + 1) * (k + 1) * g.l;
  static thread_local gsw::ProductScratch sc;
  for (int i = 0; i < size; ++i) {
    const double* const* entry = polys + static_cast<size_t>(i) * per_step;
    // The last accumulator's step requests the next entry, which then
    // arrives while that step computes.
    const double* const* next = i + 1 < size ? entry + per_step : nullptr;
    for (int c = 0; c < count; ++c) {
      const int e = rotation_amount(a[c][i], log_N2);
      // X^0 - 1 = 0: nothing to add, and skipping spares an external product's noise.
      if (e == 0) continue;
      gsw::external_product(acc[c], e, entry, g, sc, gsw::Finish::add, nullptr,
                            c + 1 == count ? next : nullptr);
    }
  }
}

void blind_rotate_unfolded_group(TRLWE* acc, const Torus* const* a, int count, TRGSW* s, int size,
                                 int unfolding) {
  if (count <= 0 || size <= 0) return;
  const int u = unfolding;
  const int N = acc[0]->b->N;
  const int log_N2 = log2_2N(N);
  const int l = s[0]->l;
  const int Bg_bit = s[0]->Bg_bit;
  const int k = s[0]->samples[0]->k;
  static thread_local ScratchTRGSW xai_s;
  static thread_local ScratchTRGSW_DFT xai_dft_s;
  TRGSW xai = xai_s.get(l, Bg_bit, k, N);
  TRGSW_DFT xai_DFT = xai_dft_s.get(l, Bg_bit, k, N);
  const int final_exp = (1 << u) / u;
  // The group's 2^u entries stay in cache while every accumulator uses them.
  for (int i = 0; i < size; i += u) {
    const int base = i * final_exp;
    for (int c = 0; c < count; ++c) {
      unfolded_group_sum(xai, a[c] + i, s, base, u, log_N2);
      trgsw_to_DFT(xai_DFT, xai);
      external_product_in_place(acc[c], xai_DFT);
    }
  }
}

void blind_rotate_unfolded(TRLWE tv, Torus* a, TRGSW* s, int size, int unfolding) {
  const Torus* masks = a;
  blind_rotate_unfolded_group(&tv, &masks, 1, s, size, unfolding);
}

}  // namespace kestrel::bootstrap

using namespace kestrel::bootstrap;

void blind_rotate(TRLWE tv, Torus* a, TRGSW_DFT* s, int size) {
  namespace check = kestrel::check;
  const check::RingShape shape = check::trlwe(__func__, tv, "accumulator");
  check::ring_size(__func__, shape.N);
  KESTREL_CHECK(size >= 0, "size %d is negative", size);
  if (size == 0) return;
  check::not_null(__func__, a, "mask array");
  check::not_null(__func__, s, "key array");
  const check::GadgetShape g0 = check::trgsw(__func__, s[0], "key entry");
  check::same_shape(__func__, "key entry", {g0.k, g0.N}, "accumulator", shape);
  for (int i = 1; i < size; ++i)
    check::same_gadget(__func__, "key entry", check::trgsw(__func__, s[i], "key entry"), "first entry", g0);
  static thread_local std::vector<const double*> key_polys;
  list_rotation_polys(key_polys, s, size, shape.k);
  // Rounded digits with one mask, truncated digits with several (the digits
  // of the public product).
  const kestrel::gadget::Gadget g(s[0]->Bg_bit, s[0]->l, shape.k <= 1);
  const Torus* masks = a;
  blind_rotate_group(&tv, &masks, 1, key_polys.data(), size, g);
}

void blind_rotate_fourier(TRLWE tv, Torus* a, TRGSW_DFT* s, int size, int group) {
  namespace check = kestrel::check;
  const check::RingShape shape = check::trlwe(__func__, tv, "accumulator");
  check::ring_size(__func__, shape.N);
  check::range(__func__, "group", group, 2, 4);
  KESTREL_CHECK(size >= 0 && size % group == 0, "size %d is not a non-negative multiple of group %d", size,
                group);
  if (size == 0) return;
  check::not_null(__func__, a, "mask array");
  check::not_null(__func__, s, "key array");
  const check::GadgetShape g0 = check::trgsw(__func__, s[0], "key entry");
  check::same_shape(__func__, "key entry", {g0.k, g0.N}, "accumulator", shape);
  const int entries = kestrel::bootstrap::fourier_entries(size, group);
  for (int i = 1; i < entries; ++i)
    check::same_gadget(__func__, "key entry", check::trgsw(__func__, s[i], "key entry"), "first entry", g0);
  kestrel::bootstrap::blind_rotate_fourier(tv, a, s, size, group);
}
