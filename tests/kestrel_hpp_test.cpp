// The C++ owners of kestrel.hpp: ownership moves, release and reset, the
// views over coefficient arrays, and the error type. Compiled with -Werror.
// A leak or double release shows in the sanitizer run (leak detection on).
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "kestrel.hpp"
#include "test_util.h"

namespace {

using kestrel::test::torus_distance;

constexpr int kN = 1024;
constexpr int kn = 630;
constexpr double kSigma = 1e-9;
// Noise bound: the fresh noise has standard deviation kSigma * 2^64, about
// 1.8e10 words; 2^40 is 61 standard deviations, never reached by a correct
// decryption of any of the few thousand coefficients read here.
constexpr uint64_t kBound = uint64_t{1} << 40;

// Every owner is a handle in size, moves without throwing, cannot be copied,
// and passes as its handle only when it is not a temporary.
template <class Owner>
constexpr bool owner_shape() {
  using H = typename Owner::handle_type;
  return sizeof(Owner) == sizeof(H) && std::is_nothrow_move_constructible_v<Owner> &&
         std::is_nothrow_move_assignable_v<Owner> && !std::is_copy_constructible_v<Owner> &&
         !std::is_copy_assignable_v<Owner> && std::is_convertible_v<Owner&, H> &&
         std::is_convertible_v<const Owner&, H> && !std::is_convertible_v<Owner&&, H> &&
         !std::is_constructible_v<Owner, int*>;
}
static_assert(owner_shape<kestrel::torus_polynomial>());
static_assert(owner_shape<kestrel::dft_polynomial>());
static_assert(owner_shape<kestrel::tlwe>());
static_assert(owner_shape<kestrel::tlwe_key>());
static_assert(owner_shape<kestrel::trlwe>());
static_assert(owner_shape<kestrel::trlwe_dft>());
static_assert(owner_shape<kestrel::trlwe_key>());
static_assert(owner_shape<kestrel::trgsw>());
static_assert(owner_shape<kestrel::trgsw_dft>());
static_assert(owner_shape<kestrel::trgsw_key>());
static_assert(owner_shape<kestrel::trgsw_reg>());
static_assert(owner_shape<kestrel::tlwe_ks_key>());
static_assert(owner_shape<kestrel::trlwe_ks_key>());
static_assert(owner_shape<kestrel::lut_packing_ks_key>());
static_assert(owner_shape<kestrel::generic_ks_key>());
static_assert(owner_shape<kestrel::bootstrap_key>());
static_assert(owner_shape<kestrel::bootstrap_ga_key>());
// Owners of two distinct handle types do not convert into each other.
static_assert(!std::is_constructible_v<kestrel::tlwe, TLWE_Key>);
static_assert(!std::is_convertible_v<kestrel::tlwe&, TRLWE>);

template <class Array>
constexpr bool array_shape() {
  using H = typename Array::handle_type;
  return std::is_nothrow_move_constructible_v<Array> && !std::is_copy_constructible_v<Array> &&
         std::is_convertible_v<Array&, H*> && !std::is_convertible_v<Array&&, H*>;
}
static_assert(array_shape<kestrel::tlwe_array>());
static_assert(array_shape<kestrel::trlwe_array>());
static_assert(array_shape<kestrel::trlwe_dft_array>());
static_assert(array_shape<kestrel::torus_polynomial_array>());
static_assert(array_shape<kestrel::trgsw_reg_array>());

TEST(KestrelHpp, MoveTransfersOwnership) {
  kestrel::tlwe a{tlwe_alloc_sample(kn)};
  const TLWE raw = a.get();
  kestrel::tlwe b{std::move(a)};
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  EXPECT_EQ(b.get(), raw);

  // Assignment releases what the target held (the sanitizer run sees a leak
  // otherwise) and takes the source's handle.
  kestrel::tlwe c{tlwe_alloc_sample(kn)};
  c = std::move(b);
  EXPECT_EQ(c.get(), raw);
  EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)

  // Moving an owner onto itself keeps the handle.
  kestrel::tlwe& alias = c;
  c = std::move(alias);
  EXPECT_EQ(c.get(), raw);
  EXPECT_EQ(c->n, kn);
}

TEST(KestrelHpp, ReleaseAndReset) {
  kestrel::torus_polynomial p{polynomial_new_torus_polynomial(kN)};
  TorusPolynomial raw = p.release();
  EXPECT_FALSE(p);
  EXPECT_TRUE(p.coeffs().empty());
  p.reset(raw);  // ownership taken back
  EXPECT_EQ(p.get(), raw);
  p.reset(polynomial_new_torus_polynomial(kN / 2));  // releases raw
  EXPECT_EQ(p.coeffs().size(), static_cast<size_t>(kN / 2));
  p.reset();
  EXPECT_FALSE(p);
}

