// Bootstrap keys: the plain layout (one TRGSW of each key bit, frequency
// domain), the unfolded layout (group indicators, coefficient form) and the
// frequency-domain layout (the same group indicators, frequency domain).
#include <cstdint>
#include <cstdlib>

#include "bootstrap/bootstrap.h"
#include "core/parallel.h"
#include "core/scratch.h"
#include "gsw/gsw.h"
#include "kestrel.h"
#include "rnd/rnd.h"

namespace {

[[noreturn]] void bad_unfolding(int unfolding, int n) {
  kestrel::fatal(kestrel::Channel::err,
                 "new_bootstrap_key: unfolding %d is not supported for n = %d "
                 "(it must be 1, or a power of two that divides n with (n << unfolding) fitting an int)\n",
                 unfolding, n);
}

}  // namespace

namespace kestrel::bootstrap {
namespace {

// Indicator of "the key bits of the group starting at i equal the bits of
// j", in 16-bit arithmetic: the product of s or 1 - s over the group.
Binary group_indicator(TLWE_Key in_key, int i, int j, int u) {
  Binary m_j = 1;
  for (int b = 0; b < u; ++b) {
    const Binary s_b = static_cast<Binary>(in_key->s[i + b]);
    m_j = static_cast<Binary>(m_j * (((j >> b) & 1) ? s_b : static_cast<Binary>(1 - s_b)));
  }
  return m_j;
}

}  // namespace

Bootstrap_Key new_bootstrap_key_wo_unfolding(TRGSW_Key out_key, TLWE_Key in_key) {
  const int l = out_key->l;
  const int Bg_bit = out_key->Bg_bit;
  const int k = out_key->trlwe_key->k;
  const int N = out_key->trlwe_key->s[0]->N;
  const int n = in_key->n;
  Bootstrap_Key key = static_cast<Bootstrap_Key>(safe_malloc(sizeof(*key)));
  // The coefficients of all entries in one block (gsw.h): the rotation reads
  // the entries in turn from memory.
  key->s = kestrel::gsw::trgsw_alloc_DFT_block_array(n, l, Bg_bit, k, N);
  key->su = nullptr;
  key->sf = nullptr;
  key->layout = KESTREL_LAYOUT_STANDARD;
  set_key_parameters(key, out_key, in_key, 1);
  kestrel::rnd::draw_seed(key->seed);
  const kestrel::rnd::SeedStream stream(key->seed);
  const uint64_t masks = entry_masks(key);
  // Entry i takes its masks from its own place in the seed's stream, so the
  // entries are made in any order, on the library's threads.
  kestrel::for_each_row(n, [&](int i) {
    static thread_local kestrel::ScratchTRGSW tmp_s;
    TRGSW tmp = tmp_s.get(l, Bg_bit, k, N);
    kestrel::gsw::trgsw_monomial_sample_seeded(tmp, static_cast<int64_t>(in_key->s[i]), 0, out_key, stream,
                                               static_cast<uint64_t>(i) * masks);
    trgsw_to_DFT(key->s[i], tmp);
  });
  return key;
}

// Entry j of group i / u is entry (i / u) 2^u + j and takes the masks of that
// entry number from the key's seed stream, as the unfolded layout numbers
// its entries for u = 2 and 4.
Bootstrap_Key new_bootstrap_key_fourier(TRGSW_Key out_key, TLWE_Key in_key, int u) {
  Bootstrap_Key key = static_cast<Bootstrap_Key>(safe_malloc(sizeof(*key)));
  key->s = nullptr;
  key->su = nullptr;
  set_key_parameters(key, out_key, in_key, u);
  key->layout = KESTREL_LAYOUT_FOURIER;
  const int n = key->n;
  key->sf =
      kestrel::gsw::trgsw_alloc_DFT_block_array(fourier_entries(n, u), key->l, key->Bg_bit, key->k, key->N);
  kestrel::rnd::draw_seed(key->seed);
  const kestrel::rnd::SeedStream stream(key->seed);
  const uint64_t masks = entry_masks(key);
  TRGSW tmp = trgsw_alloc_new_sample(key->l, key->Bg_bit, key->k, key->N);
  for (int i = 0; i < n; i += u)
    for (int j = 0; j < (1 << u); ++j) {
      const int entry = ((i / u) << u) + j;
      kestrel::gsw::trgsw_monomial_sample_seeded(tmp, static_cast<int64_t>(group_indicator(in_key, i, j, u)),
                                                 0, out_key, stream, static_cast<uint64_t>(entry) * masks);
      trgsw_to_DFT(key->sf[entry], tmp);
    }
  free_trgsw(tmp);
  return key;
}

}  // namespace kestrel::bootstrap

