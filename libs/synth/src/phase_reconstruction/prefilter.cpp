/*
 * Filters blocks of 32 intervals with an 8 × 8 matrix, where row k weighs the coefficients of the
 * interval k steps back. apply runs a point path in plain doubles and a bounds path in enclosures
 * over the same intervals. Each path has a ring of eight past intervals, and the two rings must
 * share the same next slot. The input histories stay untouched; the new ones are returned with the
 * block.
 */
#include "tambrelo/synth/phase_reconstruction/prefilter.hpp"

#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"

namespace tambrelo::reconstruction {

namespace {
bool finite(const Enclosure& e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }
}  // namespace

std::optional<double> Prefilter::step(PrefilterState& history, const std::array<double, 64>& matrix,
                                      const std::array<double, 8>& c) noexcept {
  // Row k outer, column j inner, each product rounded before its addition.
  double value = 0.0;
  for (std::size_t k = 0; k < 8; ++k) {
    // next is the slot to write, so the latest past interval sits just before it: with next = 2, k
    // = 1 reads slot 1 and k = 3 reads slot 7. Adding 8 first keeps the unsigned subtraction from
    // wrapping.
    const std::array<double, 8>& x = k == 0 ? c : history.slots[(history.next + 8 - k) % 8];
    for (std::size_t j = 0; j < 8; ++j) value = value + matrix[8 * k + j] * x[j];
  }
  // Returns before the ring is written, so a failed step leaves the history as it was.
  if (!std::isfinite(value)) return std::nullopt;
  TAMBRELO_INVARIANT(history.next < 8, "prefilter slot in bounds");
  history.slots[history.next] = c;
  history.next = (history.next + 1) % 8;
  return value;
}

tl::expected<PrefilteredBounds, std::uint64_t> Prefilter::apply_bounds(
    const PrefilterBoundsState& history, const PrefilterTables& tables,
    std::span<const IntervalMoments, 32> intervals) noexcept {
  PrefilteredBounds out;
  out.bounds.fill(Enclosure{0.0, 0.0});
  // 2. One packed update per non-zero matrix entry, over all 32 outputs
  std::array<Enclosure, 32> column{};
  for (std::size_t d = 0; d < 8; ++d) {
    for (std::size_t i = 0; i < 8; ++i) {
      const Enclosure e = tables.bspline7_matrix_enclosures[8 * d + i];
      if (e.is_exact_zero()) continue;
      for (std::size_t n = 0; n < 32; ++n) {
        // Intervals before the block come from the ring: with next = 2, n = 1 and d = 3, the
        // interval two before the block is in slot 0.
        column[n] = n >= d ? intervals[n - d].moments[i] : history.slots[(history.next + 8 + n - d) % 8][i];
      }
      dsp::axpy_packed(tables.avx2, e, column, out.bounds);
    }
  }
  // 3. The first interval with a non-finite coefficient or output
  for (std::size_t n = 0; n < 32; ++n) {
    bool ok = finite(out.bounds[n]);
    // The moments are tested as well as the output, since a skipped zero entry would otherwise
    // hide a non-finite one.
    for (const Enclosure& m : intervals[n].moments) ok = ok && finite(m);
    if (!ok) return tl::unexpected(static_cast<std::uint64_t>(n));
  }
  // 4. Intervals 24..31 fill the eight slots from next on; next comes round again
  out.next_state = history;
  // The last interval, 31, lands just before next, where the following block looks for its latest
  // past interval. next itself stays put because 32 is a multiple of 8.
  for (std::size_t s = 0; s < 8; ++s) out.next_state.slots[(history.next + s) % 8] = intervals[24 + s].moments;
  return out;
}

tl::expected<PrefilteredBlock, PrefilterFailure> Prefilter::apply(
    const PrefilterTables& tables, const PrefilterState& point_history, const PrefilterBoundsState& bounds_history,
    std::span<const IntervalMoments, 32> intervals) noexcept {
  using Path = PrefilterFailure::Path;
  PrefilteredBlock block;
  // 1. The point path on a copy
  block.next_state = point_history;
  for (std::size_t n = 0; n < 32; ++n) {
    // Point failures are found over the whole block before the bounds path starts, so they are the
    // ones reported when both would fail.
    const auto value = step(block.next_state, tables.bspline7_matrix_f64, intervals[n].midpoints);
    if (!value) return tl::unexpected(PrefilterFailure{Path::Point, n});
    block.values[n] = *value;
  }
  // 2. Histories out of step
  if (bounds_history.next != point_history.next) return tl::unexpected(PrefilterFailure{Path::Bounds, 0});
  // 3. The enclosure path
  auto bounds = apply_bounds(bounds_history, tables, intervals);
  if (!bounds) return tl::unexpected(PrefilterFailure{Path::Bounds, bounds.error()});
  block.bounds = bounds->bounds;
  block.next_bounds_state = bounds->next_state;
  return block;
}

}  // namespace tambrelo::reconstruction
