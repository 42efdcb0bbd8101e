// Batches of bootstraps with one key, the fast path of a server that
// evaluates look-up tables on many ciphertexts.
//
// A batch is cut into groups (core/parallel.h: for_each_group) that run on
// the library's threads. Each group is rotated entry-major: every key entry
// is applied to all accumulators of the group before the next entry, so that
// one read of the entry from memory (the 48.8 MB key at n = 744, N = 2048 is
// larger than the last-level cache) serves the whole group, and the step of
// each accumulator runs with its entry in the second-level cache. The
// accumulators of a group and one step's scratch stay in that cache too.
//
// Each element sees the operations of the single bootstrap in the same
// order, on the same kernels: element i of a batch is, word for word, what
// the single operation gives for element i, whatever the grouping and the
// thread count.
#include <vector>

#include "bootstrap/bootstrap.h"
#include "core/parallel.h"
#include "core/scratch.h"
#include "gsw/gsw.h"
#include "lwe/lwe.h"

namespace kestrel::bootstrap {
namespace {

// Accumulators of a group: as many as fit in 256 KiB ((k+1) N words each;
// 8 at N = 2048, k = 1), beside the step's scratch (about 100 KiB) and the
// key entry in use (64 KiB), within the second-level cache.
int group_size(int k, int N) {
  const size_t acc_bytes = static_cast<size_t>(k + 1) * static_cast<size_t>(N) * sizeof(Torus);
  const size_t fit = (size_t{256} << 10) / acc_bytes;
  return fit < 1 ? 1 : fit > static_cast<size_t>(kMaxGroup) ? kMaxGroup : static_cast<int>(fit);
}

// This thread's accumulators for a group of `count` (k, N) samples.
TRLWE* group_accumulators(int count, int k, int N) {
  static thread_local ScratchTRLWE acc_s[kMaxGroup];
  static thread_local TRLWE acc[kMaxGroup];
  for (int c = 0; c < count; ++c) acc[c] = acc_s[c].get(k, N);
  return acc;
}

// The batch of bootstraps out[i] = extract(rotate(tv[i], in[i])), group by
// group: each element's test vector turned by its body, the group rotated by
// rotate(acc, masks, size), then the constant coefficients extracted. With
// `round`, elements are rounded as programmable bootstrapping rounds them
// (into per-thread copies, so the inputs stay unchanged). An element's input
// is read in full before its output is written, so out[i] may be in[i].
template <class Rotate>
void run_batch(TLWE* out, TRLWE* tv, TLWE* in, int count, int torus_base, const ProgrammableRounding* round,
               int k, int N, const Rotate& rotate) {
  for_each_group(count, group_size(k, N), [&](int first, int size) {
    TRLWE* acc = group_accumulators(size, k, N);
    const Torus* masks[kMaxGroup];
    static thread_local ScratchArray<Torus> rounded_s;
    const int n = in[first]->n;
    Torus* rounded = round != nullptr ? rounded_s.get(static_cast<size_t>(kMaxGroup) * n) : nullptr;
    for (int c = 0; c < size; ++c) {
      const TLWE x = in[first + c];
      Torus b = x->b;
      masks[c] = x->a;
      if (round != nullptr) {
        Torus* r = rounded + static_cast<size_t>(c) * n;
        for (int i = 0; i < n; ++i) r[i] = (*round)(x->a[i]);
        b = (*round)(x->b);
        masks[c] = r;
      }
      rotate_test_vector(acc[c], tv[first + c], b, torus_base);
    }
    rotate(acc, masks, size);
    for (int c = 0; c < size; ++c) trlwe_extract_tlwe(out[first + c], acc[c], 0);
  });
}

// The layout dispatch of the batches: grouped rotations for the plain and
// unfolded layouts, the single operation `each(i)` on every element for any
// other layout.
template <class Each>
void bootstrap_batch(const char* fn, TLWE* out, TRLWE* tv, TLWE* in, int count, Bootstrap_Key key,
                     int torus_base, const ProgrammableRounding* round, const Each& each) {
  const int k = key->k;
  const int N = key->N;
  const int n = key->n;
  switch (layout_of(key)) {
    case KeyLayout::plain: {
      // The entries as the single rotation checks them, once per batch.
      const check::GadgetShape g0 = check::trgsw(fn, key->s[0], "key entry");
      check::same_shape(fn, "key entry", {g0.k, g0.N}, "key", {k, N});
      for (int i = 1; i < n; ++i)
        check::same_gadget(fn, "key entry", check::trgsw(fn, key->s[i], "key entry"), "first entry", g0);
      // Listed on this thread, read by every group (through `list`: a
      // thread_local named in the loop would be each worker's own).
      static thread_local std::vector<const double*> polys;
      list_rotation_polys(polys, key->s, n, k);
      const double* const* list = polys.data();
      const gadget::Gadget g(g0.Bg_bit, g0.l, k <= 1);
      run_batch(
          out, tv, in, count, torus_base, round, k, N,
          [&](TRLWE* acc, const Torus* const* a, int size) { blind_rotate_group(acc, a, size, list, n, g); });
      return;
    }
    case KeyLayout::unfolded:
      run_batch(out, tv, in, count, torus_base, round, k, N,
                [&](TRLWE* acc, const Torus* const* a, int size) {
                  blind_rotate_unfolded_group(acc, a, size, key->su, n, key->unfolding);
                });
      return;
    case KeyLayout::other:
      for_each_row(count, each);
      return;
  }
}

}  // namespace

void functional_bootstrap_batch_each(TLWE* out, TRLWE* tv, TLWE* in, int count, Bootstrap_Key key,
                                     int torus_base) {
  for_each_row(count, [&](int i) { functional_bootstrap(out[i], tv[i], in[i], key, torus_base); });
}

}  // namespace kestrel::bootstrap

