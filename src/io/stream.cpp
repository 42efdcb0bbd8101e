// Byte sinks and sources over memory and files; every byte passes the
// checksum on its way.
#include <emmintrin.h>

#include <cstring>

#include "core/secure.h"
#include "io/io.h"

namespace kestrel::io {
namespace {

// Moves bytes between callers and a buffer or FILE, while the base classes keep the running
// checksum and the position. Their public calls check the state, feed the checksum and count
// bytes, and leave the transfer itself to the virtual put, get, get_some and peek. A failure
// sticks and blocks later transfers, except that Source::finish may clear a content error to drain
// the payload. finish comes last because it spends the checksum.
constexpr uint8_t kZeros[kAlign] = {};

}  // namespace

// ---- Sinks ---------------------------------------------------------------------

bool Sink::write(const void* p, size_t n) {
  if (!ok()) return false;
  if (n == 0) return true;
  sum_.update(p, n);
  ok_ = put(p, n);
  written_ += n;
  return ok_;
}

bool Sink::zeros(size_t n) {
  while (ok_ && n > 0) {
    const size_t m = n < sizeof kZeros ? n : sizeof kZeros;
    write(kZeros, m);
    n -= m;
  }
  return ok_;
}

bool Sink::align() {
  // With 130 bytes written this adds 62 zeros to reach 192; at 128 it adds none.
  return zeros(static_cast<size_t>(pad64(written_) - written_));
}

bool Sink::finish() {
  uint8_t tag[kChecksumBytes];
  if (!ok_ || !sum_.finish(tag)) return ok_ = false;
  // Calls put directly, because write would feed the tag into the checksum that has just been
  // closed.
  ok_ = put(tag, sizeof tag);
  written_ += sizeof tag;
  return ok_;
}

bool MemorySink::put(const void* p, size_t n) {
  // pos_ never exceeds cap_, so the subtraction cannot wrap, whereas pos_ + n could. A write that
  // does not fit copies nothing.
  if (n > cap_ - pos_) return false;
  uint8_t* dst = buf_ + pos_;
  const auto* src = static_cast<const uint8_t*>(p);
  pos_ += n;
  constexpr size_t kStreamed = 4096;
  if (n < kStreamed) {
    std::memcpy(dst, src, n);
    return true;
  }
  // Head up to 16-byte alignment, 16-byte non-temporal stores, tail.
  const size_t head = (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16;
  std::memcpy(dst, src, head);
  size_t i = head;
  // The streaming store needs an aligned destination; the source may have any alignment. For n =
  // 4096 and an address 5 past a boundary, head is 11, 255 blocks follow and 5 bytes remain for
  // the tail.
  for (; i + 16 <= n; i += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  std::memcpy(dst + i, src + i, n - i);
  return true;
}

MemorySink::~MemorySink() {
  _mm_sfence();
}

bool FileSink::put(const void* p, size_t n) {
  return std::fwrite(p, 1, n, f_) == n;
}

// ---- Sources -------------------------------------------------------------------

bool Source::read(void* dst, size_t n) {
  if (!ok()) return false;
  if (n == 0) return true;
  if (!get(dst, n)) return false;
  sum_.update(dst, n);
  consumed_ += n;
  return true;
}

const uint8_t* Source::view(size_t n) {
  if (!ok()) return nullptr;
  const uint8_t* p = peek(n);
  if (p == nullptr) return nullptr;
  sum_.update(p, n);
  consumed_ += n;
  return p;
}

size_t Source::read_some(void* dst, size_t n) {
  if (!ok()) return 0;
  const size_t got = get_some(dst, n);
  sum_.update(dst, got);
  consumed_ += got;
  return got;
}

bool Source::zeros(size_t n) {
  uint8_t buf[kAlign];
  while (n > 0) {
    const size_t m = n < sizeof buf ? n : sizeof buf;
    if (!read(buf, m)) return false;
    // read has already checksummed and counted these bytes, so after a FORMAT failure finish can
    // still drain from the right position.
    if (std::memcmp(buf, kZeros, m) != 0) {
      fail(KESTREL_ERR_FORMAT);
      return false;
    }
    n -= m;
  }
  return true;
}

bool Source::align() {
  return zeros(static_cast<size_t>(pad64(consumed_) - consumed_));
}

kestrel_status Source::finish(uint64_t end) {
  // A failed read of the payload (short file, read error) is the answer; a
  // content error found on the way (padding) yields to a checksum mismatch,
  // which names damage as its cause.
  const kestrel_status content = status_;
  if (content == KESTREL_ERR_TRUNCATED || content == KESTREL_ERR_IO) return content;
  // read refuses to work after an error, so the status is cleared for draining; the saved one is
  // returned if the checksum matches.
  status_ = KESTREL_OK;
  uint8_t buf[4096];
  bool drained = true;
  while (drained && consumed_ < end) {
    const uint64_t left = end - consumed_;
    const size_t m = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
    drained = read(buf, m);
  }
  secure_wipe(buf, sizeof buf);  // it held payload bytes, maybe of a secret key
  if (!drained) return status_;
  uint8_t want[kChecksumBytes], got[kChecksumBytes];
  // Bypasses read so that the stored tag stays out of the sum it is compared with.
  if (!get(got, sizeof got)) return status_;
  if (!sum_.finish(want)) return KESTREL_ERR_NOMEM;
  if (std::memcmp(want, got, sizeof want) != 0) return KESTREL_ERR_CHECKSUM;
  return content;
}

bool MemorySource::get(void* dst, size_t n) {
  if (n > len_ - pos_) {
    fail(KESTREL_ERR_TRUNCATED);
    return false;
  }
  std::memcpy(dst, buf_ + pos_, n);
  pos_ += n;
  return true;
}

const uint8_t* MemorySource::peek(size_t n) {
  if (n > len_ - pos_) {
    fail(KESTREL_ERR_TRUNCATED);
    return nullptr;
  }
  const uint8_t* p = buf_ + pos_;
  pos_ += n;
  return p;
}

size_t MemorySource::get_some(void* dst, size_t n) {
  const size_t m = n < len_ - pos_ ? n : len_ - pos_;
  if (m > 0) std::memcpy(dst, buf_ + pos_, m);
  pos_ += m;
  return m;
}

size_t FileSource::get_some(void* dst, size_t n) {
  const size_t got = std::fread(dst, 1, n, f_);
  // A short count without a stream error is just the end of the input, and the status stays as it
  // was.
  if (got < n && std::ferror(f_)) fail(KESTREL_ERR_IO);
  return got;
}

bool FileSource::get(void* dst, size_t n) {
  if (std::fread(dst, 1, n, f_) == n) return true;
  fail(std::ferror(f_) ? KESTREL_ERR_IO : KESTREL_ERR_TRUNCATED);
  return false;
}

bool FileSource::has_more_than(uint64_t end) {
  (void)end;  // called with the stream at `end`
  // This takes a byte off the stream, so it must follow the last read of the object.
  return std::fgetc(f_) != EOF;
}

}  // namespace kestrel::io
