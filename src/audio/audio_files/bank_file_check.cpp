#include "audio/audio_files/bank_file_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "audio/audio_files/sha256.hpp"
#include "audio/paths/bank_paths.hpp"

namespace tambrelo {

namespace {

constexpr bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_sha256_text(std::string_view text) noexcept {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), is_hex_digit);
}

Status verify_bank_file(const ResolvedBankFile& file, std::uint64_t expected_bytes, std::string_view expected_sha256,
                        bool ogg_test) {
  const std::string shown = file.path().string();

  // 1. The expected digest's form, before the file is touched.
  if (!is_sha256_text(expected_sha256)) return fail(fmt::format("invalid expected SHA-256 for {}", shown));

  // 2. Length, from the resolved file itself.
  struct stat info {};
  if (::fstat(file.descriptor(), &info) != 0) {
    return fail(fmt::format("cannot stat {}: {}", shown, last_system_error().message()));
  }
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length != expected_bytes) {
    return fail(fmt::format("bank file length mismatch for {}: expected {}, found {}", shown, expected_bytes, length));
  }

  // 3. A reading descriptor of the same file; closed on every way out.
  auto reading = file.open_for_reading();
  if (!reading) return fail(fmt::format("cannot open {}: {}", shown, reading.error().message()));

  // 4. One pass: every byte to the digest, the first four kept.
  Sha256 sha;
  auto buffer = std::make_unique<std::byte[]>(kBankReadChunk);
  std::array<char, 4> prefix{};
  std::size_t prefix_length = 0;
  for (;;) {
    auto count = read_descriptor(reading->get(), buffer.get(), kBankReadChunk);
    if (!count) return fail(fmt::format("cannot read {}: {}", shown, count.error().message()));
    if (*count == 0) break;
    if (prefix_length < prefix.size()) {
      const std::size_t take = std::min(prefix.size() - prefix_length, *count);
      std::memcpy(prefix.data() + prefix_length, buffer.get(), take);
      prefix_length += take;
    }
    sha.update({buffer.get(), *count});
  }

  // 5. The digest, ignoring ASCII case in the expected text.
  const std::string actual = Sha256::hex(sha.finish());
  const bool same = std::equal(actual.begin(), actual.end(), expected_sha256.begin(), expected_sha256.end(),
                               [](char a, char e) { return a == ascii_lower(e); });
  if (!same) return fail(fmt::format("bank file SHA-256 mismatch: {}", shown));

  // 6. Only then the Ogg signature.
  if (ogg_test && (prefix_length < 4 || std::memcmp(prefix.data(), "OggS", 4) != 0)) {
    return fail(fmt::format("invalid Ogg prefix: {}", shown));
  }
  return {};
}

}  // namespace tambrelo
