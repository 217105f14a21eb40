#pragma once
// One formatter for the debug texts of records and error values:
// `Name { field: value, ... }`, `Name(value)` and bare unit names. Integers
// print in decimal, binary64 and binary32 as their shortest round-trip text with
// ".0" kept on integral values (fmt's `{}` drops it).

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tambrelo {

std::string debug_number(double value);
std::string debug_number(float value);

template <std::integral T>
std::string debug_number(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_signed_v<T>) {
    return std::to_string(static_cast<long long>(value));
  } else {
    return std::to_string(static_cast<unsigned long long>(value));
  }
}

// `Name(inner)`, where inner is already a debug text.
std::string debug_tuple(std::string_view name, std::string_view inner);

// Builds `Name { a: 1, b: 2.0 }`; a record without fields prints `Name`.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name);

  // A field whose value is already a debug text (a nested record, a unit name).
  DebugStruct& text(std::string_view field, std::string_view value);

  template <typename T>
  requires std::is_arithmetic_v<T> DebugStruct& field(std::string_view name, T value) {
    return text(name, debug_number(value));
  }

  std::string finish() const;

 private:
  std::string out_;
  bool has_fields_ = false;
};

}  // namespace tambrelo
