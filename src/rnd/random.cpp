// Random bytes: RDRAND seeds expanded by the AES-128 counter-mode stream.
//
// Requests of 512 bytes and more get a fresh seed expanded straight into the
// destination; smaller ones are served from a 1024-byte per-thread buffer, so
// a seed and an expansion are paid once per 1024 bytes. Served bytes are
// wiped from the buffer (they may become key coefficients or noise), and a
// child process never reuses its parent's unread bytes: a fork handler
// empties the buffer of the thread that forked, the only thread of the
// child.
#include <pthread.h>

#include <cstring>
#include <mutex>

#include "core/check.h"
#include "core/secure.h"
#include "rnd/rnd.h"

namespace kestrel::rnd {
namespace {

constexpr int kBufferSize = 1024;

// Unread bytes are future keys and noise: wiped when the thread ends.
struct RandomBuffer {
  alignas(64) uint8_t bytes[kBufferSize];
  int idx = kBufferSize;  // starts empty
  ~RandomBuffer() { secure_wipe(bytes, sizeof bytes); }
};

thread_local RandomBuffer t_buffer;

void empty_buffer_in_child() {
  secure_wipe(t_buffer.bytes, sizeof t_buffer.bytes);
  t_buffer.idx = kBufferSize;
}

void register_fork_handler() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, empty_buffer_in_child); });
}

}  // namespace

void get_rnd_from_hash(uint64_t amount, uint8_t* pointer) {
  uint64_t seed[4];
  generate_rnd_seed(seed);
  aes_prng(pointer, amount, reinterpret_cast<const uint8_t*>(seed), sizeof seed);
  secure_wipe(seed, sizeof seed);
}

void get_rnd_from_buffer(uint64_t amount, uint8_t* pointer) {
  RandomBuffer& b = t_buffer;
  if (static_cast<uint64_t>(kBufferSize - b.idx) < amount) {
    register_fork_handler();
    b.idx = 0;
    get_rnd_from_hash(kBufferSize, b.bytes);
  }
  std::memcpy(pointer, b.bytes + b.idx, amount);
  secure_wipe(b.bytes + b.idx, amount);
  b.idx += static_cast<int>(amount);
}

}  // namespace kestrel::rnd

// Observation points for the unit tests (declared in the tests' support).
namespace kestrel::testing {
int random_buffer_index() {
  return rnd::t_buffer.idx;
}
const uint8_t* random_buffer() {
  return rnd::t_buffer.bytes;
}
}  // namespace kestrel::testing

extern "C" {

void generate_random_bytes(uint64_t amount, uint8_t* pointer) {
  KESTREL_CHECK(pointer != nullptr || amount == 0, "null destination for %llu bytes",
                static_cast<unsigned long long>(amount));
  if (amount >= 512)
    kestrel::rnd::get_rnd_from_hash(amount, pointer);
  else
    kestrel::rnd::get_rnd_from_buffer(amount, pointer);
}

}  // extern "C"