// The unfolded layout holds (n << u) / u coefficient-form TRGSW samples of
// (k+1) l rows of k+1 polynomials: (n << u) / u * (k+1)^2 l N * 8 bytes, for
// N = 2048, k = 1, l = 1 and n = 632: 79 MiB (u = 2), 158 MiB (u = 4) and
// 1.23 GiB (u = 8). The plain layout costs n (k+1)^2 l N * 8 bytes (46.5 MiB
// for n = 744).
Bootstrap_Key new_bootstrap_key(TRGSW_Key out_key, TLWE_Key in_key, int unfolding) {
  kestrel::check::ring_size(__func__, kestrel::check::trgsw_key(__func__, out_key, "output key").N);
  kestrel::check::tlwe_key(__func__, in_key, "input key");
  if (unfolding == 1) return kestrel::bootstrap::new_bootstrap_key_wo_unfolding(out_key, in_key);
  const int n = in_key->n;
  const int u = unfolding;
  if (!kestrel::bootstrap::is_supported_unfolding(u, n)) bad_unfolding(u, n);
  const int l = out_key->l;
  const int Bg_bit = out_key->Bg_bit;
  const int k = out_key->trlwe_key->k;
  const int N = out_key->trlwe_key->s[0]->N;
  Bootstrap_Key key = static_cast<Bootstrap_Key>(safe_malloc(sizeof(*key)));
  key->s = nullptr;
  key->sf = nullptr;
  key->layout = KESTREL_LAYOUT_STANDARD;
  kestrel::bootstrap::set_key_parameters(key, out_key, in_key, u);
  key->su = trgsw_alloc_new_sample_array(kestrel::bootstrap::unfolded_entries(n, u), l, Bg_bit, k, N);
  const int key_exp = 1 << u;
  const int final_exp = key_exp / u;
  kestrel::rnd::draw_seed(key->seed);
  const kestrel::rnd::SeedStream stream(key->seed);
  const uint64_t masks = kestrel::bootstrap::entry_masks(key);
  // Group g's entries take their masks from their own places in the seed's
  // stream, so the groups are made in any order, on the library's threads.
  kestrel::for_each_row(n / u, [&](int g) {
    const int i = g * u;
    for (int j = 0; j < key_exp; ++j) {
      const Binary m_j = kestrel::bootstrap::group_indicator(in_key, i, j, u);
      const int entry = i * final_exp + j;
      kestrel::gsw::trgsw_monomial_sample_seeded(key->su[entry], static_cast<int64_t>(m_j), 0, out_key,
                                                 stream, static_cast<uint64_t>(entry) * masks);
    }
  });
  return key;
}

Bootstrap_Key new_bootstrap_key_fourier(TRGSW_Key out_key, TLWE_Key in_key, int group) {
  namespace check = kestrel::check;
  check::ring_size(__func__, check::trgsw_key(__func__, out_key, "output key").N);
  check::tlwe_key(__func__, in_key, "input key");
  check::range(__func__, "group", group, 2, 4);
  KESTREL_CHECK(kestrel::bootstrap::is_supported_group(group, in_key->n), "group %d does not divide n = %d",
                group, in_key->n);
  return kestrel::bootstrap::new_bootstrap_key_fourier(out_key, in_key, group);
}

void free_bootstrap_key(Bootstrap_Key key) {
  if (key == nullptr) return;
  if (key->layout == KESTREL_LAYOUT_FOURIER) {
    kestrel::gsw::trgsw_free_DFT_block_array(key->sf,
                                             kestrel::bootstrap::fourier_entries(key->n, key->unfolding));
  } else if (key->unfolding == 1) {
    kestrel::gsw::trgsw_free_DFT_block_array(key->s, key->n);
  } else {
    const int count = kestrel::bootstrap::unfolded_entries(key->n, key->unfolding);
    for (int i = 0; i < count; ++i) free_trgsw(key->su[i]);
    std::free(key->su);
  }
  std::free(key);
}
