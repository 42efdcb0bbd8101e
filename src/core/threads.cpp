// The number of threads of the library's parallel work.
#include <omp.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/check.h"
#include "core/parallel.h"
#include "kestrel.h"

namespace kestrel {
namespace {

// The setting as given: 0 = every hardware thread. -1: not read yet.
std::atomic<int> g_setting{-1};

int read_environment() {
  const char* s = std::getenv("KESTREL_THREADS");
  if (s == nullptr || *s == '\0') return 0;
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  // A value that is not a count is ignored: the default serves.
  if (end == s || *end != '\0' || v < 0 || v > 4096) return 0;
  return static_cast<int>(v);
}

int setting() {
  int s = g_setting.load(std::memory_order_acquire);
  if (s >= 0) return s;
  static std::once_flag once;
  std::call_once(once, [] {
    int expected = -1;
    g_setting.compare_exchange_strong(expected, read_environment(), std::memory_order_acq_rel);
  });
  return g_setting.load(std::memory_order_acquire);
}

// Set in the child of a fork. The child has only the thread that forked,
// while the runtime still counts the parent's workers: a parallel loop there
// would wait for them for ever. The child's loops run on its one thread.
std::atomic<bool> g_forked{false};

void mark_forked() {
  g_forked.store(true, std::memory_order_relaxed);
}

}  // namespace

int thread_count() {
  // Registered before the first parallel loop, which asks for the count.
  static const int registered = pthread_atfork(nullptr, nullptr, mark_forked);
  (void)registered;
  if (g_forked.load(std::memory_order_relaxed)) return 1;
  const int s = setting();
  if (s > 0) return s;
  const int hw = omp_get_num_procs();
  return hw > 0 ? hw : 1;
}

}  // namespace kestrel

extern "C" {

void kestrel_set_threads(int threads) {
  KESTREL_CHECK(threads >= 0 && threads <= 4096, "threads %d is outside 0 .. 4096", threads);
  kestrel::g_setting.store(threads, std::memory_order_release);
}

int kestrel_threads(void) {
  return kestrel::thread_count();
}

}  // extern "C"
