// Storage: serializing and loading the plain bootstrap key of
// BM_functional_bootstrap (n 744, N 2048, l 1, Bg 2^23) to and from memory,
// checksum and validation included, against a plain copy of as many bytes;
// and the checksum candidates over a buffer of the key's size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_keys.h"
#include "kestrel.h"

namespace {

using kestrel::bench::kLargeSigma;
using kestrel::bench::kSmallSigma;

// Owns one block of n bytes aligned to 64, released by the destructor. posix_memalign reports
// failure through its return value, and the constructor aborts on it, so p is never null once
// construction is done.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t n) : size(n) {
    if (posix_memalign(reinterpret_cast<void**>(&p), 64, n) != 0) std::abort();
    // Reads of pages that were never written can all be served from one shared zero page, so a
    // copy out of an untouched buffer would mostly measure the cache. Writing first gives each
    // page memory of its own.
    std::memset(p, 0, n);  // touch every page outside the timed loops
  }
  ~AlignedBuffer() { std::free(p); }
  uint8_t* p = nullptr;
  size_t size;
};

// The key of BM_functional_bootstrap and its plain image.
struct KeyImage {
  // The parameters must match BM_functional_bootstrap's by hand: 744 entries x 4 polynomials x
  // 2048 coefficients x 8 bytes = 48,758,784 bytes, the 48 MB the other benchmarks here refer to.
  // The three source keys are needed only for the generation and go at once.
  KeyImage() {
    TLWE_Key small = tlwe_new_binary_key(744, kSmallSigma);
    TRLWE_Key ring = trlwe_new_binary_key(2048, 1, kLargeSigma);
    TRGSW_Key gsw = trgsw_new_key(ring, 1, 23);
    key = new_bootstrap_key(gsw, small, 1);
    free_trgsw_key(gsw);
    free_trlwe_key(ring);
    free_tlwe_key(small);
    // Size of the plain form (flags 0); deserialize_loop asks again with its own flags.
    bytes = kestrel_serialized_size(key, KESTREL_TYPE_BOOTSTRAP_KEY, 0);
  }
  ~KeyImage() { free_bootstrap_key(key); }
  Bootstrap_Key key;
  size_t bytes;
};

// Built on the first call and kept until the program exits. Callers fetch it before their timed
// loop, so the generation is not measured, and a run that filters these benchmarks out does not
// pay for it.
KeyImage& key_image() {
  static KeyImage k;
  return k;
}

void BM_serialize_bootstrap_key(benchmark::State& state) {
  KeyImage& k = key_image();
  AlignedBuffer buf(k.bytes);
  for (auto _ : state) {
    size_t written = 0;
    if (kestrel_serialize(buf.p, buf.size, &written, k.key, KESTREL_TYPE_BOOTSTRAP_KEY, 0) != KESTREL_OK)
      state.SkipWithError("serialize failed");
    // Exposing the pointer and then clobbering memory makes the compiler treat the written bytes
    // as read, so the stores can't be dropped.
    benchmark::DoNotOptimize(buf.p);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(k.bytes));
}
BENCHMARK(BM_serialize_bootstrap_key)->Unit(benchmark::kMillisecond);

