/*
 * Kestrel: fully homomorphic encryption over the real torus.
 *
 * Public C API. Every value of the torus is a 64-bit word t standing for
 * t / 2^64 modulo 1; ring elements are polynomials modulo X^N + 1.
 *
 * Conventions
 * - Objects are handles (pointers) to plain records; whoever creates one owns
 *   it and releases it with the matching free_ operation. Every free_
 *   operation accepts a null handle. Releasing a secret key wipes it first.
 * - Constructors named alloc give storage only (contents uninitialised);
 *   constructors named new also fill it.
 * - Output arguments come first. addto / subto accumulate into their first
 *   argument. A _DFT suffix marks the frequency-domain form.
 * - Every public operation checks its arguments before it touches memory
 *   (null handles, matching sizes, k, l and Bg_bit, parameters in range). A
 *   failed check calls the misuse handler with the operation's name and what
 *   was wrong; the default handler prints "function: what" on standard error
 *   and calls abort(). Allocation failure ends the process (exit 1).
 * - Operations on distinct objects may run in different threads; all caches
 *   are per thread.
 */
#ifndef KESTREL_H
#define KESTREL_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library is compiled with hidden visibility: what is declared between
 * this push and the pop at the end of the header is its exported API. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* ------------------------------------------------------------------------ */
/* Scalars, allocation and random generation                                */
/* ------------------------------------------------------------------------ */

/** A torus value: the word t stands for t / 2^64 modulo 1. Arithmetic wraps. */
typedef uint64_t Torus;
/** A small signed integer (key coefficient) in two's complement. */
typedef uint64_t Integer;
/** A signed 16-bit integer. */
typedef int16_t Binary;

/** x / 2^64 as a double in [0, 1] (words from 2^64 - 2^10 upward give 1.0). */
double torus2double(Torus x);
/** Bit pattern of trunc(x * 2^64) as a signed 64-bit integer; x in [-1/2, 1/2). */
Torus double2torus(double x);
/** (x + 2^(63 - log_scale)) >> (64 - log_scale): x rounded to log_scale bits, 0 <= log_scale <= 64. */
uint64_t torus2int(Torus x, int log_scale);
/** x << (64 - log_scale) modulo 2^64, 0 <= log_scale <= 64 (0 gives 0). */
Torus int2torus(uint64_t x, int log_scale);

/** Fills p[0..3] from the processor's hardware random source. */
void generate_rnd_seed(uint64_t* p);
/** Fills `amount` bytes at `pointer` with random bytes (AES-CTR expanded seeds). */
void generate_random_bytes(uint64_t amount, uint8_t* pointer);
/** One normal sample of standard deviation sigma (cosine half of Box-Muller). */
double generate_normal_random(double sigma);
/**
 * N noise words of standard deviation sigma (sigma * 2^64 in Torus units),
 * each double2torus of the Box-Muller formula of generate_normal_random.
 * Arrays below 32 samples draw 16 bytes per sample from
 * generate_random_bytes in order; larger ones draw one fresh hardware seed
 * and take sample i from block i of its counter-mode stream, converted four
 * at a time by the vector kernel: the same distribution at about 8 times
 * the speed (2048 samples: 22 us against 168 us sample by sample, where a
 * whole TRLWE encryption at N = 2048 takes about 30 us). 0 <= sigma <= 1/32,
 * so that every sample lies inside half the torus.
 */
void generate_torus_normal_random_array(Torus* out, double sigma, int N);

/** malloc that ends the process with "malloc failed!" on failure. */
void* safe_malloc(size_t size);
/** 64-byte aligned allocation; ends the process with "aligned malloc failed!". */
void* safe_aligned_malloc(size_t size);

/**
 * Installs the handler that a failed argument check calls with the name of
 * the operation and a description of what was wrong, such as
 * ("tlwe_phase", "key dimension 630 does not match sample dimension 744").
 * The handler must not return into the operation: if it does, the process
 * is ended with abort(). A server may log and end the worker of the request
 * (longjmp, thread exit). NULL restores the default handler, which prints
 * "function: what" on standard error and calls abort().
 */
void kestrel_set_misuse_handler(void (*handler)(const char* function, const char* what));

/**
 * The threads of the library's parallel work (batches, key generation): 0
 * means every hardware thread (the default; also set by the environment
 * variable KESTREL_THREADS at first use), 1 means the library starts no
 * thread. Results do not depend on it. In the child of a fork the
 * library's work runs on the calling thread (the runtime's workers stay in
 * the parent).
 */
void kestrel_set_threads(int threads);
/** The number of threads the library's parallel work uses now (at least 1). */
int kestrel_threads(void);

/* ------------------------------------------------------------------------ */
/* AES-128 counter-mode generator                                           */
/* ------------------------------------------------------------------------ */

/** 64 bytes: four 16-byte AES blocks (lane 0 first in memory). Keep 64-byte aligned. */
typedef struct kestrel_block4 {
  uint64_t w[8];
} kestrel_block4;

/**
 * Writes `outlen` bytes of the AES-128 counter-mode stream whose first counter
 * block is input[0..15] (nonce = bytes 0..7, little-endian counter = bytes
 * 8..15). The process key is drawn from the hardware source on first use.
 * `inlen` is not consulted.
 */
void aes_prng(uint8_t* output, uint64_t outlen, const uint8_t* input, uint64_t inlen);
/**
 * Encrypts the next 16 counter blocks of the four-lane state `cnt` into out[0..3]
 * (256 bytes) and advances every lane's counter by 16. Lane j of a fresh state
 * holds (w0, w1 + j). The process key must be set up (any aes_prng call does it).
 */
void aes_prgn_next_16(kestrel_block4* out, kestrel_block4* cnt);
/** Draws the process key from the hardware source unless it is already set up. */
void aes_prgn_setup_rnd_seed(void);
/** One 16-byte AES block (lane 0 of a kestrel_block4). */
typedef struct kestrel_block1 {
  uint64_t w[2];
} kestrel_block1;
/**
 * Sets the process key to the 16 bytes of `seed` (word 0, then word 1, in
 * little-endian order), replacing the key drawn from the hardware source,
 * so that known-answer tests can pin the stream. Call it before any other
 * thread uses the random source: the key is read without a lock.
 */
