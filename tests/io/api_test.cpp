// The public storage operations: every type round-trips through memory and
// files in both forms and still works; seeded forms regenerate the masks bit
// for bit; every failure returns its status and leaves no object; arguments
// and memory bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "fixture.h"
#include "io/io.h"
#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "objects.h"

namespace {

using kestrel::test::ObjectKind;
using kestrel::test::ObjectSet;
using kestrel::test::io::Bytes;
using kestrel::test::io::fix_checksum;
using kestrel::test::io::get64;
using kestrel::test::io::kFlagsAt;
using kestrel::test::io::kHeaderSizeAt;
using kestrel::test::io::kPayloadAt;
using kestrel::test::io::kSlotAt;
using kestrel::test::io::kTypeAt;
using kestrel::test::io::kVersionAt;
using kestrel::test::io::put32;
using kestrel::test::io::put64;
using kestrel::test::io::serialize;
using kestrel::test::io::temp_path;

bool is_key(kestrel_type t) {
  return t == KESTREL_TYPE_TLWE_KEY || t == KESTREL_TYPE_TRLWE_KEY || t == KESTREL_TYPE_TRGSW_KEY;
}

// Types stored as they are in memory (no transform on the way): their images
// are reproduced byte for byte by a second serialization.
bool stored_as_is(const ObjectKind& k) {
  switch (k.type) {
    case KESTREL_TYPE_TRLWE_DFT:
    case KESTREL_TYPE_TRGSW_DFT:
    case KESTREL_TYPE_TRGSW_REG:
    case KESTREL_TYPE_TRLWE_KS_KEY:
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET:
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY:
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
      return false;
    case KESTREL_TYPE_BOOTSTRAP_KEY:
      return k.variant == 1;  // the unfolded layout is in coefficient form
    default:
      return true;
  }
}

class Storage : public ::testing::Test {
 protected:
  ObjectSet* set_ = &kestrel::test::io::small_set();
};

// Every kind, in each of its forms: through memory and a file, the loaded
// object does what the original does, and serializes again to the same size
// (byte for byte where nothing is transformed).
TEST_F(Storage, EveryTypeRoundTripsAndWorks) {
  const std::string path = kestrel::test::io::temp_path("round_trip.kst");
  for (const ObjectKind& kind : kestrel::test::object_kinds()) {
    void* obj = set_->make(kind);
    ASSERT_TRUE(set_->works(kind, obj)) << kind.name << " before saving";
    for (int flags : {0, int{KESTREL_SEEDED}}) {
      if (flags != 0 && !kestrel::test::seedable(kind.type)) continue;
      SCOPED_TRACE(std::string(kind.name) + (flags ? " seeded" : " plain"));
      const Bytes image = serialize(obj, kind.type, flags);
      void* loaded = nullptr;
      ASSERT_EQ(KESTREL_OK, kestrel_deserialize(&loaded, kind.type, image.data(), image.size(), 0));
      EXPECT_TRUE(set_->works(kind, loaded));
      // Only a seeded load knows its seed again.
      const Bytes again = serialize(loaded, kind.type, flags);
      EXPECT_EQ(image.size(), again.size());
      if (stored_as_is(kind)) {
        EXPECT_TRUE(image == again);
      }
      ObjectSet::release(kind.type, loaded);

      ASSERT_EQ(KESTREL_OK, kestrel_save_file(path.c_str(), obj, kind.type, flags));
      ASSERT_EQ(KESTREL_OK, kestrel_load_file(&loaded, kind.type, path.c_str(), 0));
      EXPECT_TRUE(set_->works(kind, loaded));
      ObjectSet::release(kind.type, loaded);
    }
    if (!is_key(kind.type)) ObjectSet::release(kind.type, obj);
  }
  std::remove(path.c_str());
}

// A seeded load regenerates the masks of the original exactly: for keys in
// coefficient form word for word, for frequency-domain keys the transforms
// of the same words (the same doubles). The bodies are the original's.
TEST_F(Storage, SeededFormRegeneratesTheMasksExactly) {
  {
    auto key = static_cast<TLWE_KS_Key>(set_->make({KESTREL_TYPE_TLWE_KS_KEY, 0, ""}));
    const Bytes image = serialize(key, KESTREL_TYPE_TLWE_KS_KEY, KESTREL_SEEDED);
    void* obj = nullptr;
    ASSERT_EQ(KESTREL_OK, kestrel_deserialize(&obj, KESTREL_TYPE_TLWE_KS_KEY, image.data(), image.size(), 0));
    auto got = static_cast<TLWE_KS_Key>(obj);
    EXPECT_EQ(0, std::memcmp(key->seed, got->seed, 16));
    const int entries = (1 << key->base_bit) - 1;
    for (int i = 0; i < key->n; ++i)
      for (int j = 0; j < key->t; ++j)
        for (int k = 0; k < entries; ++k) {
          TLWE a = key->s[i][j][k], b = got->s[i][j][k];
          ASSERT_EQ(0, std::memcmp(a->a, b->a, sizeof(Torus) * a->n)) << i << " " << j << " " << k;
          ASSERT_EQ(a->b, b->b);
        }
    free_tlwe_ks_key(key);
    free_tlwe_ks_key(got);
  }
  // Compact keys of every row width: every row, padding included, is the
  // original's byte for byte (narrow masks rounded as generation rounds them).
  for (int variant : {0, 1, 2}) {
    SCOPED_TRACE(variant);
    auto key = static_cast<TLWE_KS_Key>(set_->make({KESTREL_TYPE_TLWE_KS_KEY_COMPACT, variant, ""}));
    ASSERT_EQ(variant == 0 ? 32 : variant == 1 ? 64 : 24, key->row_bits);
    const Bytes image = serialize(key, KESTREL_TYPE_TLWE_KS_KEY_COMPACT, KESTREL_SEEDED);
    void* obj = nullptr;
    ASSERT_EQ(KESTREL_OK,
              kestrel_deserialize(&obj, KESTREL_TYPE_TLWE_KS_KEY_COMPACT, image.data(), image.size(), 0));
    auto got = static_cast<TLWE_KS_Key>(obj);
    EXPECT_EQ(0, std::memcmp(key->seed, got->seed, 16));
    const size_t bytes = static_cast<size_t>(key->n) * static_cast<size_t>(key->t) *
                         kestrel::keyswitch::compact_row_bytes(key->n_out, key->row_bits);
    EXPECT_EQ(0, std::memcmp(key->rows, got->rows, bytes));
    free_tlwe_ks_key(key);
    free_tlwe_ks_key(got);
  }
  {
    // An array of TRLWE switching keys: one seed per key, masks numbered
    // within each key.
    auto arr = static_cast<TRLWE_KS_Key*>(set_->make({KESTREL_TYPE_PACKING1_KS_KEY_CDKS21, 0, ""}));
    const Bytes image = serialize(arr, KESTREL_TYPE_PACKING1_KS_KEY_CDKS21, KESTREL_SEEDED);
    void* obj = nullptr;
    ASSERT_EQ(KESTREL_OK,
              kestrel_deserialize(&obj, KESTREL_TYPE_PACKING1_KS_KEY_CDKS21, image.data(), image.size(), 0));
    auto got = static_cast<TRLWE_KS_Key*>(obj);
    const int N = arr[0]->s[0][0]->b->N;
    int count = 0;
    while ((1 << count) < N) ++count;
    for (int c = 0; c < count; ++c)
      for (int j = 0; j < arr[c]->t; ++j)
        ASSERT_EQ(
            0, std::memcmp(arr[c]->s[0][j]->a[0]->coeffs, got[c]->s[0][j]->a[0]->coeffs, sizeof(double) * N))
            << "key " << c << " level " << j;
    ObjectSet::release(KESTREL_TYPE_PACKING1_KS_KEY_CDKS21, arr);
    ObjectSet::release(KESTREL_TYPE_PACKING1_KS_KEY_CDKS21, got);
  }
}

// The seeded forms keep the bodies only: at most 55% of the plain form for a
// bootstrap key (k = 1: half the polynomials) and far less for a TLWE
// switching key (one word of n_out + 1 per entry).
TEST_F(Storage, SeededFormsAreAtMostFiftyFivePercent) {
  for (kestrel_type type :
       {KESTREL_TYPE_BOOTSTRAP_KEY, KESTREL_TYPE_TLWE_KS_KEY, KESTREL_TYPE_TLWE_KS_KEY_COMPACT}) {
    void* obj = set_->make({type, 0, ""});
    const double plain = static_cast<double>(kestrel_serialized_size(obj, type, 0));
    const double seeded = static_cast<double>(kestrel_serialized_size(obj, type, KESTREL_SEEDED));
    EXPECT_GT(seeded, 0);
    EXPECT_LE(seeded, 0.55 * plain) << type;
    ObjectSet::release(type, obj);
  }
}

// A key loaded from the plain form has no seed: it saves in the plain form
// only. Types without object seeds refuse the seeded form; compressed
// samples and packing keys ignore the flag (their samples carry seeds).
TEST_F(Storage, SeededFormNeedsAnObjectSeed) {
  void* bk = set_->make({KESTREL_TYPE_BOOTSTRAP_KEY, 0, ""});
  const Bytes plain = serialize(bk, KESTREL_TYPE_BOOTSTRAP_KEY, 0);
  void* loaded = nullptr;
  ASSERT_EQ(KESTREL_OK,
            kestrel_deserialize(&loaded, KESTREL_TYPE_BOOTSTRAP_KEY, plain.data(), plain.size(), 0));
  EXPECT_EQ(0u, kestrel_serialized_size(loaded, KESTREL_TYPE_BOOTSTRAP_KEY, KESTREL_SEEDED));
  size_t written = 1;
  uint8_t buf[64];
  EXPECT_EQ(KESTREL_ERR_ARGUMENT,
            kestrel_serialize(buf, sizeof buf, &written, loaded, KESTREL_TYPE_BOOTSTRAP_KEY, KESTREL_SEEDED));
  EXPECT_EQ(0u, written);
  EXPECT_GT(kestrel_serialized_size(loaded, KESTREL_TYPE_BOOTSTRAP_KEY, 0), 0u);
  ObjectSet::release(KESTREL_TYPE_BOOTSTRAP_KEY, loaded);
  ObjectSet::release(KESTREL_TYPE_BOOTSTRAP_KEY, bk);

  void* c = set_->make({KESTREL_TYPE_TLWE, 0, ""});
  EXPECT_EQ(0u, kestrel_serialized_size(c, KESTREL_TYPE_TLWE, KESTREL_SEEDED));
  ObjectSet::release(KESTREL_TYPE_TLWE, c);
  void* comp = set_->make({KESTREL_TYPE_TRLWE_COMPRESSED, 0, ""});
  EXPECT_EQ(serialize(comp, KESTREL_TYPE_TRLWE_COMPRESSED, 0),
            serialize(comp, KESTREL_TYPE_TRLWE_COMPRESSED, KESTREL_SEEDED));
  ObjectSet::release(KESTREL_TYPE_TRLWE_COMPRESSED, comp);
}

// A TLWE switching key goes under the type of its own layout only: named by
// the other layout's type it is refused with KESTREL_ERR_TYPE (size 0), in
// memory and to a file, in both forms.
TEST_F(Storage, ALayoutNamedByTheOtherTypeIsRefused) {
  const std::string path = kestrel::test::io::temp_path("other_layout.kst");
  const struct {
    kestrel_type made, named;
  } cases[] = {{KESTREL_TYPE_TLWE_KS_KEY, KESTREL_TYPE_TLWE_KS_KEY_COMPACT},
               {KESTREL_TYPE_TLWE_KS_KEY_COMPACT, KESTREL_TYPE_TLWE_KS_KEY}};
  for (const auto& c : cases) {
    void* key = set_->make({c.made, 0, ""});
    for (int flags : {0, int{KESTREL_SEEDED}}) {
      SCOPED_TRACE(std::to_string(c.made) + (flags ? " seeded" : " plain"));
      EXPECT_EQ(0u, kestrel_serialized_size(key, c.named, flags));
      uint8_t buf[64];
      size_t written = 1;
      EXPECT_EQ(KESTREL_ERR_TYPE, kestrel_serialize(buf, sizeof buf, &written, key, c.named, flags));
      EXPECT_EQ(0u, written);
      EXPECT_EQ(KESTREL_ERR_TYPE, kestrel_save_file(path.c_str(), key, c.named, flags));
      EXPECT_FALSE(std::ifstream(path).good()) << "a refused save leaves no file";
      // And a file of one type does not load as the other.
      const Bytes image = serialize(key, c.made, flags);
      void* obj = reinterpret_cast<void*>(1);
      EXPECT_EQ(KESTREL_ERR_TYPE, kestrel_deserialize(&obj, c.named, image.data(), image.size(), 0));
      EXPECT_EQ(nullptr, obj);
    }
    ObjectSet::release(c.made, key);
  }
  std::remove(path.c_str());
}

// One edit of a valid image per row, with the status it must give. Edits
// that reach past the checksum recompute it.
struct Edit {
  const char* what;
  kestrel_status want;
  void (*apply)(Bytes& b);
};

const Edit kEdits[] = {
    {"empty input", KESTREL_ERR_FORMAT, [](Bytes& b) { b.clear(); }},
    {"other magic", KESTREL_ERR_FORMAT, [](Bytes& b) { b[0] = 'X'; }},
    {"magic only", KESTREL_ERR_TRUNCATED, [](Bytes& b) { b.resize(8); }},
    {"half a header", KESTREL_ERR_TRUNCATED, [](Bytes& b) { b.resize(100); }},
    {"version 2", KESTREL_ERR_VERSION, [](Bytes& b) { put32(b, kVersionAt, 2); }},
    {"version 0", KESTREL_ERR_VERSION, [](Bytes& b) { put32(b, kVersionAt, 0); }},
    {"header size", KESTREL_ERR_FORMAT, [](Bytes& b) { put32(b, kHeaderSizeAt, 192); }},
    {"another type", KESTREL_ERR_TYPE, [](Bytes& b) { put32(b, kTypeAt, KESTREL_TYPE_TRLWE); }},
    {"unknown type", KESTREL_ERR_TYPE, [](Bytes& b) { put32(b, kTypeAt, 1000); }},
    {"unknown flag", KESTREL_ERR_FORMAT, [](Bytes& b) { put32(b, kFlagsAt, 2); }},
    {"N not a power of two", KESTREL_ERR_PARAMS,
     [](Bytes& b) {
       put64(b, kSlotAt + 8 * 2, 48);
       fix_checksum(b);
     }},
    {"payload length", KESTREL_ERR_FORMAT, [](Bytes& b) { put64(b, kPayloadAt, get64(b, kPayloadAt) + 64); }},
    {"unused slot", KESTREL_ERR_FORMAT,
     [](Bytes& b) {
       put64(b, kSlotAt + 8 * 11, 1);
       fix_checksum(b);
     }},
    {"one byte short", KESTREL_ERR_TRUNCATED, [](Bytes& b) { b.pop_back(); }},
    {"no checksum", KESTREL_ERR_TRUNCATED, [](Bytes& b) { b.resize(b.size() - 16); }},
    {"one byte more", KESTREL_ERR_FORMAT, [](Bytes& b) { b.push_back(0); }},
    {"payload byte", KESTREL_ERR_CHECKSUM, [](Bytes& b) { b[200] ^= 1; }},
    {"checksum byte", KESTREL_ERR_CHECKSUM, [](Bytes& b) { b.back() ^= 0x80; }},
    {"Bg_bit 9 for 8", KESTREL_ERR_CHECKSUM, [](Bytes& b) { b[kSlotAt + 8 * 3] ^= 1; }},
    {"padding", KESTREL_ERR_FORMAT,
     [](Bytes& b) {
       b[kestrel::io::kHeaderBytes + 20] = 1;  // after the 16-byte seed
       fix_checksum(b);
     }},
    {"zero seed", KESTREL_ERR_FORMAT,
     [](Bytes& b) {
       std::memset(b.data() + kestrel::io::kHeaderBytes, 0, 16);
       fix_checksum(b);
     }},
    {"seeded flag on a plain image", KESTREL_ERR_FORMAT, [](Bytes& b) { put32(b, kFlagsAt, 0); }},
};

// The edits on a seeded bootstrap key of parameters (n, k, N, Bg_bit, l, u).
TEST_F(Storage, EveryFailureHasItsStatusAndLeavesNoObject) {
  void* bk = set_->make({KESTREL_TYPE_BOOTSTRAP_KEY, 0, ""});
  const Bytes image = serialize(bk, KESTREL_TYPE_BOOTSTRAP_KEY, KESTREL_SEEDED);
  ASSERT_GT(image.size(), 256u);
  for (const Edit& e : kEdits) {
    SCOPED_TRACE(e.what);
    Bytes b = image;
    e.apply(b);
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(e.want, kestrel_deserialize(&obj, KESTREL_TYPE_BOOTSTRAP_KEY, b.data(), b.size(), 0));
    EXPECT_EQ(nullptr, obj);
  }
  ObjectSet::release(KESTREL_TYPE_BOOTSTRAP_KEY, bk);
}

// Parameters are checked one by one and together: a table of valid images
// with one parameter changed (checksum recomputed) and the status each gives.
TEST_F(Storage, ParametersOutOfRangeOrInconsistent) {
  struct Case {
    kestrel_type type;
    int variant;
    int slot;
    uint64_t value;
    const char* what;
  };
  // Slots: bootstrap (n, k, N, Bg_bit, l, unfolding); TLWE switching key (n,
  // t, base_bit, n_out, and row_bits for the compact layout); TRGSW (l,
  // Bg_bit, k, N); LUT (n, t, base_bit, torus_base, k_out, N); TLWE key (n,
  // sigma).
  auto bits = [](double x) {
    uint64_t v;
    std::memcpy(&v, &x, 8);
    return v;
  };
  const Case cases[] = {
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, 2, 48, "N not a power of two"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, 2, 8, "N below the transform's 16"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, 2, uint64_t{1} << 31, "N above 2^30"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, 1, 0, "k = 0"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, 4, 0, "l = 0"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, 3, 33, "l Bg_bit = 66"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, 0, 0, "n = 0"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, 5, 3, "unfolding 3"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, 5, 8, "unfolding 8 does not divide n = 4"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, 5, 0, "unfolding 0"},
      {KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, 0, 5, 1, "group 1"},
      {KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, 0, 5, 3, "group 3 does not divide n = 4"},
      {KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, 0, 5, 8, "group 8"},
      {KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, 0, 5, (uint64_t{1} << 32) + 2, "group 2 + 2^32"},
      {KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, 0, 0, 3, "n = 3 not a multiple of the group"},
      {KESTREL_TYPE_TLWE_KS_KEY, 0, 2, 17, "base_bit 17 for a table"},
      {KESTREL_TYPE_TLWE_KS_KEY, 0, 1, 64, "t base_bit > 64"},
      {KESTREL_TYPE_TLWE_KS_KEY, 0, 3, (uint64_t{1} << 30) + 1, "n_out above 2^30"},
      {KESTREL_TYPE_TLWE_KS_KEY_COMPACT, 0, 4, 16, "16-bit rows"},
      {KESTREL_TYPE_TLWE_KS_KEY_COMPACT, 0, 4, 0, "no row width"},
      {KESTREL_TYPE_TLWE_KS_KEY_COMPACT, 0, 1, 22, "compact t base_bit = 66"},
      {KESTREL_TYPE_LUT_PACKING_KS_KEY, 0, 3, 0, "torus_base 0"},
      {KESTREL_TYPE_LUT_PACKING_KS_KEY, 0, 3, 33, "torus_base above N"},
      {KESTREL_TYPE_GENERIC_KS_KEY, 0, 3, 2, "include_b 2"},
      {KESTREL_TYPE_TRGSW, 0, 2, (uint64_t{1} << 16) + 1, "k above 2^16"},
      {KESTREL_TYPE_TLWE_KEY, 0, 1, bits(std::numeric_limits<double>::quiet_NaN()), "sigma NaN"},
      {KESTREL_TYPE_TLWE_KEY, 0, 1, bits(0.1), "sigma 0.1"},
      {KESTREL_TYPE_TLWE_KEY, 0, 1, bits(-1e-3), "sigma negative"},
      {KESTREL_TYPE_BOOTSTRAP_GA_KEY, 0, 1, 2, "GA k = 2"},
      {KESTREL_TYPE_BOOTSTRAP_GA_KEY, 0, 2, uint64_t{1} << 16, "GA N above 2^15"},
      {KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET, 0, 0, 31, "N - 1 automorphism keys"},
      {KESTREL_TYPE_PACKING1_KS_KEY_CDKS21, 0, 1, 2, "two input polynomials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* obj = set_->make({c.type, c.variant, ""});
    Bytes b = serialize(obj, c.type, 0);
    if (!is_key(c.type)) ObjectSet::release(c.type, obj);
    put64(b, kSlotAt + 8 * static_cast<size_t>(c.slot), c.value);
    fix_checksum(b);
    void* loaded = reinterpret_cast<void*>(1);
    EXPECT_EQ(KESTREL_ERR_PARAMS, kestrel_deserialize(&loaded, c.type, b.data(), b.size(), 0));
    EXPECT_EQ(nullptr, loaded);
  }
}

// The coefficients of a plain or frequency-domain bootstrap key, made or
// loaded, lie in one block that free_bootstrap_key releases from the first
// entry: polynomial q of row r of entry i at ((i rows + r) (k+1) + q) N
// doubles from the first. Two masks and two levels, so that every index of
// the formula counts.
void expect_one_block(Bootstrap_Key key) {
  const bool fourier = key->layout == KESTREL_LAYOUT_FOURIER;
  TRGSW_DFT* s = fourier ? key->sf : key->s;
  const int count = fourier ? (key->n / key->unfolding) << key->unfolding : key->n;
  const double* first = s[0]->samples[0]->a[0]->coeffs;
  const int rows = (key->k + 1) * key->l;
  for (int i = 0; i < count; ++i)
    for (int r = 0; r < rows; ++r)
      for (int q = 0; q <= key->k; ++q) {
        TRLWE_DFT row = s[i]->samples[r];
        const double* c = (q < key->k ? row->a[q] : row->b)->coeffs;
        ASSERT_EQ(c, first + (static_cast<size_t>(i * rows + r) * (key->k + 1) + q) * key->N)
            << "entry " << i << " row " << r << " component " << q;
      }
}

TEST(StorageLayout, FrequencyDomainBootstrapKeysAreOneBlockMadeOrLoaded) {
  const int n = 6, N = 64, k = 2, l = 2;
  TLWE_Key tk = tlwe_new_binary_key(n, 1e-5);
  TRLWE_Key rk = trlwe_new_binary_key(N, k, 1e-9);
  TRGSW_Key gk = trgsw_new_key(rk, l, 10);
  struct Kind {
    kestrel_type type;
    Bootstrap_Key key;
  };
  for (const Kind& kind : {Kind{KESTREL_TYPE_BOOTSTRAP_KEY, new_bootstrap_key(gk, tk, 1)},
                           Kind{KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, new_bootstrap_key_fourier(gk, tk, 2)}}) {
    SCOPED_TRACE(kind.type);
    expect_one_block(kind.key);
    for (int flags : {0, static_cast<int>(KESTREL_SEEDED)}) {
      SCOPED_TRACE(flags);
      const Bytes image = serialize(kind.key, kind.type, flags);
      void* obj = nullptr;
      ASSERT_EQ(KESTREL_OK, kestrel_deserialize(&obj, kind.type, image.data(), image.size(), 0));
      expect_one_block(static_cast<Bootstrap_Key>(obj));
      free_bootstrap_key(static_cast<Bootstrap_Key>(obj));
    }
    free_bootstrap_key(kind.key);
  }
  free_trgsw_key(gk);
  free_trlwe_key(rk);
  free_tlwe_key(tk);
}

// max_bytes bounds what loading requests from the allocator, exactly as
// computed from the header, before anything is allocated.
TEST_F(Storage, MemoryBoundIsExactAndCheckedFirst) {
  for (const ObjectKind& kind : kestrel::test::object_kinds()) {
    SCOPED_TRACE(kind.name);
    void* obj = set_->make(kind);
    kestrel::io::Params p;
    ASSERT_EQ(KESTREL_OK, kestrel::io::inspect(obj, kind.type, &p));
    const uint64_t need = kestrel::io::memory_bytes(kind.type, p);
    const Bytes image = serialize(obj, kind.type, 0);
    if (!is_key(kind.type)) ObjectSet::release(kind.type, obj);
    void* loaded = nullptr;
    EXPECT_EQ(KESTREL_ERR_TOO_LARGE,
              kestrel_deserialize(&loaded, kind.type, image.data(), image.size(), need - 1));
    EXPECT_EQ(nullptr, loaded);
    ASSERT_EQ(KESTREL_OK, kestrel_deserialize(&loaded, kind.type, image.data(), image.size(), need));
    ObjectSet::release(kind.type, loaded);
  }
}

// A seeded TLWE switching key of one entry per level whose header claims an
// output dimension of 2^20: a few hundred bytes that would need gigabytes.
Bytes huge_seeded_tlwe_ks_key(uint64_t n) {
  kestrel::io::Header h;
  h.type = KESTREL_TYPE_TLWE_KS_KEY;
  h.flags = KESTREL_SEEDED;
  h.params.n = n;
  h.params.t = 1;
  h.params.base_bit = 1;
  h.params.n_out = uint64_t{1} << 20;
  const kestrel::io::Layout layout = kestrel::io::layout_of(KESTREL_TYPE_TLWE_KS_KEY, h.params);
  h.payload = kestrel::io::payload_bytes(layout, true);
  Bytes b(kestrel::io::kHeaderBytes + h.payload + kestrel::io::kChecksumBytes, 0);
  kestrel::io::encode_header(h, b.data());
  b[kestrel::io::kHeaderBytes] = 1;  // a non-zero seed
  fix_checksum(b);
  return b;
}

TEST_F(Storage, SmallFilesCannotAskForGigabytes) {
  // n entries of 8 MiB each.
  const Bytes small = huge_seeded_tlwe_ks_key(300);
  EXPECT_LT(small.size(), 3000u);
  void* obj = nullptr;
  EXPECT_EQ(KESTREL_ERR_TOO_LARGE, kestrel_deserialize(&obj, KESTREL_TYPE_TLWE_KS_KEY, small.data(),
                                                       small.size(), size_t{64} << 20));
  EXPECT_EQ(nullptr, obj);
  // Without a bound, an object beyond the machine's memory is refused before
  // any allocation (2^20 entries of 8 MiB: 8 TiB).
  const Bytes larger = huge_seeded_tlwe_ks_key(uint64_t{1} << 20);
  EXPECT_EQ(KESTREL_ERR_NOMEM,
            kestrel_deserialize(&obj, KESTREL_TYPE_TLWE_KS_KEY, larger.data(), larger.size(), 0));
  EXPECT_EQ(nullptr, obj);
}

TEST_F(Storage, ArgumentsAreChecked) {
  void* c = set_->make({KESTREL_TYPE_TLWE, 0, ""});
  const Bytes image = serialize(c, KESTREL_TYPE_TLWE, 0);
  uint8_t buf[1024];
  size_t written = 7;
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(KESTREL_ERR_ARGUMENT, kestrel_serialize(buf, sizeof buf, nullptr, c, KESTREL_TYPE_TLWE, 0));
  EXPECT_EQ(KESTREL_ERR_ARGUMENT, kestrel_serialize(nullptr, 10, &written, c, KESTREL_TYPE_TLWE, 0));
  EXPECT_EQ(KESTREL_ERR_ARGUMENT,
            kestrel_serialize(buf, sizeof buf, &written, nullptr, KESTREL_TYPE_TLWE, 0));
  EXPECT_EQ(KESTREL_ERR_ARGUMENT,
            kestrel_serialize(buf, sizeof buf, &written, c, static_cast<kestrel_type>(0), 0));
  EXPECT_EQ(KESTREL_ERR_ARGUMENT, kestrel_serialize(buf, sizeof buf, &written, c, KESTREL_TYPE_TLWE, 4));
  EXPECT_EQ(KESTREL_ERR_ARGUMENT,
            kestrel_serialize(buf, sizeof buf, &written, c, KESTREL_TYPE_TLWE, KESTREL_SEEDED));
  EXPECT_EQ(0u, written);
  // Too small a buffer: the size needed comes back.
  EXPECT_EQ(KESTREL_ERR_TOO_LARGE, kestrel_serialize(nullptr, 0, &written, c, KESTREL_TYPE_TLWE, 0));
  EXPECT_EQ(image.size(), written);
  EXPECT_EQ(KESTREL_ERR_TOO_LARGE,
            kestrel_serialize(buf, image.size() - 1, &written, c, KESTREL_TYPE_TLWE, 0));

  EXPECT_EQ(KESTREL_ERR_ARGUMENT,
            kestrel_deserialize(nullptr, KESTREL_TYPE_TLWE, image.data(), image.size(), 0));
  EXPECT_EQ(KESTREL_ERR_ARGUMENT, kestrel_deserialize(&obj, KESTREL_TYPE_TLWE, nullptr, 10, 0));
  EXPECT_EQ(nullptr, obj);
  obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(KESTREL_ERR_ARGUMENT,
            kestrel_deserialize(&obj, static_cast<kestrel_type>(99), image.data(), image.size(), 0));
  EXPECT_EQ(nullptr, obj);
  EXPECT_EQ(KESTREL_ERR_ARGUMENT, kestrel_save_file(nullptr, c, KESTREL_TYPE_TLWE, 0));
  EXPECT_EQ(KESTREL_ERR_ARGUMENT, kestrel_load_file(&obj, KESTREL_TYPE_TLWE, nullptr, 0));
  EXPECT_EQ(KESTREL_ERR_ARGUMENT, kestrel_load_file(nullptr, KESTREL_TYPE_TLWE, "x", 0));

  // Unusable objects: a TLWE of dimension 0, a TRLWE without a body.
  const int n = static_cast<TLWE>(c)->n;
  static_cast<TLWE>(c)->n = 0;
  EXPECT_EQ(0u, kestrel_serialized_size(c, KESTREL_TYPE_TLWE, 0));
  static_cast<TLWE>(c)->n = n;
  TRLWE r = trlwe_alloc_new_sample(1, 32);
  TorusPolynomial body = r->b;
  r->b = nullptr;
  EXPECT_EQ(KESTREL_ERR_ARGUMENT, kestrel_save_file("unused", r, KESTREL_TYPE_TRLWE, 0));
  r->b = body;
  r->a[0]->N = 64;  // masks and body disagree
  EXPECT_EQ(0u, kestrel_serialized_size(r, KESTREL_TYPE_TRLWE, 0));
  r->a[0]->N = 32;
  free_trlwe(r);
  ObjectSet::release(KESTREL_TYPE_TLWE, c);
}

TEST_F(Storage, FilesReportTheirErrors) {
  void* obj = reinterpret_cast<void*>(1);
  const std::string dir = ::testing::TempDir();
  EXPECT_EQ(KESTREL_ERR_IO,
            kestrel_load_file(&obj, KESTREL_TYPE_TLWE, (dir + "no_such_file.kst").c_str(), 0));
  EXPECT_EQ(nullptr, obj);
  EXPECT_EQ(KESTREL_ERR_IO, kestrel_load_file(&obj, KESTREL_TYPE_TLWE, dir.c_str(), 0));  // a folder
  EXPECT_EQ(KESTREL_ERR_FORMAT, kestrel_load_file(&obj, KESTREL_TYPE_TLWE, "/dev/null", 0));
  void* c = set_->make({KESTREL_TYPE_TLWE, 0, ""});
  EXPECT_EQ(KESTREL_ERR_IO,
            kestrel_save_file(temp_path("no_such_dir/x.kst").c_str(), c, KESTREL_TYPE_TLWE, 0));
  // A truncated file.
  const std::string path = kestrel::test::io::temp_path("short.kst");
  const Bytes image = serialize(c, KESTREL_TYPE_TLWE, 0);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  std::fwrite(image.data(), 1, image.size() - 1, f);
  std::fclose(f);
  EXPECT_EQ(KESTREL_ERR_TRUNCATED, kestrel_load_file(&obj, KESTREL_TYPE_TLWE, path.c_str(), 0));
  std::remove(path.c_str());
  ObjectSet::release(KESTREL_TYPE_TLWE, c);
}

// Secret keys go to files only their owner can read.
TEST_F(Storage, SecretKeyFilesAreTheOwnersOnly) {
  const std::string path = kestrel::test::io::temp_path("secret.kst");
  std::remove(path.c_str());
  ASSERT_EQ(KESTREL_OK, kestrel_save_file(path.c_str(), set_->keys().tlwe, KESTREL_TYPE_TLWE_KEY, 0));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
  std::remove(path.c_str());
}

TEST(StorageStatus, EveryStatusHasItsText) {
  EXPECT_STREQ("payload damaged", kestrel_status_string(KESTREL_ERR_CHECKSUM));
  EXPECT_STREQ("a null or unusable argument", kestrel_status_string(KESTREL_ERR_ARGUMENT));
  EXPECT_STREQ("unknown status", kestrel_status_string(static_cast<kestrel_status>(42)));
  for (int s = KESTREL_OK; s <= KESTREL_ERR_ARGUMENT; ++s)
    EXPECT_STRNE("unknown status", kestrel_status_string(static_cast<kestrel_status>(s))) << s;
}

}  // namespace
