// Argument checks of the public operations and the misuse handler.
//
// Every public operation checks, before it touches memory, what a wrong
// argument could turn into an access out of bounds or a meaningless result.
// A failed check calls the misuse handler with the operation's name and what
// was wrong; the handler does not return into the operation.
#pragma once

#include <cstdint>

namespace kestrel {

// Reports the misuse (printf-style description) to the installed handler,
// then ends the process with abort() if the handler returns.
[[noreturn]] void misuse(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kestrel

// Checks `condition` in the calling public operation; on failure reports the
// printf-style message under the operation's name. On in every build.
#define KESTREL_CHECK(condition, ...)                                                \
  do {                                                                               \
    if (__builtin_expect(!(condition), 0)) ::kestrel::misuse(__func__, __VA_ARGS__); \
  } while (0)
