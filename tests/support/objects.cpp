// One small object of every storable type, and what each must do.
#include "objects.h"

#include <cstdlib>
#include <cstring>

#include "test_util.h"

namespace kestrel::test {
namespace {

// The sigmas are fractions of the torus, which a 64-bit word covers with 2^64 steps. 2^-30 is thus
// 2^34 in word units, and 2^-40 is 2^24; the tolerances below are in the same word units.
constexpr double kTlweSigma = 0x1p-30;
constexpr double kRingSigma = 0x1p-40;
// Noise of the small key's secret as the output key of 24-bit compact rows.
constexpr double kNoisyTlweSigma = 0x1p-20;
// A decryption that must give the message back (64 standard deviations of
// the TLWE noise; far more for ring samples).
constexpr uint64_t kExact = uint64_t{1} << 40;
// A switch, packing or bootstrap, whose rounding dominates: 1/32 of the torus.
constexpr uint64_t kSwitched = uint64_t{1} << 59;
// Entries in each bootstrap table and inputs in each packing. The input encoding in the bootstrap
// case of works is written for the value 2 and must change with it.
constexpr int kTorusBase = 2;
constexpr int kUnfolding = 2;
// message() repeats after 8 indices, so this many samples cover each of its values once.
constexpr int kSwitchSamples = 8;

::testing::AssertionResult within(Torus got, Torus want, uint64_t tol, const char* what, int index = 0) {
  // The bound is inclusive: a distance of exactly tol passes.
  if (torus_distance(got, want) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " " << index << ": phase " << got << ", expected " << want;
}

// Every coefficient of the phase of c under key within tol of want.
::testing::AssertionResult phase_is(TRLWE c, TRLWE_Key key, TorusPolynomial want, uint64_t tol,
                                    const char* what) {
  // The loop runs over the coefficients of want, so c must belong to a ring at least that large.
  // It stops at the first coefficient out of tolerance, and the failure text carries that index.
  const std::vector<Torus> ph = phase_of(c, key);
  for (int j = 0; j < want->N; ++j) {
    auto r = within(ph[j], want->coeffs[j], tol, what, j);
    if (!r) return r;
  }
  return ::testing::AssertionSuccess();
}

// The zero fill matters to callers that set just a few coefficients, such as the packing checks,
// which write coefficient 0 and expect 0 in the others. The caller frees the polynomial.
TorusPolynomial new_poly(int N) {
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  std::memset(p->coeffs, 0, sizeof(Torus) * static_cast<size_t>(N));
  return p;
}

// Multiples of 1/8 of the torus: message(3) is 3 * 2^61, and message(9) is message(1) again. The
// step of 2^61 is four times kSwitched, so a result that slipped to a neighbouring message cannot
// pass.
Torus message(int i) {
  return static_cast<Torus>(i % 8) << 61;
}

// Messages of the table of bootstraps: entry i of kTorusBase.
Torus table_entry(int i) {
  // Entry 0 is 3/32 of the torus and entry 1 is 5/32. They lie 2^60 apart, twice kSwitched.
  return static_cast<Torus>(3 + 2 * i) << 59;
}

// Packs the kTorusBase table entries into a new ring sample that serves as the test vector of a
// bootstrap. The caller frees it.
TRLWE table_vector(int k, int N) {
  TRLWE tv = trlwe_alloc_new_sample(k, N);
  Torus lut[kTorusBase];
  for (int i = 0; i < kTorusBase; ++i) lut[i] = table_entry(i);
  trlwe_torus_packing(tv, lut, kTorusBase);
  return tv;
}

bool same_words(const Torus* a, const Torus* b, int n) {
  return std::memcmp(a, b, sizeof(Torus) * static_cast<size_t>(n)) == 0;
}

::testing::AssertionResult same_ring_key(TRLWE_Key a, TRLWE_Key b) {
  // The shapes are compared first because the loop below reads b with the dimensions of a. Sigma
  // must match exactly, since a stored key has to come back with the same value.
  if (a->k != b->k || a->s[0]->N != b->s[0]->N || a->sigma != b->sigma)
    return ::testing::AssertionFailure() << "ring key parameters differ";
  for (int i = 0; i < a->k; ++i)
    if (!same_words(a->s[i]->coeffs, b->s[i]->coeffs, a->s[0]->N))
      return ::testing::AssertionFailure() << "ring key polynomial " << i << " differs";
  return ::testing::AssertionSuccess();
}

// The debug decryption takes a sample in coefficient form, so c is first converted into a
// temporary. The gadget comes from c but k and N come from key, so c must have been made over a
// ring of that shape.
int exponent_of(TRGSW_DFT c, TRGSW_Key key) {
  TRLWE_Key rk = key->trlwe_key;
  TRGSW tmp = trgsw_alloc_new_sample(c->l, c->Bg_bit, rk->k, rk->s[0]->N);
  trgsw_from_DFT(tmp, c);
  const int e = static_cast<int>(_debug_trgsw_decrypt_exp_sample(tmp, key));
  free_trgsw(tmp);
  return e;
}

// The number of entries of a TRGSW of the key's shape.
TRGSW_REG new_register(int e, TRGSW_Key key) {
  TRLWE_Key rk = key->trlwe_key;
  const int N = rk->s[0]->N;
  TRGSW_REG r = trgsw_reg_alloc(key->l, key->Bg_bit, rk->k, N);
  // In the ring X^N = -1, so X^(2N) = 1 and an exponent of 2N - e stands for X^-e. For N = 32 and
  // e = 19 the negative half encrypts X^45, which equals -X^13.
  TRGSW p = trgsw_new_exp_sample(e, key);
  TRGSW q = trgsw_new_exp_sample(2 * N - e, key);
  trgsw_to_DFT(r->positive, p);
  trgsw_to_DFT(r->negative, q);
  free_trgsw(p);
  free_trgsw(q);
  return r;
}

// Frees the keys and then the array that held them. The array carries no length, so count must be
// the number the maker allocated; see ks_array_count.
void free_ks_array(TRLWE_KS_Key* arr, int count) {
  if (arr == nullptr) return;
  for (int i = 0; i < count; ++i) free_trlwe_ks_key(arr[i]);
  std::free(arr);
}

// Derives the length of a key array from its type and the ring size in its first key. It must
// therefore run before any key of the array is freed, and arr[0] must exist.
int ks_array_count(kestrel_type type, TRLWE_KS_Key* arr) {
  const int N = arr[0]->s[0][0]->b->N;
  if (type == KESTREL_TYPE_TRLWE_PRIV_KS_KEY) return 2;
  // One key for each odd g below 2N, stored at index (g - 1) / 2, which gives N keys.
  if (type == KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET) return N;
  int lg = 0;
  while ((1 << lg) < N) ++lg;
  // The remaining array type holds log2(N) keys: 5 for N = 32.
  return lg;
}

// A TLWE sample of random words of dimension n (for exercising objects).
TLWE random_tlwe(int n) {
  TLWE c = tlwe_alloc_sample(n);
  for (int i = 0; i < n; ++i) c->a[i] = random_word();
  c->b = random_word();
  return c;
}

// Random words in the mask and the body, so the phase means nothing under any key. That is enough
// for exercise, which does not judge results.
TRLWE random_trlwe(int k, int N) {
  TRLWE c = trlwe_alloc_new_sample(k, N);
  for (int i = 0; i < k; ++i) fill_random(c->a[i]);
  fill_random(c->b);
  return c;
}

// One bootstrap of a random input with a plain, unfolded or GA key.
template <class Key>
void exercise_bootstrap(Key key, void (*bootstrap)(TLWE, TRLWE, TLWE, Key, int)) {
  // The test vector, input and output take their dimensions from the key, so a loaded key with
  // other valid parameters still gets matching buffers. The output has k * N mask words because it
  // is extracted from a ring sample.
  TRLWE tv = table_vector(key->k, key->N);
  TLWE in = random_tlwe(key->n);
  TLWE out = tlwe_alloc_sample(key->k * key->N);
  bootstrap(out, tv, in, key, kTorusBase);
  free_tlwe(in);
  free_tlwe(out);
  free_trlwe(tv);
}

}  // namespace

// In field order: n = 4, N = 32, N_ga = 256, l = 2, Bg_bit = 8, t = 4, base_bit = 3. Switching
// keys then keep 4 * 3 = 12 bits of each word, and the gadget covers 2 * 8 = 16.
ObjectSizes small_sizes() {
  return ObjectSizes{4, 32, 256, 2, 8, 4, 3};
}

// The GA ring stays at 256, the least that key accepts, while the rest shrinks: switching keeps 2
// * 2 = 4 bits of each word and the gadget has a single level of 8.
ObjectSizes tiny_sizes() {
  return ObjectSizes{2, 16, 256, 1, 8, 2, 2};
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. A new entry needs a case in make, release, works and exercise, and its variant number
// must agree with the tests on kind.variant there.
const std::vector<ObjectKind>& object_kinds() {
  static const std::vector<ObjectKind> kinds = {
      {KESTREL_TYPE_TLWE, 0, "tlwe"},
      {KESTREL_TYPE_TRLWE, 0, "trlwe"},
      {KESTREL_TYPE_TRLWE_COMPRESSED, 0, "trlwe_compressed"},
      {KESTREL_TYPE_TRLWE_DFT, 0, "trlwe_dft"},
      {KESTREL_TYPE_TRGSW, 0, "trgsw"},
      {KESTREL_TYPE_TRGSW_DFT, 0, "trgsw_dft"},
      {KESTREL_TYPE_TRGSW_REG, 0, "trgsw_reg"},
      {KESTREL_TYPE_TLWE_KEY, 0, "tlwe_key"},
      {KESTREL_TYPE_TRLWE_KEY, 0, "trlwe_key"},
      {KESTREL_TYPE_TRGSW_KEY, 0, "trgsw_key"},
      {KESTREL_TYPE_TLWE_KS_KEY, 0, "tlwe_ks_key"},
      // To the small key (32-bit rows), from it to the extracted key, whose
      // little noise asks for 64-bit rows, and to the small key's secret
      // with more noise (24-bit rows).
      {KESTREL_TYPE_TLWE_KS_KEY_COMPACT, 0, "tlwe_ks_key_compact"},
      {KESTREL_TYPE_TLWE_KS_KEY_COMPACT, 1, "tlwe_ks_key_compact64"},
      {KESTREL_TYPE_TLWE_KS_KEY_COMPACT, 2, "tlwe_ks_key_compact24"},
      {KESTREL_TYPE_TRLWE_KS_KEY, 0, "trlwe_ks_key"},
      {KESTREL_TYPE_TRLWE_PRIV_KS_KEY, 0, "trlwe_priv_ks_key"},
      {KESTREL_TYPE_LUT_PACKING_KS_KEY, 0, "lut_packing_ks_key"},
      {KESTREL_TYPE_GENERIC_KS_KEY, 0, "packing1_ks_key"},
      {KESTREL_TYPE_GENERIC_KS_KEY, 1, "priv_sk_ks_key"},
      {KESTREL_TYPE_PACKING1_KS_KEY_CDKS21, 0, "packing1_ks_key_cdks21"},
      {KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET, 0, "automorphism_ks_keyset"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 0, "bootstrap_key"},
      {KESTREL_TYPE_BOOTSTRAP_KEY, 1, "bootstrap_key_unfolded"},
      {KESTREL_TYPE_BOOTSTRAP_GA_KEY, 0, "bootstrap_ga_key"},
      {KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, 0, "bootstrap_key_fourier"},
  };
  return kinds;
}

// The answer depends on the type alone, so it covers every variant of that type. A type not listed
// here counts as having no seeded form.
bool seedable(kestrel_type type) {
  switch (type) {
    case KESTREL_TYPE_TLWE_KS_KEY:
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT:
    case KESTREL_TYPE_TRLWE_KS_KEY:
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET:
    case KESTREL_TYPE_BOOTSTRAP_KEY:
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY:
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
      return true;
    default:
      return false;
  }
}

// 5 * 2^59 less 2^57 is 19 * 2^57, or 19/128 of the torus.
Torus tlwe_message() {
  return table_entry(1) - (Torus{1} << 57);  // any fixed word
}

// The multiplication and the shift wrap modulo 2^64, which spreads the coefficients over the torus
// and leaves their low 8 bits zero. Coefficient 0 is 0 and coefficient 1 is 0x3779B97F4A7C1500. A
// coefficient depends on j alone, not on N.
TorusPolynomial ring_message(int N) {
  TorusPolynomial m = polynomial_new_torus_polynomial(N);
  for (int j = 0; j < N; ++j) m->coeffs[j] = (static_cast<Torus>(j) * 0x9E3779B97F4A7C15ULL) << 8;
  return m;
}

// Gives 19 for N = 32. The offset from N / 2 keeps e different from N - e (13 here), so a register
// whose two halves were swapped fails its check.
int gsw_exponent(int N) {
  return N / 2 + 3;
}

// Each ring key is made before the TRGSW key built over it, which refers to that ring key without
// owning it. The ring keys must therefore outlive the TRGSW keys' use.
SecretKeys SecretKeys::make(const ObjectSizes& z) {
  SecretKeys k;
  k.tlwe = tlwe_new_binary_key(z.n, kTlweSigma);
  k.ring = trlwe_new_binary_key(z.N, 1, kRingSigma);
  k.gsw = trgsw_new_key(k.ring, z.l, z.Bg_bit);
  k.ring_ga = trlwe_new_binary_key(z.N_ga, 1, kRingSigma);
  // The automorphism keys decompose with this gadget: one level of 20 bits.
  k.gsw_ga = trgsw_new_key(k.ring_ga, 1, 20);
  return k;
}

// Copies of this struct share the same key pointers, so just one copy may be released. The handles
// in this copy are set back to null at the end.
void SecretKeys::release() {
  // A loaded TRGSW key owns its ring key; a made one does not.
  if (gsw != nullptr && !gsw->owns_trlwe_key) free_trlwe_key(ring);
  // The ownership flag lives inside the TRGSW key, so it is read before that key is freed below.
  // When it is set, the ring key goes with its TRGSW key, and freeing it here too would free it
  // twice.
  if (gsw_ga != nullptr && !gsw_ga->owns_trlwe_key) free_trlwe_key(ring_ga);
  free_trgsw_key(gsw);
  free_trgsw_key(gsw_ga);
  free_tlwe_key(tlwe);
  *this = SecretKeys{};
}

// Stores the handles it is given; from then on the set releases them, and the caller's copy of the
// struct must not. The sizes must be those the keys were made with, since make takes the gadget
// from sizes and the ring from the keys.
ObjectSet::ObjectSet(const ObjectSizes& sizes, SecretKeys keys) : sizes_(sizes), keys_(keys) {}

// The derived keys are separate allocations with their own copy of the secret words, so they are
// freed here besides the keys they came from.
ObjectSet::~ObjectSet() {
  free_tlwe_key(noisy_tlwe_);
  free_tlwe_key(extracted_);
  free_tlwe_key(extracted_ga_);
  keys_.release();
}

// Builds the TLWE key that matches samples extracted from a ring, once per ring, and returns the
// cached key on later calls. The set keeps ownership. Its dimension is N * k, and it inherits the
// small sigma of the ring key.
TLWE_Key ObjectSet::extracted(bool ga) {
  TLWE_Key& x = ga ? extracted_ga_ : extracted_;
  TRLWE_Key ring = ga ? keys_.ring_ga : keys_.ring;
  if (x == nullptr) {
    x = tlwe_alloc_key(ring->s[0]->N * ring->k, ring->sigma);
    trlwe_extract_tlwe_key(x, ring);
  }
  return x;
}

TLWE_Key ObjectSet::noisy_tlwe() {
  if (noisy_tlwe_ == nullptr) {
    noisy_tlwe_ = tlwe_alloc_key(keys_.tlwe->n, kNoisyTlweSigma);
    // The secret is the same as that of the small key and just sigma differs. Samples switched to
    // this key therefore decrypt under keys_.tlwe, which is what works uses for that variant.
    std::memcpy(noisy_tlwe_->s, keys_.tlwe->s, sizeof(Torus) * static_cast<size_t>(keys_.tlwe->n));
  }
  return noisy_tlwe_;
}

// Encrypts the fixed messages or builds key material from the set's secrets. Messages and
// intermediate forms are freed before the return, so the caller gets one object to pass to
// release. A type without a case gives null.
void* ObjectSet::make(const ObjectKind& kind) {
  const ObjectSizes& z = sizes_;
  TRLWE_Key ring = keys_.ring;
  const int N = ring->s[0]->N;
  switch (kind.type) {
    case KESTREL_TYPE_TLWE:
      return tlwe_new_sample(tlwe_message(), keys_.tlwe);
    case KESTREL_TYPE_TRLWE:
    case KESTREL_TYPE_TRLWE_COMPRESSED:
    case KESTREL_TYPE_TRLWE_DFT: {
      TorusPolynomial m = ring_message(N);
      void* out = nullptr;
      if (kind.type == KESTREL_TYPE_TRLWE_COMPRESSED) {
        out = trlwe_new_compressed_sample(m, ring);
      } else {
        TRLWE c = trlwe_new_sample(m, ring);
        out = c;
        if (kind.type == KESTREL_TYPE_TRLWE_DFT) {
          // The DFT form is converted from an ordinary sample, which is then freed; out moves on
          // to the new object so that the freed one is not returned.
          TRLWE_DFT d = trlwe_alloc_new_DFT_sample(1, N);
          trlwe_to_DFT(d, c);
          free_trlwe(c);
          out = d;
        }
      }
      free_polynomial(m);
      return out;
    }
    case KESTREL_TYPE_TRGSW:
    case KESTREL_TYPE_TRGSW_DFT: {
      TRGSW c = trgsw_new_exp_sample(gsw_exponent(N), keys_.gsw);
      if (kind.type == KESTREL_TYPE_TRGSW) return c;
      // The target must have the gadget and ring shape of c, which was encrypted under keys_.gsw.
      TRGSW_DFT d = trgsw_alloc_new_DFT_sample(z.l, z.Bg_bit, 1, N);
      trgsw_to_DFT(d, c);
      free_trgsw(c);
      return d;
    }
    case KESTREL_TYPE_TRGSW_REG:
      return new_register(gsw_exponent(N), keys_.gsw);
    case KESTREL_TYPE_TLWE_KEY:
      return keys_.tlwe;
    case KESTREL_TYPE_TRLWE_KEY:
      return keys_.ring;
    case KESTREL_TYPE_TRGSW_KEY:
      return keys_.gsw;
    case KESTREL_TYPE_TLWE_KS_KEY:
      // The output key comes first and the input key second: this switches from the extracted key
      // of dimension N to the small key.
      return tlwe_new_KS_key(keys_.tlwe, extracted(false), z.t, z.base_bit);
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT:
      // Variants 0 and 2 switch between the same two secrets and differ in the sigma of the output
      // key. Variant 1 swaps the direction.
      if (kind.variant == 0) return tlwe_new_compact_KS_key(keys_.tlwe, extracted(false), z.t, z.base_bit);
      if (kind.variant == 2) return tlwe_new_compact_KS_key(noisy_tlwe(), extracted(false), z.t, z.base_bit);
      return tlwe_new_compact_KS_key(extracted(false), keys_.tlwe, z.t, z.base_bit);
    case KESTREL_TYPE_TRLWE_KS_KEY:
      // The ring key is both input and output key, so a switched sample must keep its phase under
      // the same key.
      return trlwe_new_KS_key(ring, ring, z.t, z.base_bit);
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
      return trlwe_new_priv_KS_key(ring, ring, z.t, z.base_bit);
    case KESTREL_TYPE_LUT_PACKING_KS_KEY:
      return trlwe_new_packing_KS_key(ring, keys_.tlwe, z.t, z.base_bit, kTorusBase);
    case KESTREL_TYPE_GENERIC_KS_KEY:
      // Variant 0 packs a sample into a ring sample; variant 1 also multiplies it by the negated
      // ring secret. The object records which one it is in include_b, and the later uses go by
      // that field.
      if (kind.variant == 0) return trlwe_new_packing1_KS_key(ring, keys_.tlwe, z.t, z.base_bit);
      return trlwe_new_priv_SK_KS_key(ring, keys_.tlwe, z.t, z.base_bit);
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
      // This packing needs an input of dimension N, hence the extracted key instead of the small
      // one.
      return trlwe_new_packing1_KS_key_CDKS21(ring, extracted(false), z.t, z.base_bit);
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET:
      return trlwe_new_automorphism_KS_keyset(ring, true, z.t, z.base_bit);
    case KESTREL_TYPE_BOOTSTRAP_KEY:
      // Variant 0 is the plain key, with an unfolding of 1; variant 1 uses kUnfolding.
      return new_bootstrap_key(keys_.gsw, keys_.tlwe, kind.variant == 0 ? 1 : kUnfolding);
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY:
      return new_bootstrap_key_ga(keys_.gsw_ga, keys_.tlwe);
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
      return new_bootstrap_key_fourier(keys_.gsw, keys_.tlwe, kUnfolding);
  }
  return nullptr;
}

// Static, as the type alone selects the matching free function; no set or secret key is needed.
// Null is accepted and ignored.
void ObjectSet::release(kestrel_type type, void* obj) {
  if (obj == nullptr) return;
  switch (type) {
    case KESTREL_TYPE_TLWE:
      free_tlwe(static_cast<TLWE>(obj));
      return;
    case KESTREL_TYPE_TRLWE:
    case KESTREL_TYPE_TRLWE_COMPRESSED:
    case KESTREL_TYPE_TRLWE_DFT:
      free_trlwe(obj);
      return;
    case KESTREL_TYPE_TRGSW:
    case KESTREL_TYPE_TRGSW_DFT:
      free_trgsw(obj);
      return;
    case KESTREL_TYPE_TRGSW_REG:
      free_trgsw_reg(static_cast<TRGSW_REG>(obj));
      return;
    case KESTREL_TYPE_TLWE_KEY:
      free_tlwe_key(static_cast<TLWE_Key>(obj));
      return;
    case KESTREL_TYPE_TRLWE_KEY:
      free_trlwe_key(static_cast<TRLWE_Key>(obj));
      return;
    case KESTREL_TYPE_TRGSW_KEY:
      // Meant for a key that was loaded. The one make returns belongs to the set, whose destructor
      // would free it again.
      free_trgsw_key(static_cast<TRGSW_Key>(obj));
      return;
    case KESTREL_TYPE_TLWE_KS_KEY:
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT:
      free_tlwe_ks_key(static_cast<TLWE_KS_Key>(obj));
      return;
    case KESTREL_TYPE_TRLWE_KS_KEY:
      free_trlwe_ks_key(static_cast<TRLWE_KS_Key>(obj));
      return;
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET: {
      auto arr = static_cast<TRLWE_KS_Key*>(obj);
      // The count is an argument, so it is computed from the first key before free_ks_array starts
      // to free them.
      free_ks_array(arr, ks_array_count(type, arr));
      return;
    }
    case KESTREL_TYPE_LUT_PACKING_KS_KEY:
      free_trlwe_packing_ks_key(static_cast<LUT_Packing_KS_Key>(obj));
      return;
    case KESTREL_TYPE_GENERIC_KS_KEY:
      free_trlwe_generic_ks_key(static_cast<Generic_KS_Key>(obj));
      return;
    case KESTREL_TYPE_BOOTSTRAP_KEY:
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
      free_bootstrap_key(static_cast<Bootstrap_Key>(obj));
      return;
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY:
      free_bootstrap_key_ga(static_cast<Bootstrap_GA_Key>(obj));
      return;
  }
}

::testing::AssertionResult ObjectSet::works(const ObjectKind& kind, void* obj) {
  // Checks obj with the set's own secrets: samples are decrypted, secret keys compared word for
  // word, and public keys applied to fresh samples whose result is decrypted. The object is left
  // to the caller.
  TRLWE_Key ring = keys_.ring;
  const int N = ring->s[0]->N;
  switch (kind.type) {
    case KESTREL_TYPE_TLWE:
      return within(tlwe_phase(static_cast<TLWE>(obj), keys_.tlwe), tlwe_message(), kExact, "TLWE");
    case KESTREL_TYPE_TRLWE:
    case KESTREL_TYPE_TRLWE_COMPRESSED:
    case KESTREL_TYPE_TRLWE_DFT: {
      TorusPolynomial m = ring_message(N);
      // The three storage forms are all brought into this one plain sample, so a single comparison
      // with the message serves them and obj itself is not changed.
      TRLWE c = trlwe_alloc_new_sample(1, N);
      if (kind.type == KESTREL_TYPE_TRLWE) trlwe_copy(c, static_cast<TRLWE>(obj));
      if (kind.type == KESTREL_TYPE_TRLWE_DFT) trlwe_from_DFT(c, static_cast<TRLWE_DFT>(obj));
      if (kind.type == KESTREL_TYPE_TRLWE_COMPRESSED) {
        // 0 - (s, b) has phase -m - e.
        trlwe_noiseless_trivial_sample(c, nullptr);
        trlwe_compressed_subto(c, static_cast<TRLWE>(obj));
        // Negating gives m + e, which can be compared with m like the other two forms.
        trlwe_negate(c, c);
      }
      auto r = phase_is(c, ring, m, kExact, "coefficient");
      free_trlwe(c);
      free_polynomial(m);
      return r;
    }
    case KESTREL_TYPE_TRGSW: {
      const int e = static_cast<int>(_debug_trgsw_decrypt_exp_sample(static_cast<TRGSW>(obj), keys_.gsw));
      if (e == gsw_exponent(N)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "TRGSW exponent " << e;
    }
    case KESTREL_TYPE_TRGSW_DFT: {
      const int e = exponent_of(static_cast<TRGSW_DFT>(obj), keys_.gsw);
      if (e == gsw_exponent(N)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "TRGSW_DFT exponent " << e;
    }
    case KESTREL_TYPE_TRGSW_REG: {
      auto r = static_cast<TRGSW_REG>(obj);
      // X^-e = -X^(N - e): the debug decryption reports the position N - e.
      const int pos = exponent_of(r->positive, keys_.gsw);
      const int neg = exponent_of(r->negative, keys_.gsw);
      // For N = 32 the expected pair is 19 and 13.
      if (pos == gsw_exponent(N) && neg == N - gsw_exponent(N)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "register exponents " << pos << ", " << neg;
    }
    case KESTREL_TYPE_TLWE_KEY: {
      auto key = static_cast<TLWE_Key>(obj);
      // The dimension is tested first because same_words reads key->n words from both keys.
      if (key->n == keys_.tlwe->n && key->sigma == keys_.tlwe->sigma &&
          same_words(key->s, keys_.tlwe->s, key->n))
        return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "TLWE key differs";
    }
    case KESTREL_TYPE_TRLWE_KEY:
      return same_ring_key(static_cast<TRLWE_Key>(obj), ring);
    case KESTREL_TYPE_TRGSW_KEY: {
      auto key = static_cast<TRGSW_Key>(obj);
      if (key->l != keys_.gsw->l || key->Bg_bit != keys_.gsw->Bg_bit)
        return ::testing::AssertionFailure() << "TRGSW key gadget differs";
      return same_ring_key(key->trlwe_key, ring);
    }
    case KESTREL_TYPE_TLWE_KS_KEY:
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT: {
      // Extracted key (dimension N) to the TLWE key; the other way for the
      // second compact variant.
      const bool back = kind.type == KESTREL_TYPE_TLWE_KS_KEY_COMPACT && kind.variant == 1;
      // The noisy variant also takes the small key as its target, since both hold the same secret.
      TLWE_Key from = back ? keys_.tlwe : extracted(false);
      TLWE_Key to = back ? extracted(false) : keys_.tlwe;
      TLWE out = tlwe_alloc_sample(to->n);
      ::testing::AssertionResult r = ::testing::AssertionSuccess();
      // The loop ends at the first sample out of tolerance, so r keeps that failure and its index.
      // The input is freed within the pass and the shared output after the loop.
      for (int i = 0; i < kSwitchSamples && r; ++i) {
        TLWE in = tlwe_new_sample(message(i), from);
        tlwe_keyswitch(out, in, static_cast<TLWE_KS_Key>(obj));
        r = within(tlwe_phase(out, to), message(i), kSwitched, "switched sample", i);
        free_tlwe(in);
      }
      free_tlwe(out);
      return r;
    }
    case KESTREL_TYPE_TRLWE_KS_KEY: {
      TorusPolynomial m = ring_message(N);
      TRLWE c = trlwe_new_sample(m, ring);
      // The switch runs in place, with c as input and output.
      trlwe_keyswitch(c, c, static_cast<TRLWE_KS_Key>(obj));
      auto r = phase_is(c, ring, m, kSwitched, "switched coefficient");
      free_trlwe(c);
      free_polynomial(m);
      return r;
    }
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY: {
      // (0, m) switches to -S m.
      TorusPolynomial m = new_poly(N);
      for (int j = 0; j < N; ++j) m->coeffs[j] = message(j);
      TorusPolynomial want = new_poly(N);
      // The product is a signed sum of messages, so it stays a multiple of 2^61 modulo 2^64 and
      // the tolerance of a quarter step still tells results apart.
      polynomial_naive_mul_torus(want, ring->s[0], m);
      polynomial_negate_torus_polynomial(want, want);
      TRLWE in = trlwe_new_noiseless_trivial_sample(m, 1, N);
      TRLWE out = trlwe_alloc_new_sample(1, N);
      trlwe_priv_keyswitch_2(out, in, static_cast<TRLWE_KS_Key*>(obj));
      auto r = phase_is(out, ring, want, kSwitched, "private switch coefficient");
      free_trlwe(in);
      free_trlwe(out);
      free_polynomial(m);
      free_polynomial(want);
      return r;
    }
    case KESTREL_TYPE_LUT_PACKING_KS_KEY: {
      TLWE in[kTorusBase];
      TorusPolynomial want = new_poly(N);
      for (int e = 0; e < kTorusBase; ++e) {
        in[e] = tlwe_new_sample(message(e + 1), keys_.tlwe);
        // Each input fills an equal block of the ring. With N = 32 and two inputs, coefficients 0
        // to 15 carry message(1) and 16 to 31 carry message(2).
        for (int q = e * N / kTorusBase; q < (e + 1) * N / kTorusBase; ++q) want->coeffs[q] = message(e + 1);
      }
      TRLWE out = trlwe_alloc_new_sample(1, N);
      trlwe_packing_keyswitch(out, in, static_cast<LUT_Packing_KS_Key>(obj));
      auto r = phase_is(out, ring, want, kSwitched, "packed coefficient");
      for (TLWE c : in) free_tlwe(c);
      free_trlwe(out);
      free_polynomial(want);
      return r;
    }
    case KESTREL_TYPE_GENERIC_KS_KEY: {
      auto key = static_cast<Generic_KS_Key>(obj);
      TLWE in = tlwe_new_sample(message(3), keys_.tlwe);
      TorusPolynomial want = new_poly(N);
      TRLWE out = trlwe_alloc_new_sample(1, N);
      if (key->include_b == 0) {
        // The sample's phase lands in coefficient 0; the others stay at the zero that new_poly
        // wrote and are checked as such.
        want->coeffs[0] = message(3);
        trlwe_packing1_keyswitch(out, in, key);
      } else {
        // Phase times -S, coefficient by coefficient.
        for (int j = 0; j < N; ++j) want->coeffs[j] = -(message(3) * ring->s[0]->coeffs[j]);
        trlwe_priv_keyswitch(out, in, key);
      }
      auto r = phase_is(out, ring, want, kSwitched, "packed coefficient");
      free_tlwe(in);
      free_trlwe(out);
      free_polynomial(want);
      return r;
    }
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21: {
      // Coefficient 0 carries N times the phase: a message of step 2^61 / N.
      const Torus m = message(3) / static_cast<Torus>(N);
      TLWE in = tlwe_new_sample(m, extracted(false));
      TorusPolynomial want = new_poly(N);
      // For N = 32, m is 3 * 2^56 and this product is 3 * 2^61 again. Nothing is lost in the
      // division because N is a power of two.
      want->coeffs[0] = m * static_cast<Torus>(N);
      TRLWE out = trlwe_alloc_new_sample(1, N);
      trlwe_packing1_keyswitch_CDKS21(out, in, static_cast<TRLWE_KS_Key*>(obj));
      auto r = phase_is(out, ring, want, kSwitched, "packed coefficient");
      free_tlwe(in);
      free_trlwe(out);
      free_polynomial(want);
      return r;
    }
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET: {
      // tau_g for g = 2N - 1: coefficient i moves to N - i, negated.
      const uint64_t g = static_cast<uint64_t>(2 * N - 1);
      TorusPolynomial m = ring_message(N);
      TorusPolynomial want = new_poly(N);
      polynomial_permute(want, m, g);
      TRLWE in = trlwe_new_sample(m, ring);
      TRLWE out = trlwe_alloc_new_sample(1, N);
      // For N = 32, g is 63 and the index is 31, the last key of the set.
      trlwe_eval_automorphism(out, in, g, static_cast<TRLWE_KS_Key*>(obj)[(g - 1) / 2]);
      auto r = phase_is(out, ring, want, kSwitched, "permuted coefficient");
      free_trlwe(in);
      free_trlwe(out);
      free_polynomial(m);
      free_polynomial(want);
      return r;
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY:
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY: {
      const bool ga = kind.type == KESTREL_TYPE_BOOTSTRAP_GA_KEY;
      // The GA key has its own, larger ring, so the table, the output dimension and the key that
      // decrypts the output must all follow r_key.
      TRLWE_Key r_key = ga ? keys_.ring_ga : ring;
      const int Nb = r_key->s[0]->N;
      TRLWE tv = table_vector(1, Nb);
      TLWE out = tlwe_alloc_sample(Nb);
      ::testing::AssertionResult r = ::testing::AssertionSuccess();
      for (int i = 0; i < kTorusBase && r; ++i) {
        // Message i of kTorusBase: i / (2 kTorusBase).
        TLWE in = tlwe_new_sample(static_cast<Torus>(i) << 62, keys_.tlwe);
        if (ga)
          functional_bootstrap_ga(out, tv, in, static_cast<Bootstrap_GA_Key>(obj), kTorusBase);
        else
          functional_bootstrap(out, tv, in, static_cast<Bootstrap_Key>(obj), kTorusBase);
        // The output is under the extracted key of the ring that was used, and input i must select
        // entry i: 3/32 for 0 and 5/32 for 1.
        r = within(tlwe_phase(out, extracted(ga)), table_entry(i), kSwitched, "bootstrapped entry", i);
        free_tlwe(in);
      }
      free_tlwe(out);
      free_trlwe(tv);
      return r;
    }
  }
  return ::testing::AssertionFailure() << "unknown kind";
}

// Reads no member of the set and makes temporary keys and inputs to fit obj. The caller still owns
// obj afterwards.
void ObjectSet::exercise(const ObjectKind& kind, void* obj) {
  // Every shape is taken from the object itself: altered bytes may carry
  // other valid parameters than the set's.
  switch (kind.type) {
    case KESTREL_TYPE_TLWE: {
      auto c = static_cast<TLWE>(obj);
      // A throwaway key of the sample's own dimension; the set's key could be shorter than the
      // loaded mask.
      TLWE_Key key = tlwe_new_binary_key(c->n, kTlweSigma);
      (void)tlwe_phase(c, key);
      free_tlwe_key(key);
      return;
    }
    case KESTREL_TYPE_TRLWE:
    case KESTREL_TYPE_TRLWE_DFT: {
      // For the DFT kind this view serves to read k and N; the coefficients go through
      // trlwe_from_DFT below.
      auto c = static_cast<TRLWE>(obj);
      const int k = c->k, N = c->b->N;
      TRLWE x = trlwe_alloc_new_sample(k, N);
      if (kind.type == KESTREL_TYPE_TRLWE_DFT) {
        trlwe_from_DFT(x, static_cast<TRLWE_DFT>(obj));
      } else {
        trlwe_copy(x, c);
      }
      TRLWE_Key key = trlwe_new_binary_key(N, k, kRingSigma);
      TorusPolynomial ph = polynomial_new_torus_polynomial(N);
      trlwe_phase(ph, x, key);
      free_polynomial(ph);
      free_trlwe_key(key);
      free_trlwe(x);
      return;
    }
    case KESTREL_TYPE_TRLWE_COMPRESSED: {
      auto c = static_cast<TRLWE>(obj);
      // A zero sample of the same shape to subtract from. Expanding the compressed form needs no
      // key.
      TRLWE x = trlwe_new_noiseless_trivial_sample(nullptr, c->k, c->b->N);
      trlwe_compressed_subto(x, c);
      free_trlwe(x);
      return;
    }
    case KESTREL_TYPE_TRGSW:
    case KESTREL_TYPE_TRGSW_DFT:
    case KESTREL_TYPE_TRGSW_REG: {
      // Either c or d is set, never both: c for the coefficient form, d for the DFT form or the
      // positive half of a register. The shape is then read from whichever is present.
      TRGSW_DFT d = kind.type == KESTREL_TYPE_TRGSW_REG ? static_cast<TRGSW_REG>(obj)->positive : nullptr;
      TRGSW c = kind.type == KESTREL_TYPE_TRGSW ? static_cast<TRGSW>(obj) : nullptr;
      if (kind.type == KESTREL_TYPE_TRGSW_DFT) d = static_cast<TRGSW_DFT>(obj);
      const int k = c != nullptr ? c->samples[0]->k : d->samples[0]->k;
      const int N = c != nullptr ? c->samples[0]->b->N : d->samples[0]->b->N;
      const int l = c != nullptr ? c->l : d->l, Bg_bit = c != nullptr ? c->Bg_bit : d->Bg_bit;
      TRGSW_DFT g = d;
      if (c != nullptr) {
        // The product below needs the DFT form, so a coefficient-form object is converted into a
        // temporary. In the other cases g is part of obj itself.
        g = trgsw_alloc_new_DFT_sample(l, Bg_bit, k, N);
        trgsw_to_DFT(g, c);
      }
      TRLWE x = random_trlwe(k, N);
      TRLWE_DFT y = trlwe_alloc_new_DFT_sample(k, N);
      trgsw_mul_trlwe_DFT(y, x, g);
      if (kind.type == KESTREL_TYPE_TRGSW_REG) {
        TRGSW_REG r = static_cast<TRGSW_REG>(obj);
        TRGSW_REG s = trgsw_reg_alloc(l, Bg_bit, k, N);
        // The product above touched just the positive half; this operation takes the register as a
        // whole.
        trgsw_reg_sub(s, r, r);
        free_trgsw_reg(s);
      }
      // g was allocated here just when c is set. Freeing it in the other cases would free the
      // caller's object.
      if (c != nullptr) free_trgsw(g);
      free_trlwe(x);
      free_trlwe(y);
      return;
    }
    case KESTREL_TYPE_TLWE_KEY: {
      TLWE c = tlwe_new_sample(1, static_cast<TLWE_Key>(obj));
      (void)tlwe_phase(c, static_cast<TLWE_Key>(obj));
      free_tlwe(c);
      return;
    }
    case KESTREL_TYPE_TRLWE_KEY:
    case KESTREL_TYPE_TRGSW_KEY: {
      TRLWE_Key key = kind.type == KESTREL_TYPE_TRLWE_KEY ? static_cast<TRLWE_Key>(obj)
                                                          : static_cast<TRGSW_Key>(obj)->trlwe_key;
      TRLWE c = trlwe_new_sample(nullptr, key);
      TorusPolynomial ph = polynomial_new_torus_polynomial(key->s[0]->N);
      trlwe_phase(ph, c, key);
      if (kind.type == KESTREL_TYPE_TRGSW_KEY) {
        // Encrypting puts the gadget parameters of the TRGSW key to use, which the ring sample
        // above does not touch.
        TRGSW g = trgsw_new_exp_sample(1, static_cast<TRGSW_Key>(obj));
        free_trgsw(g);
      }
      free_polynomial(ph);
      free_trlwe(c);
      return;
    }
    case KESTREL_TYPE_TLWE_KS_KEY:
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT: {
      auto key = static_cast<TLWE_KS_Key>(obj);
      TLWE in = random_tlwe(key->n);
      // The compact layout records its output dimension in n_out. In the other layout the rows are
      // TLWE samples, so the dimension is that of the first one.
      TLWE out = tlwe_alloc_sample(key->layout == KESTREL_TLWE_KS_COMPACT ? key->n_out : key->s[0][0][0]->n);
      tlwe_keyswitch(out, in, key);
      free_tlwe(in);
      free_tlwe(out);
      return;
    }
    case KESTREL_TYPE_TRLWE_KS_KEY: {
      auto key = static_cast<TRLWE_KS_Key>(obj);
      // The first row is encrypted under the output key and so gives the output's shape, while
      // key->k gives the input's. Both sides share the ring size.
      TRLWE_DFT e = key->s[0][0];
      TRLWE in = random_trlwe(key->k, e->b->N);
      TRLWE out = trlwe_alloc_new_sample(e->k, e->b->N);
      trlwe_keyswitch(out, in, key);
      free_trlwe(in);
      free_trlwe(out);
      return;
    }
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET: {
      auto arr = static_cast<TRLWE_KS_Key*>(obj);
      TRLWE_DFT e = arr[0]->s[0][0];
      const int k = e->k, N = e->b->N;
      TRLWE in = random_trlwe(k, N);
      TRLWE out = trlwe_alloc_new_sample(k, N);
      if (kind.type == KESTREL_TYPE_TRLWE_PRIV_KS_KEY) trlwe_priv_keyswitch_2(out, in, arr);
      // g = 3 uses the key at index (3 - 1) / 2 = 1.
      if (kind.type == KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET) trlwe_eval_automorphism(out, in, 3, arr[1]);
      if (kind.type == KESTREL_TYPE_PACKING1_KS_KEY_CDKS21) {
        TLWE c = random_tlwe(N);
        trlwe_packing1_keyswitch_CDKS21(out, c, arr);
        free_tlwe(c);
      }
      free_trlwe(in);
      free_trlwe(out);
      return;
    }
    case KESTREL_TYPE_LUT_PACKING_KS_KEY: {
      auto key = static_cast<LUT_Packing_KS_Key>(obj);
      TRLWE e = key->s[0][0][0][0];
      // The switch reads one input per table entry, so their number comes from the key and not
      // from kTorusBase.
      std::vector<TLWE> in(static_cast<size_t>(key->torus_base));
      for (TLWE& c : in) c = random_tlwe(key->n);
      TRLWE out = trlwe_alloc_new_sample(e->k, e->b->N);
      trlwe_packing_keyswitch(out, in.data(), key);
      for (TLWE c : in) free_tlwe(c);
      free_trlwe(out);
      return;
    }
    case KESTREL_TYPE_GENERIC_KS_KEY: {
      auto key = static_cast<Generic_KS_Key>(obj);
      TRLWE e = key->s[0][0][0];
      TLWE in = random_tlwe(key->n);
      TRLWE out = trlwe_alloc_new_sample(e->k, e->b->N);
      // The field in the object picks the matching function, so kind.variant is not needed here.
      if (key->include_b)
        trlwe_priv_keyswitch(out, in, key);
      else
        trlwe_packing1_keyswitch(out, in, key);
      free_tlwe(in);
      free_trlwe(out);
      return;
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY:
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
      // Fourier keys share the type and the bootstrap function of ordinary ones; the GA key below
      // has its own of both.
      exercise_bootstrap(static_cast<Bootstrap_Key>(obj), functional_bootstrap);
      return;
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY:
      exercise_bootstrap(static_cast<Bootstrap_GA_Key>(obj), functional_bootstrap_ga);
      return;
  }
}

}  // namespace kestrel::test
