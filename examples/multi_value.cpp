// Several look-up tables evaluated on one encrypted input with one blind
// rotation (multi-value bootstrapping, Chillotti, Ligier, Orfila, Tap 2021),
// written with the C++ owners of kestrel.hpp.
//
// The four tables of 8 entries are interleaved in one test vector; one
// bootstrap rotates it by the encrypted phase, and one extraction per table
// reads that table's entry. A message m in 0 .. 7 is the torus value m / 16
// (with the padding bit); so is every table entry.
#include <array>
#include <cstdio>
#include <kestrel.hpp>
#include <vector>

namespace {

// Parameters of this example, for demonstration: the library's self-check
// dimensions (small key n = 744, ring N = 2048, k = 1, bootstrap key with
// l = 1, Bg_bit = 23). With 4 x 8 slots the input noise must stay within
// half a slot, 1/128 of the torus: the rounding of the input to the ring's
// 2N = 4096 steps keeps it below a fifth of that. Choose parameters for
// your own security target.
struct MultiValueParams {
  int n = 744;                              // small TLWE key dimension
  double n_sigma = 7.747831515176779e-06;   // its noise
  int N = 2048;                             // ring size
  int k = 1;                                // mask polynomials
  double N_sigma = 2.2148688116005568e-16;  // ring noise
  int l = 1;                                // bootstrap key gadget levels
  int Bg_bit = 23;                          // bits per gadget level
  int message_bits = 3;                     // 8 entries per table
};
constexpr MultiValueParams kParams;

constexpr int kEntries = 1 << kParams.message_bits;
constexpr int kTables = 4;

Torus encode(int m) {
  return int2torus(static_cast<uint64_t>(m), kParams.message_bits + 1);
}
int decode(Torus phase) {
  return static_cast<int>(torus2int(phase, kParams.message_bits + 1));
}

// The tables, modulo 8.
struct Table {
  const char* name;
  int (*fn)(int);
};
const std::array<Table, kTables> kTablesOf = {{
    {"m + 1", [](int m) { return (m + 1) % 8; }},
    {"3 m", [](int m) { return (3 * m) % 8; }},
    {"m^2", [](int m) { return (m * m) % 8; }},
    {"7 - m", [](int m) { return 7 - m; }},
}};

}  // namespace

int main() {
  const MultiValueParams& p = kParams;
  const int big_n = p.k * p.N;

  kestrel::tlwe_key key{tlwe_new_binary_key(p.n, p.n_sigma)};
  kestrel::trlwe_key ring_key{trlwe_new_binary_key(p.N, p.k, p.N_sigma)};
  kestrel::tlwe_key extracted_key{tlwe_alloc_key(big_n, p.N_sigma)};
  trlwe_extract_tlwe_key(extracted_key, ring_key);
  // The TRGSW key refers to ring_key, which outlives it here.
  kestrel::trgsw_key gadget_key{trgsw_new_key(ring_key, p.l, p.Bg_bit)};
  kestrel::bootstrap_key bk{new_bootstrap_key(gadget_key, key, 1)};

  // Table t, entry m at t * kEntries + m; packed entry by entry.
  std::vector<Torus> entries(kTables * kEntries);
  for (int t = 0; t < kTables; ++t)
    for (int m = 0; m < kEntries; ++m) entries[t * kEntries + m] = encode(kTablesOf[t].fn(m));
  kestrel::trlwe tv{trlwe_alloc_new_sample(p.k, p.N)};
  trlwe_torus_packing_many_LUT(tv, entries.data(), kEntries, kTables);

  kestrel::tlwe_array out{tlwe_alloc_sample_array(kTables, big_n), kTables};
  kestrel::tlwe c{tlwe_alloc_sample(p.n)};

  int failures = 0;
  std::printf(" m");
  for (const Table& t : kTablesOf) std::printf("  %6s", t.name);
  std::printf("\n");
  for (int m = 0; m < kEntries; ++m) {
    tlwe_sample(c, encode(m), key);
    multivalue_bootstrap_CLOT21(out, tv, c, bk, kEntries, kTables);
    std::printf("%2d", m);
    int t = 0;
    for (TLWE r : out.handles()) {
      const int got = decode(tlwe_phase(r, extracted_key));
      const bool ok = got == kTablesOf[t].fn(m);
      std::printf("  %5d%s", got, ok ? " " : "!");
      failures += !ok;
      ++t;
    }
    std::printf("\n");
  }
  if (failures != 0) {
    std::printf("multi_value: %d results wrong (marked !)\n", failures);
    return 1;
  }
  std::printf("multi_value: %d tables on %d inputs, one bootstrap per input, every result correct\n", kTables,
              kEntries);
  return 0;
}