// The views cover exactly the record's arrays: a write through one is what
// the C API reads.
TEST(KestrelHpp, ViewsAreTheRecordArrays) {
  kestrel::torus_polynomial x{polynomial_new_torus_polynomial(kN)};
  kestrel::torus_polynomial y{polynomial_new_torus_polynomial(kN)};
  kestrel::torus_polynomial sum{polynomial_new_torus_polynomial(kN)};
  ASSERT_EQ(x.coeffs().size(), static_cast<size_t>(kN));
  EXPECT_EQ(x.coeffs().data(), x->coeffs);
  for (int i = 0; i < kN; ++i) {
    x.coeffs()[i] = static_cast<Torus>(i) << 40;
    y.coeffs()[i] = ~Torus{0} - static_cast<Torus>(i);
  }
  polynomial_add_torus_polynomials(sum, x, y);
  for (int i = 0; i < kN; ++i)
    ASSERT_EQ(sum.coeffs()[i], (static_cast<Torus>(i) << 40) + ~Torus{0} - static_cast<Torus>(i)) << i;

  kestrel::dft_polynomial f{polynomial_new_DFT_polynomial(kN)};
  EXPECT_EQ(f.coeffs().size(), static_cast<size_t>(kN));
  EXPECT_EQ(f.coeffs().data(), f->coeffs);

  kestrel::tlwe_key key{tlwe_new_binary_key(kn, kSigma)};
  kestrel::tlwe c{tlwe_new_noiseless_trivial_sample(Torus{1} << 62, kn)};
  ASSERT_EQ(c.a().size(), static_cast<size_t>(kn));
  ASSERT_EQ(key.s().size(), static_cast<size_t>(kn));
  // A mask of one word against a key coefficient set to 1: phase b - a[0].
  key.s()[0] = 1;
  c.a()[0] = Torus{1} << 60;
  EXPECT_EQ(tlwe_phase(c, key), (Torus{1} << 62) - (Torus{1} << 60));

  kestrel::trlwe_key rkey{trlwe_new_binary_key(kN, 2, kSigma)};
  kestrel::trlwe r{trlwe_alloc_new_sample(2, kN)};
  kestrel::trlwe_dft rd{trlwe_alloc_new_DFT_sample(2, kN)};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rkey.s(i).data(), rkey->s[i]->coeffs);
    EXPECT_EQ(r.a(i).data(), r->a[i]->coeffs);
    EXPECT_EQ(rd.a(i).size(), static_cast<size_t>(kN));
  }
  EXPECT_EQ(r.b().data(), r->b->coeffs);
  EXPECT_EQ(rd.b().data(), rd->b->coeffs);
}

TEST(KestrelHpp, EmptyOwnersHaveEmptyViews) {
  EXPECT_TRUE(kestrel::torus_polynomial{}.coeffs().empty());
  EXPECT_TRUE(kestrel::tlwe{}.a().empty());
  EXPECT_TRUE(kestrel::trlwe{}.b().empty());
  EXPECT_TRUE(kestrel::trlwe_key{}.s(0).empty());
  EXPECT_TRUE(kestrel::tlwe_array{}.handles().empty());
}

// Owners in an encryption round trip, passed straight to the C operations.
TEST(KestrelHpp, EncryptDecryptThroughOwners) {
  kestrel::trlwe_key key{trlwe_new_binary_key(kN, 1, kSigma)};
  kestrel::torus_polynomial m{polynomial_new_torus_polynomial(kN)};
  for (int i = 0; i < kN; ++i) m.coeffs()[i] = static_cast<Torus>(i % 16) << 60;
  kestrel::trlwe c{trlwe_new_sample(m, key)};
  kestrel::torus_polynomial phase{polynomial_new_torus_polynomial(kN)};
  trlwe_phase(phase, c, key);
  for (int i = 0; i < kN; ++i) ASSERT_LT(torus_distance(phase.coeffs()[i], m.coeffs()[i]), kBound) << i;

  kestrel::tlwe_key small{tlwe_new_binary_key(kN, kSigma)};
  trlwe_extract_tlwe_key(small, key);
  kestrel::tlwe_array extracted{tlwe_alloc_sample_array(3, kN), 3};
  ASSERT_EQ(extracted.size(), 3);
  ASSERT_EQ(extracted.handles().size(), 3u);
  for (int j = 0; j < extracted.size(); ++j) {
    trlwe_extract_tlwe(extracted[j], c, j);
    EXPECT_LT(torus_distance(tlwe_phase(extracted[j], small), m.coeffs()[j]), kBound) << j;
  }
}

TEST(KestrelHpp, ArrayOwnerMoves) {
  kestrel::trlwe_array a{trlwe_alloc_new_sample_array(2, 1, kN), 2};
  TRLWE* raw = a.get();
  kestrel::trlwe_array b{std::move(a)};
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(b.get(), raw);
  kestrel::trlwe_array c{trlwe_alloc_new_sample_array(1, 1, kN), 1};
  c = std::move(b);  // releases c's own array
  EXPECT_EQ(c.get(), raw);
  EXPECT_EQ(c.size(), 2);
}

TEST(KestrelHpp, ErrorCarriesStatusAndMessage) {
  try {
    throw kestrel::error(3, "checksum mismatch in section 2");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "checksum mismatch in section 2");
    const auto* k = dynamic_cast<const kestrel::error*>(&e);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->status(), 3);
  }
  const kestrel::error from_string(7, std::string("truncated"));
  EXPECT_EQ(from_string.status(), 7);
  EXPECT_STREQ(from_string.what(), "truncated");
}

}  // namespace
