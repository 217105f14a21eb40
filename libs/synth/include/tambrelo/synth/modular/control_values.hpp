#pragma once
// The precisions of a patch's values: parameter values and macro (mapping)
// values come as binary32 or binary64, and source nodes carry the laws they
// were built for.

#include <bit>
#include <cstdint>
#include <string>

namespace tambrelo {

// The precision of a patch's authored values and of its macro values; the two
// always agree.
enum class ControlPrecision : std::uint8_t { Binary32 = 0, Binary64 = 1 };

enum class SourceLaw : std::uint8_t { LegacyPoint = 0, Reconstructed20 = 1, Moment20 = 2 };
enum class ParameterLaw : std::uint8_t { LegacyF32 = 0, Binary64 = 1 };
enum class FmArithmetic : std::uint8_t { Original = 0, Binary64 = 1 };

const char* debug(ControlPrecision value) noexcept;
const char* debug(SourceLaw value) noexcept;
const char* debug(ParameterLaw value) noexcept;
const char* debug(FmArithmetic value) noexcept;

namespace control_values_detail {
// A binary32 or binary64 value with its tag. A binary32 value is held widened,
// which is exact, so it narrows back unchanged.
template <class Tag>
struct TaggedValue {
  ControlPrecision precision = ControlPrecision::Binary32;
  double stored = 0.0;

  static constexpr TaggedValue binary32(float value) noexcept { return {ControlPrecision::Binary32, value}; }
  static constexpr TaggedValue binary64(double value) noexcept { return {ControlPrecision::Binary64, value}; }

  bool is_binary64() const noexcept { return precision == ControlPrecision::Binary64; }
  // The value widened (exact for binary32).
  double wide() const noexcept { return stored; }
  // The value as binary32 (a binary64 value rounded to nearest).
  float narrow() const noexcept { return static_cast<float>(stored); }

  // Same tag and the same bits.
  friend bool operator==(const TaggedValue& a, const TaggedValue& b) noexcept {
    return a.precision == b.precision &&
           std::bit_cast<std::uint64_t>(a.stored) == std::bit_cast<std::uint64_t>(b.stored);
  }
};
}  // namespace control_values_detail

// One node parameter value.
using ParameterValue = control_values_detail::TaggedValue<struct ParameterValueTag>;
// One macro value (also the amounts, gains and offsets that scale signals).
using MappingValue = control_values_detail::TaggedValue<struct MappingValueTag>;

// `Binary32(0.5)` / `Binary64(0.5)`.
std::string debug(const ParameterValue& value);
std::string debug(const MappingValue& value);

}  // namespace tambrelo
