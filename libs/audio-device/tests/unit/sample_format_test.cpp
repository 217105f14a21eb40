/*
 * Pins the conversion from float samples to the device sample types, value by value. Signed
 * integers are scaled by half their range, truncated toward zero and limited at both ends;
 * unsigned ones are the signed result shifted to the middle of the range; floating-point types
 * take the value unchanged. The silence value of a type has to equal what 0.0 converts to, and the
 * format enum has to match the C++ types.
 */
#include "tambrelo/audio-device/sample_format.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace tambrelo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The largest f32 below 1: times 2^31 or 2^63 it is the largest f32 below those.
constexpr float kJustBelowOne = 1.0f - 1.0f / 16777216.0f;

template <class T>
constexpr T max_of = std::numeric_limits<T>::max();
template <class T>
constexpr T min_of = std::numeric_limits<T>::min();

TEST(SampleConversion, SignedIntegers) {
  // +1, -1, 0, NaN, and the rounding toward zero in between.
  EXPECT_EQ(convert_sample<std::int8_t>(1.0f), 127);
  EXPECT_EQ(convert_sample<std::int8_t>(-1.0f), -128);
  EXPECT_EQ(convert_sample<std::int8_t>(0.0f), 0);
  EXPECT_EQ(convert_sample<std::int8_t>(kNaN), 0);
  // The scale is 128, not 127: 0.5 gives 64. That puts +1.0 at 128, one above the largest value,
  // so it is limited to 127.
  EXPECT_EQ(convert_sample<std::int8_t>(0.5f), 64);
  EXPECT_EQ(convert_sample<std::int8_t>(-0.999f), -127);  // -127.87 truncates toward zero
  EXPECT_EQ(convert_sample<std::int8_t>(kInf), 127);
  EXPECT_EQ(convert_sample<std::int8_t>(-kInf), -128);

  EXPECT_EQ(convert_sample<std::int16_t>(1.0f), 32767);
  EXPECT_EQ(convert_sample<std::int16_t>(-1.0f), -32768);
  EXPECT_EQ(convert_sample<std::int16_t>(0.0f), 0);
  EXPECT_EQ(convert_sample<std::int16_t>(kNaN), 0);
  EXPECT_EQ(convert_sample<std::int16_t>(0.25f), 8192);
  // The scaled value is -1.5. Truncation gives -1, where rounding down would give -2.
  EXPECT_EQ(convert_sample<std::int16_t>(-1.0f / 32768.0f * 1.5f), -1);

  EXPECT_EQ(convert_sample<std::int32_t>(1.0f), max_of<std::int32_t>);
  EXPECT_EQ(convert_sample<std::int32_t>(-1.0f), min_of<std::int32_t>);
  EXPECT_EQ(convert_sample<std::int32_t>(0.0f), 0);
  EXPECT_EQ(convert_sample<std::int32_t>(kNaN), 0);
  // 2^31 times (1 - 2^-24) is 2^31 - 128, while 2^31 itself no longer fits the type.
  EXPECT_EQ(convert_sample<std::int32_t>(kJustBelowOne), 2147483520);  // the threshold itself converts exactly
  EXPECT_EQ(convert_sample<std::int32_t>(2.0f), max_of<std::int32_t>);
  EXPECT_EQ(convert_sample<std::int32_t>(-2.0f), min_of<std::int32_t>);

  EXPECT_EQ(convert_sample<std::int64_t>(1.0f), max_of<std::int64_t>);
  EXPECT_EQ(convert_sample<std::int64_t>(-1.0f), min_of<std::int64_t>);
  EXPECT_EQ(convert_sample<std::int64_t>(0.0f), 0);
  EXPECT_EQ(convert_sample<std::int64_t>(kNaN), 0);
  // The same step at 64 bits: 2^63 - 2^39.
  EXPECT_EQ(convert_sample<std::int64_t>(kJustBelowOne), 9223371487098961920LL);
  EXPECT_EQ(convert_sample<std::int64_t>(kInf), max_of<std::int64_t>);
  EXPECT_EQ(convert_sample<std::int64_t>(-kInf), min_of<std::int64_t>);
}

