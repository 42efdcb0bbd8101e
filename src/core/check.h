// Argument checks of the public operations and the misuse handler.
//
// Every public operation checks, before it touches memory, what a wrong
// argument could turn into an access out of bounds or a meaningless result.
// A failed check calls the misuse handler with the operation's name and what
// was wrong; the handler does not return into the operation.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kestrel {

// Reports the misuse (printf-style description) to the installed handler,
// then ends the process with abort() if the handler returns.
[[noreturn]] void misuse(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Checks shared by the layers. `fn` is the public operation that checks, the
// names say which argument is meant in the message.
namespace check {

inline void not_null(const char* fn, const void* p, const char* name) {
  if (__builtin_expect(p == nullptr, 0)) misuse(fn, "null %s", name);
}

// "<name1> <what> <v1> does not match <name2> <what> <v2>", as in
// "key dimension 630 does not match sample dimension 744".
inline void equal(const char* fn, const char* what, const char* name1, long long v1, const char* name2,
                  long long v2) {
  if (__builtin_expect(v1 != v2, 0))
    misuse(fn, "%s %s %lld does not match %s %s %lld", name1, what, v1, name2, what, v2);
}

// lo <= v <= hi.
inline void range(const char* fn, const char* name, long long v, long long lo, long long hi) {
  if (__builtin_expect(v < lo || v > hi, 0)) misuse(fn, "%s %lld is outside %lld .. %lld", name, v, lo, hi);
}

inline bool is_power_of_two(long long v) {
  return v > 0 && (v & (v - 1)) == 0;
}

// The most bits a gadget keeps: every bit of a torus word.
constexpr int kMaxGadgetBits = 64;

// A gadget of `levels` digits of `bits` bits each: 1 <= levels, 1 <= bits,
// levels * bits <= 64 (names as the operation calls them: l and Bg_bit, or
// t and base_bit).
inline void gadget(const char* fn, int levels, const char* levels_name, int bits, const char* bits_name) {
  if (__builtin_expect(levels < 1, 0)) misuse(fn, "%s %d is below 1", levels_name, levels);
  if (__builtin_expect(bits < 1, 0)) misuse(fn, "%s %d is below 1", bits_name, bits);
  if (__builtin_expect(static_cast<long long>(levels) * bits > kMaxGadgetBits, 0))
    misuse(fn, "%s * %s = %lld exceeds 64 bits", levels_name, bits_name,
           static_cast<long long>(levels) * bits);
}

// The element count of a batch: 0 or more.
inline void batch_count(const char* fn, int count) {
  if (__builtin_expect(count < 0, 0)) misuse(fn, "count %d is negative", count);
}

// The name of element i of a batch's array, "name[i]", for the messages of
// the checks of each element.
class ElementName {
 public:
  ElementName(const char* name, int i) { std::snprintf(text_, sizeof text_, "%s[%d]", name, i); }
  operator const char*() const { return text_; }

 private:
  char text_[48];
};

// The outputs of a batch whose element i may write over its own input only:
// out[i] is distinct from every other out[j] and from every in[j], j != i.
// (A batch writes some outputs before it reads the inputs of later elements.)
void distinct_outputs(const char* fn, const void* const* out, const void* const* in, int count);

// A standard deviation: finite and not negative.
inline void sigma(const char* fn, double s) {
  if (__builtin_expect(!(s >= 0.0 && s <= 1e300), 0)) misuse(fn, "sigma %g is not a finite value >= 0", s);
}

// The largest noise of a key (a fraction of the torus). A normal sample
// stays within 9.5 sigma (the sampler's 64-bit uniforms bound its
// logarithm), which must stay inside half the torus for the conversion of
// the sample to a torus word (double2torus) to be defined.
constexpr double kMaxSigma = 1.0 / 32;

// The standard deviation of noise drawn as torus words: as sigma(), and at
// most kMaxSigma.
inline void torus_sigma(const char* fn, double s) {
  sigma(fn, s);
  if (__builtin_expect(s > kMaxSigma, 0)) misuse(fn, "sigma %g is above 1/32 of the torus", s);
}

}  // namespace check

}  // namespace kestrel

// Checks `condition` in the calling public operation; on failure reports the
// printf-style message under the operation's name. On in every build.
#define KESTREL_CHECK(condition, ...)                                                \
  do {                                                                               \
    if (__builtin_expect(!(condition), 0)) ::kestrel::misuse(__func__, __VA_ARGS__); \
  } while (0)