void setup_aes_prgn_key(const kestrel_block1* seed);
/** size 64-bit words of the stream of the counter block at id into out. */
void aes_full_expand(kestrel_block4* out, uint64_t* id, uint64_t size);

/* ------------------------------------------------------------------------ */
/* Polynomials modulo X^N + 1                                               */
/* ------------------------------------------------------------------------ */

typedef struct kestrel_torus_polynomial {
  Torus* coeffs; /* N coefficients, 64-byte aligned; entry i multiplies X^i */
  int N;
} * TorusPolynomial;
/** Same type, used for small signed integer polynomials (keys, digits). */
typedef TorusPolynomial IntPolynomial;

/**
 * Frequency-domain polynomial: N doubles holding N/2 complex values, all real
 * parts first, then all imaginary parts. The forward transform is
 * unnormalised; the backward transform carries the factor 2/N.
 */
typedef struct kestrel_dft_polynomial {
  double* coeffs;
  int N;
} * DFT_Polynomial;

TorusPolynomial polynomial_new_torus_polynomial(int N);
TorusPolynomial* polynomial_new_array_of_torus_polynomials(int N, int size);
/** Frees the coefficient array, then the record (torus or DFT polynomial). */
void free_polynomial(void* p);
void free_array_of_polynomials(void* p, int size);

/** out = in1 + in2 (out may alias an input). */
void polynomial_add_torus_polynomials(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2);
/** out = in1 - in2 (out may alias an input). */
void polynomial_sub_torus_polynomials(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2);
/** out += in. */
void polynomial_addto_torus_polynomial(TorusPolynomial out, TorusPolynomial in);
/** out = -in. */
void polynomial_negate_torus_polynomial(TorusPolynomial out, TorusPolynomial in);
/** out = in (byte copy). */
void polynomial_copy_torus_polynomial(TorusPolynomial out, TorusPolynomial in);
/** out[i] = torus2int(in[i], log_scale). */
void polynomial_torus_scale(TorusPolynomial out, TorusPolynomial in, int log_scale);
/** out = X^a * in; a is taken modulo 2N (negative a allowed). out != in. */
void torus_polynomial_mul_by_xai(TorusPolynomial out, TorusPolynomial in, int a);
/** out += X^a * in. out != in. */
void torus_polynomial_mul_by_xai_addto(TorusPolynomial out, TorusPolynomial in, int a);
/** out = (X^a - 1) * in. out != in. */
void torus_polynomial_mul_by_xai_minus_1(TorusPolynomial out, TorusPolynomial in, int a);
/** out = in1 * in2 mod (X^N + 1), exact modulo 2^64 (schoolbook). out distinct from inputs. */
void polynomial_naive_mul_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2);
/** out += in1 * in2 mod (X^N + 1), exact modulo 2^64. */
void polynomial_naive_mul_addto_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2);
/** All l signed gadget digits (base 2^Bg_bit, most significant first, truncated) into out[0..l-1]. */
void polynomial_decompose(TorusPolynomial* out, TorusPolynomial in, int Bg_bit, int l);
/** Gadget digit number i of in (rounded to l * Bg_bit bits first). */
void polynomial_decompose_i(TorusPolynomial out, TorusPolynomial in, int Bg_bit, int l, int i);
/** out = in(X^gen) mod (X^N + 1). out != in. */
void polynomial_permute(TorusPolynomial out, TorusPolynomial in, uint64_t gen);
/** Inverse of odd x modulo 2N, for N = 256 ... 4096. */
uint16_t inverse_mod_2N(uint16_t x, uint16_t N);
/** Table of inverses of the odd numbers below modulus: entry i / 2 for odd i. */
uint16_t* pre_compute_odd_inverse_mod(uint16_t modulus);
/** Inverse of input modulo modulus (extended Euclid), in [0, modulus). */
uint64_t inverse_mod(uint64_t input, uint64_t modulus);

DFT_Polynomial polynomial_new_DFT_polynomial(int N);
DFT_Polynomial* polynomial_new_array_of_polynomials_DFT(int N, int size);
void free_DFT_polynomial(DFT_Polynomial p);
/** Prepares this thread's transform for ring size N. Ends the process for N < 16 or not a power of 2. */
void init_fft(int N);
/** Forward negacyclic transform of the coefficients read as signed 64-bit integers. */
void polynomial_torus_to_DFT(DFT_Polynomial out, TorusPolynomial in);
/** Backward transform (factor 2/N), each value rounded to the nearest integer modulo 2^64. */
void polynomial_DFT_to_torus(TorusPolynomial out, const DFT_Polynomial in);
/** out = in1 * in2 pointwise; out may alias an input. */
void polynomial_mul_DFT(DFT_Polynomial out, DFT_Polynomial in1, DFT_Polynomial in2);
/** out += in1 * in2 pointwise; out distinct from both inputs. */
void polynomial_mul_addto_DFT(DFT_Polynomial out, DFT_Polynomial in1, DFT_Polynomial in2);
/** out = in1 * in2 mod (X^N + 1) through the transform (exact while products stay inside 2^53). */
void polynomial_mul_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2);
/** out += in1 * in2 mod (X^N + 1) through the transform. */
void polynomial_mul_addto_torus(TorusPolynomial out, TorusPolynomial in1, TorusPolynomial in2);

/* ------------------------------------------------------------------------ */
/* TLWE                                                                      */
/* ------------------------------------------------------------------------ */

/** LWE sample: b = m + sum a[i] * s[i] + e. */
typedef struct kestrel_tlwe {
  Torus* a; /* n mask words, 64-byte aligned */
  Torus b;
  int n;
} * TLWE;

