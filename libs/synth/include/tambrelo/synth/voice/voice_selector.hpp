#pragma once
// Which voice a lookup wants: the newest, one by index, or the one playing a
// note identity. A plain record, so probe queries carry it across threads.

#include <cstdint>

namespace tambrelo {

struct VoiceSelector {
  enum class Kind : std::uint8_t { Latest = 0, Index = 1, Identity = 2 };
  Kind kind = Kind::Latest;
  std::uint64_t value = 0;  // the index or the identity

  static constexpr VoiceSelector latest() noexcept { return {Kind::Latest, 0}; }
  static constexpr VoiceSelector index(std::uint64_t n) noexcept { return {Kind::Index, n}; }
  static constexpr VoiceSelector identity(std::uint64_t id) noexcept { return {Kind::Identity, id}; }
};

}  // namespace tambrelo
