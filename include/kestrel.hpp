// Kestrel: C++ owners over the handles of the C API (header only, C++20).
//
// Each owner holds one handle of kestrel.h and releases it with the handle's
// free_ operation when it goes out of scope. Owners are move-only and exactly
// as large as the handle; they add no operation of their own: every member
// is one call of the C API or a view of a record's coefficient array.
//
//   kestrel::tlwe_key key{tlwe_new_binary_key(744, 7.747831515176779e-06)};
//   kestrel::tlwe c{tlwe_new_sample(Torus{1} << 61, key)};
//   Torus phase = tlwe_phase(c, key);   // an owner passes as its handle
//
// - An owner converts to its handle wherever the C API takes one; a
//   temporary owner does not (its handle would be released at once).
// - Never hand an owner's handle to a free_ operation: release() it first.
// - A TRGSW key refers to its TRLWE key without owning it: keep the owner of
//   the TRLWE key alive while the TRGSW key is in use.
// - Arrays with no free_ operation of their own (arrays of TRGSW samples,
//   of switching keys) are released element by element, then with free();
//   wrap each element in its owner if you like.
#ifndef KESTREL_HPP
#define KESTREL_HPP

#if __cplusplus < 202002L
#error "kestrel.hpp needs C++20 (std::span); kestrel.h alone works with any C++ or C11"
#endif

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "kestrel.h"

namespace kestrel {

// Failure of an operation that reads data from outside (loading keys and
// ciphertexts): the status code it returned and a description.
class error : public std::runtime_error {
 public:
  error(int status, const std::string& what) : std::runtime_error(what), status_(status) {}
  error(int status, const char* what) : std::runtime_error(what), status_(status) {}

  int status() const noexcept { return status_; }

 private:
  int status_;
};

// Owner of one handle H, released by Free (every free_ operation accepts a
// null handle, so an empty or moved-from owner releases nothing).
template <class H, auto Free>
class owner {
 public:
  using handle_type = H;

