// The experiments behind kestrel-noise and the noise tests: each makes the
// keys of one operation, runs it on fresh inputs and records the error of the
// output phase, computed exactly, against the message it should carry.
#include "noise/measure.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "bootstrap/bootstrap.h"
#include "core/secure.h"
#include "keyswitch/keyswitch.h"
#include "keyswitch/packing.h"

namespace kestrel::noise {
namespace {

// Measures how much noise each homomorphic operation adds. measure() builds a Setting with fresh
// keys and their statistics, then hands it to one row function. That function makes any further
// keys, lets collect() repeat a randomized run over threads, and subtracts the expected torus
// value from a phase computed modulo 2^64. Each row also stores two theoretical values: predicted
// uses expected key statistics, while given_keys uses the keys actually drawn and, where possible,
// the measured errors of their tables. Threads share the Setting and the switching keys without
// locks, so a run must write only to its own samples and its own output vector.
Torus random_torus() {
  Torus x;
  generate_random_bytes(sizeof x, reinterpret_cast<uint8_t*>(&x));
  return x;
}

// Reduces 64 random bits modulo bound, which must be positive. A power of two such as 2N divides
// 2^64 and gives an exactly uniform result; other bounds are biased by less than bound / 2^64.
int random_below(int bound) {
  return static_cast<int>(random_torus() % static_cast<uint64_t>(bound));
}

// Overwrites the N coefficients with uniform 64-bit values, that is, uniform torus elements.
void fill_random(TorusPolynomial p) {
  generate_random_bytes(sizeof(Torus) * static_cast<uint64_t>(p->N), reinterpret_cast<uint8_t*>(p->coeffs));
}

// Owners of the library's records, so that every experiment releases what it made.
struct Poly {
  // Owned handle: the destructor frees it, so copying is disabled to keep two owners from freeing
  // the same polynomial.
  TorusPolynomial p;
  explicit Poly(int N) : p(polynomial_new_torus_polynomial(N)) {}
  ~Poly() { free_polynomial(p); }
  Poly(const Poly&) = delete;
  Poly& operator=(const Poly&) = delete;
};
// Takes over a handle that a library constructor returned and passes it to Free at scope exit. The
// free function is part of the type, so the owner stores nothing but the handle, and a failed
// match between handle and function shows up at compile time.
template <class T, void (*Free)(T)>
struct Own {
  T p;
  explicit Own(T x) : p(x) {}
  ~Own() { Free(p); }
  Own(const Own&) = delete;
  Own& operator=(const Own&) = delete;
};
// free_trlwe and free_trgsw are each called for both the coefficient and the DFT handle types.
// These wrappers give Own a function with exactly the signature void(T) for each of them.
void free_trlwe_handle(TRLWE p) {
  free_trlwe(p);
}
void free_trlwe_dft_handle(TRLWE_DFT p) {
  free_trlwe(p);
}
void free_trgsw_handle(TRGSW p) {
  free_trgsw(p);
}
void free_trgsw_dft_handle(TRGSW_DFT p) {
  free_trgsw(p);
}
using TlweKey = Own<TLWE_Key, free_tlwe_key>;
using RingKey = Own<TRLWE_Key, free_trlwe_key>;
using Tlwe = Own<TLWE, free_tlwe>;
using Trlwe = Own<TRLWE, free_trlwe_handle>;
using TrlweDft = Own<TRLWE_DFT, free_trlwe_dft_handle>;
using Trgsw = Own<TRGSW, free_trgsw_handle>;
using TrgswDft = Own<TRGSW_DFT, free_trgsw_dft_handle>;

// Fresh TLWE encryptions of random messages, released with the batch.
struct TlweBatch {
  std::vector<Torus> msg;
  std::vector<TLWE> in;
  // Entry e of msg is the plaintext of entry e of in, and the row functions rely on this pairing
  // when they compare phases. The batch owns the samples; callers may pass in.data() to the
  // library but must not free the entries.
  TlweBatch(int count, TLWE_Key key) : msg(static_cast<size_t>(count)), in(static_cast<size_t>(count)) {
    for (size_t e = 0; e < in.size(); ++e) {
      msg[e] = random_torus();
      in[e] = tlwe_new_sample(msg[e], key);
    }
  }
  ~TlweBatch() {
    for (TLWE c : in) free_tlwe(c);
  }
  TlweBatch(const TlweBatch&) = delete;
  TlweBatch& operator=(const TlweBatch&) = delete;
};

// Calls run(errors) `runs` times on `threads` threads and gathers what the
// runs append. Keys are shared read-only; every run makes its own samples.
template <class Run>
std::vector<double> collect(int runs, int threads, const Run& run) {
  // At least one worker and no more workers than runs. With runs = 0 this gives one worker whose
  // loop ends at once, so the result is empty.
  threads = std::max(1, std::min(threads, runs));
  // One result vector per worker, sized before any thread starts, so workers append without a lock
  // and no outer element moves while they hold references.
  std::vector<std::vector<double>> part(static_cast<size_t>(threads));
  std::atomic<int> next{0};
  // Workers draw run numbers from the shared counter instead of taking fixed shares, so a slow run
  // does not hold up the rest. As a consequence, the order of the gathered errors depends on
  // scheduling and carries no meaning.
  auto work = [&](int t) {
    for (int r = next.fetch_add(1); r < runs; r = next.fetch_add(1)) run(part[static_cast<size_t>(t)]);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  // The calling thread acts as worker 0, which is why the pool starts at 1. The joins must come
  // before the vectors are read, and before the locals that the lambda captures by reference go
  // out of scope.
  work(0);
  for (std::thread& th : pool) th.join();
  std::vector<double> all;
  for (const auto& v : part) all.insert(all.end(), v.begin(), v.end());
  return all;
}

// Two coefficients whose errors are uncorrelated: the negacyclic
// autocorrelation of any key at lag N/2 is zero, so the terms that a product
// with the key spreads over the coefficients do not correlate c with c + N/2.
void record_pair(std::vector<double>& out, const std::vector<Torus>& phase, const Torus* expected) {
  const int N = static_cast<int>(phase.size());
  const int c = random_below(N / 2);
  for (int q : {c, c + N / 2}) out.push_back(signed_torus(phase[static_cast<size_t>(q)] - expected[q]));
}

// Mean square of the phase error of fresh encryptions of zero under `key`:
// the noise of every TRLWE encryption under it (key-switching entries, TRGSW
// rows), measured once per experiment for the predictions given the keys.
double measured_encryption_noise(TRLWE_Key key, int samples) {
  const int N = key->s[0]->N;
  Trlwe c(trlwe_alloc_new_sample(key->k, N));
  double sum = 0;
  for (int t = 0; t < samples; ++t) {
    trlwe_sample(c.p, nullptr, key);
    for (Torus x : exact_phase(c.p, key)) sum += signed_torus(x) * signed_torus(x);
  }
  return sum / (static_cast<double>(samples) * N);
}

// The TLWE key extracted from a ring key (dimension k N).
TLWE_Key extracted_key(TRLWE_Key ring) {
  TLWE_Key out = tlwe_alloc_key(ring->k * ring->s[0]->N, ring->sigma);
  trlwe_extract_tlwe_key(out, ring);
  return out;
}

// The entries' errors of a TLWE switching table, row by row.
EntryTable tlwe_ks_table(TLWE_KS_Key ks, TLWE_Key in_key, TLWE_Key out_key) {
  EntryTable table(ks->base_bit);
  const int entries = (1 << ks->base_bit) - 1;
  std::vector<double> row(static_cast<size_t>(entries));
  for (int i = 0; i < ks->n; ++i)
    for (int j = 0; j < ks->t; ++j) {
      for (int e = 0; e < entries; ++e) {
        const Torus msg = keyswitch::digit_multiple(in_key->s[i], e, j, ks->base_bit);
        row[static_cast<size_t>(e)] = signed_torus(tlwe_phase(ks->s[i][j][e], out_key) - msg);
      }
      table.add_row(row.data());
    }
  return table;
}

// The errors of coefficient 0 (the one the switch fills) of a packing-1
// table's compressed entries: each entry is expanded by subtracting it from
// zero, and coefficient 0 of its phase is b_0 - a_0 S_0 + sum_(j>0) a_j S_(N-j).
EntryTable packing_one_table(Generic_KS_Key key, TLWE_Key in_key, TRLWE_Key out_key) {
  EntryTable table(key->base_bit);
  const int entries = (1 << key->base_bit) - 1;
  const int N = out_key->s[0]->N;
  const Torus* S = out_key->s[0]->coeffs;
  std::vector<double> row(static_cast<size_t>(entries));
  Trlwe minus(trlwe_alloc_new_sample(1, N));
  for (int i = 0; i < key->n; ++i)
    for (int j = 0; j < key->t; ++j) {
      for (int e = 0; e < entries; ++e) {
        // The subtraction accumulates in `minus`, so it is reset to a zero sample for each entry;
        // otherwise the errors of earlier entries would add up.
        trlwe_noiseless_trivial_sample(minus.p, nullptr);
        trlwe_compressed_subto(minus.p, key->s[i][j][e]);
        const Torus* a = minus.p->a[0]->coeffs;
        Torus prod = a[0] * S[0];
        // Coefficient 0 of a negacyclic product: X^q X^(N-q) = X^N = -1, hence the minus sign. For
        // N = 4 it is a0 S0 - a1 S3 - a2 S2 - a3 S1.
        for (int q = 1; q < N; ++q) prod -= a[q] * S[N - q];
        // `minus` holds the negated entry, so its phase is negated once more to recover the
        // entry's own phase.
        const Torus phase = Torus{0} - (minus.p->b->coeffs[0] - prod);
        row[static_cast<size_t>(e)] =
            signed_torus(phase - keyswitch::digit_multiple(in_key->s[i], e, j, key->base_bit));
      }
      table.add_row(row.data());
    }
  return table;
}

// Everything an experiment shares: the set, its keys and their statistics.
struct Setting {
  const Params& p;
  TlweKey lwe;
  RingKey ring;
  Key lwe_expected, ring_expected, extracted_expected;
  Key lwe_actual, ring_actual;
  double enc_predicted;  // TRLWE encryption noise from the parameters
  double enc_measured;   // ... measured under `ring`
  explicit Setting(const Params& params)
      : p(params),
        lwe(tlwe_new_bounded_key(params.n, params.lwe_bound, params.lwe_sigma)),
        ring(trlwe_new_bounded_key(params.N, params.k, params.ring_bound, params.ring_sigma)) {
    // A TLWE key is treated as a single component of dimension n. The extracted key likewise
    // becomes one component of dimension k N, with the coefficient bound of the ring key.
    lwe_expected = expected_key(p.n, 1, p.lwe_bound);
    ring_expected = expected_key(p.N, p.k, p.ring_bound);
    extracted_expected = expected_key(p.k * p.N, 1, p.ring_bound);
    lwe_actual = key_stats(lwe.p);
    ring_actual = key_stats(ring.p);
    enc_predicted = trlwe_encryption(ring_expected, p.ring_sigma);
    // Needs the finished ring key. The rows reuse this one estimate for table entries and fresh
    // inputs under `ring`.
    enc_measured = measured_encryption_noise(ring.p, 32);
  }
  Gadget gadget() const { return product_gadget(p.bk_Bg_bit, p.bk_l, p.k); }
};

// The error of a fresh sample is its phase minus the message. The prediction takes nothing but
// sigma, so it is the same for expected and actual keys.
Measurement tlwe_encryption_row(const Setting& s, int runs, int threads) {
  Measurement m{Op::tlwe_encryption, "TLWE encryption"};
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    const Torus msg = random_torus();
    Tlwe c(tlwe_new_sample(msg, s.lwe.p));
    out.push_back(signed_torus(tlwe_phase(c.p, s.lwe.p) - msg));
  });
  m.predicted = m.given_keys = tlwe_encryption(s.p.lwe_sigma);
  return m;
}

// Encryption noise is the quantity under test here, so given_keys evaluates the formula with the
// actual key's statistics rather than taking enc_measured, which is itself a measurement of that
// noise.
Measurement trlwe_encryption_row(const Setting& s, int runs, int threads) {
  Measurement m{Op::trlwe_encryption, "TRLWE encryption"};
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    Poly msg(s.p.N);
    fill_random(msg.p);
    Trlwe c(trlwe_new_sample(msg.p, s.ring.p));
    record_pair(out, exact_phase(c.p, s.ring.p), msg.p->coeffs);
  });
  m.predicted = s.enc_predicted;
  m.given_keys = trlwe_encryption(s.ring_actual, s.p.ring_sigma);
  return m;
}

