// Per-thread scratch storage for hot loops.
//
// A function that needs temporaries keeps one of these in a
// `static thread_local` variable of its own and asks it for storage of the
// shape it needs on every call. Storage is allocated on first use and again
// only when the shape changes, so the steady state allocates nothing. Each
// call site owns its scratch: functions that call each other never share it.
// Contents are not preserved between calls.
#pragma once

#include "kestrel.h"

namespace kestrel {

class ScratchPoly {
 public:
  ScratchPoly() = default;
  ScratchPoly(const ScratchPoly&) = delete;
  ScratchPoly& operator=(const ScratchPoly&) = delete;
  ~ScratchPoly() { free_polynomial(p_); }
  TorusPolynomial get(int N) {
    if (p_ == nullptr || p_->N != N) {
      free_polynomial(p_);
      p_ = polynomial_new_torus_polynomial(N);
    }
    return p_;
  }

 private:
  TorusPolynomial p_ = nullptr;
};

class ScratchDFT {
 public:
  ScratchDFT() = default;
  ScratchDFT(const ScratchDFT&) = delete;
  ScratchDFT& operator=(const ScratchDFT&) = delete;
  ~ScratchDFT() { free_DFT_polynomial(p_); }
  DFT_Polynomial get(int N) {
    if (p_ == nullptr || p_->N != N) {
      free_DFT_polynomial(p_);
      p_ = polynomial_new_DFT_polynomial(N);
    }
    return p_;
  }

 private:
  DFT_Polynomial p_ = nullptr;
};

class ScratchTRLWE {
 public:
  ScratchTRLWE() = default;
  ScratchTRLWE(const ScratchTRLWE&) = delete;
  ScratchTRLWE& operator=(const ScratchTRLWE&) = delete;
  ~ScratchTRLWE() { free_trlwe(p_); }
  TRLWE get(int k, int N) {
    if (p_ == nullptr || p_->k != k || p_->b->N != N) {
      free_trlwe(p_);
      p_ = trlwe_alloc_new_sample(k, N);
    }
    return p_;
  }

 private:
  TRLWE p_ = nullptr;
};

class ScratchTRLWE_DFT {
 public:
  ScratchTRLWE_DFT() = default;
  ScratchTRLWE_DFT(const ScratchTRLWE_DFT&) = delete;
  ScratchTRLWE_DFT& operator=(const ScratchTRLWE_DFT&) = delete;
  ~ScratchTRLWE_DFT() { free_trlwe(p_); }
  TRLWE_DFT get(int k, int N) {
    if (p_ == nullptr || p_->k != k || p_->b->N != N) {
      free_trlwe(p_);
      p_ = trlwe_alloc_new_DFT_sample(k, N);
    }
    return p_;
  }

 private:
  TRLWE_DFT p_ = nullptr;
};

class ScratchTRGSW {
 public:
  ScratchTRGSW() = default;
  ScratchTRGSW(const ScratchTRGSW&) = delete;
  ScratchTRGSW& operator=(const ScratchTRGSW&) = delete;
  ~ScratchTRGSW() { free_trgsw(p_); }
  TRGSW get(int l, int Bg_bit, int k, int N) {
    if (p_ == nullptr || p_->l != l || p_->Bg_bit != Bg_bit || p_->samples[0]->k != k ||
        p_->samples[0]->b->N != N) {
      free_trgsw(p_);
      p_ = trgsw_alloc_new_sample(l, Bg_bit, k, N);
    }
    return p_;
  }

 private:
  TRGSW p_ = nullptr;
};

class ScratchTRGSW_DFT {
 public:
  ScratchTRGSW_DFT() = default;
  ScratchTRGSW_DFT(const ScratchTRGSW_DFT&) = delete;
  ScratchTRGSW_DFT& operator=(const ScratchTRGSW_DFT&) = delete;
  ~ScratchTRGSW_DFT() { free_trgsw(p_); }
  TRGSW_DFT get(int l, int Bg_bit, int k, int N) {
    if (p_ == nullptr || p_->l != l || p_->Bg_bit != Bg_bit || p_->samples[0]->k != k ||
        p_->samples[0]->b->N != N) {
      free_trgsw(p_);
      p_ = trgsw_alloc_new_DFT_sample(l, Bg_bit, k, N);
    }
    return p_;
  }

 private:
  TRGSW_DFT p_ = nullptr;
};

}  // namespace kestrel
