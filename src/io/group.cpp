// Writing and reading an object's payload group by group, and the whole
// validated load.
#include <unistd.h>

#include <cstring>
#include <optional>

#include "core/scratch.h"
#include "io/io.h"
#include "keyswitch/keyswitch.h"
#include "ring/fft/fft.h"
#include "rnd/rnd.h"

namespace kestrel::io {
namespace {

constexpr uint64_t kSeedBytes = 16;

// The torus polynomials of a TRLWE or TRLWE_DFT item in storage order (masks,
// then the body), as raw word or double arrays of N entries.
template <class Sample>
void* mask_of(void* item, uint64_t q) {
  return static_cast<Sample>(item)->a[q]->coeffs;
}
template <class Sample>
void* body_of(void* item) {
  return static_cast<Sample>(item)->b->coeffs;
}

// Writes N words of a polynomial: as they are, or, for the frequency domain,
// the coefficients of the backward transform, made in a buffer that stays in
// the first-level cache for the checksum.
bool write_poly(Sink& sink, const void* coeffs, uint64_t N, bool dft) {
  if (!dft) return sink.write(coeffs, 8 * N);
  static thread_local ScratchArray<double> work_s;
  static thread_local ScratchArray<uint64_t> words_s;
  uint64_t* words = words_s.get(N);
  fft::kernels().backward(fft::plan(static_cast<int>(N)), words, static_cast<const double*>(coeffs),
                          work_s.get(N));
  return sink.write(words, 8 * N);
}

// Writes the polynomials of a group one behind the order they come in, so
// that each one's doubles (far out of cache in a large key) are requested
// while the one before is transformed and checksummed: the backward
// transform's first passes read at several strides at once, which the
// hardware prefetchers serve poorly from memory.
class PolyWriter {
 public:
  PolyWriter(Sink& sink, uint64_t N, bool dft) : sink_(sink), N_(N), dft_(dft) {}
  bool add(const void* coeffs) {
    if (dft_) {
      const char* p = static_cast<const char*>(coeffs);
      for (uint64_t off = 0; off < 8 * N_; off += 64) __builtin_prefetch(p + off, 0, 3);
    }
    const bool ok = pending_ == nullptr || write_poly(sink_, pending_, N_, dft_);
    pending_ = coeffs;
    return ok;
  }
  bool finish() {
    const bool ok = pending_ == nullptr || write_poly(sink_, pending_, N_, dft_);
    pending_ = nullptr;
    return ok;
  }

 private:
  Sink& sink_;
  uint64_t N_;
  bool dft_;
  const void* pending_ = nullptr;
};

// The frequency-domain form of N words from `in` (any alignment; may be the
// output array itself) into the array of a DFT polynomial.
void to_dft(void* out, const void* in, uint64_t N) {
  const fft::Plan& plan = fft::plan(static_cast<int>(N));
  fft::kernels().forward(plan, static_cast<double*>(out), static_cast<const uint64_t*>(in));
}

// Reads the N words of a polynomial into `out`; a frequency-domain one is
// transformed, from where the source holds the words when it can.
bool read_poly(Source& src, void* out, uint64_t N, bool dft) {
  if (!dft) return src.read(out, 8 * N);
  const uint8_t* in = src.view(8 * N);
  if (in == nullptr) {
    if (!src.ok() || !src.read(out, 8 * N)) return false;
    in = static_cast<const uint8_t*>(out);
  }
  to_dft(out, in, N);
  return true;
}

bool seed_is_zero(const uint64_t* seed) {
  return seed[0] == 0 && seed[1] == 0;
}

// The seed stream of the items of a group in the seeded form: item e belongs
// to seed e / per_seed and takes its masks from number (e % per_seed) * k on.
class SeededMasks {
 public:
  SeededMasks(void* obj, kestrel_type type, const Params& p, int g, const Group& gr)
      : obj_(obj), type_(type), p_(p), g_(g), per_seed_(gr.seeds > 0 ? gr.count / gr.seeds : gr.count) {}

  // The stream of item e and the number of its first mask (k masks per item).
  const rnd::SeedStream& stream_of(uint64_t e) {
    const uint64_t s = e / per_seed_;
    if (!stream_ || s != current_) {
      stream_.emplace(object_seed(obj_, type_, p_, g_, s));
      current_ = s;
    }
    return *stream_;
  }
  uint64_t first_mask(uint64_t e, uint64_t k) const { return (e % per_seed_) * k; }