// Compares the floating-point transform product with exact_mul on the same operands, so what is
// recorded is the transform's rounding error alone, with no encryption involved.
Measurement transform_product_row(const Setting& s, int runs, int threads) {
  Measurement m{Op::transform_product, "transform product (digits 2^" + std::to_string(s.p.bk_Bg_bit) + ")"};
  const int N = s.p.N;
  const int bits = s.p.bk_Bg_bit;
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    Poly d(N), x(N), fast(N), exact(N);
    fill_random(d.p);
    fill_random(x.p);
    for (int i = 0; i < N; ++i) {
      // Keeps the top `bits` bits and centres them: with bits = 8 the values 0..255 become
      // -128..127, the range of signed gadget digits. The cast back to Torus stores negatives in
      // two's complement, which is how exact_mul reads its first factor.
      const int64_t v = static_cast<int64_t>(d.p->coeffs[i] >> (64 - bits)) - (int64_t{1} << (bits - 1));
      d.p->coeffs[i] = static_cast<Torus>(v);
    }
    polynomial_mul_torus(fast.p, d.p, x.p);
    exact_mul(exact.p->coeffs, d.p, x.p);
    record_pair(out, std::vector<Torus>(fast.p->coeffs, fast.p->coeffs + N), exact.p->coeffs);
  });
  // No key enters: the prediction is the same either way.
  m.predicted = m.given_keys = product_error(N, N * digit_square(bits) / 12);
  return m;
}

