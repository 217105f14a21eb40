#pragma once
// SHA-256 over a stream of bytes, through the crypto library's digest
// interface (which uses the processor's SHA instructions where present).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct evp_md_ctx_st;

namespace tambrelo {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  // The digest of everything fed so far; the object then starts afresh.
  Digest finish();

  // 64 lower-case hexadecimal digits.
  static std::string hex(const Digest& digest);

 private:
  evp_md_ctx_st* context_;
};

}  // namespace tambrelo