typedef struct kestrel_tlwe_key {
  Integer* s; /* n coefficients, 64-byte aligned */
  int n;
  double sigma; /* noise standard deviation as a fraction of the torus, 0 .. 1/32 */
} * TLWE_Key;

TLWE_Key tlwe_alloc_key(int n, double sigma);
/** Coefficients uniform in [-(bound/2 - 1), bound/2]; bound a power of two >= 2. */
TLWE_Key tlwe_new_bounded_key(int n, uint64_t bound, double sigma);
TLWE_Key tlwe_new_binary_key(int n, double sigma);
TLWE tlwe_alloc_sample(int n);
TLWE* tlwe_alloc_sample_array(int count, int n);
TLWE tlwe_new_noiseless_trivial_sample(Torus m, int n);
void tlwe_noiseless_trivial_sample(TLWE out, Torus m);
void tlwe_sample(TLWE out, Torus m, TLWE_Key key);
TLWE tlwe_new_sample(Torus m, TLWE_Key key);
/** b - sum over i < key->n of a[i] * s[i]. */
Torus tlwe_phase(TLWE c, TLWE_Key key);
void tlwe_add(TLWE out, TLWE in1, TLWE in2);
void tlwe_addto(TLWE out, TLWE in);
void tlwe_sub(TLWE out, TLWE in1, TLWE in2);
void tlwe_subto(TLWE out, TLWE in);
void free_tlwe(TLWE p);
void free_tlwe_array(TLWE* p, int count);
/** Wipes and releases the key. */
void free_tlwe_key(TLWE_Key key);

/* ------------------------------------------------------------------------ */
/* TRLWE                                                                     */
/* ------------------------------------------------------------------------ */

/** Ring-LWE sample: b = sum a[i] * s[i] + m + e. */
typedef struct kestrel_trlwe {
  TorusPolynomial* a; /* k mask polynomials */
  TorusPolynomial b;
  int k;
} * TRLWE;

typedef struct kestrel_trlwe_dft {
  DFT_Polynomial* a;
  DFT_Polynomial b;
  int k;
} * TRLWE_DFT;

typedef struct kestrel_trlwe_key {
  IntPolynomial* s; /* k key polynomials */
  int k;
  double sigma; /* 0 .. 1/32, as for a TLWE key */
} * TRLWE_Key;

TRLWE trlwe_alloc_new_sample(int k, int N);
TRLWE* trlwe_alloc_new_sample_array(int count, int k, int N);
TRLWE_DFT trlwe_alloc_new_DFT_sample(int k, int N);
TRLWE_DFT* trlwe_alloc_new_DFT_sample_array(int count, int k, int N);
/** Releases a TRLWE or TRLWE_DFT sample. */
void free_trlwe(void* p_v);
void free_trlwe_array(void* p_v, int count);
TRLWE_Key trlwe_alloc_key(int N, int k, double sigma);
TRLWE_Key trlwe_new_bounded_key(int N, int k, uint64_t bound, double sigma);
TRLWE_Key trlwe_new_binary_key(int N, int k, double sigma);
/** Wipes and releases the key. */
void free_trlwe_key(TRLWE_Key key);

/** Fresh encryption of m (null: zero). Draws all masks, then the noise. */
void trlwe_sample(TRLWE out, TorusPolynomial m, TRLWE_Key key);
TRLWE trlwe_new_sample(TorusPolynomial m, TRLWE_Key key);
void trlwe_noiseless_trivial_sample(TRLWE out, TorusPolynomial m);
TRLWE trlwe_new_noiseless_trivial_sample(TorusPolynomial m, int k, int N);
/** out = b - sum a[i] * s[i]. */
void trlwe_phase(TorusPolynomial out, TRLWE in, TRLWE_Key key);

void trlwe_add(TRLWE out, TRLWE in1, TRLWE in2);
void trlwe_addto(TRLWE out, TRLWE in);
void trlwe_sub(TRLWE out, TRLWE in1, TRLWE in2);
void trlwe_subto(TRLWE out, TRLWE in);
void trlwe_negate(TRLWE out, TRLWE in);
void trlwe_copy(TRLWE out, TRLWE in);
/** out = X^a * in; out != in. */
void trlwe_mul_by_xai(TRLWE out, TRLWE in, int a);
void trlwe_mul_by_xai_addto(TRLWE out, TRLWE in, int a);
void trlwe_mul_by_xai_minus_1(TRLWE out, TRLWE in, int a);
void trlwe_to_DFT(TRLWE_DFT out, TRLWE in);
void trlwe_from_DFT(TRLWE out, TRLWE_DFT in);
/** out = in * in2 pointwise (every mask and the body). */
void trlwe_DFT_mul_by_polynomial(TRLWE_DFT out, TRLWE_DFT in, DFT_Polynomial in2);
/** out += in * in2 pointwise; out distinct from in. */
void trlwe_DFT_mul_addto_by_polynomial(TRLWE_DFT out, TRLWE_DFT in, DFT_Polynomial in2);
/** Truncated gadget digits of all k+1 polynomials into (k+1) * l polynomials (TRGSW row order). */
void trlwe_decompose(TorusPolynomial* out, TRLWE in, int Bg_bit, int l);
/** out->s[i*N + j] = coefficient j of in->s[i]. */
void trlwe_extract_tlwe_key(TLWE_Key out, TRLWE_Key in);
/** TLWE sample (dimension k*N) of coefficient idx of the phase. */
void trlwe_extract_tlwe(TLWE out, TRLWE in, int idx);
void trlwe_extract_tlwe_addto(TLWE out, TRLWE in, int idx);
void trlwe_extract_tlwe_subto(TLWE out, TRLWE in, int idx);
/** Adds the extractions of the `scale` phase coefficients X^-(scale - scale/2) .. X^(scale/2 - 1). */
void trlwe_mv_extract_tlwe_scaling_addto(TLWE out, TRLWE in, int scale);

