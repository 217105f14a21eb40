#pragma once
// Identities of widgets, regions, layers and memory entries: 64-bit hashes
// made from a parent identity and a salt (a text, a number, or a pair of
// salts). The same parent and salt always give the same identity, in every
// run; a text salt and a number salt never hash alike by construction.

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tambrelo::toolkit {

class Id {
 public:
  // The identity nothing is derived from; also the root viewport's.
  static constexpr Id null() { return Id{0}; }
  static constexpr Id from_value(std::uint64_t value) { return Id{value}; }

  // A fresh identity from a salt alone (as if derived from null()).
  template <class Salt>
  static Id make(const Salt& salt) {
    return null().with(salt);
  }

  // This identity combined with a salt.
  Id with(std::string_view text) const;
  Id with(const char* text) const { return with(std::string_view{text}); }
  Id with(const std::string& text) const { return with(std::string_view{text}); }
  template <std::integral N>
  Id with(N number) const {
    return with_number(static_cast<std::uint64_t>(number));
  }
  Id with(Id other) const;
  // A pair salt: both parts in order, as one salt.
  template <class A, class B>
  Id with_pair(const A& a, const B& b) const {
    return with(null().with(a).with(b));
  }

  constexpr std::uint64_t value() const { return value_; }
  constexpr bool is_null() const { return value_ == 0; }
  // The 32-bit form the immediate-mode library underneath uses for its items.
  constexpr std::uint32_t short_value() const { return static_cast<std::uint32_t>(value_ ^ (value_ >> 32)); }
  constexpr bool operator==(const Id&) const = default;
  constexpr auto operator<=>(const Id&) const = default;

 private:
  explicit constexpr Id(std::uint64_t value) : value_(value) {}
  Id with_number(std::uint64_t number) const;
  std::uint64_t value_ = 0;
};

using ViewportId = Id;

}  // namespace tambrelo::toolkit

template <>
struct std::hash<tambrelo::toolkit::Id> {
  std::size_t operator()(const tambrelo::toolkit::Id& id) const noexcept {
    return static_cast<std::size_t>(id.value());
  }
};
