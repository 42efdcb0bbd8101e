// Scenarios of the four full-domain functional bootstraps: every 3-bit
// message m = 0 ... 7, spread over the whole torus (m * 2^61), bootstraps to
// its table entry.
#include <cstdint>

#include "scenarios.h"

namespace {

constexpr int kN = 2048;
constexpr int kn = 744;

// Keys and values shared by the four scenarios, in the order they are drawn:
// the input key, the ring key, (the relinearization key of the CLOT21
// scenarios,) the extracted output key, the scenario's switching key, the
// TRGSW key (l = 1, Bg_bit = 23; for CLOT21 see below), the plain bootstrap
// key, the samples, and the table in[0 .. 7] (f(m) = in[m]).
//
// The CLOT21 scenarios multiply bootstrap results, and a product adds about
// 2^4 * w * (e1 + e2), where e_i is the noise of a factor and w (about 9 in
// standard deviation for N = 2048) the integer part of the packed factor's
// phase. Two choices keep that well inside the delta of half a 4-bit step
// (2^59):
// - the factors are packed with 24 bits (t = 6, base_bit = 4): 15 bits
//   round each factor by about 2^52, which the product turns into noise
//   beyond 2^59;
// - the bootstrap key has l = 2, Bg_bit = 16: with l = 1, Bg_bit = 23 the
//   bootstrap noise (about 2^49) gives products of about 2^57 with the
//   heavy tails of a product of two Gaussians, and one message in a hundred
//   fails; with l = 2, Bg_bit = 16 the noise is about 2^41 and the output
//   error about 2^52.
enum class Extra { kPacking6x4, kTlweKs, kClot21 };

struct Setup {
  TLWE_Key key_tlwe = nullptr;
  TRLWE_Key key_trlwe = nullptr;
  TRLWE_KS_Key rlk = nullptr;
  TLWE_Key key_tlwe_out = nullptr;
  Generic_KS_Key ksk = nullptr;
  TLWE_KS_Key tlwe_ksk = nullptr;
  TRGSW_Key trgsw_key = nullptr;
  Bootstrap_Key bk_key = nullptr;
  TLWE c_in = nullptr;
  TLWE c_out = nullptr;
  Torus in[8] = {};

  explicit Setup(Extra extra) {
    key_tlwe = tlwe_new_binary_key(kn, kSmallSigma);
    key_trlwe = trlwe_new_binary_key(kN, 1, kLargeSigma);
    if (extra == Extra::kClot21) rlk = trlwe_new_RL_key(key_trlwe, 2, 20);
    key_tlwe_out = tlwe_new_binary_key(kN, kLargeSigma);
    trlwe_extract_tlwe_key(key_tlwe_out, key_trlwe);
    switch (extra) {
      case Extra::kPacking6x4:
        ksk = trlwe_new_packing1_KS_key(key_trlwe, key_tlwe_out, 6, 4);
        break;
      case Extra::kTlweKs:
        tlwe_ksk = tlwe_new_KS_key(key_tlwe, key_tlwe_out, 5, 3);
        break;
      case Extra::kClot21:
        ksk = trlwe_new_packing1_KS_key(key_trlwe, key_tlwe_out, 6, 4);
        break;
    }
    if (extra == Extra::kClot21)
      trgsw_key = trgsw_new_key(key_trlwe, 2, 16);
    else
      trgsw_key = trgsw_new_key(key_trlwe, 1, 23);
    bk_key = new_bootstrap_key(trgsw_key, key_tlwe, 1);
    c_in = tlwe_alloc_sample(kn);
    c_out = tlwe_alloc_sample(kN);
    generate_random_bytes(64, reinterpret_cast<uint8_t*>(in));
    // The CLOT21 tables hold 4-bit messages at the top of the torus.
    if (extra == Extra::kClot21)
      for (Torus& x : in) x <<= 60;
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  // Releases everything, also when a failed check leaves the scenario early.
  ~Setup() {
    free_tlwe(c_out);
    free_tlwe(c_in);
    free_bootstrap_key(bk_key);
    free_trgsw_key(trgsw_key);
    free_tlwe_ks_key(tlwe_ksk);
    free_trlwe_generic_ks_key(ksk);
    free_tlwe_key(key_tlwe_out);
    free_trlwe_ks_key(rlk);
    free_trlwe_key(key_trlwe);
    free_tlwe_key(key_tlwe);
  }

  void encrypt(int m) { tlwe_sample(c_in, static_cast<Torus>(m) << 61, key_tlwe); }
  Torus read_out() const { return tlwe_phase(c_out, key_tlwe_out); }
};

// Owners of the scenario-specific tables, released on every way out.
struct Poly {
  TorusPolynomial p;
  ~Poly() { free_polynomial(p); }
};
struct Trlwe {
  TRLWE p;
  ~Trlwe() { free_trlwe(p); }
};

}  // namespace

void test_FDFB_KS21() {
  Setup st(Extra::kPacking6x4);
  // 8 blocks of 512 coefficients over 2N.
  Poly poly_res{polynomial_new_torus_polynomial(2 * kN)};
  for (int j = 0; j < 2 * kN; ++j) poly_res.p->coeffs[j] = st.in[j / 512];
  for (int m = 0; m < 8; ++m) {
    st.encrypt(m);
    full_domain_functional_bootstrap_KS21(st.c_out, poly_res.p, st.c_in, st.bk_key, st.ksk, 8);
    check_torus_within(uint64_t{1} << 58, st.in[m], st.read_out(), 1081, "FDFB [KS21] failed.");
  }
}

void test_FDFB_new() {
  Setup st(Extra::kTlweKs);
  Trlwe tv{trlwe_alloc_new_sample(1, kN)};
  trlwe_torus_packing_many_LUT(tv.p, st.in, 4, 2);
  for (int m = 0; m < 8; ++m) {
    st.encrypt(m);
    full_domain_functional_bootstrap(st.c_out, tv.p, st.c_in, st.bk_key, st.tlwe_ksk, 3);
    check_torus_within(uint64_t{1} << 56, st.in[m], st.read_out(), 1116, "FDFB failed.");
  }
}

void test_FDFB_CLOT21() {
  Setup st(Extra::kClot21);
  Trlwe tv0{trlwe_new_noiseless_trivial_sample(nullptr, 1, kN)};
  Trlwe tv1{trlwe_new_noiseless_trivial_sample(nullptr, 1, kN)};
  for (int j = 0; j < kN; ++j) {
    tv0.p->b->coeffs[j] = st.in[j / 512];
    tv1.p->b->coeffs[j] = st.in[4 + j / 512];
  }
  TRLWE tv[2] = {tv0.p, tv1.p};
  for (int m = 0; m < 8; ++m) {
    st.encrypt(m);
    full_domain_functional_bootstrap_CLOT21(st.c_out, tv, st.c_in, st.bk_key, st.ksk, st.rlk, 4);
    check_torus_within(uint64_t{1} << 59, st.in[m], st.read_out(), 1164, "FDFB [CLOT21] failed.");
  }
}

void test_FDFB_CLOT21_2() {
  Setup st(Extra::kClot21);
  for (int m = 0; m < 8; ++m) {
    st.encrypt(m);
    full_domain_functional_bootstrap_CLOT21_2(st.c_out, st.in, st.c_in, st.bk_key, st.ksk, st.rlk, 4);
    check_torus_within(uint64_t{1} << 59, st.in[m], st.read_out(), 1208, "FDFB [CLOT21] failed.");
  }
}
