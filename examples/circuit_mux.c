/*
 * Circuit bootstrapping and multiplexers driven by an encrypted bit.
 *
 * circuit_bootstrap_3 turns a TLWE encryption of a bit b (the torus value
 * b / 4) into a TRGSW encryption of b. With it:
 * - the external product selects between two encrypted polynomials
 *   (CMUX: c0 + b (c1 - c0));
 * - the public multiplexer selects between two public polynomials, reading
 *   b from the TRGSW rows that carry b on the body (b / Bg^(i+1), i < l).
 * Polynomial coefficients are 4-bit messages m / 16.
 */
#include <kestrel.h>
#include <stdio.h>
#include <stdlib.h>

/* Parameters of this example, for demonstration only: a ring of N = 1024
 * with the small noise of the self-check's N = 2048 ring, so that the
 * packing key of the circuit bootstrap (1024 x 28 compressed samples of
 * 1024 words, about 235 MB, 28 bits) stays small. TRGSW samples and the
 * bootstrap key use l = 4 levels of 7 bits: 4 levels give the bootstrap 8
 * slots (a power of two dividing N), and 28 bits of blind-rotation precision
 * keep the lower rows clear of its rounding (with 6-bit levels, 24 bits, the
 * CMUX noise is ten times larger). This ring size with this noise is not
 * secure: choose parameters for your own security target. */
struct circuit_mux_params {
  int n;             /* small TLWE key dimension */
  double n_sigma;    /* its noise */
  int N;             /* ring size */
  int k;             /* mask polynomials */
  double N_sigma;    /* ring noise */
  int l;             /* gadget levels of the bootstrap key and of the output TRGSW */
  int Bg_bit;        /* bits per gadget level */
  int priv_t;        /* levels of the private switch (mask rows) */
  int priv_base_bit; /* bits per level */
  int pack_t;        /* levels of the packing switch (body rows) */
  int pack_base_bit; /* bits per level */
};
static const struct circuit_mux_params params = {
    744, 7.747831515176779e-06, 1024, 1, 2.2148688116005568e-16, 4, 7, 20, 2, 28, 1};

static Torus encode(int m) {
  return int2torus((uint64_t)m, 4);
}
static int decode(Torus phase) {
  return (int)torus2int(phase, 4);
}

/* Coefficients of the four polynomials to choose from. */
static int coefficient(int which, int i) {
  switch (which) {
    case 0:
      return i % 16; /* encrypted, b = 0 */
    case 1:
      return (5 * i + 3) % 16; /* encrypted, b = 1 */
    case 2:
      return (i / 16) % 16; /* public, b = 0 */
    default:
      return 15 - (i % 16); /* public, b = 1 */
  }
}

static TorusPolynomial new_message(int which) {
  TorusPolynomial p = polynomial_new_torus_polynomial(params.N);
  for (int i = 0; i < params.N; ++i) p->coeffs[i] = encode(coefficient(which, i));
  return p;
}

static int failures = 0;

static void check(const char* what, TRLWE c, TRLWE_Key key, int which) {
  TorusPolynomial phase = polynomial_new_torus_polynomial(params.N);
  trlwe_phase(phase, c, key);
  int wrong = 0;
  for (int i = 0; i < params.N; ++i) wrong += decode(phase->coeffs[i]) != coefficient(which, i);
  printf("  %-28s %2d %2d %2d %2d ... (%d of %d coefficients wrong)\n", what, decode(phase->coeffs[0]),
         decode(phase->coeffs[1]), decode(phase->coeffs[2]), decode(phase->coeffs[17]), wrong, params.N);
  failures += wrong != 0;
  free_polynomial(phase);
}

