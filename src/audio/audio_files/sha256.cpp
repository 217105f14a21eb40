/*
 * Wraps one OpenSSL digest context: the constructor starts a digest, update feeds it piece by
 * piece, and finish takes the result and starts the next. A failed library call counts as a broken
 * invariant and is not returned as an error.
 */
#include "audio/audio_files/sha256.hpp"

#include <openssl/evp.h>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {

// Fetched once; the implicit fetch of EVP_sha256() would repeat the
// provider lookup for every file.
const EVP_MD* sha256_method() {
  // A function-local static is initialised once even when several threads hash their first files
  // together.
  static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  TAMBRELO_INVARIANT(method != nullptr, "the crypto library provides SHA-256");
  return method;
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  TAMBRELO_INVARIANT(context_ != nullptr, "a digest context can be created");
  TAMBRELO_INVARIANT(EVP_DigestInit_ex(context_, sha256_method(), nullptr) == 1, "SHA-256 starts");
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::span<const std::byte> bytes) {
  TAMBRELO_INVARIANT(EVP_DigestUpdate(context_, bytes.data(), bytes.size()) == 1, "SHA-256 takes bytes");
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  TAMBRELO_INVARIANT(EVP_DigestFinal_ex(context_, digest.data(), &length) == 1 && length == digest.size(),
                     "SHA-256 gives 32 bytes");
  // EVP_DigestFinal_ex ends the digest; the context needs a new start before it can take more
  // bytes.
  TAMBRELO_INVARIANT(EVP_DigestInit_ex(context_, sha256_method(), nullptr) == 1, "SHA-256 starts");
  return digest;
}

std::string Sha256::hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t byte : digest) {
    // High half first: 0xA7 gives digits 10 and 7, so "a7".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace tambrelo
