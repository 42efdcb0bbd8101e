// Work spread over the machine's threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace kestrel {

// Key generation runs its rows on up to this many threads.
constexpr unsigned kMaxKeygenThreads = 8;

// Calls row(i) once for every i < rows, on up to kMaxKeygenThreads threads
// (fewer on smaller machines), each taking the next unclaimed row. Every
// row draws its own randomness from the random source of the thread that
// runs it; only the order in which the process consumes randomness differs
// from a sequential run. Callers allocate what the rows fill beforehand on
// their own thread: memory that worker threads allocated would stay in their
// malloc arenas after release, out of reach of the caller's later
// allocations.
template <class Row>
void for_each_row(int rows, const Row& row) {
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const int threads =
      static_cast<int>(std::min({hw, kMaxKeygenThreads, static_cast<unsigned>(std::max(rows, 1))}));
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i = next.fetch_add(1); i < rows; i = next.fetch_add(1)) row(i);
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  for (int w = 1; w < threads; ++w) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads: the ones we have share the rest
    }
  }
  work();
  for (std::thread& th : pool) th.join();
}

}  // namespace kestrel
