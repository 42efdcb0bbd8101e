// Per-thread scratch storage for hot loops.
//
// A function that needs temporaries keeps one of these in a
// `static thread_local` variable of its own and asks it for storage of the
// shape it needs on every call. Storage is allocated on first use and again
// only when the shape changes, so the steady state allocates nothing. Each
// call site owns its scratch: functions that call each other never share it.
// Contents are not preserved between calls.
#pragma once

#include <tuple>
#include <utility>

#include "kestrel.h"

namespace kestrel {

// Storage made by Make(shape...) and released by Release{}(handle, shape...).
template <auto Make, class Release, class... Shape>
class Scratch {
 public:
  using Handle = decltype(Make(std::declval<Shape>()...));

  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { release(); }

  Handle get(Shape... shape) {
    if (p_ == nullptr || shape_ != std::tuple<Shape...>(shape...)) {
      release();
      p_ = Make(shape...);
      shape_ = std::tuple<Shape...>(shape...);
    }
    return p_;
  }

 private:
  void release() {
    if (p_ != nullptr) std::apply([this](Shape... s) { Release{}(p_, s...); }, shape_);
    p_ = nullptr;
  }

  Handle p_ = nullptr;
  std::tuple<Shape...> shape_{};
};

namespace scratch_release {
// Releases a single object, whatever its shape.
template <auto Free>
struct One {
  template <class Handle, class... Shape>
  void operator()(Handle p, Shape...) const {
    Free(p);
  }
};
struct PolyArray {  // shape (N, count)
  template <class Handle>
  void operator()(Handle p, int, int count) const {
    free_array_of_polynomials(p, count);
  }
};
struct SampleArray {  // shape (count, k, N)
  template <class Handle>
  void operator()(Handle p, int count, int, int) const {
    free_trlwe_array(p, count);
  }
};
}  // namespace scratch_release

// get(N)
using ScratchPoly = Scratch<polynomial_new_torus_polynomial, scratch_release::One<free_polynomial>, int>;
using ScratchDFT = Scratch<polynomial_new_DFT_polynomial, scratch_release::One<free_DFT_polynomial>, int>;
// get(N, count)
using ScratchPolyArray =
    Scratch<polynomial_new_array_of_torus_polynomials, scratch_release::PolyArray, int, int>;
using ScratchDFTArray =
    Scratch<polynomial_new_array_of_polynomials_DFT, scratch_release::PolyArray, int, int>;
// get(n)
using ScratchTLWE = Scratch<tlwe_alloc_sample, scratch_release::One<free_tlwe>, int>;
// get(k, N)
using ScratchTRLWE = Scratch<trlwe_alloc_new_sample, scratch_release::One<free_trlwe>, int, int>;
using ScratchTRLWE_DFT = Scratch<trlwe_alloc_new_DFT_sample, scratch_release::One<free_trlwe>, int, int>;
// get(count, k, N)
using ScratchTRLWE_DFTArray =
    Scratch<trlwe_alloc_new_DFT_sample_array, scratch_release::SampleArray, int, int, int>;
// get(l, Bg_bit, k, N)
using ScratchTRGSW = Scratch<trgsw_alloc_new_sample, scratch_release::One<free_trgsw>, int, int, int, int>;
using ScratchTRGSW_DFT =
    Scratch<trgsw_alloc_new_DFT_sample, scratch_release::One<free_trgsw>, int, int, int, int>;

}  // namespace kestrel
