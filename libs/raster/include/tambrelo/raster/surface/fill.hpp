#pragma once
// The row fills under the rectangle fills and the solid kernels: a span of
// pixels set to one colour, or one colour laid over each of them, in the
// three SIMD levels (the same bytes at each).

#include <cstddef>
#include <cstdint>

#include "tambrelo/raster/surface/buffer.hpp"

namespace tambrelo::raster {

void fill_row_opaque(SimdLevel level, std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept;
// dst[i] = blend_over(color, dst[i]).
void fill_row_blended(SimdLevel level, std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept;

namespace members {
void fill_row_opaque_scalar(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept;
void fill_row_opaque_sse41(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept;
void fill_row_opaque_avx2(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept;
void fill_row_blended_scalar(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept;
void fill_row_blended_sse41(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept;
void fill_row_blended_avx2(std::uint32_t* dst, std::size_t n, std::uint32_t color) noexcept;
}  // namespace members

}  // namespace tambrelo::raster
