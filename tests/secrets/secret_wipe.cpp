// Nothing secret is left in memory the library gives back.
//
// This program replaces free() for the whole process. While it records,
// every block freed (by the library, by the C++ runtime on its behalf, by
// the library's worker threads and at thread exit) is copied into a log
// before it is released. The library then runs key generation, encryption,
// decryption, switching-key, packing-key and bootstrap-key generation on a
// worker thread, which is joined, so that its per-thread caches are released
// too. Afterwards the log is searched for key material: any four
// consecutive words of a secret key polynomial or TLWE key, of a key
// polynomial's transform, of a key multiplied by a gadget level, of a mask
// times key product, of its transform, or of an encryption's noise. Keys
// have 16-bit coefficients, so that four words of key material never match
// other data by chance. Finally the keys are released while recording: the
// blocks that held them must hold no key material either.
//
// Exit status 0 when nothing was found; otherwise every finding is printed.
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrel.h"

extern "C" void __libc_free(void* p);

namespace {

// ---- The log of freed blocks ------------------------------------------------

constexpr size_t kLogBytes = size_t{4} << 30;  // reserved address space, filled on demand
std::atomic<bool> g_recording{false};
std::atomic<size_t> g_used{0};
std::atomic<bool> g_overflow{false};
char* g_log = nullptr;

void record(const void* p) {
  const size_t n = malloc_usable_size(const_cast<void*>(p));
  const size_t need = sizeof(uint64_t) + ((n + 7) & ~size_t{7});
  const size_t at = g_used.fetch_add(need);
  if (at + need > kLogBytes) {
    g_overflow = true;
    return;
  }
  const uint64_t len = n;
  std::memcpy(g_log + at, &len, sizeof len);
  std::memcpy(g_log + at + sizeof len, p, n);
}

}  // namespace

extern "C" void free(void* p) {
  if (p != nullptr && g_recording.load(std::memory_order_relaxed)) record(p);
  __libc_free(p);
}

namespace {

// ---- Patterns of key material ----------------------------------------------

using Window = std::array<uint64_t, 4>;

struct Patterns {
  std::vector<Window> windows;
  std::vector<const char*> names;  // parallel to windows before sorting
  std::vector<std::pair<Window, const char*>> named;