using namespace kestrel::bootstrap;
namespace check = kestrel::check;

extern "C" {

void functional_bootstrap_batch(TLWE* out, TRLWE* tv, TLWE* in, int count, Bootstrap_Key key,
                                int torus_base) {
  const check::BootstrapShape shape = check::bootstrap_key(__func__, key, "key");
  check::bootstrap_batch_operands(__func__, out, tv, in, count, shape, torus_base);
  if (count == 0) return;
  bootstrap_batch(__func__, out, tv, in, count, key, torus_base, nullptr,
                  [&](int i) { functional_bootstrap(out[i], tv[i], in[i], key, torus_base); });
}

void programmable_bootstrap_batch(TLWE* out, TRLWE* tv, TLWE* in, int count, Bootstrap_Key key,
                                  int precision) {
  const check::BootstrapShape shape = check::bootstrap_key(__func__, key, "key");
  const int log_N2 = log2_2N(shape.g.N);
  check::range(__func__, "precision", precision, 1, log_N2);
  const int torus_base = 1 << (precision - 1);
  check::bootstrap_batch_operands(__func__, out, tv, in, count, shape, torus_base);
  if (count == 0) return;
  const ProgrammableRounding round(log_N2, 0, 0);
  bootstrap_batch(__func__, out, tv, in, count, key, torus_base, &round,
                  [&](int i) { programmable_bootstrap(out[i], tv[i], in[i], key, precision, 0, 0); });
}

void functional_bootstrap_ga_batch(TLWE* out, TRLWE* tv, TLWE* in, int count, Bootstrap_GA_Key key,
                                   int torus_base) {
  const check::BootstrapShape shape = check::bootstrap_ga_key(__func__, key, "key");
  check::bootstrap_batch_operands(__func__, out, tv, in, count, shape, torus_base);
  if (count == 0) return;
  run_batch(out, tv, in, count, torus_base, nullptr, 1, key->N,
            [&](TRLWE* acc, const Torus* const* a, int size) {
              blind_rotate_ga_group(acc, a, size, key->s, key->ak, key->n);
            });
}

}  // extern "C"
