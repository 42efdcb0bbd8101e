// The header, the parameters of every type and their rules, and the sizes
// that follow from them.
#include <bit>
#include <cmath>
#include <cstring>

#include "bootstrap/bootstrap.h"
#include "io/io.h"
#include "keyswitch/keyswitch.h"
#include "ring/fft/fft.h"

// Converts between the fixed-size header and a Header record, and derives from its parameters
// everything a reader or writer needs to know about sizes. The table kTypes drives the header
// code: it says which parameter sits in which slot, so encode_header and decode_header walk the
// same list. decode_header checks only the form of the header; check_params then judges the
// values. layout_of and memory_bytes expect parameters that have passed check_params, because
// their plain products and casts to int rely on those ranges. payload_bytes turns a Layout into a
// byte count. No state is kept between calls.
static_assert(std::endian::native == std::endian::little, "the format is little-endian, as the machines are");

namespace kestrel::io {
namespace {

// Names for the members of Params, used as slot descriptions in kTypes. F_end terminates a slot
// list. F_sigma stands apart because it is the one parameter that is a double, so the header code
// copies its bits instead of going through field().
enum Field {
  F_n,
  F_n_out,
  F_k,
  F_k_out,
  F_N,
  F_l,
  F_Bg_bit,
  F_t,
  F_base_bit,
  F_torus_base,
  F_include_b,
  F_unfolding,
  F_count,
  F_row_bits,
  F_sigma,
  F_end
};

// One row of the format's type table. The F_end terminator matters: slots left out of an
// initializer are zero, which reads as F_n, so a loop over slots has to stop at F_end or at
// kParamSlots.
struct TypeInfo {
  kestrel_type type;
  bool secret;
  bool seedable;
  Field slots[kParamSlots];  // the type's parameters in slot order, then F_end
};

// The parameters of each type in the order of its header slots. Part of the
// format: never reorder.
constexpr TypeInfo kTypes[] = {
    {KESTREL_TYPE_TLWE, false, false, {F_n, F_end}},
    {KESTREL_TYPE_TRLWE, false, false, {F_k, F_N, F_end}},
    {KESTREL_TYPE_TRLWE_COMPRESSED, false, false, {F_k, F_N, F_end}},
    {KESTREL_TYPE_TRLWE_DFT, false, false, {F_k, F_N, F_end}},
    {KESTREL_TYPE_TRGSW, false, false, {F_l, F_Bg_bit, F_k, F_N, F_end}},
    {KESTREL_TYPE_TRGSW_DFT, false, false, {F_l, F_Bg_bit, F_k, F_N, F_end}},
    {KESTREL_TYPE_TRGSW_REG, false, false, {F_l, F_Bg_bit, F_k, F_N, F_end}},
    {KESTREL_TYPE_TLWE_KEY, true, false, {F_n, F_sigma, F_end}},
    {KESTREL_TYPE_TRLWE_KEY, true, false, {F_N, F_k, F_sigma, F_end}},
    {KESTREL_TYPE_TRGSW_KEY, true, false, {F_N, F_k, F_sigma, F_l, F_Bg_bit, F_end}},
    {KESTREL_TYPE_TLWE_KS_KEY, false, true, {F_n, F_t, F_base_bit, F_n_out, F_end}},
    {KESTREL_TYPE_TRLWE_KS_KEY, false, true, {F_k, F_t, F_base_bit, F_k_out, F_N, F_end}},
    {KESTREL_TYPE_TRLWE_PRIV_KS_KEY, false, true, {F_count, F_k, F_t, F_base_bit, F_k_out, F_N, F_end}},
    {KESTREL_TYPE_LUT_PACKING_KS_KEY,
     false,
     false,
     {F_n, F_t, F_base_bit, F_torus_base, F_k_out, F_N, F_end}},
    {KESTREL_TYPE_GENERIC_KS_KEY, false, false, {F_n, F_t, F_base_bit, F_include_b, F_k_out, F_N, F_end}},
    {KESTREL_TYPE_PACKING1_KS_KEY_CDKS21, false, true, {F_count, F_k, F_t, F_base_bit, F_k_out, F_N, F_end}},
    {KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET, false, true, {F_count, F_k, F_t, F_base_bit, F_k_out, F_N, F_end}},
    {KESTREL_TYPE_BOOTSTRAP_KEY, false, true, {F_n, F_k, F_N, F_Bg_bit, F_l, F_unfolding, F_end}},
    {KESTREL_TYPE_BOOTSTRAP_GA_KEY, false, true, {F_n, F_k, F_N, F_Bg_bit, F_l, F_unfolding, F_end}},
    {KESTREL_TYPE_TLWE_KS_KEY_COMPACT, false, true, {F_n, F_t, F_base_bit, F_n_out, F_row_bits, F_end}},
    // unfolding: the group size u.
    {KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER, false, true, {F_n, F_k, F_N, F_Bg_bit, F_l, F_unfolding, F_end}},
};

// Takes the raw 32-bit value, since a type read from a header may match no enumerator. The result
// is null for an unknown type, which callers test before using it.
const TypeInfo* info_of(uint32_t type) {
  for (const TypeInfo& t : kTypes)
    if (static_cast<uint32_t>(t.type) == type) return &t;
  return nullptr;
}

// Returns a pointer into p, so one mapping serves both writing and reading a header. F_sigma and
// F_end give null; the header loops handle both before they call this.
uint64_t* field(Params& p, Field f) {
  switch (f) {
    case F_n:
      return &p.n;
    case F_n_out:
      return &p.n_out;
    case F_k:
      return &p.k;
    case F_k_out:
      return &p.k_out;
    case F_N:
      return &p.N;
    case F_l:
      return &p.l;
    case F_Bg_bit:
      return &p.Bg_bit;
    case F_t:
      return &p.t;
    case F_base_bit:
      return &p.base_bit;
    case F_torus_base:
      return &p.torus_base;
    case F_include_b:
      return &p.include_b;
    case F_unfolding:
      return &p.unfolding;
    case F_count:
      return &p.count;
    case F_row_bits:
      return &p.row_bits;
    default:
      return nullptr;
  }
}

// memcpy puts no alignment demand on the byte buffer. The bytes keep the machine's order, which
// the assertion at the top pins to that of the format.
void put32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}
void put64(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// ---- Ranges ------------------------------------------------------------------

// The ranges of the operations themselves (the checks of the layers below),
// so that every object the library makes loads and every object that loads
// passes the checks of the operations that use it. Sizes beyond the
// machine's memory are refused later, by memory_bytes.

// TLWE dimensions and the rows of switching keys.
bool dimension_ok(uint64_t n) {
  // Besides refusing zero, the upper bound is what lets later code cast a dimension to int and
  // multiply it by levels and table entries.
  return n >= 1 && n <= static_cast<uint64_t>(check::kMaxDimension);
}
// Ring sizes: powers of two the transform serves (every ring object is
// encrypted, decrypted or multiplied through it).
bool ring_ok(uint64_t N) {
  return N >= static_cast<uint64_t>(fft::kMinSize) && N <= static_cast<uint64_t>(check::kMaxCoefficients) &&
         is_power_of_two(N);
}
// Mask polynomials of samples and ring keys.
bool masks_ok(uint64_t k) {
  return k >= 1 && k <= static_cast<uint64_t>(check::kMaxMasks);
}
// A gadget of l levels of Bg_bit bits (check::gadget): at most every bit.
bool gadget_ok(uint64_t l, uint64_t Bg_bit) {
  // Both factors are bounded before they are multiplied, so the product cannot wrap. Without that,
  // l = Bg_bit = 2^32 would give 2^64, which is 0 in 64 bits and would pass.
  constexpr uint64_t kBits = check::kMaxGadgetBits;
  return l >= 1 && Bg_bit >= 1 && l <= kBits && Bg_bit <= kBits && l * Bg_bit <= kBits;
}
// The digits of a switching key (check::gadget); a table of 2^base_bit - 1
// entries per level also obeys check::table_gadget.
bool digits_ok(uint64_t t, uint64_t base_bit, bool table) {
  // With table set, the base is bounded further because the key stores an entry count exponential
  // in base_bit; table_entries also needs the shift to stay below 64.
  if (!gadget_ok(t, base_bit)) return false;
  return !table || base_bit <= static_cast<uint64_t>(check::kMaxTableBaseBit);
}
// The value may come from raw header bits, so it can be any double, including NaN or an infinity.
// Zero is accepted.
bool sigma_ok(double sigma) {
  return std::isfinite(sigma) && sigma >= 0 && sigma <= check::kMaxSigma;
}
// A bootstrap's output: the extraction of a TRLWE sample, of dimension k N.
bool extraction_ok(uint64_t k, uint64_t N) {
  // The caller tests masks_ok and ring_ok first in the same && chain, which keeps k * N from
  // wrapping.
  return k * N <= static_cast<uint64_t>(check::kMaxDimension);
}

// The rows of one TRGSW sample: l levels for each of the k masks and the body. For k = 1 and l = 3
// that is 6.
uint64_t rows(uint64_t k, uint64_t l) {
  return (k + 1) * l;
}

// ---- Allocation sizes (what the builders of codec.cpp request) ---------------

uint64_t tlwe_bytes(uint64_t n) {
  return sizeof(kestrel_tlwe) + 8 * n;
}
uint64_t poly_bytes(uint64_t N) {
  // The equal record sizes let one formula serve plain and frequency-domain polynomials; both hold
  // N coefficients of 8 bytes.
  static_assert(sizeof(kestrel_torus_polynomial) == sizeof(kestrel_dft_polynomial));
  return sizeof(kestrel_torus_polynomial) + 8 * N;
}
// The record, an array of k mask pointers, and k + 1 polynomials. With k = 1 and N = 1024 the
// coefficients alone take 2 * 8192 = 16384 bytes.
uint64_t trlwe_bytes(uint64_t k, uint64_t N) {
  static_assert(sizeof(kestrel_trlwe) == sizeof(kestrel_trlwe_dft));
  return sizeof(kestrel_trlwe) + 8 * k + (k + 1) * poly_bytes(N);
}
// A two-word polynomial takes the place of the k full masks. For N = 1024 the coefficients take 16
// + 8192 bytes, whatever k is.
uint64_t compressed_bytes(uint64_t k, uint64_t N) {
  return sizeof(kestrel_trlwe) + 8 * (k > 1 ? k : 1) + poly_bytes(2) + poly_bytes(N);
}
// Passing N = 0 counts the records and pointer arrays without any coefficients; block_key_bytes
// uses that for keys whose coefficients live in one shared block.
uint64_t trgsw_bytes(uint64_t l, uint64_t k, uint64_t N) {
  static_assert(sizeof(kestrel_trgsw) == sizeof(kestrel_trgsw_dft));
  return add_sat(sizeof(kestrel_trgsw) + 8 * rows(k, l), mul_sat(rows(k, l), trlwe_bytes(k, N)));
}
// A key has k polynomials and no body, hence k here where a sample has k + 1.
uint64_t trlwe_key_bytes(uint64_t N, uint64_t k) {
  return sizeof(kestrel_trlwe_key) + 8 * k + k * poly_bytes(N);
}
// A TRLWE switching key of `k` rows, t levels, entries of k_out masks.
uint64_t trlwe_ks_bytes(uint64_t k, uint64_t t, uint64_t k_out, uint64_t N) {
  // Two levels of pointers come first: one per row, then t per row. k may be as large as a TLWE
  // dimension here, so the products with whole samples are saturated.
  uint64_t b = sizeof(kestrel_trlwe_ks_key) + 8 * k + mul_sat(k, 8 * t);
  return add_sat(b, mul_sat(k * t, trlwe_bytes(k_out, N)));
}
// For base_bit = 4 this is 15. The shift needs base_bit below 64, which digits_ok ensures for the
// types that use tables.
uint64_t table_entries(uint64_t base_bit) {
  return (uint64_t{1} << base_bit) - 1;
}
// A block of large_aligned_malloc: whole 2 MiB pages from 2 MiB on.
uint64_t large_block(uint64_t bytes) {
  // Where size_t is narrower than 64 bits, this keeps the cast from cutting a huge size down to a
  // small one.
  return bytes > SIZE_MAX ? UINT64_MAX : large_block_bytes(static_cast<size_t>(bytes));
}
// A plain or frequency-domain bootstrap key of `entries` entries: the
// records of every entry, and their coefficients in one large block
// (codec.cpp, new_gsw_dft_block_array).
uint64_t block_key_bytes(const Params& p, uint64_t entries) {
  // Each entry has (k+1) * l rows of k + 1 polynomials. For 630 entries, k = 1, l = 3 and N = 1024
  // that is 630 * 6 * 2 = 7560 polynomials, or 61931520 bytes, which large_block rounds up to 30
  // pages of 2 MiB.
  const uint64_t polys = mul_sat(entries, rows(p.k, p.l) * (p.k + 1));
  return add_sat(
      add_sat(sizeof(kestrel_bootstrap_key) + 8 * entries, mul_sat(entries, trgsw_bytes(p.l, p.k, 0))),
      large_block(mul_sat(polys, 8 * p.N)));
}

}  // namespace

bool type_known(kestrel_type type) {
  return info_of(static_cast<uint32_t>(type)) != nullptr;
}

// False is also the answer for an unknown type, so it does not show that the type exists;
// type_known does.
bool type_secret(kestrel_type type) {
  const TypeInfo* t = info_of(static_cast<uint32_t>(type));
  return t != nullptr && t->secret;
}

bool type_seedable(kestrel_type type) {
  const TypeInfo* t = info_of(static_cast<uint32_t>(type));
  return t != nullptr && t->seedable;
}

// ok starts out false and the switch has no default, so an unknown type ends as
// KESTREL_ERR_PARAMS. Within a case the order of the && terms counts: range tests stand before the
// products and int casts that depend on them.
kestrel_status check_params(kestrel_type type, const Params& p) {
  bool ok = false;
  switch (type) {
    case KESTREL_TYPE_TLWE:
      ok = dimension_ok(p.n);
      break;
    case KESTREL_TYPE_TRLWE:
    case KESTREL_TYPE_TRLWE_COMPRESSED:
    case KESTREL_TYPE_TRLWE_DFT:
      ok = masks_ok(p.k) && ring_ok(p.N);
      break;
    case KESTREL_TYPE_TRGSW:
    case KESTREL_TYPE_TRGSW_DFT:
    case KESTREL_TYPE_TRGSW_REG:
      ok = gadget_ok(p.l, p.Bg_bit) && masks_ok(p.k) && ring_ok(p.N);
      break;
    case KESTREL_TYPE_TLWE_KEY:
      ok = dimension_ok(p.n) && sigma_ok(p.sigma);
      break;
    case KESTREL_TYPE_TRLWE_KEY:
      ok = ring_ok(p.N) && masks_ok(p.k) && sigma_ok(p.sigma);
      break;
    case KESTREL_TYPE_TRGSW_KEY:
      ok = ring_ok(p.N) && masks_ok(p.k) && sigma_ok(p.sigma) && gadget_ok(p.l, p.Bg_bit);
      break;
    case KESTREL_TYPE_TLWE_KS_KEY:
      ok = dimension_ok(p.n) && digits_ok(p.t, p.base_bit, true) && dimension_ok(p.n_out);
      break;
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT:
      ok = dimension_ok(p.n) && digits_ok(p.t, p.base_bit, true) && dimension_ok(p.n_out) &&
           check::compact_row_bits_ok(static_cast<long long>(p.row_bits));
      break;
    case KESTREL_TYPE_TRLWE_KS_KEY:
      // The rows are the input key's polynomials: as many as a TLWE
      // dimension for the full-packing key.
      ok = dimension_ok(p.k) && digits_ok(p.t, p.base_bit, false) && masks_ok(p.k_out) && ring_ok(p.N);
      break;
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET: {
      // Keys of one input polynomial, as their constructors make them.
      uint64_t count = 2;
      // count follows from N and is stored only to be compared. For N = 1024 a packing key must
      // say 10, an automorphism key set 1024, and the private key 2.
      if (type == KESTREL_TYPE_PACKING1_KS_KEY_CDKS21) count = static_cast<uint64_t>(log2_of(p.N));
      if (type == KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET) count = p.N;
      // Their operations work on one mask polynomial, in and out.
      ok = ring_ok(p.N) && p.count == count && p.k == 1 && digits_ok(p.t, p.base_bit, false) && p.k_out == 1;
      break;
    }
    case KESTREL_TYPE_LUT_PACKING_KS_KEY:
      // Blocks of N / torus_base coefficients that tile the ring, one mask
      // polynomial (check::lut_ks_key).
      ok = ring_ok(p.N) && dimension_ok(p.n) && digits_ok(p.t, p.base_bit, true) && p.torus_base >= 1 &&
           p.torus_base <= p.N && p.N % p.torus_base == 0 && p.k_out == 1;
      break;
    case KESTREL_TYPE_GENERIC_KS_KEY:
      // The private kind (with the body's row) multiplies by -S: k = 1.
      ok = ring_ok(p.N) && dimension_ok(p.n) && digits_ok(p.t, p.base_bit, true) && p.include_b <= 1 &&
           masks_ok(p.k_out) && (p.include_b == 0 || p.k_out == 1);
      break;
    case KESTREL_TYPE_BOOTSTRAP_KEY:
      // unfolding is bounded before it is cast to int. Otherwise 2^32 + 2 would be cut to 2 and
      // accepted, while the sizes were computed from a different number than the header holds.
      ok = dimension_ok(p.n) && masks_ok(p.k) && ring_ok(p.N) && extraction_ok(p.k, p.N) &&
           gadget_ok(p.l, p.Bg_bit) &&
           (p.unfolding == 1 ||
            (p.unfolding < 31 &&
             bootstrap::is_supported_unfolding(static_cast<int>(p.unfolding), static_cast<int>(p.n))));
      break;
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
      // As for the plain key, the bound on unfolding precedes the cast. The value 1 has no
      // shortcut here and is left to is_supported_group.
      ok = dimension_ok(p.n) && masks_ok(p.k) && ring_ok(p.N) && extraction_ok(p.k, p.N) &&
           gadget_ok(p.l, p.Bg_bit) && p.unfolding <= 4 &&
           bootstrap::is_supported_group(static_cast<int>(p.unfolding), static_cast<int>(p.n));
      break;
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY:
      // The automorphism-based rotation works on k = 1.
      ok = dimension_ok(p.n) && p.k == 1 && ring_ok(p.N) && p.N <= static_cast<uint64_t>(check::kMaxGaRing) &&
           gadget_ok(p.l, p.Bg_bit) && p.unfolding == 1;
      break;
  }
  return ok ? KESTREL_OK : KESTREL_ERR_PARAMS;
}

// Describes the payload as groups of equal items, giving for each the mask count, length, number
// of items and number of seeds. seeds is 0 exactly for the types that kTypes marks as not
// seedable. An unknown type yields no groups, and so a payload of zero bytes.
Layout layout_of(kestrel_type type, const Params& p) {
  Layout out;
  // bits is the word width of an item; the compact switching key is the one type that passes its
  // own.
  auto add = [&](ItemKind kind, uint64_t k, uint64_t len, uint64_t count, uint64_t seeds,
                 uint64_t bits = 64) { out.group[out.groups++] = Group{kind, k, len, count, seeds, bits}; };
  switch (type) {
    case KESTREL_TYPE_TLWE:
      add(ItemKind::tlwe, 0, p.n, 1, 0);
      break;
    case KESTREL_TYPE_TRLWE:
      add(ItemKind::trlwe, p.k, p.N, 1, 0);
      break;
    case KESTREL_TYPE_TRLWE_COMPRESSED:
      add(ItemKind::compressed, p.k, p.N, 1, 0);
      break;
    case KESTREL_TYPE_TRLWE_DFT:
      add(ItemKind::trlwe_dft, p.k, p.N, 1, 0);
      break;
    case KESTREL_TYPE_TRGSW:
      add(ItemKind::trlwe, p.k, p.N, rows(p.k, p.l), 0);
      break;
    case KESTREL_TYPE_TRGSW_DFT:
      add(ItemKind::trlwe_dft, p.k, p.N, rows(p.k, p.l), 0);
      break;
    // A register is two TRGSW samples, so k = 1 and l = 3 give 12 rows.
    case KESTREL_TYPE_TRGSW_REG:
      add(ItemKind::trlwe_dft, p.k, p.N, 2 * rows(p.k, p.l), 0);
      break;
    case KESTREL_TYPE_TLWE_KEY:
      add(ItemKind::words, 0, p.n, 1, 0);
      break;
    // Both key types have the same payload, the k key polynomials. The gadget of a TRGSW key and
    // the sigma of either travel in the header alone.
    case KESTREL_TYPE_TRLWE_KEY:
    case KESTREL_TYPE_TRGSW_KEY:
      add(ItemKind::words, 0, p.N, p.k, 0);
      break;
    // One sample per input coefficient, level and table entry: n = 630, t = 8 and base_bit = 2
    // give 630 * 8 * 3 = 15120. All of them share one seed.
    case KESTREL_TYPE_TLWE_KS_KEY:
      add(ItemKind::tlwe, 0, p.n_out, p.n * p.t * table_entries(p.base_bit), 1);
      break;
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT:
      // No factor for table entries: the compact key keeps one row per coefficient and level, 630
      // * 8 = 5040 for n = 630 and t = 8.
      add(ItemKind::row, 0, p.n_out, p.n * p.t, 1, p.row_bits);
      break;
    case KESTREL_TYPE_TRLWE_KS_KEY:
      add(ItemKind::trlwe_dft, p.k_out, p.N, p.k * p.t, 1);
      break;
    // These are arrays of count separate keys, each with a seed of its own.
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET:
      add(ItemKind::trlwe_dft, p.k_out, p.N, p.count * p.k * p.t, p.count);
      break;
    case KESTREL_TYPE_LUT_PACKING_KS_KEY:
      // n * torus_base alone can reach about 2^60, so the further product with levels and entries
      // has to saturate.
      add(ItemKind::compressed, p.k_out, p.N, mul_sat(p.n * p.torus_base, p.t * table_entries(p.base_bit)),
          0);
      break;
    case KESTREL_TYPE_GENERIC_KS_KEY:
      // include_b is 0 or 1 and adds one more input row, for the body: n = 630 becomes 631.
      add(ItemKind::compressed, p.k_out, p.N, (p.n + p.include_b) * p.t * table_entries(p.base_bit), 0);
      break;
    case KESTREL_TYPE_BOOTSTRAP_KEY:
      // The item kind changes with unfolding, not just the count: a key without unfolding is
      // stored in the frequency domain, an unfolded one as plain torus polynomials.
      if (p.unfolding == 1)
        add(ItemKind::trlwe_dft, p.k, p.N, p.n * rows(p.k, p.l), 1);
      else
        add(ItemKind::trlwe, p.k, p.N,
            static_cast<uint64_t>(
                bootstrap::unfolded_entries(static_cast<int>(p.n), static_cast<int>(p.unfolding))) *
                rows(p.k, p.l),
            1);
      break;
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
      add(ItemKind::trlwe_dft, p.k, p.N,
          static_cast<uint64_t>(
              bootstrap::fourier_entries(static_cast<int>(p.n), static_cast<int>(p.unfolding))) *
              rows(p.k, p.l),
          1);
      break;
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY:
      // This is the one type with two groups. The bootstrap rows share a single seed, while the
      // automorphism keys that follow have one seed each.
      add(ItemKind::trlwe_dft, p.k, p.N, p.n * rows(p.k, p.l), 1);
      // The N automorphism keys: one input polynomial, t = l levels each.
      add(ItemKind::trlwe_dft, p.k, p.N, p.N * p.l, p.N);
      break;
  }
  return out;
}

// All sums and products saturate, so an impossible size comes out as a huge number and not as a
// small wrapped one that would seem to fit.
uint64_t payload_bytes(const Layout& layout, bool seeded) {
  uint64_t total = 0;
  for (int g = 0; g < layout.groups; ++g) {
    const Group& gr = layout.group[g];
    const uint64_t E = gr.count;
    uint64_t bytes = 0;
    switch (gr.kind) {
      case ItemKind::tlwe:
        // Seeding replaces all masks of the group by gr.seeds seeds of 16 bytes; the bodies are
        // stored in either form. For 15120 samples of dimension 630 this drops 15120 * 5040 =
        // 76204800 bytes of masks, before padding.
        if (seeded) bytes = pad64(mul_sat(16, gr.seeds));
        if (!seeded) bytes = add_sat(bytes, mul_sat(E, pad64(mul_sat(8, gr.len))));
        bytes = add_sat(bytes, pad64(mul_sat(8, E)));
        break;
      case ItemKind::trlwe:
      case ItemKind::trlwe_dft: {
        // Every polynomial is padded by itself, whereas the one-word bodies of the TLWE case above
        // are padded together as a single array.
        const uint64_t poly = pad64(mul_sat(8, gr.len));
        if (seeded) bytes = pad64(mul_sat(16, gr.seeds));
        if (!seeded) bytes = add_sat(bytes, mul_sat(mul_sat(E, gr.k), poly));
        bytes = add_sat(bytes, mul_sat(E, poly));
        break;
      }
      case ItemKind::compressed:
        // 16 bytes per sample, padded as one run, and then a body polynomial per sample. Neither
        // gr.k nor seeded changes the size, since this kind never stores full masks.
        bytes = add_sat(pad64(mul_sat(16, E)), mul_sat(E, pad64(mul_sat(8, gr.len))));
        break;
      case ItemKind::words:
        bytes = mul_sat(E, pad64(mul_sat(8, gr.len)));
        break;
      case ItemKind::row: {
        // Bytes per word: 32 bits give 4. An unseeded row is the mask plus one body word, so a
        // length of 630 takes 631 * 4 = 2524 bytes before padding, and each row is padded. Seeded,
        // just the body words remain, packed into one array.
        const uint64_t word = gr.bits / 8;
        if (seeded)
          bytes = add_sat(pad64(mul_sat(16, gr.seeds)), pad64(mul_sat(E, word)));
        else
          bytes = mul_sat(E, pad64(mul_sat(word, add_sat(gr.len, 1))));
        break;
      }
    }
    total = add_sat(total, bytes);
  }
  return total;
}

uint64_t memory_bytes(kestrel_type type, const Params& p) {
  // Every count below is bounded by check_params far inside 64 bits (at most
  // 2^30 each, 2^16 for masks and table entries, 64 for levels); only
  // products of several counts can overflow and are saturated.
  switch (type) {
    case KESTREL_TYPE_TLWE:
      return tlwe_bytes(p.n);
    case KESTREL_TYPE_TRLWE:
      return trlwe_bytes(p.k, p.N);
    case KESTREL_TYPE_TRLWE_COMPRESSED:
      return compressed_bytes(p.k, p.N);
    case KESTREL_TYPE_TRLWE_DFT:
      return trlwe_bytes(p.k, p.N);
    case KESTREL_TYPE_TRGSW:
    case KESTREL_TYPE_TRGSW_DFT:
      return trgsw_bytes(p.l, p.k, p.N);
    // The register's own record plus its two complete samples.
    case KESTREL_TYPE_TRGSW_REG:
      return add_sat(sizeof(kestrel_trgsw_reg), mul_sat(2, trgsw_bytes(p.l, p.k, p.N)));
    case KESTREL_TYPE_TLWE_KEY:
      return sizeof(kestrel_tlwe_key) + 8 * p.n;
    case KESTREL_TYPE_TRLWE_KEY:
      return trlwe_key_bytes(p.N, p.k);
    case KESTREL_TYPE_TRGSW_KEY:
      return sizeof(kestrel_trgsw_key) + trlwe_key_bytes(p.N, p.k);
    case KESTREL_TYPE_TLWE_KS_KEY: {
      const uint64_t e = table_entries(p.base_bit);
      // Pointer arrays only: one pointer per input coefficient and one per level, with those per
      // table entry added next. The samples themselves follow below.
      uint64_t b = sizeof(kestrel_tlwe_ks_key) + 8 * p.n + 8 * p.n * p.t;
      b = add_sat(b, mul_sat(p.n * p.t, 8 * e));
      // Records and masks in two blocks (the masks on whole 2 MiB pages),
      // each mask row rounded up to 8 words.
      const uint64_t total = p.n * p.t * e;
      b = add_sat(b, mul_sat(total, sizeof(kestrel_tlwe)));
      // An output dimension of 630 occupies 632 words, or 5056 bytes, per mask row.
      return add_sat(b,
                     large_block(mul_sat(total, 8 * keyswitch::table_row_words(static_cast<int>(p.n_out)))));
    }
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT: {
      // The compact key has no pointer tables: its size is one record and one large block of n * t
      // rows.
      const uint64_t row =
          keyswitch::compact_row_bytes(static_cast<int>(p.n_out), static_cast<int>(p.row_bits));
      return add_sat(sizeof(kestrel_tlwe_ks_key), large_block(mul_sat(p.n * p.t, row)));
    }
    case KESTREL_TYPE_TRLWE_KS_KEY:
      return trlwe_ks_bytes(p.k, p.t, p.k_out, p.N);
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET:
      // An array of count pointers, and behind each a complete switching key.
      return add_sat(8 * p.count, mul_sat(p.count, trlwe_ks_bytes(p.k, p.t, p.k_out, p.N)));
    case KESTREL_TYPE_LUT_PACKING_KS_KEY: {
      const uint64_t e = table_entries(p.base_bit);
      // One box per input coefficient and block. Each box has a pointer, an array of t level
      // pointers and, per level, an array of entry pointers; the compressed samples come last.
      // boxes can be about 2^60, so every product with it saturates.
      const uint64_t boxes = p.n * p.torus_base;
      uint64_t b = sizeof(kestrel_lut_packing_ks_key) + 8 * p.n;
      b = add_sat(b, mul_sat(8, boxes));
      b = add_sat(b, mul_sat(boxes, 8 * p.t));
      b = add_sat(b, mul_sat(mul_sat(boxes, p.t), 8 * e));
      return add_sat(b, mul_sat(mul_sat(mul_sat(boxes, p.t), e), compressed_bytes(p.k_out, p.N)));
    }
    case KESTREL_TYPE_GENERIC_KS_KEY: {
      const uint64_t e = table_entries(p.base_bit);
      // The input rows, with the body's row when include_b is 1; this must agree with the item
      // count in layout_of.
      const uint64_t R = p.n + p.include_b;
      uint64_t b = sizeof(kestrel_generic_ks_key) + 8 * R + 8 * R * p.t;
      b = add_sat(b, mul_sat(R * p.t, 8 * e));
      return add_sat(b, mul_sat(R * p.t * e, compressed_bytes(p.k_out, p.N)));
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY: {
      // Without unfolding the coefficients share one large block; an unfolded key has separately
      // allocated samples, so each is counted in full.
      if (p.unfolding == 1) return block_key_bytes(p, p.n);
      const uint64_t entries = static_cast<uint64_t>(
          bootstrap::unfolded_entries(static_cast<int>(p.n), static_cast<int>(p.unfolding)));
      return add_sat(sizeof(kestrel_bootstrap_key) + 8 * entries,
                     mul_sat(entries, trgsw_bytes(p.l, p.k, p.N)));
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
      return block_key_bytes(p, static_cast<uint64_t>(bootstrap::fourier_entries(
                                    static_cast<int>(p.n), static_cast<int>(p.unfolding))));
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY: {
      // The two pointer arrays: n bootstrap samples and N automorphism keys. Each of those keys is
      // sized below as a switching key of one input row with l levels.
      uint64_t b = sizeof(kestrel_bootstrap_ga_key) + 8 * p.n + 8 * p.N;
      b = add_sat(b, mul_sat(p.n, trgsw_bytes(p.l, p.k, p.N)));
      return add_sat(b, mul_sat(p.N, trlwe_ks_bytes(1, p.l, p.k, p.N)));
    }
  }
  // Reached for an unknown type. The largest value makes the request fail a size limit instead of
  // looking like an empty object.
  return UINT64_MAX;
}

// ---- Header -------------------------------------------------------------------

void encode_header(const Header& h, uint8_t out[kHeaderBytes]) {
  // Clearing first gives the unused slots the zeros that decode_header insists on.
  std::memset(out, 0, kHeaderBytes);
  std::memcpy(out, kMagic, sizeof kMagic);
  put32(out + 8, kVersion);
  put32(out + 12, h.type);
  put32(out + 16, h.flags);
  put32(out + 20, static_cast<uint32_t>(kHeaderBytes));
  put64(out + 24, h.payload);
  const TypeInfo* t = info_of(h.type);
  // A copy, because field() needs a Params it may point into for writing.
  Params p = h.params;
  // Slot s lies at offset 32 + 8 * s, after the fixed fields. For a TRGSW key l is slot 3, hence
  // at offset 56. An unknown type leaves all slots zero.
  for (int s = 0; t != nullptr && s < kParamSlots && t->slots[s] != F_end; ++s) {
    uint64_t v;
    // The bits of the double are stored unchanged, so sigma survives a round trip exactly.
    if (t->slots[s] == F_sigma)
      std::memcpy(&v, &p.sigma, 8);
    else
      v = *field(p, t->slots[s]);
    put64(out + 32 + 8 * s, v);
  }
}

kestrel_status decode_header(const uint8_t* in, size_t len, kestrel_type expected, Header* out) {
  // Only the bytes present are compared. A proper header cut short, even to nothing, is then
  // reported as truncated, while wrong leading bytes are a format error at any length.
  const size_t magic = len < sizeof kMagic ? len : sizeof kMagic;
  if (std::memcmp(in, kMagic, magic) != 0) return KESTREL_ERR_FORMAT;
  if (len < kHeaderBytes) return KESTREL_ERR_TRUNCATED;
  // The version is tested before the remaining fields, since their meaning depends on it; another
  // version is reported as such and not as a malformed header.
  if (get32(in + 8) != kVersion) return KESTREL_ERR_VERSION;
  if (get32(in + 20) != kHeaderBytes) return KESTREL_ERR_FORMAT;
  out->type = get32(in + 12);
  // out->type is already set at this point, so on a mismatch the caller's record holds the type
  // that was found. On any failure the other fields of out are not to be relied on.
  if (out->type != static_cast<uint32_t>(expected)) return KESTREL_ERR_TYPE;
  const TypeInfo* t = info_of(out->type);
  if (t == nullptr) return KESTREL_ERR_TYPE;
  out->flags = get32(in + 16);
  out->payload = get64(in + 24);
  // Parameters that the type does not have read as zero, whatever out held before. Those it has
  // are stored unjudged, as are flags and payload; the ranges are for check_params.
  out->params = Params{};
  int s = 0;
  for (; s < kParamSlots && t->slots[s] != F_end; ++s) {
    const uint64_t v = get64(in + 32 + 8 * s);
    if (t->slots[s] == F_sigma)
      std::memcpy(&out->params.sigma, &v, 8);
    else
      *field(out->params, t->slots[s]) = v;
  }
  // s carries on from the first unused slot. Requiring zeros there means that a header cannot
  // carry values that would otherwise be silently ignored.
  for (; s < kParamSlots; ++s)
    if (get64(in + 32 + 8 * s) != 0) return KESTREL_ERR_FORMAT;
  return KESTREL_OK;
}

}  // namespace kestrel::io
