#pragma once
// The B-spline prefilter of the moment sources: each of an output sample's 32
// intervals mixes its eight coefficients with those of the seven before it,
// as points and as guaranteed enclosures; it reads each interval's moments
// and midpoints. Audio thread; no allocation.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <tl/expected.hpp>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/synth/phase_reconstruction/interval_moments.hpp"
#include "tambrelo/synth/phase_reconstruction/prefilter_tables.hpp"

namespace tambrelo::reconstruction {

using dsp::Enclosure;

struct PrefilterState {
  std::array<std::array<double, 8>, 8> slots{};
  std::uint64_t next = 0;  // the slot of the next interval; k back is (next − k) mod 8
};

struct PrefilterBoundsState {
  std::array<std::array<Enclosure, 8>, 8> slots{};
  std::uint64_t next = 0;
};

struct PrefilteredBlock {
  std::array<double, 32> values{};
  std::array<Enclosure, 32> bounds{};
  PrefilterState next_state;
  PrefilterBoundsState next_bounds_state;
};

struct PrefilterFailure {
  enum class Path : std::uint8_t { Point = 0, Bounds = 1 };
  Path path = Path::Point;
  std::uint64_t interval_index = 0;
  friend bool operator==(const PrefilterFailure&, const PrefilterFailure&) = default;
};

struct PrefilteredBounds {
  std::array<Enclosure, 32> bounds{};
  PrefilterBoundsState next_state;
};

struct Prefilter {
  // The histories given are left as they are; the new ones are in the block.
  static tl::expected<PrefilteredBlock, PrefilterFailure> apply(
      const PrefilterTables& tables, const PrefilterState& point_history, const PrefilterBoundsState& bounds_history,
      std::span<const IntervalMoments, 32> intervals) noexcept;
  // One interval on a working history: the value, pushed only when finite.
  static std::optional<double> step(PrefilterState& history, const std::array<double, 64>& matrix,
                                    const std::array<double, 8>& coefficients) noexcept;
  // The enclosure path alone; a failure is the first bad interval.
  static tl::expected<PrefilteredBounds, std::uint64_t> apply_bounds(
      const PrefilterBoundsState& history, const PrefilterTables& tables,
      std::span<const IntervalMoments, 32> intervals) noexcept;
};

}  // namespace tambrelo::reconstruction
