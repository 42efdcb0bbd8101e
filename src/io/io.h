// The storage layer: the file format of every public object and its
// validated loading.
//
// Holds the header and the rules of every parameter (format.cpp), the
// checksum (checksum.cpp, OpenSSL's GMAC), byte sinks and sources over
// memory and files (stream.cpp), the allocation arena of loading, which
// never ends the process (arena.cpp), the layout of each object type
// (codec.cpp), the reading and writing of sample groups (group.cpp) and the
// public operations (api.cpp). It may use every layer below it.
//
// File layout (format version 1), little-endian, fixed-width:
//   header   128 bytes: magic "KESTREL" 0x1a, u32 version, u32 type, u32
//            flags, u32 header size (128), u64 payload size, 12 u64
//            parameter slots (the type's parameters in a fixed order, unused
//            slots zero; a double is stored as its bit pattern)
//   payload  the object's sections, each starting 64-byte aligned (from the
//            start of the file) and padded with zero bytes to a multiple of
//            64 bytes
//   checksum 16 bytes: GMAC (AES-128-GCM, all-zero key and IV) of header and
//            payload, a guard against damage, not against forgery
// An object is a list of groups of items of one shape: samples (TLWE, TRLWE,
// frequency-domain TRLWE, compressed TRLWE) or coefficient arrays (secret
// keys). A group of samples is stored as its seeds (seeded form, or always
// for compressed samples), then every mask, then every body, in the order
// the object indexes them; frequency-domain samples are stored as their
// coefficients (the backward transform) and transformed on load. In the
// seeded form the masks are absent: item e of a group with S seeds belongs
// to seed e / (E / S), and its masks are the masks (e % (E / S)) * k + q of
// that seed's stream (rnd::SeedStream), the numbering key generation uses.
// The rows of a compact TLWE switching key are stored as they are in memory
// (mask words and body in the row's word width, each row padded to 64
// bytes); in the seeded form as their bodies only, one word each, the masks
// regenerated (row e's mask is mask e) and rounded as generation rounds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kestrel.h"

namespace kestrel::io {

// ---- Format constants -------------------------------------------------------

inline constexpr uint8_t kMagic[8] = {'K', 'E', 'S', 'T', 'R', 'E', 'L', 0x1a};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 128;
constexpr int kParamSlots = 12;
constexpr size_t kChecksumBytes = 16;
constexpr size_t kAlign = 64;

// ---- Parameters -------------------------------------------------------------

// Every parameter any record has; a type uses some of them (format.cpp says
// which, in which slot).
struct Params {
  uint64_t n = 0;           // TLWE dimension (of the sample, key, or input key)
  uint64_t n_out = 0;       // output dimension of a TLWE switching key
  uint64_t k = 0;           // mask polynomials (or rows of a TRLWE switching key)
  uint64_t k_out = 0;       // mask polynomials of the entries of a switching key
  uint64_t N = 0;           // ring size
  uint64_t l = 0;           // gadget levels
  uint64_t Bg_bit = 0;      // gadget base bits
  uint64_t t = 0;           // digits of a switching key
  uint64_t base_bit = 0;    // digit bits of a switching key
  uint64_t torus_base = 0;  // boxes of a look-up-table packing key
  uint64_t include_b = 0;   // body row of a generic packing key
  uint64_t unfolding = 0;   // bootstrap key layout
  uint64_t count = 0;       // keys of an array of TRLWE switching keys
  uint64_t row_bits = 0;    // word width of the rows of a compact TLWE switching key
  double sigma = 0;         // noise of a secret key
};

// What a type's parameters and flags say about its storage.
enum class ItemKind {
  tlwe,        // TLWE sample: mask of `len` words, one body word
  trlwe,       // TRLWE sample of k masks and a body of `len` words
  trlwe_dft,   // frequency-domain TRLWE sample, stored as coefficients
  compressed,  // compressed TRLWE sample: 16-byte seed and a body
  words,       // a coefficient array of `len` words (secret keys)
  row,         // a row of a compact TLWE switching key: `len` mask words and
               // a body, in words of `bits` bits, padded to 64 bytes
};

struct Group {
  ItemKind kind;
  uint64_t k;      // masks per sample (trlwe kinds)
  uint64_t len;    // words per mask or body (TLWE dimension or N)
  uint64_t count;  // items
  uint64_t seeds;  // object seeds of the group in the seeded form (0: none)
  uint64_t bits;   // bits of a word (rows; 64 for the other kinds)
};

constexpr int kMaxGroups = 2;
struct Layout {
  int groups = 0;
  Group group[kMaxGroups];
};

// Whether the type is known, is secret (its buffers are wiped), and has a
// seeded form.
bool type_known(kestrel_type type);
bool type_secret(kestrel_type type);
bool type_seedable(kestrel_type type);

// PARAMS unless every parameter of `type` lies in its range and the
// parameters agree with each other.
kestrel_status check_params(kestrel_type type, const Params& p);

// The groups of an object of valid parameters.
Layout layout_of(kestrel_type type, const Params& p);

// Payload bytes of an object (saturating at UINT64_MAX).
uint64_t payload_bytes(const Layout& layout, bool seeded);

// Bytes that loading requests from the allocator for the object (saturating).
uint64_t memory_bytes(kestrel_type type, const Params& p);

// Saturating arithmetic for sizes computed from untrusted parameters.
inline uint64_t add_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline uint64_t pad64(uint64_t bytes) {
  return bytes > UINT64_MAX - (kAlign - 1) ? UINT64_MAX : (bytes + kAlign - 1) / kAlign * kAlign;
}

// ---- Header -----------------------------------------------------------------

struct Header {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t payload = 0;
  Params params;
};

void encode_header(const Header& h, uint8_t out[kHeaderBytes]);

// Reads the `len` (< kHeaderBytes allowed) available header bytes: FORMAT
// (magic, header size, unused slots), TRUNCATED, VERSION, TYPE (another type
// than `expected`), or OK with the fields decoded (parameters not checked).
kestrel_status decode_header(const uint8_t* in, size_t len, kestrel_type expected, Header* out);

// ---- Checksum ---------------------------------------------------------------

// GMAC of everything passed to update: AES-128-GCM under the all-zero key
// and IV with the data as additional authenticated data (OpenSSL). The key
// is public: the tag detects damage, it proves nothing about the writer.
class Checksum {
 public:
  Checksum();
  ~Checksum();
  Checksum(const Checksum&) = delete;
  Checksum& operator=(const Checksum&) = delete;

