// The misuse handler: what a failed argument check does.
#include "core/check.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "kestrel.h"

namespace {

void default_handler(const char* function, const char* what) {
  std::fprintf(stderr, "%s: %s\n", function, what);
  std::fflush(stderr);
}

std::atomic<void (*)(const char*, const char*)> g_handler{default_handler};

}  // namespace

namespace kestrel {

void misuse(const char* function, const char* format, ...) {
  char what[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  g_handler.load()(function, what);
  // A handler must not return into the operation that failed its check.
  std::abort();
}

namespace check {

void distinct_outputs(const char* fn, const void* const* out, const void* const* in, int count) {
  // Both arrays sorted by address, each entry tagged with its element and
  // array (0 output, 1 input): equal addresses are then neighbours.
  struct Entry {
    const void* p;
    int element;
    int input;
  };
  std::vector<Entry> all;
  all.reserve(2 * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    all.push_back({out[i], i, 0});
    all.push_back({in[i], i, 1});
  }
  std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
    return std::less<const void*>()(a.p, b.p) || (a.p == b.p && a.input < b.input);
  });
  for (size_t e = 1; e < all.size(); ++e) {
    const Entry& a = all[e - 1];
    const Entry& b = all[e];
    if (a.p != b.p || a.input == 1) continue;  // two inputs may be one object
    if (b.input == 0) misuse(fn, "output[%d] is the same object as output[%d]", b.element, a.element);
    if (b.element != a.element)
      misuse(fn, "output[%d] is the same object as input[%d]", a.element, b.element);
    // The output is its own input; an equal address further on is another input of it.
    for (size_t f = e + 1; f < all.size() && all[f].p == a.p; ++f)
      if (all[f].element != a.element)
        misuse(fn, "output[%d] is the same object as input[%d]", a.element, all[f].element);
  }
}

}  // namespace check

}  // namespace kestrel

extern "C" {

void kestrel_set_misuse_handler(void (*handler)(const char* function, const char* what)) {
  g_handler.store(handler != nullptr ? handler : default_handler);
}

}  // extern "C"
