// Work spread over the library's threads, through OpenMP (GCC's libgomp).
//
// The number of threads is the process's setting: kestrel_set_threads, or
// the environment variable KESTREL_THREADS read at first use; 0 (the
// default) means every hardware thread. With one thread the library starts
// no thread: the work runs on the caller. A call made from inside one of
// these parallel loops runs its own loops on the calling thread.
#pragma once

#include <omp.h>

namespace kestrel {

// The threads a parallel loop of the library uses now (at least 1).
int thread_count();

// Calls f(i) once for every i < count, on up to thread_count() threads, each
// taking the next unclaimed index. f must be safe to call from several
// threads at once; every call that draws randomness draws it from the random
// source of the thread that runs it, so only the order in which the process
// consumes randomness depends on the thread count. Callers allocate what the
// calls fill beforehand on their own thread: memory that worker threads
// allocate stays in their malloc arenas after it is released, out of reach
// of the caller's later allocations.
template <class F>
void for_each_row(int count, const F& f) {
  const int threads = count > 1 ? thread_count() : 1;
  if (threads <= 1 || omp_in_parallel()) {
    for (int i = 0; i < count; ++i) f(i);
    return;
  }
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads < count ? threads : count)
  for (int i = 0; i < count; ++i) f(i);
}

// Cuts `count` items into groups of at most `max_group` consecutive items and
// calls f(first, size) once per group, through for_each_row. The groups are
// as many as a multiple of the thread count allows and their sizes differ by
// at most one, so that the threads finish together (256 items of at most 8
// per group on 15 threads: 45 groups of 5 or 6, not 32 groups of 8, of which
// two threads would run three and the rest two).
template <class F>
void for_each_group(int count, int max_group, const F& f) {
  if (count <= 0) return;
  if (max_group < 1) max_group = 1;
  const long long threads = count > 1 && !omp_in_parallel() ? thread_count() : 1;
  const long long per_round = threads * max_group;
  const long long rounds = (count + per_round - 1) / per_round;
  const int groups = static_cast<int>(threads * rounds < count ? threads * rounds : count);
  for_each_row(groups, [&](int g) {
    const int first = static_cast<int>(static_cast<long long>(g) * count / groups);
    const int end = static_cast<int>(static_cast<long long>(g + 1) * count / groups);
    f(first, end - first);
  });
}

// The largest team with_helpers runs: thread_count(), and no more than the
// processors the process may run on. A pipeline's threads wait on each
// other, and one that shares a core with the thread it waits for only
// delays it (the frequency-domain rotation's /3/4 on two cores: 4.25 ms
// against 3.57 with the team cut to two).
inline int helper_team_limit() {
  const int threads = thread_count();
  const int procs = omp_get_num_procs();
  return threads < procs ? threads : (procs > 1 ? procs : 1);
}

// Calls f(id, team) once on each thread of a team of up to `threads`
// threads (at most helper_team_limit()), id 0 being the calling thread
// itself and team the number of threads that run: work split between the
// caller and helpers of the library's runtime, which synchronise among
// themselves (a pipeline). team is 1, and f runs on the caller alone, with
// one thread set or when called from inside one of the library's parallel
// regions. Every thread of the team runs f at the same time, so f may wait
// for another id.
template <class F>
void with_helpers(int threads, const F& f) {
  const int limit = helper_team_limit();
  if (threads > limit) threads = limit;
  if (threads <= 1 || omp_in_parallel()) {
    f(0, 1);
    return;
  }
#pragma omp parallel num_threads(threads)
  f(omp_get_thread_num(), omp_get_num_threads());
}

}  // namespace kestrel