  // Every run of four consecutive words of `words` (at least one non-zero).
  void add(const void* data, size_t count, const char* name) {
    const uint64_t* w = static_cast<const uint64_t*>(data);
    for (size_t i = 0; i + 4 <= count; ++i) {
      const Window win = {w[i], w[i + 1], w[i + 2], w[i + 3]};
      if (win[0] == 0 && win[1] == 0 && win[2] == 0 && win[3] == 0) continue;
      named.push_back({win, name});
    }
  }
  void add(TorusPolynomial p, const char* name) { add(p->coeffs, static_cast<size_t>(p->N), name); }
  void add(DFT_Polynomial p, const char* name) { add(p->coeffs, static_cast<size_t>(p->N), name); }
  void finish() { std::sort(named.begin(), named.end()); }
  const char* find(const Window& w) const {
    auto it =
        std::lower_bound(named.begin(), named.end(), std::make_pair(w, static_cast<const char*>(nullptr)));
    return it != named.end() && it->first == w ? it->second : nullptr;
  }
};

// Searches every block of the log; prints and counts the blocks that hold
// key material.
int search_log(const Patterns& pat, const char* phase) {
  int findings = 0;
  const size_t used = std::min(g_used.load(), kLogBytes);
  size_t at = 0;
  while (at + sizeof(uint64_t) <= used) {
    uint64_t len;
    std::memcpy(&len, g_log + at, sizeof len);
    const uint64_t* words = reinterpret_cast<const uint64_t*>(g_log + at + sizeof len);
    const size_t count = len / 8;
    for (size_t i = 0; i + 4 <= count; ++i) {
      const Window w = {words[i], words[i + 1], words[i + 2], words[i + 3]};
      if (const char* name = pat.find(w)) {
        std::printf("%s: a freed block of %llu bytes holds %s at word %zu\n", phase,
                    static_cast<unsigned long long>(len), name, i);
        ++findings;
        break;
      }
    }
    at += sizeof len + ((len + 7) & ~size_t{7});
  }
  return findings;
}

void start_recording() {
  g_used = 0;
  g_recording = true;
}
void stop_recording() {
  g_recording = false;
}

// ---- What the library does with the keys -----------------------------------

constexpr int kN = 256;
constexpr int kn = 64;
constexpr uint64_t kBound = uint64_t{1} << 16;  // distinctive coefficients
constexpr double kSigma = 1e-10;
constexpr int kKsT = 2, kKsBaseBit = 10;

struct Work {
  TLWE_Key tlwe_key = nullptr;
  TRLWE_Key ring_key = nullptr;
  TLWE_Key extracted = nullptr;
  TRGSW_Key gadget_key = nullptr;
  TLWE tlwe_sample_ = nullptr;
  TRLWE sample = nullptr;
  TRLWE compressed = nullptr;
  TorusPolynomial message = nullptr;
};

// Everything runs on this thread; what it returns is public (samples) or a
// key the main thread releases later.
void run_library(Work& w) {
  w.tlwe_key = tlwe_new_bounded_key(kn, kBound, kSigma);
  w.ring_key = trlwe_new_bounded_key(kN, 1, kBound, kSigma);
  w.extracted = tlwe_alloc_key(kN, kSigma);
  trlwe_extract_tlwe_key(w.extracted, w.ring_key);
  w.gadget_key = trgsw_new_key(w.ring_key, 2, 10);

  // Encryption and decryption.
  w.message = polynomial_new_torus_polynomial(kN);
  for (int i = 0; i < kN; ++i) w.message->coeffs[i] = static_cast<Torus>(i) << 50;
  w.sample = trlwe_new_sample(w.message, w.ring_key);
  TorusPolynomial phase = polynomial_new_torus_polynomial(kN);
  trlwe_phase(phase, w.sample, w.ring_key);
  w.compressed = trlwe_new_compressed_sample(w.message, w.ring_key);
  w.tlwe_sample_ = tlwe_new_sample(Torus{1} << 60, w.tlwe_key);
  (void)tlwe_phase(w.tlwe_sample_, w.tlwe_key);
  free_polynomial(phase);

  // Switching, packing and bootstrap keys (released right away: they are
  // public, what matters is what their generation left behind).
  free_trlwe_ks_key(trlwe_new_KS_key(w.ring_key, w.ring_key, kKsT, kKsBaseBit));
  free_trlwe_ks_key(trlwe_new_RL_key(w.ring_key, kKsT, kKsBaseBit));
  TRLWE_KS_Key* priv = trlwe_new_priv_KS_key(w.ring_key, w.ring_key, kKsT, kKsBaseBit);
  free_trlwe_ks_key(priv[0]);
  free_trlwe_ks_key(priv[1]);
  free(priv);
  free_tlwe_ks_key(tlwe_new_KS_key(w.tlwe_key, w.extracted, 2, 2));
  free_trlwe_generic_ks_key(trlwe_new_packing1_KS_key(w.ring_key, w.tlwe_key, 2, 2));
  free_bootstrap_key(new_bootstrap_key(w.gadget_key, w.tlwe_key, 1));
}

// The patterns of everything secret that run_library handled.
Patterns patterns_of(const Work& w) {
  Patterns pat;
  pat.add(w.tlwe_key->s, static_cast<size_t>(w.tlwe_key->n), "TLWE key coefficients");
  TorusPolynomial s = w.ring_key->s[0];
  pat.add(s, "ring key coefficients");
  DFT_Polynomial s_dft = polynomial_new_DFT_polynomial(kN);
  polynomial_torus_to_DFT(s_dft, s);
  pat.add(s_dft, "the transform of the ring key");
  // The key times the gadget levels of the switching keys.
  TorusPolynomial shifted = polynomial_new_torus_polynomial(kN);
  for (int j = 0; j < kKsT; ++j) {
    for (int i = 0; i < kN; ++i) shifted->coeffs[i] = s->coeffs[i] << (64 - (j + 1) * kKsBaseBit);
    pat.add(shifted, "the ring key times a gadget level");
  }
  // The mask times key product of the encryption, its transform, and the
  // noise b - m - a s.
  TorusPolynomial prod = polynomial_new_torus_polynomial(kN);
  polynomial_mul_torus(prod, w.sample->a[0], s);
  pat.add(prod, "a mask times key product");
  DFT_Polynomial a_dft = polynomial_new_DFT_polynomial(kN);
  polynomial_torus_to_DFT(a_dft, w.sample->a[0]);
  polynomial_mul_DFT(a_dft, a_dft, s_dft);
  pat.add(a_dft, "the transform of a mask times key product");
  for (int i = 0; i < kN; ++i)
    prod->coeffs[i] = w.sample->b->coeffs[i] - w.message->coeffs[i] - prod->coeffs[i];
  pat.add(prod, "encryption noise");
  free_polynomial(prod);
  free_polynomial(shifted);
  free_DFT_polynomial(a_dft);
  free_DFT_polynomial(s_dft);
  pat.finish();
  return pat;
}

}  // namespace

int main() {
  void* log =
      mmap(nullptr, kLogBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (log == MAP_FAILED) {
    std::perror("mmap");
    return 2;
  }
  g_log = static_cast<char*>(log);

  Work w;
  start_recording();
  std::thread(run_library, std::ref(w)).join();
  stop_recording();
  if (g_overflow) {
    std::puts("the log of freed blocks overflowed");
    return 2;
  }
  const size_t logged = g_used.load();
  Patterns pat = patterns_of(w);
  int findings = search_log(pat, "operations");

  // Releasing the keys wipes them.
  start_recording();
  free_tlwe_key(w.tlwe_key);
  free_tlwe_key(w.extracted);
  free_trlwe_key(w.ring_key);
  stop_recording();
  findings += search_log(pat, "release of the keys");

  std::printf("%zu bytes of freed blocks searched for %zu windows of key material: %d finding(s)\n", logged,
              pat.named.size(), findings);
  free_trgsw_key(w.gadget_key);
  free_tlwe(w.tlwe_sample_);
  free_trlwe(w.sample);
  free_trlwe(w.compressed);
  free_polynomial(w.message);
  return findings == 0 ? 0 : 1;
}