/*
 * Compressed samples: a[0] holds a 2-word seed instead of k mask polynomials.
 * The seed is the AES-128 key of the sample's own mask stream (mask i is the
 * stream of the counter blocks (nonce i, counter 0, 1, ...)), independent of
 * the process key: a compressed sample stays valid in any process.
 */
TRLWE trlwe_alloc_new_compressed_sample(int k, int N);
void trlwe_compressed_sample(TRLWE out, TorusPolynomial m, TRLWE_Key key);
TRLWE trlwe_new_compressed_sample(TorusPolynomial m, TRLWE_Key key);
/** out -= in, regenerating the masks of the compressed sample in from its seed. */
void trlwe_compressed_subto(TRLWE out, TRLWE in);

/* ------------------------------------------------------------------------ */
/* TRGSW and the external product                                           */
/* ------------------------------------------------------------------------ */

/** Gadget encryption: (k+1) * l TRLWE rows; row j*l + i carries m / Bg^(i+1) on component j. */
typedef struct kestrel_trgsw {
  TRLWE* samples;
  int l;
  int Bg_bit;
} * TRGSW;

typedef struct kestrel_trgsw_dft {
  TRLWE_DFT* samples;
  int l;
  int Bg_bit;
} * TRGSW_DFT;

typedef struct kestrel_trgsw_key {
  TRLWE_Key trlwe_key; /* referenced, not owned (unless owns_trlwe_key) */
  int l;
  int Bg_bit;
  int owns_trlwe_key; /* 1 for a loaded key: free_trgsw_key releases trlwe_key too */
} * TRGSW_Key;

TRGSW_Key trgsw_new_key(TRLWE_Key trlwe_key, int l, int Bg_bit);
void free_trgsw_key(TRGSW_Key key);
TRGSW trgsw_alloc_new_sample(int l, int Bg_bit, int k, int N);
TRGSW* trgsw_alloc_new_sample_array(int count, int l, int Bg_bit, int k, int N);
TRGSW_DFT trgsw_alloc_new_DFT_sample(int l, int Bg_bit, int k, int N);
TRGSW_DFT* trgsw_alloc_new_DFT_sample_array(int count, int l, int Bg_bit, int k, int N);
/** Releases a TRGSW or TRGSW_DFT sample. */
void free_trgsw(void* p_v);
/** Fresh encryption of m * X^e. */
void trgsw_monomial_sample(TRGSW out, int64_t m, int e, TRGSW_Key key);
TRGSW trgsw_new_monomial_sample(int64_t m, int e, TRGSW_Key key);
TRGSW trgsw_new_sample(Torus m, TRGSW_Key key);
TRGSW trgsw_new_exp_sample(int e, TRGSW_Key key);
void trgsw_noiseless_trivial_sample(TRGSW out, Torus m, int l, int Bg_bit, int k, int N);
TRGSW trgsw_new_noiseless_trivial_sample(Torus m, int l, int Bg_bit, int k, int N);
void trgsw_add(TRGSW out, TRGSW in1, TRGSW in2);
void trgsw_addto(TRGSW out, TRGSW in);
void trgsw_sub(TRGSW out, TRGSW in1, TRGSW in2);
void trgsw_copy(TRGSW out, TRGSW in);
void trgsw_mul_by_xai(TRGSW out, TRGSW in, int a);
void trgsw_mul_by_xai_addto(TRGSW out, TRGSW in, int a);
void trgsw_mul_by_xai_minus_1(TRGSW out, TRGSW in, int a);
void trgsw_to_DFT(TRGSW_DFT out, TRGSW in);
void trgsw_from_DFT(TRGSW out, TRGSW_DFT in);
/**
 * External product out = in1 (x) in2 in the frequency domain: an encryption of
 * the product of the two messages. k <= 1 uses rounded digits; k > 1 goes
 * through trgsw_mul_trlwe_DFT_1 (truncated digits).
 */
void trgsw_mul_trlwe_DFT(TRLWE_DFT out, TRLWE in1, TRGSW_DFT in2);
void trgsw_mul_trlwe_DFT_1(TRLWE_DFT out, TRLWE in1, TRGSW_DFT in2);
/** Row r of out = external product of row r of in1 with in2. */
void trgsw_mul_DFT(TRGSW_DFT out, TRGSW in1, TRGSW_DFT in2);
/** As trgsw_mul_DFT with in1 in frequency domain; out may be in1, not in2. */
void trgsw_mul_DFT2(TRGSW_DFT out, TRGSW_DFT in1, TRGSW_DFT in2);
/** e from an encryption of +-X^e, or (uint64_t)-1 when no single coefficient is set. */
uint64_t _debug_trgsw_decrypt_exp_sample(TRGSW c, TRGSW_Key key);

/** Encrypted exponent kept as X^e and X^-e. */
typedef struct kestrel_trgsw_reg {
  TRGSW_DFT positive;
  TRGSW_DFT negative;
} * TRGSW_REG;

TRGSW_REG trgsw_reg_alloc(int l, int Bg_bit, int k, int N);
TRGSW_REG* trgsw_reg_alloc_array(int count, int l, int Bg_bit, int k, int N);
void free_trgsw_reg(TRGSW_REG p);
void free_trgsw_reg_array(TRGSW_REG* p, int count);
/** out holds e1 - e2; out may be in1, not in2. */
void trgsw_reg_sub(TRGSW_REG out, TRGSW_REG in1, TRGSW_REG in2);
void trgsw_reg_subto(TRGSW_REG out, TRGSW_REG in);

/* ------------------------------------------------------------------------ */
/* Key switching                                                             */
/* ------------------------------------------------------------------------ */

/** The layouts of a TLWE switching key. */
enum {
  KESTREL_TLWE_KS_TABLE = 0,  /* s[i][j][k]: an entry for every digit value */
  KESTREL_TLWE_KS_COMPACT = 1 /* rows: one entry per digit level, multiplied by the digit */
};