int main(void) {
  const int N = params.N, k = params.k, l = params.l, Bg_bit = params.Bg_bit;

  TLWE_Key key = tlwe_new_binary_key(params.n, params.n_sigma);
  TRLWE_Key ring_key = trlwe_new_binary_key(N, k, params.N_sigma);
  TLWE_Key extracted_key = tlwe_alloc_key(k * N, params.N_sigma);
  trlwe_extract_tlwe_key(extracted_key, ring_key);
  TRGSW_Key gadget_key = trgsw_new_key(ring_key, l, Bg_bit);
  Bootstrap_Key bk = new_bootstrap_key(gadget_key, key, 1);
  /* Two keys: from -S^2 and from -S, for the mask rows. */
  TRLWE_KS_Key* priv_key = trlwe_new_priv_KS_key(ring_key, ring_key, params.priv_t, params.priv_base_bit);
  Generic_KS_Key pack_key =
      trlwe_new_packing1_KS_key(ring_key, extracted_key, params.pack_t, params.pack_base_bit);

  TorusPolynomial m0 = new_message(0), m1 = new_message(1);
  TorusPolynomial p0 = new_message(2), p1 = new_message(3);
  TRLWE c0 = trlwe_new_sample(m0, ring_key);
  TRLWE c1 = trlwe_new_sample(m1, ring_key);
  TRLWE diff = trlwe_alloc_new_sample(k, N);
  trlwe_sub(diff, c1, c0);

  TLWE bit = tlwe_alloc_sample(params.n);
  TRGSW b = trgsw_alloc_new_sample(l, Bg_bit, k, N);
  TRGSW_DFT b_dft = trgsw_alloc_new_DFT_sample(l, Bg_bit, k, N);
  TRLWE_DFT prod = trlwe_alloc_new_DFT_sample(k, N);
  TRLWE out = trlwe_alloc_new_sample(k, N);
  TRLWE_DFT* selector = trlwe_alloc_new_DFT_sample_array(l, k, N);

  for (int s = 0; s <= 1; ++s) {
    printf("encrypted bit b = %d:\n", s);
    tlwe_sample(bit, (Torus)s << 62, key);
    circuit_bootstrap_3(b, bit, bk, priv_key, pack_key);

    /* CMUX: c0 + b (c1 - c0). */
    trgsw_to_DFT(b_dft, b);
    trgsw_mul_trlwe_DFT(prod, diff, b_dft);
    trlwe_from_DFT(out, prod);
    trlwe_addto(out, c0);
    check(s ? "CMUX(b, c0, c1) = c1" : "CMUX(b, c0, c1) = c0", out, ring_key, s);

    /* Public multiplexer: the body rows of the TRGSW as the selector. */
    for (int i = 0; i < l; ++i) trlwe_to_DFT(selector[i], b->samples[l + i]);
    public_mux(out, p0, p1, selector, l, Bg_bit);
    check(s ? "public_mux(b, p0, p1) = p1" : "public_mux(b, p0, p1) = p0", out, ring_key, 2 + s);
  }

  free_trlwe_array(selector, l);
  free_trlwe(out);
  free_trlwe(prod);
  free_trgsw(b_dft);
  free_trgsw(b);
  free_tlwe(bit);
  free_trlwe(diff);
  free_trlwe(c1);
  free_trlwe(c0);
  free_polynomial(p1);
  free_polynomial(p0);
  free_polynomial(m1);
  free_polynomial(m0);
  free_trlwe_generic_ks_key(pack_key);
  free_trlwe_ks_key(priv_key[0]);
  free_trlwe_ks_key(priv_key[1]);
  free(priv_key); /* the array itself came from malloc */
  free_bootstrap_key(bk);
  free_trgsw_key(gadget_key);
  free_tlwe_key(extracted_key);
  free_trlwe_key(ring_key);
  free_tlwe_key(key);

  if (failures != 0) {
    printf("circuit_mux: %d selection(s) wrong\n", failures);
    return 1;
  }
  printf("circuit_mux: both multiplexers chose the right polynomial for b = 0 and b = 1\n");
  return 0;
}