// The phase errors of switching fresh samples of random messages under
// in_key to the setting's LWE key.
std::vector<double> switch_errors(const Setting& s, TLWE_Key in_key, TLWE_KS_Key ks, int runs, int threads) {
  return collect(runs, threads, [&](std::vector<double>& out) {
    const Torus msg = random_torus();
    Tlwe c(tlwe_new_sample(msg, in_key));
    Tlwe o(tlwe_alloc_sample(s.p.n));
    tlwe_keyswitch(o.p, c.p, ks);
    out.push_back(signed_torus(tlwe_phase(o.p, s.lwe.p) - msg));
  });
}

// Measures a switch from the extracted ring key to the n key through a table of precomputed digit
// multiples.
Measurement tlwe_keyswitch_row(const Setting& s, int runs, int threads) {
  const Params& p = s.p;
  TlweKey in_key(extracted_key(s.ring.p));
  Own<TLWE_KS_Key, free_tlwe_ks_key> ks(tlwe_new_KS_key(s.lwe.p, in_key.p, p.ks_t, p.ks_base_bit));
  Measurement m{Op::tlwe_keyswitch,
                "TLWE key switch " + std::to_string(p.k * p.N) + " -> " + std::to_string(p.n)};
  m.errors = switch_errors(s, in_key.p, ks.p, runs, threads);
  // Given this table: the entries are subtracted, so their mean enters negated.
  const EntryTable table = tlwe_ks_table(ks.p, in_key.p, s.lwe.p);
  const double sig2 = p.ring_sigma * p.ring_sigma;
  m.predicted =
      tlwe_keyswitch(s.extracted_expected, p.ks_t, p.ks_base_bit, sig2, tlwe_encryption(p.lwe_sigma));
  // The entry noise is passed as 0 and replaced by the mean square of this table's real errors;
  // passing both would count the table twice.
  m.given_keys = tlwe_keyswitch(key_stats(in_key.p), p.ks_t, p.ks_base_bit, sig2, 0) + table.mean_square();
  m.given_mean = -table.mean();
  return m;
}

// The errors of a compact key's rows (row i t + j encrypts
// s_in[i] 2^(64 - (j+1) base_bit)), each row read in its stored width.
std::vector<double> compact_row_errors(TLWE_KS_Key ks, TLWE_Key in_key, TLWE_Key out_key) {
  const int n_out = ks->n_out;
  const size_t row_bytes = keyswitch::compact_row_bytes(n_out, ks->row_bits);
  std::vector<Torus> words(static_cast<size_t>(n_out) + 1);
  std::vector<double> errors;
  const uint8_t* row = static_cast<const uint8_t*>(ks->rows);
  for (int i = 0; i < ks->n; ++i)
    for (int j = 0; j < ks->t; ++j, row += row_bytes) {
      keyswitch::compact_load_row(words.data(), row, n_out, ks->row_bits);
      Torus phase = words[static_cast<size_t>(n_out)];
      for (int k = 0; k < n_out; ++k) phase -= words[static_cast<size_t>(k)] * out_key->s[k];
      // Level j encodes the key coefficient at weight 2^(64 - (j+1) base_bit): with base_bit = 4
      // the shifts are 60, 56, 52 and so on. (j+1) base_bit must not exceed 64, or the shift count
      // would be negative.
      errors.push_back(signed_torus(phase - (in_key->s[i] << (64 - (j + 1) * ks->base_bit))));
    }
  return errors;
}

// The compact switch of the same input and output keys as the table row.
// Given the key, the rows' errors e_r are fixed and the digits uniform and
// independent with mean -1/2 (signed digits in [-2^(b-1), 2^(b-1))): the
// switch subtracts sum d_r e_r, of mean sum e_r / 2 and variance
// Var(d) sum e_r^2.
Measurement compact_keyswitch_row(const Setting& s, int runs, int threads) {
  const Params& p = s.p;
  TlweKey in_key(extracted_key(s.ring.p));
  Own<TLWE_KS_Key, free_tlwe_ks_key> ks(tlwe_new_compact_KS_key(s.lwe.p, in_key.p, p.ks_t, p.ks_base_bit));
  Measurement m{Op::tlwe_compact_keyswitch, "compact switch " + std::to_string(p.k * p.N) + " -> " +
                                                std::to_string(p.n) + ", " + std::to_string(ks.p->row_bits) +
                                                "-bit"};
  m.errors = switch_errors(s, in_key.p, ks.p, runs, threads);
  const double sig2 = p.ring_sigma * p.ring_sigma;
  m.predicted =
      compact_keyswitch(s.extracted_expected, p.ks_t, p.ks_base_bit, sig2, tlwe_encryption(p.lwe_sigma),
                        compact_row_rounding(s.lwe_expected, ks.p->row_bits));
  // Sums over all n t rows, not averages: every row contributes one digit times its error to the
  // output.
  double sum = 0, sq = 0;
  for (double e : compact_row_errors(ks.p, in_key.p, s.lwe.p)) {
    sum += e;
    sq += e * e;
  }
  const double mean_d = -0.5;
  // Variance is the mean square less the squared mean. For 2-bit digits -2, -1, 0, 1 the mean
  // square is 1.5 and the variance 1.25.
  const double var_d = digit_square(p.ks_base_bit) - mean_d * mean_d;
  m.given_mean = -mean_d * sum;
  // Entry noise and row rounding are both passed as 0, since the rows were decrypted as stored and
  // their errors contain both. The squared mean is added because the figure is compared with a
  // mean square about zero, not with a variance.
  m.given_keys = compact_keyswitch(key_stats(in_key.p), p.ks_t, p.ks_base_bit, sig2, 0, 0) + var_d * sq +
                 m.given_mean * m.given_mean;
  return m;
}