 private:
  void* obj_;
  kestrel_type type_;
  const Params& p_;
  int g_;
  uint64_t per_seed_;
  uint64_t current_ = 0;
  std::optional<rnd::SeedStream> stream_;
};

template <class F>
bool each(const void* obj, kestrel_type type, const Params& p, int g, F f) {
  VisitWith<F> v(f);
  return for_each_item(obj, type, p, g, v);
}

bool write_group(Sink& sink, const void* obj, kestrel_type type, const Params& p, int g, const Group& gr,
                 bool seeded) {
  if (seeded && gr.seeds > 0) {
    for (uint64_t s = 0; s < gr.seeds; ++s) sink.write(object_seed(obj, type, p, g, s), kSeedBytes);
    sink.align();
  }
  const uint64_t N = gr.len;
  switch (gr.kind) {
    case ItemKind::tlwe:
      if (!seeded)
        each(obj, type, p, g,
             [&](void* item) { return sink.write(static_cast<TLWE>(item)->a, 8 * N) && sink.align(); });
      each(obj, type, p, g, [&](void* item) { return sink.write(&static_cast<TLWE>(item)->b, 8); });
      return sink.align();
    case ItemKind::trlwe:
    case ItemKind::trlwe_dft: {
      const bool dft = gr.kind == ItemKind::trlwe_dft;
      PolyWriter polys(sink, N, dft);
      if (!seeded)
        each(obj, type, p, g, [&](void* item) {
          for (uint64_t q = 0; q < gr.k; ++q)
            if (!polys.add(mask_of<TRLWE>(item, q))) return false;
          return true;
        });
      each(obj, type, p, g, [&](void* item) { return polys.add(body_of<TRLWE>(item)); });
      return polys.finish() && sink.align();
    }
    case ItemKind::compressed:
      each(obj, type, p, g, [&](void* item) { return sink.write(mask_of<TRLWE>(item, 0), kSeedBytes); });
      sink.align();
      each(obj, type, p, g, [&](void* item) { return sink.write(body_of<TRLWE>(item), 8 * N); });
      return sink.align();
    case ItemKind::words:
      each(obj, type, p, g, [&](void* item) { return sink.write(item, 8 * N) && sink.align(); });
      return sink.ok();
    case ItemKind::row: {
      // The mask words and the body (plain), or the body alone (seeded).
      const size_t word = gr.bits / 8;
      if (!seeded) {
        each(obj, type, p, g, [&](void* item) { return sink.write(item, word * (N + 1)) && sink.align(); });
        return sink.ok();
      }
      each(obj, type, p, g,
           [&](void* item) { return sink.write(static_cast<uint8_t*>(item) + word * N, word); });
      return sink.align();
    }
  }
  return false;
}

bool read_group(Source& src, void* obj, kestrel_type type, const Params& p, int g, const Group& gr,
                bool seeded) {
  if (seeded && gr.seeds > 0) {
    for (uint64_t s = 0; s < gr.seeds; ++s) {
      uint64_t* seed = object_seed(obj, type, p, g, s);
      if (!src.read(seed, kSeedBytes)) return false;
      // A zero seed marks a key without one: no seeded file holds it.
      if (seed_is_zero(seed)) {
        src.fail(KESTREL_ERR_FORMAT);
        return false;
      }
    }
    if (!src.align()) return false;
  }
  const uint64_t N = gr.len;
  SeededMasks masks(obj, type, p, g, gr);
  uint64_t e = 0;
  switch (gr.kind) {
    case ItemKind::tlwe:
      if (!each(obj, type, p, g, [&](void* item) {
            TLWE c = static_cast<TLWE>(item);
            if (!seeded) return src.read(c->a, 8 * N) && src.align();
            masks.stream_of(e).fill(masks.first_mask(e, 1), c->a, N);
            ++e;
            return true;
          }))
        return false;
      return each(obj, type, p, g, [&](void* item) { return src.read(&static_cast<TLWE>(item)->b, 8); }) &&
             src.align();
    case ItemKind::trlwe:
    case ItemKind::trlwe_dft: {
      const bool dft = gr.kind == ItemKind::trlwe_dft;
      if (!each(obj, type, p, g, [&](void* item) {
            for (uint64_t q = 0; q < gr.k; ++q) {
              void* a = mask_of<TRLWE>(item, q);
              if (!seeded) {
                if (!read_poly(src, a, N, dft)) return false;
                continue;
              }
              masks.stream_of(e).fill(masks.first_mask(e, gr.k) + q, static_cast<uint64_t*>(a), N);
              if (dft) to_dft(a, a, N);
            }
            ++e;
            return true;
          }))
        return false;
      return each(obj, type, p, g,
                  [&](void* item) { return read_poly(src, body_of<TRLWE>(item), N, dft); }) &&
             src.align();
    }
    case ItemKind::compressed:
      if (!each(obj, type, p, g, [&](void* item) { return src.read(mask_of<TRLWE>(item, 0), kSeedBytes); }) ||
          !src.align())
        return false;
      return each(obj, type, p, g, [&](void* item) { return src.read(body_of<TRLWE>(item), 8 * N); }) &&
             src.align();
    case ItemKind::words:
      return each(obj, type, p, g, [&](void* item) { return src.read(item, 8 * N) && src.align(); });
    case ItemKind::row: {
      const size_t word = gr.bits / 8;
      if (!seeded)
        return each(obj, type, p, g,
                    [&](void* item) { return src.read(item, word * (N + 1)) && src.align(); });
      // Row e's mask is mask e of the seed, stored as generation stores it
      // (rounded to 32 bits for 32-bit rows); then the body.
      static thread_local ScratchArray<uint64_t> mask_s;
      uint64_t* mask = mask_s.get(N);
      return each(obj, type, p, g,
                  [&](void* item) {
                    uint8_t* row = static_cast<uint8_t*>(item);
                    masks.stream_of(e).fill(masks.first_mask(e, 1), mask, N);
                    ++e;
                    keyswitch::compact_store_row(row, mask, 0, static_cast<int>(N),
                                                 static_cast<int>(gr.bits));
                    return src.read(row + word * N, word);
                  }) &&
             src.align();
    }
  }
  return false;
}

uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return mul_sat(static_cast<uint64_t>(pages), static_cast<uint64_t>(page));
}

}  // namespace

