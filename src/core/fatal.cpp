// The one fatal-error exit of the library.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"

namespace kestrel {

void fatal(Channel channel, const char* format, ...) {
  // Taken first, because the printing below may itself change errno.
  const int saved_errno = errno;
  std::FILE* f = channel == Channel::out ? stdout : stderr;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  if (channel == Channel::err_errno) std::fprintf(f, ": %s\n", std::strerror(saved_errno));
  std::fflush(f);
  // Unlike the abort() in misuse(), this runs atexit handlers and static destructors before the
  // process ends.
  std::exit(1);
}

}  // namespace kestrel