// Switches to a second ring key drawn with the same bounds as the first. That is why ring_expected
// stands for both keys in the prediction, while given_keys needs separate statistics and a
// separate noise measurement for out_key.
Measurement trlwe_keyswitch_row(const Setting& s, int runs, int threads) {
  const Params& p = s.p;
  RingKey out_key(trlwe_new_bounded_key(p.N, p.k, p.ring_bound, p.ring_sigma));
  Own<TRLWE_KS_Key, free_trlwe_ks_key> ks(
      trlwe_new_KS_key(out_key.p, s.ring.p, p.trlwe_ks_t, p.trlwe_ks_base_bit));
  Measurement m{Op::trlwe_keyswitch, "TRLWE key switch"};
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    Poly msg(p.N);
    fill_random(msg.p);
    Trlwe c(trlwe_new_sample(msg.p, s.ring.p));
    Trlwe o(trlwe_alloc_new_sample(p.k, p.N));
    trlwe_keyswitch(o.p, c.p, ks.p);
    record_pair(out, exact_phase(o.p, out_key.p), msg.p->coeffs);
  });
  m.predicted = trlwe_keyswitch(s.ring_expected, s.ring_expected, p.trlwe_ks_t, p.trlwe_ks_base_bit,
                                s.enc_predicted, s.enc_predicted);
  m.given_keys = trlwe_keyswitch(s.ring_actual, key_stats(out_key.p), p.trlwe_ks_t, p.trlwe_ks_base_bit,
                                 s.enc_measured, measured_encryption_noise(out_key.p, 32));
  return m;
}

// Input and output are under the same ring key, but the output's phase should be -S m instead of
// m.
Measurement private_keyswitch_row(const Setting& s, int runs, int threads) {
  const Params& p = s.p;
  TRLWE_KS_Key* pair = trlwe_new_priv_KS_key(s.ring.p, s.ring.p, p.priv_t, p.priv_base_bit);
  Measurement m{Op::private_keyswitch, "private switch (TRLWE, -S m)"};
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    Poly msg(p.N), expected(p.N);
    fill_random(msg.p);
    Trlwe c(trlwe_new_sample(msg.p, s.ring.p));
    Trlwe o(trlwe_alloc_new_sample(1, p.N));
    trlwe_priv_keyswitch_2(o.p, c.p, pair);
    // The key goes first: exact_mul sizes its limbs by the largest coefficient of its first
    // factor, so the small operand belongs there. The uniform message as first factor would force
    // the limb width down to its minimum.
    exact_mul(expected.p->coeffs, s.ring.p->s[0], msg.p);
    polynomial_negate_torus_polynomial(expected.p, expected.p);
    record_pair(out, exact_phase(o.p, s.ring.p), expected.p->coeffs);
  });
  // The library returns an array of two keys, so both elements are released before the array
  // itself. This must wait until collect() has joined its threads, which read the pair.
  free_trlwe_ks_key(pair[0]);
  free_trlwe_ks_key(pair[1]);
  std::free(pair);
  m.predicted =
      private_keyswitch(s.ring_expected, p.priv_t, p.priv_base_bit, s.enc_predicted, s.enc_predicted);
  m.given_keys = private_keyswitch(s.ring_actual, p.priv_t, p.priv_base_bit, s.enc_measured, s.enc_measured);
  return m;
}

// The three packing switches with compressed entries.
Measurement packing_row(const Setting& s, Op op, int runs, int threads) {
  const Params& p = s.p;
  const int N = p.N;
  // LUT packing has its own decomposition depth and base; the other two switches share pack_t and
  // pack_base_bit.
  const int t = op == Op::packing_lut ? p.lut_t : p.pack_t;
  const int b = op == Op::packing_lut ? p.lut_base_bit : p.pack_base_bit;
  const Packing kind = op == Op::packing_one   ? Packing::one
                       : op == Op::packing_lut ? Packing::lut
                                               : Packing::private_key;
  Generic_KS_Key generic = nullptr;
  LUT_Packing_KS_Key lut = nullptr;
  if (kind == Packing::one) generic = trlwe_new_packing1_KS_key(s.ring.p, s.lwe.p, t, b);
  if (kind == Packing::private_key) generic = trlwe_new_priv_SK_KS_key(s.ring.p, s.lwe.p, t, b);
  if (kind == Packing::lut) lut = trlwe_new_packing_KS_key(s.ring.p, s.lwe.p, t, b, p.torus_base);
  const char* names[] = {"packing-1 switch", "LUT packing switch", "private packing switch (-S m)"};
  // The name is picked by the numeric value of kind, so the array must keep the order of the
  // Packing enumerators.
  Measurement m{op, names[static_cast<int>(kind)]};
  const TorusPolynomial S = s.ring.p->s[0];
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    const int inputs = kind == Packing::lut ? p.torus_base : 1;
    TlweBatch batch(inputs, s.lwe.p);
    const std::vector<Torus>& msg = batch.msg;
    std::vector<TLWE>& in = batch.in;
    Trlwe o(trlwe_alloc_new_sample(1, N));
    if (kind == Packing::one) trlwe_packing1_keyswitch(o.p, in[0], generic);
    if (kind == Packing::private_key) trlwe_priv_keyswitch(o.p, in[0], generic);
    if (kind == Packing::lut) trlwe_packing_keyswitch(o.p, in.data(), lut);
    const std::vector<Torus> phase = exact_phase(o.p, s.ring.p);
    if (kind == Packing::one) {
      // This switch places the message in coefficient 0, so that is the one coefficient with a
      // defined expectation, and each run yields one error.
      out.push_back(signed_torus(phase[0] - msg[0]));
    } else if (kind == Packing::lut) {
      const int box = N / p.torus_base;
      for (int e = 0; e < inputs; ++e) {
        // Each input fills a box of N / torus_base consecutive coefficients, and one is sampled at
        // random from each box. With N = 1024 and torus_base = 4 a box has 256, so input 2 is
        // checked somewhere in 512..767.
        const int q = e * box + random_below(box);
        out.push_back(signed_torus(phase[static_cast<size_t>(q)] - msg[e]));
      }
    } else {
      std::vector<Torus> expected(static_cast<size_t>(N));
      // The private switch multiplies by -S, so coefficient q should hold -S_q times the single
      // message.
      for (int q = 0; q < N; ++q) expected[q] = Torus{0} - S->coeffs[q] * msg[0];
      record_pair(out, phase, expected.data());
    }
  });
  const double var_in = tlwe_encryption(p.lwe_sigma);
  m.predicted =
      packing_keyswitch(kind, s.lwe_expected, s.ring_expected, t, b, p.torus_base, var_in, s.enc_predicted);
  if (kind == Packing::one) {
    // Coefficient 0 always: given this table, as for the TLWE switch.
    const EntryTable table = packing_one_table(generic, s.lwe.p, s.ring.p);
    // Entry noise 0 plus the measured table, so the table's errors are counted once.
    m.given_keys = packing_keyswitch(kind, s.lwe_actual, s.ring_actual, t, b, p.torus_base, var_in, 0) +
                   table.mean_square();
    m.given_mean = -table.mean();
  } else {
    // Random coefficients: their table means average out.
    m.given_keys =
        packing_keyswitch(kind, s.lwe_actual, s.ring_actual, t, b, p.torus_base, var_in, s.enc_measured);
  }
  free_trlwe_generic_ks_key(generic);
  free_trlwe_packing_ks_key(lut);
  return m;
}

