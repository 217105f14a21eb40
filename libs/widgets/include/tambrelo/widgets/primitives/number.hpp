#pragma once
// Numbers of read-outs (slider and knob values, levels).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tambrelo::widgets {

using NumberFormatter = std::function<std::string(double)>;

// Callers never ask for more decimals than this.
inline constexpr std::uint32_t kMaxNumberDecimals = 65535;

// With a custom formatter, its text. Else exactly `decimals` digits after the
// point, "+" first when show_plus is set and the value is above 0.0005, and
// " unit" after when a unit is given.
std::string format_number(double value, std::uint32_t decimals, std::optional<std::string_view> unit = std::nullopt,
                          bool show_plus = false, const NumberFormatter& custom = {});

}  // namespace tambrelo::widgets