bool write_payload(Sink& sink, const void* obj, kestrel_type type, const Params& p, bool seeded) {
  const Layout layout = layout_of(type, p);
  for (int g = 0; g < layout.groups; ++g)
    if (!write_group(sink, obj, type, p, g, layout.group[g], seeded)) return false;
  return sink.ok();
}

kestrel_status read_object(Source& src, kestrel_type type, uint64_t max_bytes, void** out) {
  *out = nullptr;
  if (!src.ok()) return KESTREL_ERR_NOMEM;  // no checksum context

  // Framing: what the header says, checked before anything is allocated.
  uint8_t head[kHeaderBytes];
  const size_t got = src.read_some(head, sizeof head);
  if (src.status() != KESTREL_OK) return src.status();
  if (got == 0) return KESTREL_ERR_FORMAT;
  Header h;
  kestrel_status st = decode_header(head, got, type, &h);
  if (st != KESTREL_OK) return st;
  if ((h.flags & ~static_cast<uint32_t>(KESTREL_SEEDED)) != 0) return KESTREL_ERR_FORMAT;
  const bool seeded = (h.flags & KESTREL_SEEDED) != 0;
  if (seeded && !type_seedable(type)) return KESTREL_ERR_FORMAT;
  if ((st = check_params(type, h.params)) != KESTREL_OK) return st;
  const Params& p = h.params;
  const Layout layout = layout_of(type, p);
  if (h.payload != payload_bytes(layout, seeded)) return KESTREL_ERR_FORMAT;
  const uint64_t end = add_sat(kHeaderBytes, h.payload);
  const uint64_t total = add_sat(end, kChecksumBytes);
  if (src.length() != UINT64_MAX) {
    if (src.length() < total) return KESTREL_ERR_TRUNCATED;
    if (src.length() > total) return KESTREL_ERR_FORMAT;
  }
  const uint64_t memory = memory_bytes(type, p);
  if (max_bytes != 0 && memory > max_bytes) return KESTREL_ERR_TOO_LARGE;
  if (memory > physical_memory()) return KESTREL_ERR_NOMEM;

  // The object, then its payload; the arena releases everything on failure.
  Arena arena(max_bytes, type_secret(type));
  void* obj = build(type, p, arena);
  if (obj == nullptr) return arena.status();
  for (int g = 0; g < layout.groups; ++g)
    if (!read_group(src, obj, type, p, g, layout.group[g], seeded)) break;
  if ((st = src.finish(end)) != KESTREL_OK) return st;
  if (src.length() == UINT64_MAX && src.has_more_than(total)) return KESTREL_ERR_FORMAT;
  arena.keep();
  *out = obj;
  return KESTREL_OK;
}

}  // namespace kestrel::io
