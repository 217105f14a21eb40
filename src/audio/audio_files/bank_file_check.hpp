#pragma once
// The single-file check every declared bank file passes: length, SHA-256
// digest and, for audio, the Ogg signature, all from one pass over the
// resolved file's own descriptor.

#include <cstdint>
#include <string_view>

#include "tambrelo/base/result.hpp"

namespace tambrelo {

class ResolvedBankFile;

inline constexpr std::size_t kBankReadChunk = 65536;

// In this order, each with the path: "invalid expected SHA-256 for {}"
// (before the file is touched), "cannot stat {}: {}", "bank file length
// mismatch for {}: expected {}, found {}", "cannot open {}: {}", "cannot read
// {}: {}", "bank file SHA-256 mismatch: {}", "invalid Ogg prefix: {}".
Status verify_bank_file(const ResolvedBankFile& file, std::uint64_t expected_bytes, std::string_view expected_sha256,
                        bool ogg_test);

// 64 digits in 0-9, a-f or A-F.
bool is_sha256_text(std::string_view text) noexcept;

}  // namespace tambrelo