// Packs N samples into one ring sample, with input q landing in coefficient q.
Measurement full_packing_row(const Setting& s, int runs, int threads) {
  const Params& p = s.p;
  const int N = p.N;
  Own<TRLWE_KS_Key, free_trlwe_ks_key> ks(
      trlwe_new_full_packing_KS_key(s.ring.p, s.lwe.p, p.full_t, p.full_base_bit));
  Measurement m{Op::full_packing, "full packing switch (N samples)"};
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    TlweBatch batch(N, s.lwe.p);
    const std::vector<Torus>& msg = batch.msg;
    Trlwe o(trlwe_alloc_new_sample(1, N));
    trlwe_full_packing_keyswitch(o.p, batch.in.data(), static_cast<uint64_t>(N), ks.p);
    const std::vector<Torus> phase = exact_phase(o.p, s.ring.p);
    // Each coefficient's rounding error comes from its own input, which
    // dominates and makes the coefficients independent: 16 of them per run.
    const int step = N / 16;
    const int c = random_below(step);
    for (int q = c; q < N; q += step) out.push_back(signed_torus(phase[static_cast<size_t>(q)] - msg[q]));
  });
  const double var_in = tlwe_encryption(p.lwe_sigma);
  m.predicted = full_packing_keyswitch(s.lwe_expected, s.ring_expected, N, p.full_t, p.full_base_bit, var_in,
                                       s.enc_predicted);
  m.given_keys = full_packing_keyswitch(s.lwe_actual, s.ring_actual, N, p.full_t, p.full_base_bit, var_in,
                                        s.enc_measured);
  return m;
}

// A fresh TRGSW encryption of X^e in the frequency domain.
TRGSW_DFT new_monomial_dft(int e, TRGSW_Key key, const Params& p) {
  Trgsw c(trgsw_new_monomial_sample(1, e, key));
  TRGSW_DFT d = trgsw_alloc_new_DFT_sample(p.bk_l, p.bk_Bg_bit, p.k, p.N);
  trgsw_to_DFT(d, c.p);
  return d;
}

// Multiplying by X^e permutes coefficients and flips signs, so the input's own noise keeps its
// size and the expected result is the rotated message. A new TRGSW sample per run averages over
// its encryption errors too.
Measurement external_product_row(const Setting& s, int runs, int threads) {
  const Params& p = s.p;
  Own<TRGSW_Key, free_trgsw_key> gk(trgsw_new_key(s.ring.p, p.bk_l, p.bk_Bg_bit));
  Measurement m{Op::external_product, "external product"};
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    // Exponents run to 2N because X^N = -1: the upper half gives the negated monomials.
    const int e = random_below(2 * p.N);
    TrgswDft C(new_monomial_dft(e, gk.p, p));
    Poly msg(p.N), expected(p.N);
    fill_random(msg.p);
    torus_polynomial_mul_by_xai(expected.p, msg.p, e);
    Trlwe c(trlwe_new_sample(msg.p, s.ring.p));
    TrlweDft prod(trlwe_alloc_new_DFT_sample(p.k, p.N));
    trgsw_mul_trlwe_DFT(prod.p, c.p, C.p);
    Trlwe o(trlwe_alloc_new_sample(p.k, p.N));
    trlwe_from_DFT(o.p, prod.p);
    record_pair(out, exact_phase(o.p, s.ring.p), expected.p->coeffs);
  });
  const Gadget g = s.gadget();
  m.predicted = external_product(s.ring_expected, g, 1, s.enc_predicted, s.enc_predicted);
  m.given_keys = external_product(s.ring_actual, g, 1, s.enc_measured, s.enc_measured);
  return m;
}