// Loads of the key's image in one form; each loaded key's release is outside
// the timing.
void deserialize_loop(benchmark::State& state, int flags) {
  KeyImage& k = key_image();
  // The size depends on the form, so buffer and byte rate both follow flags instead of using
  // k.bytes.
  const size_t bytes = kestrel_serialized_size(k.key, KESTREL_TYPE_BOOTSTRAP_KEY, flags);
  AlignedBuffer buf(bytes);
  size_t written = 0;
  kestrel_serialize(buf.p, buf.size, &written, k.key, KESTREL_TYPE_BOOTSTRAP_KEY, flags);
  for (auto _ : state) {
    void* obj = nullptr;
    // Takes the length actually written, and flags 0 for either form: the form chosen by the
    // caller is not passed on here.
    if (kestrel_deserialize(&obj, KESTREL_TYPE_BOOTSTRAP_KEY, buf.p, written, 0) != KESTREL_OK)
      state.SkipWithError("deserialize failed");
    state.PauseTiming();
    free_bootstrap_key(static_cast<Bootstrap_Key>(obj));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  // Polynomials per key: 744 entries x 2 rows (k + 1 = 2, l = 1) x 2 polynomials a row = 2976.
  // Dividing the time by it gives a cost per polynomial.
  state.counters["transforms"] = 744.0 * 4;
}

void BM_deserialize_bootstrap_key(benchmark::State& state) {
  deserialize_loop(state, 0);
}
BENCHMARK(BM_deserialize_bootstrap_key)->Unit(benchmark::kMillisecond);

// Runs f with the allocator keeping the memory of released keys, so that
// each new key reuses pages already mapped: without the kernel's first touch
// of 48 MB of fresh pages, which both loading and generation pay otherwise
// (on this machine's virtual processors about 3 us a page).
template <class F>
void with_pages_reused(F f) {
  // Both limits matter: a block above the mmap threshold gets its own mapping, which free unmaps
  // at once, and free space at the top of the heap goes back to the kernel once it exceeds the
  // trim threshold.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  f();
  // These settings are process-wide, so they are lowered again for the benchmarks that run later.
  // Having been set explicitly, they stay at 128 KiB, as glibc stops adjusting them by itself.
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
}

void BM_deserialize_bootstrap_key_reused(benchmark::State& state) {
  with_pages_reused([&] { deserialize_loop(state, 0); });
}
BENCHMARK(BM_deserialize_bootstrap_key_reused)->Unit(benchmark::kMillisecond);

// Generation of the same key, pages reused as above (BM_bootstrap_keygen
// generates it on fresh pages).
void BM_bootstrap_keygen_reused(benchmark::State& state) {
  TLWE_Key small = tlwe_new_binary_key(744, kSmallSigma);
  TRLWE_Key ring = trlwe_new_binary_key(2048, 1, kLargeSigma);
  TRGSW_Key gsw = trgsw_new_key(ring, 1, 23);
  with_pages_reused([&] {
    for (auto _ : state) {
      Bootstrap_Key bk = new_bootstrap_key(gsw, small, 1);
      state.PauseTiming();
      // Released within the pass, so that the next generation can take over the same memory.
      free_bootstrap_key(bk);
      state.ResumeTiming();
    }
  });
  free_trgsw_key(gsw);
  free_trlwe_key(ring);
  free_tlwe_key(small);
}
BENCHMARK(BM_bootstrap_keygen_reused)->Unit(benchmark::kMillisecond);

// The byte rate counts bytes of the seeded image, so compare this with the plain load by time, not
// by rate.
void BM_deserialize_bootstrap_key_seeded(benchmark::State& state) {
  deserialize_loop(state, KESTREL_SEEDED);
}
BENCHMARK(BM_deserialize_bootstrap_key_seeded)->Unit(benchmark::kMillisecond);

void BM_memcpy_bootstrap_key(benchmark::State& state) {
  const size_t bytes = key_image().bytes;
  AlignedBuffer from(bytes), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.p, from.p, bytes);
    benchmark::DoNotOptimize(to.p);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_memcpy_bootstrap_key)->Unit(benchmark::kMillisecond);

// ---- Checksum candidates over 48 MB (the key's size) ---------------------------

constexpr size_t kChecksumBytes = size_t{48} << 20;

// Filled on the first call, which each checksum benchmark makes before its timed loop; all of them
// read the same bytes.
AlignedBuffer& checksum_input() {
  static AlignedBuffer buf = [] {
    AlignedBuffer b(kChecksumBytes);
    generate_random_bytes(kChecksumBytes, b.p);
    return b;
  }();
  return buf;
}

void BM_checksum_crc32(benchmark::State& state) {
  const AlignedBuffer& in = checksum_input();
  for (auto _ : state) {
    uLong crc = crc32(0, nullptr, 0);
    // zlib takes a 32-bit length, hence pieces of at most 1 GiB; 48 MiB needs a single pass.
    for (size_t off = 0; off < in.size; off += size_t{1} << 30)
      crc = crc32(crc, in.p + off, static_cast<uInt>(std::min(in.size - off, size_t{1} << 30)));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChecksumBytes));
}
BENCHMARK(BM_checksum_crc32)->Unit(benchmark::kMillisecond);

