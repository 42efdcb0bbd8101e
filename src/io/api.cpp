// The public storage operations: sizes, serialization to memory and files,
// validated loading from memory and files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/secure.h"
#include "io/io.h"

namespace kestrel::io {
namespace {

// Types whose every sample carries its own seed: the flag changes nothing.
bool always_seeded(kestrel_type type) {
  return type == KESTREL_TYPE_TRLWE_COMPRESSED || type == KESTREL_TYPE_LUT_PACKING_KS_KEY ||
         type == KESTREL_TYPE_GENERIC_KS_KEY;
}

// What serialization of obj writes: its parameters and whether its masks go
// as seeds. ARGUMENT for a null or unusable object, unknown flags, or a
// seeded form the object does not have.
kestrel_status describe(const void* obj, kestrel_type type, int flags, Header* h) {
  // Any bit besides KESTREL_SEEDED is refused, so an unknown option is never silently ignored.
  if ((flags & ~KESTREL_SEEDED) != 0) return KESTREL_ERR_ARGUMENT;
  const kestrel_status st = inspect(obj, type, &h->params);
  if (st != KESTREL_OK) return st;
  bool seeded = (flags & KESTREL_SEEDED) != 0;
  // Dropping the flag gives these types one form: with or without KESTREL_SEEDED the header flags
  // are 0 and the payload size is the same.
  if (seeded && always_seeded(type)) seeded = false;
  if (seeded && !type_seedable(type)) return KESTREL_ERR_ARGUMENT;
  if (seeded) {
    const Layout layout = layout_of(type, h->params);
    for (int g = 0; g < layout.groups; ++g)
      for (uint64_t s = 0; s < layout.group[g].seeds; ++s) {
        const uint64_t* seed = object_seed(obj, type, h->params, g, s);
        // A single seed with both words zero refuses the whole object, before the caller has
        // opened a file or written a byte.
        if (seed[0] == 0 && seed[1] == 0) return KESTREL_ERR_ARGUMENT;
      }
  }
  h->type = static_cast<uint32_t>(type);
  h->flags = seeded ? KESTREL_SEEDED : 0;
  // Must be sized with the same seeded choice that write_all later reads back from h.flags, or the
  // announced size and the bytes written would differ.
  h->payload = payload_bytes(layout_of(type, h->params), seeded);
  return KESTREL_OK;
}

uint64_t total_bytes(const Header& h) {
  // The sum must not wrap: callers compare it with cap and SIZE_MAX, and a small wrapped value
  // would pass both tests.
  return add_sat(add_sat(kHeaderBytes, h.payload), kChecksumBytes);
}

bool write_all(Sink& sink, const void* obj, kestrel_type type, const Header& h) {
  uint8_t head[kHeaderBytes];
  encode_header(h, head);
  // The && chain fixes the order header, payload, finish, and stops at the first failure, so
  // finish never runs after a failed write. describe stores only KESTREL_SEEDED or 0, so h.flags
  // != 0 is the seeded choice.
  return sink.write(head, sizeof head) && write_payload(sink, obj, type, h.params, h.flags != 0) &&
         sink.finish();
}

// The stdio buffer of a file, owned here so that it can be wiped after the
// file is closed when it held a secret key.
constexpr size_t kFileBuffer = size_t{64} << 10;

class File {
 public:
  // Takes over f, which may be null when the open failed; users test get() and then buffered()
  // before any transfer.
  File(std::FILE* f, bool secret) : f_(f), secret_(secret) {
    buf_ = static_cast<char*>(std::malloc(kFileBuffer));
    // setvbuf has to come before any other operation on the stream.
    if (f_ != nullptr && buf_ != nullptr) std::setvbuf(f_, buf_, _IOFBF, kFileBuffer);
  }
  ~File() {
    // fclose still flushes from buf_, so the stream must be closed before the buffer is wiped and
    // freed.
    close();
    if (secret_) secure_wipe(buf_, kFileBuffer);
    std::free(buf_);
  }
  // A copy would close the stream and free the buffer a second time.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* get() const { return f_; }
  bool buffered() const { return buf_ != nullptr; }
  // False when the last writes or the close failed.
  bool close() {
    // A repeated close reports true, so only the first call tells whether the data got out.
    if (f_ == nullptr) return true;
    const bool ok = std::fclose(f_) == 0;
    // After fclose the stream is gone even if it failed; clearing the pointer keeps the destructor
    // from closing it again.
    f_ = nullptr;
    return ok;
  }