/**
 * Table layout (tlwe_new_KS_key): s[i][j][k] encrypts
 * ((k+1) * s_in[i]) << (64 - (j+1) * base_bit) under the output key.
 * Compact layout (tlwe_new_compact_KS_key): `rows` holds n * t rows, row
 * i * t + j encrypting s_in[i] << (64 - (j+1) * base_bit), each the n_out mask
 * words then the body, padded to a multiple of 64 bytes, as values of
 * `row_bits` bits (64; 32: the top half of each word, rounded; 24: the top
 * 24 bits, rounded, three bytes little-endian, padded to 64 values).
 */
typedef struct kestrel_tlwe_ks_key {
  TLWE*** s;
  int base_bit;
  int t;
  int n;
  uint64_t seed[2]; /* key of the masks' stream (seeded form); zero: masks from no seed */
  int layout;       /* KESTREL_TLWE_KS_TABLE or KESTREL_TLWE_KS_COMPACT */
  int n_out;        /* output dimension */
  int row_bits;     /* compact layout: 64, 32 or 24 */
  void* rows;       /* compact layout: the rows, one 64-byte aligned block */
} * TLWE_KS_Key;

TLWE_KS_Key tlwe_new_KS_key(TLWE_Key out_key, TLWE_Key in_key, int t, int base_bit);
/**
 * Compact TLWE switching key: one sample per digit level of each input
 * coefficient (2^base_bit - 1 times fewer than the table layout), which the
 * switch multiplies by the signed digit of the input, in
 * [-2^(base_bit-1), 2^(base_bit-1)). The rows keep the top `bits` bits of
 * each word, rounded, for the narrowest of bits = 24 and 32 whose rounding
 * adds at most 1/16 of the entries' noise variance:
 * (1 + sum s_out[k]^2) / 12 * 2^(-2 bits) <= sigma_out^2 / 16 (so the
 * output's standard deviation grows by at most 3%), and whole 64-bit words
 * otherwise. 1 <= base_bit <= 16. Memory: n * t rows of n_out + 1 values
 * (8, 4 or 3 bytes), padded to 64 bytes: for 2048 -> 744 with t = 5,
 * base_bit = 3, 23.6 MB in 24-bit values (30.8 MB in 32-bit words, 61.6 MB
 * in 64-bit words). The switch streams the rows from memory, so its time
 * follows these bytes. Row r's mask is
 * drawn from the key's own seed, so that the seeded storage form
 * (KESTREL_TYPE_TLWE_KS_KEY_COMPACT) keeps the bodies only.
 */
TLWE_KS_Key tlwe_new_compact_KS_key(TLWE_Key out_key, TLWE_Key in_key, int t, int base_bit);
/**
 * out = in switched to the key's output key (out distinct from in), for keys
 * of either layout. Table layout: phase of out = b - sum round(a_i) s_in[i]
 * plus the noise of one entry per non-zero digit. Compact layout: the same
 * rounded phase plus sum over digits d of d times an entry's noise.
 */
void tlwe_keyswitch(TLWE out, TLWE in, TLWE_KS_Key ks_key);
/**
 * out[i] = in[i] switched with ks_key, word for word as tlwe_keyswitch gives
 * it, for i < count, for keys of either layout, whatever the thread count.
 * out[i] may be in[i] (when the dimensions agree), and is otherwise distinct
 * from every other element. Runs on the library's threads: each thread
 * reads its share of the key's entries once for a whole chunk of the batch.
 */
void tlwe_keyswitch_batch(TLWE* out, TLWE* in, int count, TLWE_KS_Key key);
void free_tlwe_ks_key(TLWE_KS_Key key);

/** s[i][j] (DFT form) encrypts s_in[i] << (64 - (j+1) * base_bit) under the output key. */
typedef struct kestrel_trlwe_ks_key {
  TRLWE_DFT** s;
  int base_bit;
  int t;
  int k;
  uint64_t seed[2]; /* key of the masks' stream (seeded form); zero: masks from no seed */
} * TRLWE_KS_Key;

TRLWE_KS_Key trlwe_new_KS_key(TRLWE_Key out_key, TRLWE_Key in_key, int t, int base_bit);
/** out may be in. */
void trlwe_keyswitch(TRLWE out, TRLWE in, TRLWE_KS_Key ks_key);
/** Switching key from S^2 to S (k = 1). */
TRLWE_KS_Key trlwe_new_RL_key(TRLWE_Key key, int t, int base_bit);
/** Two keys: element 0 switches from -S^2, element 1 from -S (k = 1). */
TRLWE_KS_Key* trlwe_new_priv_KS_key(TRLWE_Key out_key, TRLWE_Key in_key, int t, int base_bit);
/** out encrypts -S times the message of in. */
void trlwe_priv_keyswitch_2(TRLWE out, TRLWE in, TRLWE_KS_Key* ks_key);
void free_trlwe_ks_key(TRLWE_KS_Key key);

/** Look-up-table packing key: s[i][e][j][k] compressed entries. */
typedef struct kestrel_lut_packing_ks_key {
  TRLWE**** s;
  int base_bit;
  int t;
  int torus_base;
  int n;
} * LUT_Packing_KS_Key;

/** Packing-1 (include_b 0) or private (include_b 1) key: s[i][j][k] compressed entries. */
typedef struct kestrel_generic_ks_key {
  TRLWE*** s;
  int base_bit;
  int t;
  int n;
  int include_b;
} * Generic_KS_Key;

LUT_Packing_KS_Key trlwe_new_packing_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit,
                                            int torus_base);