// Multiplies encryptions of X^e1 and X^e2 and checks one random row of the result against what a
// TRGSW encryption of X^(e1+e2) should hold there.
Measurement trgsw_product_row(const Setting& s, int runs, int threads) {
  const Params& p = s.p;
  const int N = p.N;
  Own<TRGSW_Key, free_trgsw_key> gk(trgsw_new_key(s.ring.p, p.bk_l, p.bk_Bg_bit));
  Measurement m{Op::trgsw_product, "TRGSW product"};
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    const int e1 = random_below(2 * N), e2 = random_below(2 * N);
    TrgswDft C1(new_monomial_dft(e1, gk.p, p)), C2(new_monomial_dft(e2, gk.p, p));
    TrgswDft prod(trgsw_alloc_new_DFT_sample(p.bk_l, p.bk_Bg_bit, p.k, N));
    trgsw_mul_DFT2(prod.p, C1.p, C2.p);
    // One row, chosen at random: component j, level i.
    const int r = random_below((p.k + 1) * p.bk_l);
    // Rows are grouped by component, then by level. With k = 1 and bk_l = 3, r = 4 gives j = 1, i
    // = 1: the second level of the body, since j equals k.
    const int j = r / p.bk_l, i = r % p.bk_l;
    Trlwe row(trlwe_alloc_new_sample(p.k, N));
    trlwe_from_DFT(row.p, prod.p->samples[r]);
    Poly mono(N), expected(N);
    std::memset(mono.p->coeffs, 0, sizeof(Torus) * static_cast<size_t>(N));
    const int e = (e1 + e2) % (2 * N);
    const Torus g = Torus{1} << (64 - (i + 1) * p.bk_Bg_bit);
    // X^e with e >= N is -X^(e-N). For N = 1024, e1 = 1500 and e2 = 900 the sum reduces to 352 and
    // g stays positive; a reduced sum of 1500 would put -g at index 476.
    mono.p->coeffs[e % N] = e < N ? g : Torus{0} - g;
    if (j == p.k) {
      polynomial_copy_torus_polynomial(expected.p, mono.p);
    } else {  // a mask row carries -m g s_j in its phase
      exact_mul(expected.p->coeffs, s.ring.p->s[j], mono.p);
      polynomial_negate_torus_polynomial(expected.p, expected.p);
    }
    record_pair(out, exact_phase(row.p, s.ring.p), expected.p->coeffs);
  });
  const Gadget g = s.gadget();
  // The measurement brings the product's rows back from the frequency domain: one round trip more.
  m.predicted = trgsw_product(s.ring_expected, g, 1, s.enc_predicted, s.enc_predicted) +
                (1 + s.ring_expected.sq_norm) * round_trip_error(N);
  m.given_keys = trgsw_product(s.ring_actual, g, 1, s.enc_measured, s.enc_measured) +
                 (1 + s.ring_actual.sq_norm) * round_trip_error(N);
  return m;
}

// The exponent rho that functional_bootstrap rotates the test vector by, in
// the clear: round(b + 1/(4 torus_base)) minus the key's rounded masks (each
// coefficient, or each group sum of the unfolded layout).
int rotation_in_clear(TLWE c, TLWE_Key key, int N, int unfolding, int torus_base) {
  const int lg = bootstrap::log2_2N(N);
  int64_t rho = bootstrap::rotation_amount(c->b + bootstrap::precision_offset(torus_base), lg);
  const int u = std::max(1, unfolding);
  for (int i = 0; i < c->n; i += u) {
    Torus sum = 0;
    // Grouped masks are added at full precision and rounded once. That differs from rounding each:
    // two masks worth 0.4 of a step round to 0 apart but to 1 together. Any nonzero key
    // coefficient counts as 1 here, whereas the plain layout below multiplies by its value.
    for (int b = 0; b < u; ++b) sum += key->s[i + b] != 0 ? c->a[i + b] : 0;
    if (u == 1) {
      rho -= static_cast<int64_t>(bootstrap::rotation_amount(c->a[i], lg)) * static_cast<int64_t>(key->s[i]);
    } else {
      rho -= bootstrap::rotation_amount(sum, lg);
    }
  }
  const int64_t two_N = 2 * static_cast<int64_t>(N);
  // C++ remainders keep the sign of the dividend, so 2N is added before the second reduction. With
  // N = 1024, rho = -5 becomes 2043.
  return static_cast<int>(((rho % two_N) + two_N) % two_N);
}

// Bootstraps fresh inputs through a random test vector; with `switch_back`
// the outputs are also switched back to the n key (the chain).
Measurement bootstrap_row(const Setting& s, int runs, int threads, int unfolding, bool switch_back,
                          bool fourier = false) {
  const Params& p = s.p;
  const int N = p.N;
  Own<TRGSW_Key, free_trgsw_key> gk(trgsw_new_key(s.ring.p, p.bk_l, p.bk_Bg_bit));
  Own<Bootstrap_Key, free_bootstrap_key> bk(fourier ? new_bootstrap_key_fourier(gk.p, s.lwe.p, unfolding)
                                                    : new_bootstrap_key(gk.p, s.lwe.p, unfolding));
  // The bootstrap's output is a sample extracted from the ring, so it decrypts under the extracted
  // key, which is also the input key of the switch back.
  TlweKey ext(extracted_key(s.ring.p));
  TLWE_KS_Key ks = switch_back ? tlwe_new_KS_key(s.lwe.p, ext.p, p.ks_t, p.ks_base_bit) : nullptr;
  const std::string layout = fourier          ? "fourier " + std::to_string(unfolding)
                             : unfolding <= 1 ? "plain"
                                              : "unfolded " + std::to_string(unfolding);
  Measurement m{switch_back ? Op::bootstrap_keyswitch
                : fourier   ? Op::blind_rotation_fourier
                            : Op::blind_rotation,
                switch_back ? "bootstrap + key switch (" + layout + ")" : "blind rotation (" + layout + ")",
                unfolding};
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    Tlwe c(tlwe_new_sample(random_torus(), s.lwe.p));
    Trlwe tv(trlwe_alloc_new_sample(p.k, N));
    trlwe_noiseless_trivial_sample(tv.p, nullptr);
    // A trivial sample with a random body has no noise and a phase equal to that body, so the test
    // vector contributes no error of its own. Its random coefficients also make a wrong rotation
    // visible.
    fill_random(tv.p->b);
    Tlwe o(tlwe_alloc_sample(p.k * N));
    functional_bootstrap(o.p, tv.p, c.p, bk.p, p.torus_base);
    const int rho = rotation_in_clear(c.p, s.lwe.p, N, unfolding, p.torus_base);
    // Coefficient 0 of tv X^(-rho). With N = 1024, rho = 6 reads coefficient 6, and rho = 1030
    // reads the same one negated, because X^N = -1.
    const Torus expected = rho < N ? tv.p->b->coeffs[rho] : Torus{0} - tv.p->b->coeffs[rho - N];
    if (!switch_back) {
      out.push_back(signed_torus(tlwe_phase(o.p, ext.p) - expected));
      return;
    }
    Tlwe back(tlwe_alloc_sample(p.n));
    tlwe_keyswitch(back.p, o.p, ks);
    out.push_back(signed_torus(tlwe_phase(back.p, s.lwe.p) - expected));
  });
  const Gadget g = s.gadget();
  m.predicted = blind_rotation(s.lwe_expected, s.ring_expected, g, unfolding, s.enc_predicted, fourier);
  m.given_keys = blind_rotation(s.lwe_actual, s.ring_actual, g, unfolding, s.enc_measured, fourier);
  if (switch_back) {
    // Chains the two predictions: the rotation's variance, just stored in m.predicted, is the
    // switch's input variance. given_keys is chained the same way below, so both assignments must
    // follow the blind_rotation calls.
    m.predicted = tlwe_keyswitch(s.extracted_expected, p.ks_t, p.ks_base_bit, m.predicted,
                                 tlwe_encryption(p.lwe_sigma));
    const EntryTable table = tlwe_ks_table(ks, ext.p, s.lwe.p);
    m.given_keys =
        tlwe_keyswitch(key_stats(ext.p), p.ks_t, p.ks_base_bit, m.given_keys, 0) + table.mean_square();
    m.given_mean = -table.mean();
  }
  free_tlwe_ks_key(ks);
  return m;
}