 private:
  std::FILE* f_;
  char* buf_ = nullptr;
  bool secret_;
};

std::FILE* open_file(const char* path, bool write, bool secret) {
  const int flags = write ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
  // The mode matters only when the call creates the file: 0600 keeps a new secret file to its
  // owner, while 0666 is narrowed by the umask.
  const int fd = ::open(path, flags, secret ? 0600 : 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, write ? "wb" : "rb");
  // On success the stream owns fd and fclose closes it; on failure it is still ours to close.
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace
}  // namespace kestrel::io

using namespace kestrel::io;

extern "C" {

const char* kestrel_status_string(kestrel_status s) {
  // There is no default case: a value outside the enumeration falls through to the final return.
  switch (s) {
    case KESTREL_OK:
      return "success";
    case KESTREL_ERR_FORMAT:
      return "not a Kestrel object, or malformed framing";
    case KESTREL_ERR_VERSION:
      return "a format version this library cannot read";
    case KESTREL_ERR_TYPE:
      return "an object of another type than asked for";
    case KESTREL_ERR_PARAMS:
      return "parameters out of range or inconsistent";
    case KESTREL_ERR_TRUNCATED:
      return "fewer bytes than the header announces";
    case KESTREL_ERR_CHECKSUM:
      return "payload damaged";
    case KESTREL_ERR_TOO_LARGE:
      return "the object would exceed the caller's limit";
    case KESTREL_ERR_IO:
      return "the file could not be read or written";
    case KESTREL_ERR_NOMEM:
      return "allocation failed while loading";
    case KESTREL_ERR_ARGUMENT:
      return "a null or unusable argument";
  }
  return "unknown status";
}

size_t kestrel_serialized_size(const void* obj, kestrel_type type, int flags) {
  Header h;
  // 0 can serve as the error value because a real size includes the header.
  if (describe(obj, type, flags, &h) != KESTREL_OK) return 0;
  const uint64_t total = total_bytes(h);
  return total > SIZE_MAX ? 0 : static_cast<size_t>(total);
}

kestrel_status kestrel_serialize(uint8_t* buf, size_t cap, size_t* written, const void* obj,
                                 kestrel_type type, int flags) {
  if (written == nullptr) return KESTREL_ERR_ARGUMENT;
  *written = 0;
  // A null buf with cap 0 is a size query: it ends in KESTREL_ERR_TOO_LARGE with the needed size
  // in *written.
  if (buf == nullptr && cap > 0) return KESTREL_ERR_ARGUMENT;
  try {
    Header h;
    const kestrel_status st = describe(obj, type, flags, &h);
    if (st != KESTREL_OK) return st;
    const uint64_t total = total_bytes(h);
    // Tested before the sink exists, so a short buffer is left untouched: with total 100 and cap
    // 64 nothing is stored and *written becomes 100.
    if (total > cap) {
      *written = total > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(total);
      return KESTREL_ERR_TOO_LARGE;
    }
    MemorySink sink(buf, cap);
    // The sink fails only without a checksum context.
    if (!write_all(sink, obj, type, h)) return KESTREL_ERR_NOMEM;
    *written = static_cast<size_t>(sink.written());
    return KESTREL_OK;
  } catch (const std::bad_alloc&) {
    return KESTREL_ERR_NOMEM;
  }
}

kestrel_status kestrel_deserialize(void** obj, kestrel_type type, const uint8_t* buf, size_t len,
                                   size_t max_bytes) {
  if (obj == nullptr) return KESTREL_ERR_ARGUMENT;
  *obj = nullptr;
  // *obj is already null here, so a caller that ignores the status does not see a stale pointer.
  if (!type_known(type) || (buf == nullptr && len > 0)) return KESTREL_ERR_ARGUMENT;
  try {
    MemorySource src(buf, len);
    return read_object(src, type, max_bytes, obj);
  } catch (const std::bad_alloc&) {
    return KESTREL_ERR_NOMEM;
  }
}

kestrel_status kestrel_save_file(const char* path, const void* obj, kestrel_type type, int flags) {
  if (path == nullptr) return KESTREL_ERR_ARGUMENT;
  try {
    Header h;
    const kestrel_status st = describe(obj, type, flags, &h);
    if (st != KESTREL_OK) return st;
    // Opening truncates the file, so it comes after describe: an object that is refused leaves an
    // existing file as it was.
    File file(open_file(path, true, type_secret(type)), type_secret(type));
    if (file.get() == nullptr) return KESTREL_ERR_IO;
    if (!file.buffered()) return KESTREL_ERR_NOMEM;
    FileSink sink(file.get());
    if (!sink.ok()) return KESTREL_ERR_NOMEM;
    const bool ok = write_all(sink, obj, type, h);
    // close comes first in the && so that it runs even after a failed write. Its result counts
    // because buffered bytes may reach the disk, and fail, only there.
    return file.close() && ok ? KESTREL_OK : KESTREL_ERR_IO;
  } catch (const std::bad_alloc&) {
    return KESTREL_ERR_NOMEM;
  }
}

kestrel_status kestrel_load_file(void** obj, kestrel_type type, const char* path, size_t max_bytes) {
  if (obj == nullptr) return KESTREL_ERR_ARGUMENT;
  *obj = nullptr;
  if (path == nullptr || !type_known(type)) return KESTREL_ERR_ARGUMENT;
  try {
    // The open creates nothing, so its secret argument is false; the second argument makes File
    // wipe the buffer when the requested type is secret.
    File file(open_file(path, false, false), type_secret(type));
    if (file.get() == nullptr) return KESTREL_ERR_IO;
    if (!file.buffered()) return KESTREL_ERR_NOMEM;
    struct stat st;
    // UINT64_MAX stands for an unknown length, as with a pipe or a failed fstat; only a regular
    // file gives a real size.
    uint64_t length = UINT64_MAX;
    if (::fstat(::fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode))
      length = static_cast<uint64_t>(st.st_size);
    FileSource src(file.get(), length);
    return read_object(src, type, max_bytes, obj);
  } catch (const std::bad_alloc&) {
    return KESTREL_ERR_NOMEM;
  }
}

}  // extern "C"