void trlwe_packing_keyswitch(TRLWE out, TLWE* in, LUT_Packing_KS_Key ks_key);
void free_trlwe_packing_ks_key(LUT_Packing_KS_Key key);
Generic_KS_Key trlwe_new_packing1_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit);
/** out: TRLWE with the phase of in in coefficient 0, zero elsewhere. */
void trlwe_packing1_keyswitch(TRLWE out, TLWE in, Generic_KS_Key ks_key);
Generic_KS_Key trlwe_new_priv_SK_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit);
/** out: TRLWE of (phase of in) * (-S). */
void trlwe_priv_keyswitch(TRLWE out, TLWE in, Generic_KS_Key ks_key);
void free_trlwe_generic_ks_key(Generic_KS_Key key);
TRLWE_KS_Key trlwe_new_full_packing_KS_key(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit);
/** out: coefficient j carries the phase of in[j], j < size <= N. */
void trlwe_full_packing_keyswitch(TRLWE out, TLWE* in, uint64_t size, TRLWE_KS_Key ks_key);

/** out = tau_gen(in) switched back to S; out distinct from in; gen odd. */
void trlwe_eval_automorphism(TRLWE out, TRLWE in, uint64_t gen, TRLWE_KS_Key ks_key);
/** N keys (skip_even true), key for odd g at index (g - 1) / 2; 2N - 1 keys otherwise. */
TRLWE_KS_Key* trlwe_new_automorphism_KS_keyset(TRLWE_Key key, bool skip_even, int t, int base_bit);
/** log2 N keys for the trace-based packing (Chen, Dai, Kim, Song 2021). */
TRLWE_KS_Key* trlwe_new_packing1_KS_key_CDKS21(TRLWE_Key out_key, TLWE_Key in_key, int t, int base_bit);
/** out: coefficient 0 has phase N * phase(in), the others 0 (Chen, Dai, Kim, Song 2021). */
void trlwe_packing1_keyswitch_CDKS21(TRLWE out, TLWE in, TRLWE_KS_Key* ks_key);

/** Tensor product with relinearization of two samples with messages mu * 2^(64 - precision). */
void trlwe_tensor_prod_FFT(TRLWE out, TRLWE in1, TRLWE in2, int precision, TRLWE_KS_Key rl_key);
/** TLWE product (dimension N) via two packing-1 switches and a tensor product. */
void tlwe_mul(TLWE out, TLWE in1, TLWE in2, int precision, Generic_KS_Key ksk, TRLWE_KS_Key rlk);

/* ------------------------------------------------------------------------ */
/* Bootstrapping                                                             */
/* ------------------------------------------------------------------------ */

/** Layouts of a bootstrap key (its `layout` field). */
enum {
  KESTREL_LAYOUT_STANDARD = 0, /* plain (unfolding 1, in s) or unfolded (unfolding u, in su) */
  KESTREL_LAYOUT_FOURIER = 1   /* group indicators in the frequency domain (unfolding u, in sf) */
};

typedef struct kestrel_bootstrap_key {
  TRGSW_DFT* s; /* plain layout: n TRGSW of the key bits */
  TRGSW* su;    /* unfolded layout: (n << u) / u indicator TRGSW */
  int n;
  int k;
  int N;
  int Bg_bit;
  int l;
  int unfolding;
  uint64_t seed[2]; /* key of the masks' stream (seeded form); zero: masks from no seed */
  TRGSW_DFT* sf;    /* frequency-domain layout: (n / u) 2^u indicator TRGSW_DFT */
  int layout;       /* KESTREL_LAYOUT_STANDARD or KESTREL_LAYOUT_FOURIER */
} * Bootstrap_Key;

/** unfolding 1: plain layout; 2, 4, 8: unfolded (must be a power of two dividing n). */
Bootstrap_Key new_bootstrap_key(TRGSW_Key out_key, TLWE_Key in_key, int unfolding);
/**
 * The indicator entries of the unfolded layout for groups of u = `group`
 * coefficients (2^u entries per group: entry j of group g encrypts 1 when the
 * group's key bits are the bits of j, else 0), kept in the frequency domain,
 * so that a group's rotated sum is a pointwise product with the spectra of
 * its monomials. group in 2 .. 4, dividing n. Costs (n / u) 2^u (k+1)^2 l N
 * doubles: for n = 744, N = 2048, k = 1, l = 1, 93 MiB (u = 2), 124 MiB
 * (u = 3), 186 MiB (u = 4); the plain layout 46.5 MiB.
 */
Bootstrap_Key new_bootstrap_key_fourier(TRGSW_Key out_key, TLWE_Key in_key, int group);
/**
 * Releases a key made by the constructors above or loaded from storage. The
 * entries of the plain and frequency-domain layouts share one block of
 * coefficients (read in turn from memory, on 2 MiB pages where the system
 * grants them): release them through this function only, never one entry
 * with free_trgsw.
 */
void free_bootstrap_key(Bootstrap_Key key);
/** tv *= X^(sum round(2N a[i]) s_i), in place. */
void blind_rotate(TRLWE tv, Torus* a, TRGSW_DFT* s, int size);
/**
 * tv *= X^(sum over groups of round(2N sum_b a[g u + b] s_b)), in place, with
 * the (size / group) 2^group frequency-domain entries s of
 * new_bootstrap_key_fourier (group sums rounded once, as the unfolded
 * layout). size a multiple of group. One external product per group; the
 * group sums are computed on the library's other threads (kestrel_set_threads;
 * at most 2^group besides the caller, and no more threads in all than the
 * processors the process may run on) while the caller runs the products,
 * with the same result for any count.
 */
void blind_rotate_fourier(TRLWE tv, Torus* a, TRGSW_DFT* s, int size, int group);

void functional_bootstrap(TLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base);
void programmable_bootstrap(TLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, int precision, int kappa,
                            int theta);
/**
 * Batches with one key: element i of out is what functional_bootstrap
 * (programmable_bootstrap with kappa = theta = 0) gives for tv[i] and in[i],
 * word for word, whatever the thread count. The same test vector may appear
 * several times; out[i] may be in[i] (when the dimensions agree), and is
 * otherwise distinct from every other element. Runs on the library's threads
 * (kestrel_set_threads), in groups that read each key entry from memory once
 * for the whole group: per element, about the cost of the transforms of
 * the single operation. Allocates nothing per element once its threads have
 * run a batch of the shape.
 */