// Extraction rearranges coefficients and adds no noise, so the result should show the fresh
// encryption's noise. The index is random because any coefficient can be extracted; each run gives
// one error.
Measurement extraction_row(const Setting& s, int runs, int threads) {
  const Params& p = s.p;
  TlweKey ext(extracted_key(s.ring.p));
  Measurement m{Op::sample_extraction, "sample extraction (of a fresh TRLWE)"};
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    Poly msg(p.N);
    fill_random(msg.p);
    Trlwe c(trlwe_new_sample(msg.p, s.ring.p));
    Tlwe o(tlwe_alloc_sample(p.k * p.N));
    const int idx = random_below(p.N);
    trlwe_extract_tlwe(o.p, c.p, idx);
    out.push_back(signed_torus(tlwe_phase(o.p, ext.p) - msg.p->coeffs[idx]));
  });
  m.predicted = sample_extraction(s.enc_predicted);
  m.given_keys = sample_extraction(trlwe_encryption(s.ring_actual, p.ring_sigma));
  return m;
}

// Multiplies two encrypted polynomials with prec-bit coefficients and relinearizes with rl. The
// output is allocated with one mask, which is why rows_of lists this operation for k = 1 alone.
Measurement tensor_row(const Setting& s, int runs, int threads) {
  const Params& p = s.p;
  const int N = p.N;
  const int prec = p.precision;
  Own<TRLWE_KS_Key, free_trlwe_ks_key> rl(trlwe_new_RL_key(s.ring.p, p.rl_t, p.rl_base_bit));
  Measurement m{Op::tensor_product, "tensor product (p " + std::to_string(prec) + ")"};
  m.errors = collect(runs, threads, [&](std::vector<double>& out) {
    Poly mu1(N), m1(N), m2(N), expected(N);
    fill_random(mu1.p);
    fill_random(m2.p);
    for (int i = 0; i < N; ++i) {
      // mu1 becomes an integer below 2^prec before m1 takes it back to the top bits; the order
      // matters, since m1 is derived from the shifted value. m2 just has its low bits cleared.
      mu1.p->coeffs[i] >>= 64 - prec;
      m1.p->coeffs[i] = mu1.p->coeffs[i] << (64 - prec);
      m2.p->coeffs[i] = (m2.p->coeffs[i] >> (64 - prec)) << (64 - prec);
    }
    // The small integer factor goes first, which keeps exact_mul's limbs wide.
    exact_mul(expected.p->coeffs, mu1.p, m2.p);  // mu1 mu2 2^(64 - p)
    Trlwe c1(trlwe_new_sample(m1.p, s.ring.p)), c2(trlwe_new_sample(m2.p, s.ring.p));
    Trlwe o(trlwe_alloc_new_sample(1, N));
    trlwe_tensor_prod_FFT(o.p, c1.p, c2.p, prec, rl.p);
    record_pair(out, exact_phase(o.p, s.ring.p), expected.p->coeffs);
  });
  const double levels = std::ldexp(1.0, prec);
  TensorInputs in;
  // Mean square of a uniform integer in 0..levels-1. For prec = 2 that is 3 * 7 / 6 = 3.5, the
  // average of 0, 1, 4 and 9.
  in.message_sq1 = in.message_sq2 = (levels - 1) * (2 * levels - 1) / 6;
  // The same messages as signed torus values: for prec = 2 they are -1/2, -1/4, 0 and 1/4, with
  // mean square 1.5 / 16 = 0.09375.
  in.phase_sq = digit_square(prec) / (levels * levels);
  in.var1 = in.var2 = s.enc_predicted;
  m.predicted = tensor_product(s.ring_expected, prec, in, p.rl_t, p.rl_base_bit, s.enc_predicted);
  // The message terms stay as they are; the two input variances alone change to the measured
  // noise.
  in.var1 = in.var2 = s.enc_measured;
  m.given_keys = tensor_product(s.ring_actual, prec, in, p.rl_t, p.rl_base_bit, s.enc_measured);
  return m;
}

}  // namespace

// Reads the torus element as a signed fraction of a turn between -1/2 and 1/2: 2^62 gives 0.25, 3
// * 2^62 gives -0.25 and 2^63 gives -0.5. Differences of torus values thus become signed errors.
double signed_torus(Torus x) {
  return std::ldexp(static_cast<double>(static_cast<int64_t>(x)), -64);
}

// Negacyclic product modulo 2^64. x is cut into limbs of w bits, each limb is multiplied by s
// through the transform, and the shifted products are summed. s is read as signed and should be
// small. `out` is cleared before the operands are read, so it must not overlap either of them.
void exact_mul(Torus* out, TorusPolynomial s, TorusPolynomial x) {
  const int N = x->N;
  int64_t largest = 1;
  for (int i = 0; i < N; ++i) {
    const int64_t v = static_cast<int64_t>(s->coeffs[i]);
    largest = std::max(largest, v < 0 ? -v : v);
  }
  // Limbs of w bits keep every product coefficient below N 2^w max|s| <= 2^47,
  // where the transform's error stays far below one half.
  const int w =
      std::max(1, 47 - log2_of(static_cast<uint64_t>(N)) - log2_of(static_cast<uint64_t>(largest) + 1));
  Poly limb(N), prod(N);
  std::memset(out, 0, sizeof(Torus) * static_cast<size_t>(N));
  for (int shift = 0; shift < 64; shift += w) {
    // The last limb takes whatever bits remain. In the 36-bit example the second pass starts at
    // bit 36 and keeps the 28 left.
    const Torus mask = w >= 64 - shift ? ~Torus{0} : (Torus{1} << w) - 1;
    for (int i = 0; i < N; ++i) limb.p->coeffs[i] = (x->coeffs[i] >> shift) & mask;
    polynomial_mul_torus(prod.p, s, limb.p);
    // Products may be negative; unsigned shifts and additions wrap, which gives the right sum
    // modulo 2^64.
    for (int i = 0; i < N; ++i) out[i] += prod.p->coeffs[i] << shift;
  }
  // The buffers hold pieces derived from keys and messages, so they are overwritten before Poly's
  // destructors free them.
  secure_wipe(limb.p->coeffs, sizeof(Torus) * static_cast<size_t>(N));
  secure_wipe(prod.p->coeffs, sizeof(Torus) * static_cast<size_t>(N));
}

