#pragma once
// The few SFZ opcodes the streamed piano reads from a region's opcode map,
// parsed to a strict grammar rather than by a library number parser (which
// would take hexadecimal, surrounding spaces or a locale's decimal point).

#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "audio/bank/manifest.hpp"
#include "tambrelo/base/result.hpp"

namespace tambrelo {

// [+-]?(D+(.D*)?|.D+)([eE][+-]?D+)?, or an optional sign and inf, infinity or
// nan in any letter case; nothing around it. A value beyond the float range
// reads as infinity of its sign. Error: "not a decimal number".
tl::expected<float, std::string_view> parse_decimal_number(std::string_view text);

// [+-]?D+ within a signed 16-bit integer. Errors: "not a decimal integer",
// "integer out of range".
tl::expected<std::int16_t, std::string_view> parse_decimal_integer(std::string_view text) noexcept;

// The default when the region has no such opcode; otherwise the parsed value
// within min..=max: "region {} opcode {}={}: {}" (the parser's message) or
// "region {} opcode {}={} is outside {}..={}" (infinities and NaN included).
Result<float> read_float_opcode(const RegionDescriptor& region, std::string_view name, float fallback, float min,
                                float max);

// A required integer opcode: "region {} is missing opcode {}" or
// "region {} opcode {}={}: {}".
Result<std::int16_t> read_int_opcode(const RegionDescriptor& region, std::string_view name);

// The shortest decimal text that reads back as `value` ("-1200", "0.5").
std::string shortest_decimal(float value);

}  // namespace tambrelo