void functional_bootstrap_batch(TLWE* out, TRLWE* tv, TLWE* in, int count, Bootstrap_Key key, int torus_base);
void programmable_bootstrap_batch(TLWE* out, TRLWE* tv, TLWE* in, int count, Bootstrap_Key key,
                                  int precision);
/** Trivial TRLWE whose body holds in[0..size-1], each over N/size coefficients. */
void trlwe_torus_packing(TRLWE out, Torus* in, int size);
/** Trivial TRLWE holding n_luts tables of lut_size entries, interleaved entry by entry. */
void trlwe_torus_packing_many_LUT(TRLWE out, Torus* in, int lut_size, int n_luts);

/** One rotation of an interleaved table, n_luts extractions (Chillotti, Ligier, Orfila, Tap 2021). */
void multivalue_bootstrap_CLOT21(TLWE* out, TRLWE tv, TLWE in, Bootstrap_Key key, int torus_base, int n_luts);
void multivalue_bootstrap_phase1(TRLWE* out, TLWE in, Bootstrap_Key key, int torus_base);
void multivalue_bootstrap_phase2(TLWE out, int* in, TRLWE* rotated_tv, int torus_base, int log_torus_base);
void multivalue_bootstrap_UBR_phase1(TRGSW_DFT* out, TLWE in, Bootstrap_Key key);
void multivalue_bootstrap_UBR_phase2(TLWE out, TRLWE tv, TLWE in, TRGSW_DFT* sa, Bootstrap_Key key,
                                     int torus_base);

typedef struct kestrel_bootstrap_ga_key {
  TRGSW_DFT* s;     /* n TRGSW of X^(s_i) */
  TRGSW* su;        /* unused */
  TRLWE_KS_Key* ak; /* N automorphism keys, index (g - 1) / 2 */
  int n;
  int k;
  int N;
  int Bg_bit;
  int l;
  int unfolding;
  uint64_t seed[2]; /* key of the stream of the masks of s; each ak[i] has its own */
} * Bootstrap_GA_Key;

Bootstrap_GA_Key new_bootstrap_key_ga(TRGSW_Key out_key, TLWE_Key in_key);
void functional_bootstrap_ga(TLWE out, TRLWE tv, TLWE in, Bootstrap_GA_Key key, int torus_base);
/** functional_bootstrap_ga on a batch, as functional_bootstrap_batch. */
void functional_bootstrap_ga_batch(TLWE* out, TRLWE* tv, TLWE* in, int count, Bootstrap_GA_Key key,
                                   int torus_base);
void free_bootstrap_key_ga(Bootstrap_GA_Key key);

/** Full-domain bootstrap with a public multiplexer (Kluczniak, Schild 2021). */
void full_domain_functional_bootstrap_KS21(TLWE out, TorusPolynomial tv, TLWE in, Bootstrap_Key key,
                                           Generic_KS_Key ksk, int torus_base);
/** Full-domain bootstrap by three bootstraps and two products (Chillotti, Ligier, Orfila, Tap 2021). */
void full_domain_functional_bootstrap_CLOT21(TLWE out, TRLWE* tv, TLWE in, Bootstrap_Key key,
                                             Generic_KS_Key ksk, TRLWE_KS_Key rlk, int precision);
/** As CLOT21 with the three tables in one test vector (Chillotti, Ligier, Orfila, Tap 2021). */
void full_domain_functional_bootstrap_CLOT21_2(TLWE out, Torus* tv, TLWE in, Bootstrap_Key key,
                                               Generic_KS_Key ksk, TRLWE_KS_Key rlk, int precision);
void full_domain_functional_bootstrap(TLWE out, TRLWE tv, TLWE in, Bootstrap_Key key, TLWE_KS_Key tlwe_ksk,
                                      int precision);

void functional_bootstrap_trgsw_phase1(TRGSW_DFT out, TLWE in, Bootstrap_Key key, int torus_base);
void functional_bootstrap_trgsw_phase2(TLWE out, TRGSW_DFT in, TRLWE tv);
void circuit_bootstrap_3(TRGSW out, TLWE in, Bootstrap_Key key, TRLWE_KS_Key* kska, Generic_KS_Key kskb);
/** out encrypts p0 + s (p1 - p0) for the selector bit s given as l gadget rows. */
void public_mux(TRLWE out, TorusPolynomial p0, TorusPolynomial p1, TRLWE_DFT* selector, int l, int Bg_bit);

/* ------------------------------------------------------------------------ */
/* Storage: saving and loading every object                                 */
/* ------------------------------------------------------------------------ */

/*
 * One binary format for every object (format version 1): little-endian,
 * fixed-width fields, a 128-byte header with the object's type, flags and
 * every parameter of its record, 64-byte aligned payload sections, and a
 * 16-byte checksum of header and payload (OpenSSL's GMAC under a public
 * all-zero key: it detects damage, it does not authenticate the writer).
 * Frequency-domain samples (TRLWE_DFT, TRGSW_DFT, registers, switching and
 * bootstrap keys) are stored as their coefficients and transformed on load,
 * so files do not depend on the transform's internal layout; such an object
 * reloads equal to the original up to the transform's rounding.
 *
 * Seeded form (KESTREL_SEEDED): keys whose masks come from a per-object seed
 * (TLWE switching keys of both layouts, TRLWE switching keys and their
 * arrays, bootstrap and GA keys) store the 16-byte seed and the bodies only;
 * loading regenerates the masks with AES-128 in counter mode keyed by the
 * seed, in any process (for the 32- and 24-bit rows of a compact key
 * rounded as key generation rounds them: the same words). About half the plain size for a
 * bootstrap key, a few percent for a TLWE switching key.
 * Compressed samples and the packing keys made of them always store their
 * per-sample seeds and bodies; the flag changes nothing for them. A key
 * loaded from the plain form has no seed (seed words zero) and saves in the
 * plain form only.
 *
 * Loading treats every byte as hostile: it checks the framing, version, type,
 * flags, every parameter and the relations between them, the lengths, the
 * caller's memory bound and the checksum, and returns a status; it never
 * ends the process and never calls the misuse handler, frees everything on
 * failure and sets *obj to NULL. A loaded object is released with its
 * ordinary free_ operation (arrays of keys: free_trlwe_ks_key on each entry,
 * then free()).
 *
 * Secret objects: TLWE_KEY, TRLWE_KEY and TRGSW_KEY (a loaded TRGSW_Key owns
 * its TRLWE key). Their files hold the secret in clear; save_file creates
 * them readable by the owner only (mode 0600; an existing file keeps its
 * mode), and the library wipes every buffer of its own that held them.
 * Everything else (samples, switching, packing and bootstrap keys) is public.
 */
