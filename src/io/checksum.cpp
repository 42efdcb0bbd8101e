// The checksum of the format: GMAC over OpenSSL's AES-GCM.
//
// Measured on a 48 MB key on one core of this machine's processors (bench/
// bench_io.cpp): GMAC about 7 GB/s, zlib's crc32 about 3.6 GB/s, Poly1305
// 6 GB/s, SHA-256 1.5 GB/s. GMAC keeps serializing a bootstrap key within a
// few copies of the key's size; it is the GHASH of GCM, which detects any
// damage confined to a 16-byte block and random damage but, under the
// public all-zero key, no deliberate change.
#include <openssl/evp.h>

#include "io/io.h"

namespace kestrel::io {

Checksum::Checksum() {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return;
  static const unsigned char kZero[16] = {};
  if (EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, kZero, kZero) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  ctx_ = ctx;
  ok_ = true;
}

Checksum::~Checksum() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
}

void Checksum::update(const void* p, size_t n) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  const auto* bytes = static_cast<const unsigned char*>(p);
  // The data is additional authenticated data (no output); EVP takes an int
  // length, so large spans go in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  while (ok_ && n > 0) {
    const size_t m = n < kPiece ? n : kPiece;
    int out_len = 0;
    if (EVP_EncryptUpdate(ctx, nullptr, &out_len, bytes, static_cast<int>(m)) != 1) ok_ = false;
    bytes += m;
    n -= m;
  }
}

bool Checksum::finish(uint8_t tag[kChecksumBytes]) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  int out_len = 0;
  unsigned char none[16];
  if (!ok_ || EVP_EncryptFinal_ex(ctx, none, &out_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kChecksumBytes), tag) != 1)
    ok_ = false;
  return ok_;
}

}  // namespace kestrel::io