  // False when OpenSSL could not set up its context.
  bool ok() const { return ok_; }
  void update(const void* p, size_t n);
  // The tag of everything so far; the checksum is spent afterwards.
  bool finish(uint8_t tag[kChecksumBytes]);

 private:
  void* ctx_ = nullptr;
  bool ok_ = false;
};

// ---- Sinks and sources ------------------------------------------------------

// Where a serialized object goes; every byte written passes the checksum.
class Sink {
 public:
  virtual ~Sink() = default;
  bool write(const void* p, size_t n);
  bool zeros(size_t n);
  // Pads with zeros to the next multiple of 64 bytes from the start.
  bool align();
  // Appends the checksum of everything written.
  bool finish();
  uint64_t written() const { return written_; }
  bool ok() const { return ok_ && sum_.ok(); }

 protected:
  virtual bool put(const void* p, size_t n) = 0;

 private:
  Checksum sum_;
  uint64_t written_ = 0;
  bool ok_ = true;
};

// Large writes go to memory with non-temporal stores: the bytes were just
// checksummed from the cache, and a multi-megabyte image would only evict it.
class MemorySink final : public Sink {
 public:
  MemorySink(uint8_t* buf, size_t cap) : buf_(buf), cap_(cap) {}
  // Orders the non-temporal stores before the caller reads the buffer.
  ~MemorySink() override;

 protected:
  bool put(const void* p, size_t n) override;

 private:
  uint8_t* buf_;
  size_t cap_;
  size_t pos_ = 0;
};

class FileSink final : public Sink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}

 protected:
  bool put(const void* p, size_t n) override;

 private:
  std::FILE* f_;
};

// Where a serialized object comes from; every byte read passes the checksum.
// A failed read leaves the status (TRUNCATED or IO) in status().
class Source {
 public:
  virtual ~Source() = default;
  bool read(void* dst, size_t n);
  // The next n bytes where the source holds them (a memory source), passed
  // through the checksum; null when the source cannot (a file: use read) or
  // has fewer (then the status says so).
  const uint8_t* view(size_t n);
  // Reads up to n bytes (fewer only at the end of the input); returns the count.
  size_t read_some(void* dst, size_t n);
  // Reads n bytes that must be zero (FORMAT otherwise).
  bool zeros(size_t n);
  // Reads the padding up to the next multiple of 64 bytes.
  bool align();
  // Reads the rest of the payload (up to `end` bytes from the start) into the
  // checksum only, then the checksum itself: CHECKSUM on a mismatch.
  kestrel_status finish(uint64_t end);
  uint64_t consumed() const { return consumed_; }
  kestrel_status status() const { return status_; }
  bool ok() const { return status_ == KESTREL_OK && sum_.ok(); }
  void fail(kestrel_status s) {
    if (status_ == KESTREL_OK) status_ = s;
  }
  // Whether the source has bytes beyond `end` (a longer file than announced).
  virtual bool has_more_than(uint64_t end) = 0;
  // Total length, when the source knows it up front (UINT64_MAX otherwise).
  virtual uint64_t length() const = 0;

