// Many threads at once: their first calls race for the library's lazy state
// (the AES process key, transform plans, kernel choices, odd-inverse and
// automorphism tables, per-thread buffers), and they bootstrap with one
// shared key. Run alone in its process (as CTest runs every test), the calls
// here are the first of the process for these sizes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "kestrel.h"
#include "test_util.h"

namespace {

using kestrel::test::torus_distance;

constexpr int kThreads = 8;

TEST(Threads, FirstCallsAtOnceAndASharedBootstrapKey) {
  const int N = 512, n = 16;
  // Ring sizes and tables the threads are the first to need.
  const int fresh_N = 1024;
  TLWE_Key in_key = tlwe_new_binary_key(n, 9.3e-10);
  TRLWE_Key ring = trlwe_new_binary_key(N, 1, 9.1e-13);
  TLWE_Key extracted = tlwe_alloc_key(N, 9.1e-13);
  trlwe_extract_tlwe_key(extracted, ring);
  TRGSW_Key gadget = trgsw_new_key(ring, 2, 12);
  Bootstrap_Key bk = new_bootstrap_key(gadget, in_key, 1);
  const Torus table[4] = {0, Torus{1} << 61, Torus{2} << 61, Torus{3} << 61};

  std::barrier start(kThreads);
  std::atomic<int> failures{0};
  auto work = [&](int id) {
    start.arrive_and_wait();
    // Lazy state: a new transform size, the odd inverses and the random
    // buffer of this thread.
    TorusPolynomial a = polynomial_new_torus_polynomial(fresh_N);
    TorusPolynomial b = polynomial_new_torus_polynomial(fresh_N);
    TorusPolynomial c = polynomial_new_torus_polynomial(fresh_N);
    generate_random_bytes(sizeof(Torus) * fresh_N, reinterpret_cast<uint8_t*>(a->coeffs));
    // Small coefficients: the transform product is then exact.
    for (int i = 0; i < fresh_N; ++i) a->coeffs[i] &= (Torus{1} << 20) - 1;
    for (int i = 0; i < fresh_N; ++i) b->coeffs[i] = i == id ? 1 : 0;
    polynomial_mul_torus(c, a, b);  // a times X^id
    for (int i = id; i < fresh_N; ++i)
      if (c->coeffs[i] != a->coeffs[i - id]) failures.fetch_add(1);
    if (inverse_mod_2N(static_cast<uint16_t>(2 * id + 1), 4096) * static_cast<uint32_t>(2 * id + 1) % 8192 !=
        1)
      failures.fetch_add(1);
    free_polynomial(a);
    free_polynomial(b);
    free_polynomial(c);
    // Bootstraps with the shared key.
    TRLWE tv = trlwe_alloc_new_sample(1, N);
    trlwe_torus_packing(tv, const_cast<Torus*>(table), 4);
    TLWE out = tlwe_alloc_sample(N);
    for (int round = 0; round < 2; ++round) {
      const int m = (id + round) % 4;
      TLWE in = tlwe_new_sample(static_cast<Torus>(m) << 61, in_key);
      functional_bootstrap(out, tv, in, bk, 4);
      if (torus_distance(tlwe_phase(out, extracted), table[m]) > (Torus{1} << 56)) failures.fetch_add(1);
      free_tlwe(in);
    }
    free_tlwe(out);
    free_trlwe(tv);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  free_bootstrap_key(bk);
  free_trgsw_key(gadget);
  free_tlwe_key(extracted);
  free_trlwe_key(ring);
  free_tlwe_key(in_key);
}

// A process that forks after the library's threads ran: the child's
// parallel work runs on its one thread instead of waiting for workers that
// stayed in the parent (the alarm ends a child that waits). The fork is made
// here, not by a death test, whose style may start a fresh process instead.
TEST(Threads, ForkedChildRunsItsLoopsOnItsOwnThread) {
  const int N = 512, n = 16;
  TLWE_Key in_key = tlwe_new_binary_key(n, 9.3e-10);
  TRLWE_Key ring = trlwe_new_binary_key(N, 1, 9.1e-13);
  TRGSW_Key gadget = trgsw_new_key(ring, 2, 12);
  kestrel::test::ThreadSetting setting(4);
  Bootstrap_Key bk = new_bootstrap_key(gadget, in_key, 1);  // on the runtime's threads
  ASSERT_EQ(kestrel_threads(), 4);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    Bootstrap_Key again = new_bootstrap_key(gadget, in_key, 1);
    free_bootstrap_key(again);
    _exit(kestrel_threads() == 1 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child was ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  free_bootstrap_key(bk);
  free_trgsw_key(gadget);
  free_trlwe_key(ring);
  free_tlwe_key(in_key);
}

}  // namespace