// Computes b minus the sum of a_i s_i modulo 2^64, which is the message plus the error. With
// exact_mul the transform's rounding stays out of the result, so small errors can be measured. The
// key is the first factor because its coefficients are small.
std::vector<Torus> exact_phase(TRLWE c, TRLWE_Key key) {
  const int N = c->b->N;
  std::vector<Torus> phase(c->b->coeffs, c->b->coeffs + N);
  std::vector<Torus> prod(static_cast<size_t>(N));
  for (int i = 0; i < c->k; ++i) {
    exact_mul(prod.data(), key->s[i], c->a[i]);
    for (int j = 0; j < N; ++j) phase[j] -= prod[j];
  }
  return phase;
}

// Taken about zero, not about the sample mean, so a bias in the errors counts as noise. An empty
// vector gives 0.
double mean_square(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v * v;
  return x.empty() ? 0 : s / static_cast<double>(x.size());
}

// Wilson-Hilferty approximation: the cube root of a chi-square variable over its degrees of
// freedom is nearly normal. z is the normal quantile and dof must be positive. For z = 0 and dof =
// 100 it gives about 99.3, close to the median.
double chi_square_quantile(double z, double dof) {
  const double c = 2 / (9 * dof);
  const double x = 1 - c + z * std::sqrt(c);
  return dof * x * x * x;
}

// Confidence interval for the true mean square, treating the errors as `count` independent centred
// normal values. Dividing by the upper quantile gives the lower end, so z should be positive. With
// mean_sq = 1, count = 100 and z = 2 it is about 0.77 to 1.36.
Interval variance_interval(double mean_sq, double count, double z) {
  return Interval{count * mean_sq / chi_square_quantile(z, count),
                  count * mean_sq / chi_square_quantile(-z, count)};
}

// Lists the experiments that apply to a parameter set, each with the unfolding to pass to
// measure(). A depth of 0 marks an operation the set has no parameters for, and its row is left
// out.
std::vector<std::pair<Op, int>> rows_of(const Params& p) {
  std::vector<std::pair<Op, int>> rows = {
      {Op::tlwe_encryption, 1}, {Op::trlwe_encryption, 1}, {Op::transform_product, 1}};
  if (p.ks_t > 0) rows.push_back({Op::tlwe_keyswitch, 1});
  if (p.ks_t > 0) rows.push_back({Op::tlwe_compact_keyswitch, 1});
  if (p.trlwe_ks_t > 0) rows.push_back({Op::trlwe_keyswitch, 1});
  if (p.priv_t > 0) rows.push_back({Op::private_keyswitch, 1});
  if (p.pack_t > 0) rows.push_back({Op::packing_one, 1});
  if (p.lut_t > 0) rows.push_back({Op::packing_lut, 1});
  if (p.pack_t > 0) rows.push_back({Op::packing_private, 1});
  if (p.full_t > 0) rows.push_back({Op::full_packing, 1});
  rows.push_back({Op::external_product, 1});
  rows.push_back({Op::trgsw_product, 1});
  rows.push_back({Op::blind_rotation, 1});
  // Extra blind rotations, on top of the plain one above: one per unfolding, then one Fourier
  // variant per group size.
  for (int u : p.unfoldings) rows.push_back({Op::blind_rotation, u});
  for (int u : p.groups) rows.push_back({Op::blind_rotation_fourier, u});
  rows.push_back({Op::sample_extraction, 1});
  if (p.rl_t > 0 && p.k == 1) rows.push_back({Op::tensor_product, 1});
  if (p.ks_t > 0) rows.push_back({Op::bootstrap_keyswitch, 1});
  return rows;
}

// Every call draws new keys, so two calls with the same arguments differ in their keys as well as
// their samples. `op` should be one that rows_of lists for p, since the rows build keys from its
// decomposition parameters. `unfolding` matters to the three bootstrap operations and is ignored
// by the others.
Measurement measure(Op op, const Params& p, int runs, int threads, int unfolding) {
  const Setting s(p);
  switch (op) {
    case Op::tlwe_encryption:
      return tlwe_encryption_row(s, runs, threads);
    case Op::trlwe_encryption:
      return trlwe_encryption_row(s, runs, threads);
    case Op::transform_product:
      return transform_product_row(s, runs, threads);
    case Op::tlwe_keyswitch:
      return tlwe_keyswitch_row(s, runs, threads);
    case Op::tlwe_compact_keyswitch:
      return compact_keyswitch_row(s, runs, threads);
    case Op::trlwe_keyswitch:
      return trlwe_keyswitch_row(s, runs, threads);
    case Op::private_keyswitch:
      return private_keyswitch_row(s, runs, threads);
    case Op::packing_one:
    case Op::packing_lut:
    case Op::packing_private:
      return packing_row(s, op, runs, threads);
    case Op::full_packing:
      return full_packing_row(s, runs, threads);
    case Op::external_product:
      return external_product_row(s, runs, threads);
    case Op::trgsw_product:
      return trgsw_product_row(s, runs, threads);
    case Op::blind_rotation:
      return bootstrap_row(s, runs, threads, unfolding, false);
    case Op::blind_rotation_fourier:
      return bootstrap_row(s, runs, threads, unfolding, false, true);
    case Op::sample_extraction:
      return extraction_row(s, runs, threads);
    case Op::tensor_product:
      return tensor_row(s, runs, threads);
    case Op::bootstrap_keyswitch:
      return bootstrap_row(s, runs, threads, unfolding, true);
  }
  // Reached when op matches no case: the result is named "?" and has no errors recorded.
  return Measurement{op, "?"};
}

}  // namespace kestrel::noise