// crc32 of equal chunks on `threads` threads, joined by crc32_combine.
void BM_checksum_crc32_combine(benchmark::State& state) {
  const AlignedBuffer& in = checksum_input();
  const int threads = static_cast<int>(state.range(0));
  // The thread count must divide the size, or the tail is left out: 8 threads get 6 MiB each.
  const size_t chunk = in.size / static_cast<size_t>(threads);
  std::vector<uLong> part(static_cast<size_t>(threads));
  for (auto _ : state) {
    // Threads are started and joined in every pass, so their cost is part of the result.
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        // Each thread writes only its own element and the vector is not resized, so no lock is
        // needed; join makes the values visible to the caller.
        part[static_cast<size_t>(t)] =
            crc32(0, in.p + static_cast<size_t>(t) * chunk, static_cast<uInt>(chunk));
      });
    for (auto& th : pool) th.join();
    uLong crc = part[0];
    // Combining depends on order: the running value covers the chunks before t, and the length is
    // that of the chunk appended.
    for (int t = 1; t < threads; ++t)
      crc = crc32_combine(crc, part[static_cast<size_t>(t)], static_cast<z_off_t>(chunk));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChecksumBytes));
}
BENCHMARK(BM_checksum_crc32_combine)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// GMAC: AES-128-GCM with the data as additional authenticated data.
void BM_checksum_gmac(benchmark::State& state) {
  const AlignedBuffer& in = checksum_input();
  const unsigned char zero[16] = {};
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, zero, zero);
    int len = 0;
    // A null output pointer marks the input as additional data, so nothing is encrypted. Each of
    // the 48 calls reads a full 1 MiB, so the buffer size must stay a multiple of that.
    for (size_t off = 0; off < in.size; off += size_t{1} << 20)
      EVP_EncryptUpdate(ctx, nullptr, &len, in.p + off, 1 << 20);
    unsigned char tag[16], none[16];
    // The tag exists only after the final call, which writes no bytes to none as there was no
    // plaintext.
    EVP_EncryptFinal_ex(ctx, none, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(tag[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChecksumBytes));
}
BENCHMARK(BM_checksum_gmac)->Unit(benchmark::kMillisecond);

void BM_checksum_poly1305(benchmark::State& state) {
  const AlignedBuffer& in = checksum_input();
  // Fetched once, since the provider lookup is not part of the checksum; null means no loaded
  // provider offers the algorithm.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  if (mac == nullptr) {
    state.SkipWithError("no Poly1305");
    return;
  }
  const unsigned char key[32] = {1};
  for (auto _ : state) {
    // A new context per pass, so key set-up is timed as it is for GMAC.
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    EVP_MAC_init(ctx, key, sizeof key, nullptr);
    for (size_t off = 0; off < in.size; off += size_t{1} << 20)
      EVP_MAC_update(ctx, in.p + off, size_t{1} << 20);
    unsigned char tag[16];
    size_t len = 0;
    EVP_MAC_final(ctx, tag, &len, sizeof tag);
    EVP_MAC_CTX_free(ctx);
    benchmark::DoNotOptimize(tag[0]);
  }
  EVP_MAC_free(mac);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChecksumBytes));
}
BENCHMARK(BM_checksum_poly1305)->Unit(benchmark::kMillisecond);

void BM_checksum_sha256(benchmark::State& state) {
  const AlignedBuffer& in = checksum_input();
  for (auto _ : state) {
    unsigned char md[32];
    unsigned len = 0;
    // The one-shot call takes a size_t length and manages its own context, so no piece loop is
    // needed.
    EVP_Digest(in.p, in.size, md, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(md[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kChecksumBytes));
}
BENCHMARK(BM_checksum_sha256)->Unit(benchmark::kMillisecond);

}  // namespace
