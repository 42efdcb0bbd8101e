// The loader's ranges are the operations' own: every object the library
// makes at the edges of its ranges (64-bit gadgets, the largest tables, the
// largest noise, the smallest rings) saves and loads, and every edge the
// loader accepts gives an object that the operations take without a misuse
// report, while one step beyond each edge is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <string>

#include "fixture.h"
#include "io/io.h"
#include "kestrel.h"
#include "objects.h"

namespace {

using kestrel::io::Params;
using kestrel::test::ObjectKind;
using kestrel::test::ObjectSet;
using kestrel::test::io::Bytes;
using kestrel::test::io::fix_checksum;
using kestrel::test::io::serialize;

// A misuse report while an object is exercised fails the test: the handler
// leaves the operation through the jump the test set.
std::jmp_buf g_escape;
// Static storage lets the text survive the jump. It keeps the last report as "function: what"
// until the next exercised object clears it.
std::string g_misuse;

// Never returns to the operation that reported: control resumes at the setjmp in
// exercise_without_misuse, so it may be installed only while that call is still running.
void escaping_handler(const char* function, const char* what) {
  // The copy is a complete statement ahead of the jump, so the temporary strings are destroyed by
  // then and neither argument pointer is needed afterwards.
  g_misuse = std::string(function) + ": " + what;
  std::longjmp(g_escape, 1);
}

// Uses obj through the operations of its kind; false (with the report in
// g_misuse) when one of them calls the misuse handler.
bool exercise_without_misuse(const ObjectKind& kind, void* obj) {
  // Cleared first, so that a failure message cannot show the report of an earlier object.
  g_misuse.clear();
  kestrel_set_misuse_handler(escaping_handler);
  // Set before setjmp and written again only after the jump has landed, so its value stays defined
  // without volatile.
  bool ok = true;
  // setjmp gives 0 when called directly, which runs the operations, and 1 when the handler jumps
  // back, which takes the else branch.
  if (setjmp(g_escape) == 0)
    kestrel::test::io::small_set().exercise(kind, obj);
  else
    ok = false;
  // Both outcomes pass here. The handler must be gone before this frame ends, because g_escape is
  // then stale and a later jump through it would be undefined.
  kestrel_set_misuse_handler(nullptr);
  return ok;
}

// The plain image of an object of parameters p whose payload is all zero:
// valid for every type (zero words, zero padding, zero per-sample seeds).
Bytes zero_image(kestrel_type type, const Params& p) {
  kestrel::io::Header h;
  h.type = static_cast<uint32_t>(type);
  h.params = p;
  // The length comes from the same type and parameters as the header, so the two agree; false
  // selects the plain form, not the seeded one.
  h.payload = kestrel::io::payload_bytes(kestrel::io::layout_of(type, p), false);
  Bytes b(kestrel::io::kHeaderBytes + h.payload + kestrel::io::kChecksumBytes, 0);
  kestrel::io::encode_header(h, b.data());
  // Last, since the checksum covers every byte before it, including the header just encoded. A
  // header edited after this would no longer match.
  fix_checksum(b);
  return b;
}

// Objects this small are loaded and exercised; larger ones only have their
// parameters checked.
constexpr uint64_t kLoadBelow = uint64_t{16} << 20;

// One parameter set and the verdict expected for it. A row with valid false must be refused with
// exactly KESTREL_ERR_PARAMS, not just with some error.
struct Edge {
  const char* what;
  kestrel_type type;
  Params p;
  bool valid;
};

// The 64-bit type matters: k30 + 1 and 2 * k30 (2^31) in the table are then exact and cannot
// overflow.
constexpr uint64_t k30 = uint64_t{1} << 30;
constexpr uint64_t k16 = uint64_t{1} << 16;

// Like the builders below, sets only the fields its kind of object needs and leaves the others at
// the defaults of Params.
Params tlwe(uint64_t n) {
  Params p;
  p.n = n;
  return p;
}
Params ring(uint64_t k, uint64_t N) {
  Params p;
  p.k = k;
  p.N = N;
  return p;
}
// The default ring is the smallest one accepted, so a row varies the gadget alone. The edge is l *
// Bg_bit = 64: 1 * 64, 2 * 32 and 64 * 1 pass, 1 * 65 and 65 * 1 do not. For l = 2^62 and Bg_bit =
// 4 the product is 2^64, which wraps to 0, so a check on the bare product would let it through.
Params gadget(uint64_t l, uint64_t Bg_bit, uint64_t k = 1, uint64_t N = 16) {
  Params p = ring(k, N);
  p.l = l;
  p.Bg_bit = Bg_bit;
  return p;
}
Params key(uint64_t n, double sigma) {
  Params p = tlwe(n);
  p.sigma = sigma;
  return p;
}
// A TLWE switching key (table or compact) of n inputs.
Params tlwe_ks(uint64_t n, uint64_t t, uint64_t base_bit, uint64_t n_out, uint64_t row_bits = 0) {
  // row_bits matters to the compact rows, which pass 24, 32 or 64 as accepted widths; the table
  // rows leave it at 0.
  Params p = tlwe(n);
  p.t = t;
  p.base_bit = base_bit;
  p.n_out = n_out;
  p.row_bits = row_bits;
  return p;
}
// A TRLWE switching key (or an array of `count`) of k rows.
Params trlwe_ks(uint64_t k, uint64_t t, uint64_t base_bit, uint64_t k_out, uint64_t N, uint64_t count = 0) {
  // Single keys leave count at 0. The sets need the number that fits their kind: for N = 16 the
  // automorphism set is accepted with 16 and refused with 15.
  Params p = ring(k, N);
  p.t = t;
  p.base_bit = base_bit;
  p.k_out = k_out;
  p.count = count;
  return p;
}
// A packing key of compressed entries (LUT: torus_base; generic: include_b).
Params packing(uint64_t n, uint64_t k_out, uint64_t N, uint64_t torus_base, uint64_t include_b) {
  // The inputs are counted by n here, so k is 0, and t and base_bit stay at 1, far from their
  // limits. That leaves torus_base, include_b and k_out to decide a row: with N = 16, a torus_base
  // of 16 passes and 3 fails.
  Params p = trlwe_ks(0, 1, 1, k_out, N);
  p.k = 0;
  p.n = n;
  p.torus_base = torus_base;
  p.include_b = include_b;
  return p;
}
// For the Fourier keys unfolding is the group size, which must divide n: 4 with n = 8 passes, 3
// with n = 4 fails. Size 5 is refused even though it divides n = 10. The product k * N has its own
// limit of 2^30, so k = 2 with N = 2^30 fails although each value alone is in range.
Params bootstrap(uint64_t n, uint64_t k, uint64_t N, uint64_t l, uint64_t Bg_bit, uint64_t unfolding) {
  Params p = gadget(l, Bg_bit, k, N);
  p.n = n;
  p.unfolding = unfolding;
  return p;
}
// Works on its own copy of p, so ring() and gadget() results can be turned into key parameters in
// place.
Params with_sigma(Params p, double sigma) {
  p.sigma = sigma;
  return p;
}

// A power of two, exact as a double, so nextafter in the table gives the very next value and tests
// the bound without a gap.
const double kSigmaMax = 1.0 / 32;

// Refused rows mostly sit one step from an accepted one, so a failure points at a single rule.
// Where two rules meet, each has its row: a table with t = 1 and base_bit = 17 breaks the limit of
// 16 on base_bit although the product is small, while a compact key with t = 5 and base_bit = 13
// breaks the product limit, 65 against 64.
const Edge kEdges[] = {
    {"TLWE n = 1", KESTREL_TYPE_TLWE, tlwe(1), true},
    {"TLWE n = 0", KESTREL_TYPE_TLWE, tlwe(0), false},
    {"TLWE n = 2^30", KESTREL_TYPE_TLWE, tlwe(k30), true},
    {"TLWE n = 2^30 + 1", KESTREL_TYPE_TLWE, tlwe(k30 + 1), false},
    {"TRLWE N = 16, the transform's smallest", KESTREL_TYPE_TRLWE, ring(1, 16), true},
    {"TRLWE N = 8", KESTREL_TYPE_TRLWE, ring(1, 8), false},
    {"TRLWE N = 48", KESTREL_TYPE_TRLWE, ring(1, 48), false},
    {"TRLWE N = 2^30", KESTREL_TYPE_TRLWE, ring(1, k30), true},
    {"TRLWE N = 2^31", KESTREL_TYPE_TRLWE, ring(1, 2 * k30), false},
    {"TRLWE k = 2^16", KESTREL_TYPE_TRLWE, ring(k16, 16), true},
    {"TRLWE k = 2^16 + 1", KESTREL_TYPE_TRLWE, ring(k16 + 1, 16), false},
    {"TRLWE k = 0", KESTREL_TYPE_TRLWE, ring(0, 16), false},
    {"TRLWE_DFT N = 16", KESTREL_TYPE_TRLWE_DFT, ring(1, 16), true},
    {"compressed k = 2^16", KESTREL_TYPE_TRLWE_COMPRESSED, ring(k16, 16), true},
    {"TRGSW l 1 Bg_bit 64", KESTREL_TYPE_TRGSW, gadget(1, 64), true},
    {"TRGSW l 2 Bg_bit 32", KESTREL_TYPE_TRGSW, gadget(2, 32), true},
    {"TRGSW l 64 Bg_bit 1", KESTREL_TYPE_TRGSW_DFT, gadget(64, 1), true},
    {"TRGSW l 1 Bg_bit 65", KESTREL_TYPE_TRGSW, gadget(1, 65), false},
    {"TRGSW l 65 Bg_bit 1", KESTREL_TYPE_TRGSW, gadget(65, 1), false},
    {"TRGSW l 0", KESTREL_TYPE_TRGSW, gadget(0, 8), false},
    {"TRGSW l 2^62 Bg_bit 4 (product 0 modulo 2^64)", KESTREL_TYPE_TRGSW, gadget(uint64_t{1} << 62, 4),
     false},
    {"register l 2 Bg_bit 32", KESTREL_TYPE_TRGSW_REG, gadget(2, 32), true},
    {"TLWE key sigma 1/32", KESTREL_TYPE_TLWE_KEY, key(4, kSigmaMax), true},
    {"TLWE key sigma above 1/32", KESTREL_TYPE_TLWE_KEY, key(4, std::nextafter(kSigmaMax, 1.0)), false},
    {"TLWE key sigma 0", KESTREL_TYPE_TLWE_KEY, key(4, 0.0), true},
    {"TRLWE key k = 2^16", KESTREL_TYPE_TRLWE_KEY, with_sigma(ring(k16, 16), kSigmaMax), true},
    {"TRGSW key l 1 Bg_bit 64", KESTREL_TYPE_TRGSW_KEY, with_sigma(gadget(1, 64), 1e-9), true},
    {"TRGSW key l 1 Bg_bit 65", KESTREL_TYPE_TRGSW_KEY, with_sigma(gadget(1, 65), 1e-9), false},
    {"table t 8 base_bit 8", KESTREL_TYPE_TLWE_KS_KEY, tlwe_ks(2, 8, 8, 4), true},
    {"table t 1 base_bit 16", KESTREL_TYPE_TLWE_KS_KEY, tlwe_ks(1, 1, 16, 4), true},
    {"table t 4 base_bit 16", KESTREL_TYPE_TLWE_KS_KEY, tlwe_ks(1, 4, 16, 1), true},
    {"table t 1 base_bit 17", KESTREL_TYPE_TLWE_KS_KEY, tlwe_ks(1, 1, 17, 4), false},
    {"table t 65 base_bit 1", KESTREL_TYPE_TLWE_KS_KEY, tlwe_ks(1, 65, 1, 4), false},
    {"table n_out 2^30", KESTREL_TYPE_TLWE_KS_KEY, tlwe_ks(1, 1, 1, k30), true},
    {"table n_out 2^30 + 1", KESTREL_TYPE_TLWE_KS_KEY, tlwe_ks(1, 1, 1, k30 + 1), false},
    {"compact t 64 base_bit 1, 32-bit rows", KESTREL_TYPE_TLWE_KS_KEY_COMPACT, tlwe_ks(4, 64, 1, 20, 32),
     true},
    {"compact t 4 base_bit 16, 64-bit rows", KESTREL_TYPE_TLWE_KS_KEY_COMPACT, tlwe_ks(4, 4, 16, 20, 64),
     true},
    {"compact t 5 base_bit 13", KESTREL_TYPE_TLWE_KS_KEY_COMPACT, tlwe_ks(4, 5, 13, 20, 64), false},
    {"compact t 1 base_bit 17", KESTREL_TYPE_TLWE_KS_KEY_COMPACT, tlwe_ks(4, 1, 17, 20, 64), false},
    {"compact 24-bit rows", KESTREL_TYPE_TLWE_KS_KEY_COMPACT, tlwe_ks(4, 4, 3, 20, 24), true},
    {"compact 16-bit rows", KESTREL_TYPE_TLWE_KS_KEY_COMPACT, tlwe_ks(4, 4, 3, 20, 16), false},
    {"compact 48-bit rows", KESTREL_TYPE_TLWE_KS_KEY_COMPACT, tlwe_ks(4, 4, 3, 20, 48), false},
    {"compact n = 2^30", KESTREL_TYPE_TLWE_KS_KEY_COMPACT, tlwe_ks(k30, 1, 1, 1, 32), true},
    {"compact n = 2^30 + 1", KESTREL_TYPE_TLWE_KS_KEY_COMPACT, tlwe_ks(k30 + 1, 1, 1, 1, 32), false},
    {"TRLWE switching t 1 base_bit 64", KESTREL_TYPE_TRLWE_KS_KEY, trlwe_ks(1, 1, 64, 1, 16), true},
    {"TRLWE switching t 2 base_bit 33", KESTREL_TYPE_TRLWE_KS_KEY, trlwe_ks(1, 2, 33, 1, 16), false},
    {"TRLWE switching of 2^30 rows", KESTREL_TYPE_TRLWE_KS_KEY, trlwe_ks(k30, 1, 1, 1, 16), true},
    {"private pair t 1 base_bit 64", KESTREL_TYPE_TRLWE_PRIV_KS_KEY, trlwe_ks(1, 1, 64, 1, 16, 2), true},
    {"automorphism set of N = 16", KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET, trlwe_ks(1, 2, 32, 1, 16, 16), true},
    {"automorphism set of 15 for N = 16", KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET, trlwe_ks(1, 2, 32, 1, 16, 15),
     false},
    {"CDKS21 keys for N = 16", KESTREL_TYPE_PACKING1_KS_KEY_CDKS21, trlwe_ks(1, 1, 64, 1, 16, 4), true},
    {"LUT torus_base = N", KESTREL_TYPE_LUT_PACKING_KS_KEY, packing(1, 1, 16, 16, 0), true},
    {"LUT torus_base 3 does not divide N", KESTREL_TYPE_LUT_PACKING_KS_KEY, packing(1, 1, 16, 3, 0), false},
    {"LUT k_out 2", KESTREL_TYPE_LUT_PACKING_KS_KEY, packing(1, 2, 16, 2, 0), false},
    {"packing-1 k_out 2", KESTREL_TYPE_GENERIC_KS_KEY, packing(1, 2, 16, 0, 0), true},
    {"private packing k_out 1", KESTREL_TYPE_GENERIC_KS_KEY, packing(1, 1, 16, 0, 1), true},
    {"private packing k_out 2", KESTREL_TYPE_GENERIC_KS_KEY, packing(1, 2, 16, 0, 1), false},
    {"bootstrap l 1 Bg_bit 64, N = 16", KESTREL_TYPE_BOOTSTRAP_KEY, bootstrap(2, 1, 16, 1, 64, 1), true},
    {"unfolded bootstrap l 2 Bg_bit 32", KESTREL_TYPE_BOOTSTRAP_KEY, bootstrap(2, 1, 16, 2, 32, 2), true},
    {"bootstrap l 1 Bg_bit 65", KESTREL_TYPE_BOOTSTRAP_KEY, bootstrap(2, 1, 16, 1, 65, 1), false},
    {"bootstrap extracting k N = 2^30", KESTREL_TYPE_BOOTSTRAP_KEY, bootstrap(1, 1, k30, 1, 8, 1), true},
    {"bootstrap extracting k N = 2^31", KESTREL_TYPE_BOOTSTRAP_KEY, bootstrap(1, 2, k30, 1, 8, 1), false},
    {"fourier group 2, N = 16", KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, bootstrap(2, 1, 16, 1, 64, 2), true},
    {"fourier group 4, l 2 Bg_bit 32", KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, bootstrap(8, 1, 16, 2, 32, 4),
     true},
    {"fourier group 1", KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, bootstrap(2, 1, 16, 1, 64, 1), false},
    {"fourier group 5", KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, bootstrap(10, 1, 16, 1, 64, 5), false},
    {"fourier group 3 does not divide n = 4", KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER,
     bootstrap(4, 1, 16, 1, 64, 3), false},
    {"fourier extracting k N = 2^31", KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, bootstrap(2, 2, k30, 1, 8, 2),
     false},
    {"GA N = 16", KESTREL_TYPE_BOOTSTRAP_GA_KEY, bootstrap(2, 1, 16, 1, 64, 1), true},
    {"GA N = 2^15", KESTREL_TYPE_BOOTSTRAP_GA_KEY, bootstrap(2, 1, uint64_t{1} << 15, 1, 20, 1), true},
    {"GA N = 2^16", KESTREL_TYPE_BOOTSTRAP_GA_KEY, bootstrap(2, 1, k16, 1, 20, 1), false},
    {"GA k = 2", KESTREL_TYPE_BOOTSTRAP_GA_KEY, bootstrap(2, 2, 16, 1, 20, 1), false},
};

// At and beyond each edge: check_params says so, and what it accepts loads
// (where it is small enough) and is taken by its operations.
TEST(Ranges, EveryEdgeTheLoaderAcceptsIsOneTheOperationsAccept) {
  // The two counts are compared at the end, so that the size filter cannot quietly skip more than
  // eight accepted rows.
  int loaded = 0, valid = 0;
  for (const Edge& e : kEdges) {
    SCOPED_TRACE(e.what);
    const kestrel_status st = kestrel::io::check_params(e.type, e.p);
    EXPECT_EQ(e.valid ? KESTREL_OK : KESTREL_ERR_PARAMS, st);
    // A row whose verdict was wrong has already failed above and is not loaded, whichever way it
    // was wrong.
    if (!e.valid || st != KESTREL_OK) continue;
    ++valid;
    // Decided from the parameters before any buffer exists: 2^30 words of 64 bits would take 8
    // GiB, against the 16 MiB allowed here.
    if (kestrel::io::memory_bytes(e.type, e.p) > kLoadBelow) continue;
    const Bytes image = zero_image(e.type, e.p);
    void* obj = nullptr;
    // Fatal, unlike the checks around it, because there is no object to exercise or release after
    // a failed load.
    ASSERT_EQ(KESTREL_OK, kestrel_deserialize(&obj, e.type, image.data(), image.size(), 0));
    EXPECT_TRUE(exercise_without_misuse({e.type, 0, ""}, obj)) << g_misuse;
    ObjectSet::release(e.type, obj);
    ++loaded;
  }
  // Only the edges of sizes beyond a test's memory (2^30 words) are not loaded.
  EXPECT_GE(loaded, valid - 8);
}

// Objects the library makes at the edges of its ranges, saved in each of
// their forms: each loads and works through its operations.
TEST(Ranges, EveryObjectTheLibraryMakesAtItsEdgesLoads) {
  ObjectSet& set = kestrel::test::io::small_set();
  // Borrowed from the shared set, as is small below: other tests use them too, so this test must
  // not free them. The local name hides the ring() helper.
  TRLWE_Key ring = set.keys().ring;
  TLWE_Key small = set.keys().tlwe;
  // Without noise, a compact key to this key keeps 64-bit rows.
  TLWE_Key one = tlwe_new_binary_key(1, 0.0);
  TLWE_Key noisy = tlwe_new_binary_key(4, kSigmaMax);
  TRLWE_Key ring16 = trlwe_new_binary_key(16, 1, 1e-9);
  // 2^12 masks of 16 coefficients: many masks, yet small enough to be sampled, saved and loaded in
  // full.
  TRLWE_Key wide = trlwe_new_binary_key(16, 1 << 12, 1e-9);
  TRGSW_Key g64 = trgsw_new_key(ring, 1, 64);
  TRGSW_Key g16_64 = trgsw_new_key(ring16, 1, 64);
  TRGSW_Key g2x32 = trgsw_new_key(ring, 2, 32);
  // All objects are built here, before the loop starts. The pointer is untyped, so the type beside
  // it must match what the constructor returns; saving, loading and release all rely on it.
  const struct {
    const char* what;
    kestrel_type type;
    void* obj;
  } made[] = {
      {"TRGSW l 1 Bg_bit 64", KESTREL_TYPE_TRGSW, trgsw_new_exp_sample(3, g64)},
      {"TRGSW l 2 Bg_bit 32", KESTREL_TYPE_TRGSW, trgsw_new_exp_sample(3, g2x32)},
      {"TRGSW key l 1 Bg_bit 64", KESTREL_TYPE_TRGSW_KEY, g64},
      {"TLWE key of sigma 1/32", KESTREL_TYPE_TLWE_KEY, noisy},
      {"TRLWE sample of 2^12 masks", KESTREL_TYPE_TRLWE, trlwe_new_sample(nullptr, wide)},
      {"table t 8 base_bit 8", KESTREL_TYPE_TLWE_KS_KEY, tlwe_new_KS_key(small, one, 8, 8)},
      {"table t 1 base_bit 16", KESTREL_TYPE_TLWE_KS_KEY, tlwe_new_KS_key(small, one, 1, 16)},
      {"compact t 4 base_bit 16", KESTREL_TYPE_TLWE_KS_KEY_COMPACT,
       tlwe_new_compact_KS_key(small, one, 4, 16)},
      {"compact t 64 base_bit 1", KESTREL_TYPE_TLWE_KS_KEY_COMPACT,
       tlwe_new_compact_KS_key(one, small, 64, 1)},
      {"TRLWE switching t 1 base_bit 64", KESTREL_TYPE_TRLWE_KS_KEY, trlwe_new_KS_key(ring, ring, 1, 64)},
      {"relinearization t 64 base_bit 1", KESTREL_TYPE_TRLWE_KS_KEY, trlwe_new_RL_key(ring, 64, 1)},
      {"LUT torus_base = N", KESTREL_TYPE_LUT_PACKING_KS_KEY,
       trlwe_new_packing_KS_key(ring16, one, 1, 1, 16)},
      {"bootstrap l 1 Bg_bit 64", KESTREL_TYPE_BOOTSTRAP_KEY, new_bootstrap_key(g64, small, 1)},
      {"GA N = 16, l 1 Bg_bit 64", KESTREL_TYPE_BOOTSTRAP_GA_KEY, new_bootstrap_key_ga(g16_64, small)},
  };
  for (const auto& m : made) {
    SCOPED_TRACE(m.what);
    // Both forms are saved from the same object, which therefore has to live until this inner loop
    // ends. int{} gives the two list elements one type, as the loop needs.
    for (int flags : {0, int{KESTREL_SEEDED}}) {
      if (flags != 0 && !kestrel::test::seedable(m.type)) continue;
      const Bytes image = serialize(m.obj, m.type, flags);
      // Stops here if the library reported a size of 0, for which serialize returns an empty
      // image.
      ASSERT_FALSE(image.empty()) << (flags ? "seeded" : "plain");
      void* obj = nullptr;
      // The call is the same for both forms: the caller does not say which one the image holds.
      ASSERT_EQ(KESTREL_OK, kestrel_deserialize(&obj, m.type, image.data(), image.size(), 0));
      EXPECT_TRUE(exercise_without_misuse({m.type, 0, ""}, obj)) << g_misuse;
      ObjectSet::release(m.type, obj);
    }
    // g64 and noisy appear in the table but are freed by name below; releasing them here as well
    // would free them twice.
    if (m.type != KESTREL_TYPE_TRGSW_KEY && m.type != KESTREL_TYPE_TLWE_KEY)
      ObjectSet::release(m.type, m.obj);
  }
  // Gadget keys go first, so g16_64 is gone before ring16, the ring key it was built on.
  free_trgsw_key(g2x32);
  free_trgsw_key(g16_64);
  free_trgsw_key(g64);
  free_trlwe_key(wide);
  free_trlwe_key(ring16);
  free_tlwe_key(noisy);
  free_tlwe_key(one);
}

}  // namespace