typedef enum kestrel_status {
  KESTREL_OK = 0,
  KESTREL_ERR_FORMAT,    /* not a Kestrel object, or malformed framing */
  KESTREL_ERR_VERSION,   /* a format version this library cannot read */
  KESTREL_ERR_TYPE,      /* an object of another type than asked for */
  KESTREL_ERR_PARAMS,    /* parameters out of range or inconsistent */
  KESTREL_ERR_TRUNCATED, /* fewer bytes than the header announces */
  KESTREL_ERR_CHECKSUM,  /* payload damaged */
  KESTREL_ERR_TOO_LARGE, /* the object would exceed the caller's limit */
  KESTREL_ERR_IO,        /* the file could not be read or written */
  KESTREL_ERR_NOMEM,     /* allocation failed while loading */
  KESTREL_ERR_ARGUMENT   /* a null or unusable argument */
} kestrel_status;

/** A short English description of s ("unknown status" for other values). */
const char* kestrel_status_string(kestrel_status s);

/* The object types; the values are part of the file format and never change. */
typedef enum kestrel_type {
  KESTREL_TYPE_TLWE = 1,
  KESTREL_TYPE_TRLWE = 2,
  KESTREL_TYPE_TRLWE_COMPRESSED = 3, /* a TRLWE made by trlwe_new_compressed_sample */
  KESTREL_TYPE_TRLWE_DFT = 4,
  KESTREL_TYPE_TRGSW = 5,
  KESTREL_TYPE_TRGSW_DFT = 6,
  KESTREL_TYPE_TRGSW_REG = 7,
  KESTREL_TYPE_TLWE_KEY = 8,           /* secret */
  KESTREL_TYPE_TRLWE_KEY = 9,          /* secret */
  KESTREL_TYPE_TRGSW_KEY = 10,         /* secret, with its TRLWE key */
  KESTREL_TYPE_TLWE_KS_KEY = 11,       /* a key made by tlwe_new_KS_key (table layout) */
  KESTREL_TYPE_TRLWE_KS_KEY = 12,      /* also relinearization and full-packing keys */
  KESTREL_TYPE_TRLWE_PRIV_KS_KEY = 13, /* the two keys of trlwe_new_priv_KS_key */
  KESTREL_TYPE_LUT_PACKING_KS_KEY = 14,
  KESTREL_TYPE_GENERIC_KS_KEY = 15,         /* packing-1 and private packing keys */
  KESTREL_TYPE_PACKING1_KS_KEY_CDKS21 = 16, /* the log2 N keys of trlwe_new_packing1_KS_key_CDKS21 */
  KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET = 17, /* the N keys of a set made with skip_even true */
  KESTREL_TYPE_BOOTSTRAP_KEY = 18,          /* plain and unfolded layouts */
  KESTREL_TYPE_BOOTSTRAP_GA_KEY = 19,
  KESTREL_TYPE_TLWE_KS_KEY_COMPACT = 20,  /* a key made by tlwe_new_compact_KS_key */
  KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER = 21 /* frequency-domain layout (new_bootstrap_key_fourier) */
} kestrel_type;

/* Flags of kestrel_serialize and kestrel_save_file. */
enum { KESTREL_SEEDED = 1 };

/**
 * Bytes that kestrel_serialize writes for obj (a handle of the given type;
 * for the key arrays, the array), or 0 when obj is null or unusable, is not
 * of the type (a TLWE switching key of the other layout) or has no such form
 * (KESTREL_SEEDED on a type without object seeds, or on a key loaded from
 * the plain form).
 */
size_t kestrel_serialized_size(const void* obj, kestrel_type type, int flags);
/**
 * Writes obj into buf[0 .. cap-1] and sets *written to the bytes written.
 * KESTREL_ERR_TOO_LARGE when cap is smaller than needed (*written is then
 * the size needed), KESTREL_ERR_ARGUMENT for a null or unusable argument,
 * KESTREL_ERR_TYPE for a TLWE switching key of the other layout than the
 * type names (a compact key as KESTREL_TYPE_TLWE_KS_KEY, a table key as
 * KESTREL_TYPE_TLWE_KS_KEY_COMPACT; kestrel_save_file says the same).
 */
kestrel_status kestrel_serialize(uint8_t* buf, size_t cap, size_t* written, const void* obj,
                                 kestrel_type type, int flags);
/**
 * Loads an object of the given type from buf[0 .. len-1], which must hold
 * exactly one object. max_bytes bounds the bytes loading requests from the
 * allocator for the object (0: no bound beyond the machine's memory);
 * KESTREL_ERR_TOO_LARGE before any allocation when the object needs more.
 * Reads buf only; any alignment.
 */
kestrel_status kestrel_deserialize(void** obj, kestrel_type type, const uint8_t* buf, size_t len,
                                   size_t max_bytes);
/** kestrel_serialize into the file at path (created or truncated), streamed. */
kestrel_status kestrel_save_file(const char* path, const void* obj, kestrel_type type, int flags);
/** kestrel_deserialize from the file at path, streamed (no copy of the file in memory). */
kestrel_status kestrel_load_file(void** obj, kestrel_type type, const char* path, size_t max_bytes);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* KESTREL_H */