  owner() noexcept = default;
  // Takes over h (the result of a new or alloc operation).
  explicit owner(H h) noexcept : h_(h) {}
  owner(owner&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  owner& operator=(owner&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  owner(const owner&) = delete;
  owner& operator=(const owner&) = delete;
  ~owner() { Free(h_); }

  H get() const noexcept { return h_; }
  // Gives up ownership: the caller releases the handle.
  [[nodiscard]] H release() noexcept { return std::exchange(h_, nullptr); }
  // Releases the handle held and takes over h.
  void reset(H h = nullptr) noexcept { Free(std::exchange(h_, h)); }

  explicit operator bool() const noexcept { return h_ != nullptr; }
  operator H() const& noexcept { return h_; }
  operator H() const&& = delete;
  H operator->() const noexcept { return h_; }

 private:
  H h_ = nullptr;
};

// Owner of an array of `count` handles, released by Free(array, count).
template <class H, auto Free>
class array_owner {
 public:
  using handle_type = H;

  array_owner() noexcept = default;
  array_owner(H* array, int count) noexcept : p_(array), count_(count) {}
  array_owner(array_owner&& other) noexcept
      : p_(std::exchange(other.p_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  array_owner& operator=(array_owner&& other) noexcept {
    if (this != &other) {
      Free(p_, count_);
      p_ = std::exchange(other.p_, nullptr);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }
  array_owner(const array_owner&) = delete;
  array_owner& operator=(const array_owner&) = delete;
  ~array_owner() { Free(p_, count_); }

  H* get() const noexcept { return p_; }
  int size() const noexcept { return count_; }
  H operator[](int i) const noexcept { return p_[i]; }
  std::span<H> handles() const noexcept { return {p_, p_ ? static_cast<std::size_t>(count_) : 0}; }

  explicit operator bool() const noexcept { return p_ != nullptr; }
  operator H*() const& noexcept { return p_; }
  operator H*() const&& = delete;

 private:
  H* p_ = nullptr;
  int count_ = 0;
};

namespace detail {
template <class T>
std::span<T> view(T* p, int n) noexcept {
  return {p, p != nullptr && n > 0 ? static_cast<std::size_t>(n) : 0};
}
}  // namespace detail

// ---- Polynomials --------------------------------------------------------

class torus_polynomial : public owner<TorusPolynomial, free_polynomial> {
 public:
  using owner::owner;
  // The N coefficients.
  std::span<Torus> coeffs() const noexcept {
    return get() ? detail::view(get()->coeffs, get()->N) : std::span<Torus>{};
  }
};

class dft_polynomial : public owner<DFT_Polynomial, free_DFT_polynomial> {
 public:
  using owner::owner;
  // N doubles: the N/2 real parts, then the N/2 imaginary parts.
  std::span<double> coeffs() const noexcept {
    return get() ? detail::view(get()->coeffs, get()->N) : std::span<double>{};
  }
};

using torus_polynomial_array = array_owner<TorusPolynomial, free_array_of_polynomials>;

// ---- TLWE -----------------------------------------------------------------

class tlwe : public owner<TLWE, free_tlwe> {
 public:
  using owner::owner;
  // The n mask words (the body is ->b).
  std::span<Torus> a() const noexcept {
    return get() ? detail::view(get()->a, get()->n) : std::span<Torus>{};
  }
};

class tlwe_key : public owner<TLWE_Key, free_tlwe_key> {
 public:
  using owner::owner;
  // The n key coefficients.
  std::span<Integer> s() const noexcept {
    return get() ? detail::view(get()->s, get()->n) : std::span<Integer>{};
  }
};

using tlwe_array = array_owner<TLWE, free_tlwe_array>;

// ---- TRLWE ----------------------------------------------------------------

class trlwe : public owner<TRLWE, free_trlwe> {
 public:
  using owner::owner;
  // Coefficients of mask polynomial i < k.
  std::span<Torus> a(int i) const noexcept {
    return get() ? detail::view(get()->a[i]->coeffs, get()->a[i]->N) : std::span<Torus>{};
  }
  // Coefficients of the body.
  std::span<Torus> b() const noexcept {
    return get() ? detail::view(get()->b->coeffs, get()->b->N) : std::span<Torus>{};
  }
};

class trlwe_dft : public owner<TRLWE_DFT, free_trlwe> {
 public:
  using owner::owner;
  std::span<double> a(int i) const noexcept {
    return get() ? detail::view(get()->a[i]->coeffs, get()->a[i]->N) : std::span<double>{};
  }
  std::span<double> b() const noexcept {
    return get() ? detail::view(get()->b->coeffs, get()->b->N) : std::span<double>{};
  }
};

class trlwe_key : public owner<TRLWE_Key, free_trlwe_key> {
 public:
  using owner::owner;
  // Coefficients of key polynomial i < k.
  std::span<Integer> s(int i) const noexcept {
    return get() ? detail::view(get()->s[i]->coeffs, get()->s[i]->N) : std::span<Integer>{};
  }
};

// free_trlwe_array serves both kinds of sample.
using trlwe_array = array_owner<TRLWE, free_trlwe_array>;
using trlwe_dft_array = array_owner<TRLWE_DFT, free_trlwe_array>;

// ---- TRGSW ----------------------------------------------------------------

using trgsw = owner<TRGSW, free_trgsw>;
using trgsw_dft = owner<TRGSW_DFT, free_trgsw>;
using trgsw_key = owner<TRGSW_Key, free_trgsw_key>;
using trgsw_reg = owner<TRGSW_REG, free_trgsw_reg>;
using trgsw_reg_array = array_owner<TRGSW_REG, free_trgsw_reg_array>;

// ---- Switching and bootstrapping keys -------------------------------------

using tlwe_ks_key = owner<TLWE_KS_Key, free_tlwe_ks_key>;
using trlwe_ks_key = owner<TRLWE_KS_Key, free_trlwe_ks_key>;
using lut_packing_ks_key = owner<LUT_Packing_KS_Key, free_trlwe_packing_ks_key>;
using generic_ks_key = owner<Generic_KS_Key, free_trlwe_generic_ks_key>;
using bootstrap_key = owner<Bootstrap_Key, free_bootstrap_key>;
using bootstrap_ga_key = owner<Bootstrap_GA_Key, free_bootstrap_key_ga>;

}  // namespace kestrel

#endif  // KESTREL_HPP