TEST(SampleConversion, UnsignedIntegersFlipTheTopBit) {
  EXPECT_EQ(convert_sample<std::uint8_t>(1.0f), 255);
  EXPECT_EQ(convert_sample<std::uint8_t>(-1.0f), 0);
  // Flipping the top bit of the signed result adds 128: 0 gives 128, 0.5 gives 64 and then 192,
  // and -1.0 gives -128 and then 0.
  EXPECT_EQ(convert_sample<std::uint8_t>(0.0f), 128);
  // NaN counts as signed 0, so it comes out as silence and not as the lowest value.
  EXPECT_EQ(convert_sample<std::uint8_t>(kNaN), 128);
  EXPECT_EQ(convert_sample<std::uint8_t>(0.5f), 192);

  EXPECT_EQ(convert_sample<std::uint16_t>(1.0f), 65535);
  EXPECT_EQ(convert_sample<std::uint16_t>(-1.0f), 0);
  EXPECT_EQ(convert_sample<std::uint16_t>(0.0f), 32768);
  EXPECT_EQ(convert_sample<std::uint16_t>(kNaN), 32768);

  EXPECT_EQ(convert_sample<std::uint32_t>(1.0f), max_of<std::uint32_t>);
  EXPECT_EQ(convert_sample<std::uint32_t>(-1.0f), 0u);
  EXPECT_EQ(convert_sample<std::uint32_t>(0.0f), 2147483648u);
  EXPECT_EQ(convert_sample<std::uint32_t>(kNaN), 2147483648u);
  EXPECT_EQ(convert_sample<std::uint32_t>(kJustBelowOne), 2147483648u + 2147483520u);

  EXPECT_EQ(convert_sample<std::uint64_t>(1.0f), max_of<std::uint64_t>);
  EXPECT_EQ(convert_sample<std::uint64_t>(-1.0f), 0u);
  EXPECT_EQ(convert_sample<std::uint64_t>(0.0f), 9223372036854775808ULL);
  EXPECT_EQ(convert_sample<std::uint64_t>(kNaN), 9223372036854775808ULL);
}

TEST(SampleConversion, FloatsPassThrough) {
  EXPECT_EQ(convert_sample<float>(0.25f), 0.25f);
  EXPECT_EQ(convert_sample<float>(-1.0f), -1.0f);
  // The expected value is 0.1f widened, not 0.1: the two differ as doubles, and widening a float
  // is exact.
  EXPECT_EQ(convert_sample<double>(0.1f), static_cast<double>(0.1f));
  EXPECT_EQ(convert_sample<double>(1.0f), 1.0);
}

TEST(SampleConversion, SilenceValues) {
  EXPECT_EQ(silence_value<std::uint8_t>(), 128);
  EXPECT_EQ(silence_value<std::uint16_t>(), 32768);
  EXPECT_EQ(silence_value<std::uint32_t>(), 2147483648u);
  EXPECT_EQ(silence_value<std::uint64_t>(), 9223372036854775808ULL);
  EXPECT_EQ(silence_value<std::int8_t>(), 0);
  EXPECT_EQ(silence_value<std::int64_t>(), 0);
  EXPECT_EQ(silence_value<float>(), 0.0f);
  EXPECT_EQ(silence_value<double>(), 0.0);
}

TEST(SampleFormat, NamesAndTypesAgree) {
  for (SampleFormat format : kSampleFormats) {
    // The visitor passes a value of the C++ type for the format, and kSampleFormatOf maps that
    // type back. Going there and back must give the same format, or a stream could be filled with
    // samples of the wrong type.
    const bool agrees =
        visit_sample_format(format, [&](auto sample) { return kSampleFormatOf<decltype(sample)> == format; });
    EXPECT_TRUE(agrees) << sample_format_name(format);
  }
  EXPECT_STREQ(sample_format_name(SampleFormat::U16), "u16");
  EXPECT_STREQ(sample_format_name(SampleFormat::F64), "f64");
}

}  // namespace
}  // namespace tambrelo