 protected:
  // Reads exactly n bytes into dst, or sets the status and returns false.
  virtual bool get(void* dst, size_t n) = 0;
  // Reads up to n bytes; fewer at the end of the input.
  virtual size_t get_some(void* dst, size_t n) = 0;
  // Where the next n bytes are held, or null; `peek` sets the status when
  // there are fewer than n.
  virtual const uint8_t* peek(size_t) { return nullptr; }

 private:
  Checksum sum_;
  uint64_t consumed_ = 0;
  kestrel_status status_ = KESTREL_OK;
};

class MemorySource final : public Source {
 public:
  MemorySource(const uint8_t* buf, size_t len) : buf_(buf), len_(len) {}
  bool has_more_than(uint64_t end) override { return len_ > end; }
  uint64_t length() const override { return len_; }

 protected:
  bool get(void* dst, size_t n) override;
  size_t get_some(void* dst, size_t n) override;
  const uint8_t* peek(size_t n) override;

 private:
  const uint8_t* buf_;
  size_t len_;
  size_t pos_ = 0;
};

class FileSource final : public Source {
 public:
  // `length`: the size of the file when it is a regular file, else UINT64_MAX.
  FileSource(std::FILE* f, uint64_t length) : f_(f), length_(length) {}
  bool has_more_than(uint64_t end) override;
  uint64_t length() const override { return length_; }

 protected:
  bool get(void* dst, size_t n) override;
  size_t get_some(void* dst, size_t n) override;

 private:
  std::FILE* f_;
  uint64_t length_;
};

// ---- Allocation of loading ----------------------------------------------------

// Every block a load allocates, so that a failed load releases everything and
// never ends the process. Blocks come from malloc, calloc and posix_memalign
// (64-byte aligned), so the ordinary free_ operations release a finished
// object. The bytes requested are counted against `max_bytes` (0: no bound).
// A secret arena wipes its blocks before it releases them.
class Arena {
 public:
  Arena(uint64_t max_bytes, bool secret) : max_(max_bytes), secret_(secret) {}
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Null (status NOMEM or TOO_LARGE) on failure.
  void* alloc(size_t bytes);
  void* alloc_zeroed(size_t bytes);
  void* alloc_aligned(size_t bytes);
  // A block of large_aligned_malloc (released with std::free as well).
  void* alloc_large(size_t bytes);
  // The object owns the blocks from now on: nothing is released.
  void keep() { count_ = 0; }
  kestrel_status status() const { return status_; }
  uint64_t used() const { return used_; }

 private:
  bool admit(size_t bytes);
  bool track(void* p, size_t bytes);

  struct Block {
    void* p;
    size_t bytes;
  };
  Block* blocks_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
  uint64_t used_ = 0;
  uint64_t max_;
  bool secret_;
  kestrel_status status_ = KESTREL_OK;
};

// ---- Objects ------------------------------------------------------------------

// The parameters of a live object, or ARGUMENT when it is null, its
// parameters are out of range or its parts do not have the shape they say.
kestrel_status inspect(const void* obj, kestrel_type type, Params* p);

// The object seed s of item group g (for the seeded form), or null when the
// object records none for it. The seed words live in the object's records.
uint64_t* object_seed(const void* obj, kestrel_type type, const Params& p, int g, uint64_t s);

// Receives the items of a group one by one: a TLWE, TRLWE or TRLWE_DFT
// handle, or a Torus* for coefficient arrays. Returning false stops the walk.
class ItemVisitor {
 public:
  virtual bool visit(void* item) = 0;

 protected:
  ~ItemVisitor() = default;
};

template <class F>
class VisitWith final : public ItemVisitor {
 public:
  explicit VisitWith(F f) : f_(f) {}
  bool visit(void* item) override { return f_(item); }

 private:
  F f_;
};

// Calls v.visit(item) for every item of group g of a live object in storage
// order. False when v stops it or a part of the object is missing (a null
// pointer on the way), which then is not visited.
bool for_each_item(const void* obj, kestrel_type type, const Params& p, int g, ItemVisitor& v);

// Allocates an object of valid parameters with every array in place (contents
// unset, seeds zero), or returns null with the arena's status.
void* build(kestrel_type type, const Params& p, Arena& arena);

// The whole payload of a live object (the caller writes the header first).
bool write_payload(Sink& sink, const void* obj, kestrel_type type, const Params& p, bool seeded);

// Reads, checks and builds an object from a source positioned at the start:
// header, payload and checksum. On failure nothing stays allocated.
kestrel_status read_object(Source& src, kestrel_type type, uint64_t max_bytes, void** out);

}  // namespace kestrel::io
