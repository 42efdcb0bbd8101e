/*
 * TLWE and TRLWE encryption of 4-bit messages, linear operations on the
 * ciphertexts, decryption.
 *
 * A message m in 0 .. 15 sits in the top 4 bits of a torus word (m / 16);
 * sums and differences of ciphertexts decrypt to sums and differences of the
 * messages modulo 16. A TRLWE sample encrypts a polynomial of N such
 * messages; it can be rotated by X^a (negacyclic: X^N = -1), multiplied by
 * a public polynomial with small coefficients, and any coefficient can be
 * taken out as a TLWE sample.
 */
#include <kestrel.h>
#include <stdio.h>
#include <stdlib.h>

/* Parameters of this example, for demonstration: the dimensions and noise
 * levels of the library's self-check (TLWE key of dimension 744, ring of
 * N = 2048 with k = 1). Choose parameters for your own security target. */
struct encrypt_decrypt_params {
  int tlwe_n;         /* TLWE key dimension */
  double tlwe_sigma;  /* TLWE noise, as a fraction of the torus */
  int N;              /* ring size: polynomials modulo X^N + 1 */
  int k;              /* mask polynomials per TRLWE sample */
  double trlwe_sigma; /* TRLWE noise */
  int message_bits;   /* bits of each message */
};
static const struct encrypt_decrypt_params params = {744, 7.747831515176779e-06,  2048,
                                                     1,   2.2148688116005568e-16, 4};

static int failures = 0;

/* The message of a phase: its top message_bits bits, rounded. */
static int decode(Torus phase) {
  return (int)torus2int(phase, params.message_bits);
}

static Torus encode(int m) {
  return int2torus((uint64_t)m, params.message_bits);
}

static void expect(const char* what, int got, int want) {
  printf("  %-32s %2d%s\n", what, got, got == want ? "" : "   WRONG");
  if (got != want) failures++;
}

static void tlwe_part(void) {
  const int mod = 1 << params.message_bits;
  TLWE_Key key = tlwe_new_binary_key(params.tlwe_n, params.tlwe_sigma);
  TLWE c3 = tlwe_new_sample(encode(3), key);
  TLWE c9 = tlwe_new_sample(encode(9), key);
  TLWE r = tlwe_alloc_sample(params.tlwe_n);

  printf("TLWE, n = %d, messages modulo %d:\n", params.tlwe_n, mod);
  expect("Dec(Enc(3))", decode(tlwe_phase(c3, key)), 3);
  tlwe_add(r, c3, c9);
  expect("Dec(Enc(3) + Enc(9))", decode(tlwe_phase(r, key)), 12);
  tlwe_sub(r, c3, c9);
  expect("Dec(Enc(3) - Enc(9))", decode(tlwe_phase(r, key)), (3 - 9 + mod) % mod);
  tlwe_addto(r, c9);
  tlwe_addto(r, c9);
  expect("... + Enc(9) + Enc(9)", decode(tlwe_phase(r, key)), (3 + 9) % mod);

  free_tlwe(r);
  free_tlwe(c9);
  free_tlwe(c3);
  free_tlwe_key(key);
}

/* Number of coefficients of p whose message differs from want[i]. */
static int count_wrong(TorusPolynomial p, const int* want) {
  int wrong = 0;
  for (int i = 0; i < p->N; ++i) wrong += decode(p->coeffs[i]) != want[i];
  return wrong;
}

static void report(const char* what, TorusPolynomial phase, const int* want) {
  const int wrong = count_wrong(phase, want);
  printf("  %-32s %d %d %d %d ... (%d of %d coefficients wrong)\n", what, decode(phase->coeffs[0]),
         decode(phase->coeffs[1]), decode(phase->coeffs[2]), decode(phase->coeffs[3]), wrong, phase->N);
  if (wrong != 0) failures++;
}

static void trlwe_part(void) {
  const int N = params.N;
  const int mod = 1 << params.message_bits;
  TRLWE_Key key = trlwe_new_binary_key(N, params.k, params.trlwe_sigma);
  TorusPolynomial m = polynomial_new_torus_polynomial(N);
  TorusPolynomial phase = polynomial_new_torus_polynomial(N);
  int* msg = malloc(sizeof(int) * (size_t)N);
  int* want = malloc(sizeof(int) * (size_t)N);
  /* m(X) = sum of ((7 i + 1) mod 16) X^i */
  for (int i = 0; i < N; ++i) {
    msg[i] = (7 * i + 1) % mod;
    m->coeffs[i] = encode(msg[i]);
  }
  TRLWE c = trlwe_new_sample(m, key);
  TRLWE r = trlwe_alloc_new_sample(params.k, N);

  printf("TRLWE, N = %d, k = %d, messages modulo %d:\n", N, params.k, mod);
  trlwe_phase(phase, c, key);
  report("Dec(Enc(m))", phase, msg);

  trlwe_add(r, c, c);
  trlwe_phase(phase, r, key);
  for (int i = 0; i < N; ++i) want[i] = (2 * msg[i]) % mod;
  report("Dec(Enc(m) + Enc(m))", phase, want);

  /* X^3 m(X): coefficient i comes from i - 3, negated when it wraps round. */
  trlwe_mul_by_xai(r, c, 3);
  trlwe_phase(phase, r, key);
  for (int i = 0; i < N; ++i) want[i] = i >= 3 ? msg[i - 3] : (mod - msg[N - 3 + i]) % mod;
  report("Dec(X^3 Enc(m))", phase, want);

  /* (2 + X) m(X), through the transform: the ciphertext times a public
   * polynomial with small integer coefficients. */
  TorusPolynomial p = polynomial_new_torus_polynomial(N);
  for (int i = 0; i < N; ++i) p->coeffs[i] = 0;
  p->coeffs[0] = 2;
  p->coeffs[1] = 1;
  DFT_Polynomial p_dft = polynomial_new_DFT_polynomial(N);
  polynomial_torus_to_DFT(p_dft, p);
  TRLWE_DFT c_dft = trlwe_alloc_new_DFT_sample(params.k, N);
  trlwe_to_DFT(c_dft, c);
  trlwe_DFT_mul_by_polynomial(c_dft, c_dft, p_dft);
  trlwe_from_DFT(r, c_dft);
  trlwe_phase(phase, r, key);
  for (int i = 0; i < N; ++i) want[i] = (2 * msg[i] + (i >= 1 ? msg[i - 1] : mod - msg[N - 1])) % mod;
  report("Dec((2 + X) Enc(m))", phase, want);

  /* Coefficient 5 of the phase as a TLWE sample under the extracted key. */
  TLWE_Key extracted_key = tlwe_alloc_key(params.k * N, params.trlwe_sigma);
  trlwe_extract_tlwe_key(extracted_key, key);
  TLWE x = tlwe_alloc_sample(params.k * N);
  trlwe_extract_tlwe(x, c, 5);
  expect("Dec(coefficient 5 of Enc(m))", decode(tlwe_phase(x, extracted_key)), msg[5]);

  free_tlwe(x);
  free_tlwe_key(extracted_key);
  free_trlwe(c_dft);
  free_DFT_polynomial(p_dft);
  free_polynomial(p);
  free_trlwe(r);
  free_trlwe(c);
  free_polynomial(phase);
  free_polynomial(m);
  free_trlwe_key(key);
  free(want);
  free(msg);
}

int main(void) {
  tlwe_part();
  trlwe_part();
  if (failures != 0) {
    printf("encrypt_decrypt: %d result(s) wrong\n", failures);
    return 1;
  }
  printf("encrypt_decrypt: every result decrypts to the expected message\n");
  return 0;
}
