/*
 * Chooses the SIMD level for the pixel loops and guards access to a surface's rows. The level
 * comes from the CPU's features, capped by a tier. A surface keeps a pointer to its pixels, and
 * row turns coordinates into a checked span of them.
 */
#include "tambrelo/raster/surface/buffer.hpp"

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::raster {

// AVX2 is chosen only if SSE4.1 is present as well; a ceiling below a tier rules it out even when
// the CPU has it.
SimdLevel simd_level_for(const CpuFeatures& features, SimdTier ceiling) noexcept {
  const auto allows = [ceiling](SimdTier tier) {
    return static_cast<std::uint8_t>(tier) <= static_cast<std::uint8_t>(ceiling);
  };
  if (features.sse41 && features.avx2 && allows(SimdTier::Avx2)) return SimdLevel::Avx2;
  if (features.sse41 && allows(SimdTier::Sse41)) return SimdLevel::Sse41;
  return SimdLevel::Scalar;
}

SimdLevel detect_simd_level() noexcept { return simd_level_for(cpu_features(), simd_tier()); }

// Asks about the CPU alone, ignoring the simd_tier() cap that detect_simd_level applies. The
// comparison relies on SimdLevel values rising with capability.
bool simd_level_supported(SimdLevel level) noexcept {
  return static_cast<std::uint8_t>(level) <=
         static_cast<std::uint8_t>(simd_level_for(cpu_features(), SimdTier::Avx512));
}

const char* simd_level_name(SimdLevel level) noexcept {
  switch (level) {
    case SimdLevel::Scalar: return "scalar";
    case SimdLevel::Sse41: return "SSE4.1";
    case SimdLevel::Avx2: return "AVX2";
  }
  return "scalar";
}

PixelSurface::PixelSurface(std::uint32_t* pixels_, std::size_t len_, std::size_t width_, std::size_t height_) noexcept
    : pixels(pixels_), len(len_), width(width_), height(height_), max_x(width_ - 1), max_y(height_ - 1) {
  TAMBRELO_INVARIANT(width_ > 0, "assertion failed: width > 0");
  TAMBRELO_INVARIANT(height_ > 0, "assertion failed: height > 0");
}

std::span<std::uint32_t> PixelSurface::row(std::size_t y, std::size_t x_begin, std::size_t x_end) const noexcept {
  std::size_t start = 0;
  std::size_t end = 0;
  // With width 10 and len 40, row 3 up to x_end 10 ends at 40 and fits, while row 4 would end at
  // 50 and fails. The overflow checks stop a huge y from wrapping back into range.
  const bool fits = x_begin <= x_end && !__builtin_mul_overflow(y, width, &start) &&
                    !__builtin_add_overflow(start, x_end, &end) && end <= len;
  TAMBRELO_INVARIANT(fits, "pixel row range lies outside the surface");
  return {pixels + start + x_begin, x_end - x_begin};
}

}  // namespace tambrelo::raster
