#pragma once
// The ten sample formats a device stream can have, their element types, and
// the conversion of one mapped f32 sample (already within -1..1) into each.

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tambrelo {

enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

inline constexpr std::array<SampleFormat, 10> kSampleFormats = {
    SampleFormat::I8,  SampleFormat::I16, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8,
    SampleFormat::U16, SampleFormat::U32, SampleFormat::U64, SampleFormat::F32, SampleFormat::F64};

// "i8", "u16", "f32", ...
const char* sample_format_name(SampleFormat format) noexcept;

template <class T>
concept DeviceSample = std::same_as<T, std::int8_t> || std::same_as<T, std::int16_t> || std::same_as<T, std::int32_t> ||
    std::same_as<T, std::int64_t> || std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> || std::same_as<T, float> ||
    std::same_as<T, double>;

template <DeviceSample T>
inline constexpr SampleFormat kSampleFormatOf = std::same_as<T, std::int8_t>     ? SampleFormat::I8
                                                : std::same_as<T, std::int16_t>  ? SampleFormat::I16
                                                : std::same_as<T, std::int32_t>  ? SampleFormat::I32
                                                : std::same_as<T, std::int64_t>  ? SampleFormat::I64
                                                : std::same_as<T, std::uint8_t>  ? SampleFormat::U8
                                                : std::same_as<T, std::uint16_t> ? SampleFormat::U16
                                                : std::same_as<T, std::uint32_t> ? SampleFormat::U32
                                                : std::same_as<T, std::uint64_t> ? SampleFormat::U64
                                                : std::same_as<T, float>         ? SampleFormat::F32
                                                                                 : SampleFormat::F64;

// Calls f with a value-initialised element of the format's type.
template <class F>
decltype(auto) visit_sample_format(SampleFormat format, F&& f) {
  switch (format) {
    case SampleFormat::I8: return f(std::int8_t{});
    case SampleFormat::I16: return f(std::int16_t{});
    case SampleFormat::I32: return f(std::int32_t{});
    case SampleFormat::I64: return f(std::int64_t{});
    case SampleFormat::U8: return f(std::uint8_t{});
    case SampleFormat::U16: return f(std::uint16_t{});
    case SampleFormat::U32: return f(std::uint32_t{});
    case SampleFormat::U64: return f(std::uint64_t{});
    case SampleFormat::F32: return f(float{});
    case SampleFormat::F64: break;
  }
  return f(double{});
}

namespace detail {

// Float to signed integer of N bits: scale by 2^(N-1) in f32, NaN gives 0, then
// clamp in float before the (then always defined) truncating cast. `above` is
// the largest f32 below 2^(N-1): anything beyond it is the type's maximum.
template <std::signed_integral I>
constexpr I scale_to_signed(float s, float scale, float above) noexcept {
  const float v = s * scale;
  if (v != v) return 0;
  if (v > above) return std::numeric_limits<I>::max();
  if (v < -scale) return std::numeric_limits<I>::min();
  return static_cast<I>(v);
}

}  // namespace detail

// audio thread: the format's value for one sample.
template <DeviceSample T>
constexpr T convert_sample(float s) noexcept {
  if constexpr (std::same_as<T, float>) {
    return s;
  } else if constexpr (std::same_as<T, double>) {
    return static_cast<double>(s);
  } else if constexpr (std::same_as<T, std::int8_t>) {
    return detail::scale_to_signed<std::int8_t>(s, 128.0f, 127.0f);
  } else if constexpr (std::same_as<T, std::int16_t>) {
    return detail::scale_to_signed<std::int16_t>(s, 32768.0f, 32767.0f);
  } else if constexpr (std::same_as<T, std::int32_t>) {
    return detail::scale_to_signed<std::int32_t>(s, 2147483648.0f, 2147483520.0f);
  } else if constexpr (std::same_as<T, std::int64_t>) {
    return detail::scale_to_signed<std::int64_t>(s, 9223372036854775808.0f, 9223371487098961920.0f);
  } else {
    // Unsigned formats: the signed value of the same width with the top bit flipped.
    using S = std::make_signed_t<T>;
    constexpr T top = T{1} << (std::numeric_limits<T>::digits - 1);
    return static_cast<T>(static_cast<T>(convert_sample<S>(s)) ^ top);
  }
}

// 0 for signed and float formats, the midpoint (top bit) for unsigned ones.
template <DeviceSample T>
constexpr T silence_value() noexcept {
  return convert_sample<T>(0.0f);
}

}  // namespace tambrelo
