// The parameter sets the library knows, with the switching keys each of its
// users makes.
#include <string>
#include <utility>

#include "noise/measure.h"

namespace kestrel::noise {
namespace {

constexpr double kSmallSigma = 7.747831515176779e-06;   // the self-check's n = 744 keys
constexpr double kLargeSigma = 2.2148688116005568e-16;  // the self-check's N = 2048 keys

// A set's keys and bootstrap key; the switching keys are each set's own.
Params keys(std::string name, std::string description, int n, double lwe_sigma, int N, double ring_sigma,
            int bk_l, int bk_Bg_bit) {
  Params p;
  p.name = std::move(name);
  p.description = std::move(description);
  p.n = n;
  p.lwe_sigma = lwe_sigma;
  p.N = N;
  p.ring_sigma = ring_sigma;
  p.bk_l = bk_l;
  p.bk_Bg_bit = bk_Bg_bit;
  return p;
}

Params selfcheck() {
  Params p = keys("default", "the self-check's set: n 744, N 2048, bootstrap key l 1, Bg 2^23", 744,
                  kSmallSigma, 2048, kLargeSigma, 1, 23);
  p.ks_t = 5;
  p.ks_base_bit = 3;
  p.trlwe_ks_t = 4;
  p.trlwe_ks_base_bit = 12;
  p.priv_t = 20;
  p.priv_base_bit = 2;
  p.pack_t = 5;
  p.pack_base_bit = 3;
  p.lut_t = 5;
  p.lut_base_bit = 3;
  p.full_t = 5;
  p.full_base_bit = 3;
  p.rl_t = 2;
  p.rl_base_bit = 20;
  p.unfoldings = {2, 4};
  p.groups = {2, 3, 4};
  return p;
}

// The self-check's set with another bootstrap key.
Params selfcheck_with(std::string name, std::string description, int bk_l, int bk_Bg_bit) {
  Params p = selfcheck();
  p.name = std::move(name);
  p.description = std::move(description);
  p.bk_l = bk_l;
  p.bk_Bg_bit = bk_Bg_bit;
  return p;
}

Params selfcheck_l4() {
  return selfcheck_with("selfcheck-l4", "the self-check's bootstrap key of multi-value phase 2: l 4, Bg 2^9",
                        4, 9);
}

Params clot21() {
  Params p = selfcheck_with(
      "clot21", "the self-check's full-domain CLOT21 keys: l 2, Bg 2^16, packing t 6 base 2^4", 2, 16);
  p.pack_t = 6;
  p.pack_base_bit = 4;
  return p;
}

// BM_functional_bootstrap_gate128: the gate dimensions of Chillotti, Gama,
// Georgieva, Izabachene (TFHE, J. Cryptology 2020) with the noise of the
// self-check's keys; the key switch is the paper's (t 8, base 2^2).
Params gate128() {
  Params p = keys("gate128", "BM_functional_bootstrap_gate128: n 630, N 1024, l 3, Bg 2^7, self-check noise",
                  630, kSmallSigma, 1024, kLargeSigma, 3, 7);
  p.ks_t = 8;
  p.ks_base_bit = 2;
  p.unfoldings = {2};
  p.groups = {2, 3};  // 630 = 2 3^2 5 7
  return p;
}

// The same dimensions with the noise of the TFHE paper's gate set.
Params tfhe_gate() {
  Params p = gate128();
  p.name = "tfhe-gate";
  p.description = "TFHE's gate set: gate128 with noise 2^-15 (n 630) and 2^-25 (N 1024)";
  p.lwe_sigma = 0x1p-15;
  p.ring_sigma = 0x1p-25;
  return p;
}

}  // namespace

const std::vector<Params>& known_params() {
  static const std::vector<Params> sets = {selfcheck(), selfcheck_l4(), clot21(), gate128(), tfhe_gate()};
  return sets;
}

const Params* find_params(const std::string& name) {
  for (const Params& p : known_params())
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace kestrel::noise
