// Per-thread scratch storage for hot loops.
//
// A function that needs temporaries keeps one of these in a
// `static thread_local` variable of its own and asks it for storage of the
// shape it needs on every call. Storage is allocated on first use and again
// only when the shape changes, so the steady state allocates nothing. Each
// call site owns its scratch: functions that call each other never share it.
// Contents are not preserved between calls. The layers that define the
// library's records name their own shapes (ring.h, lwe.h, gsw.h).
#pragma once

#include <cstddef>
#include <cstdlib>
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
}  // namespace scratch_release

// A 64-byte aligned array of n values of T (contents uninitialised).
template <class T>
T* new_aligned_array(size_t n) {
  return static_cast<T*>(safe_aligned_malloc((n ? n : 1) * sizeof(T)));
}
inline void free_aligned(void* p) {
  std::free(p);
}

// get(n): a 64-byte aligned array of n values.
template <class T>
using ScratchArray = Scratch<new_aligned_array<T>, scratch_release::One<free_aligned>, size_t>;

}  // namespace kestrel
