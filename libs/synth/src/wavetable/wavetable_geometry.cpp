/*
 * Turns a mip table and a sample rate into a list of frequency bands, one for each usable level,
 * and looks up the view of one frame in one level. bind_rate checks the arithmetic mode and the
 * lease first, then has band_entries lay out the bands, and builds the geometry only once the
 * numbers have passed. A refusal is returned as a failure value, while a broken precondition trips
 * an invariant.
 */
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"

#include <cmath>
#include <utility>

#include "tambrelo/base/fp_state.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {
namespace {

bool finite_not_negative(double x) noexcept { return std::isfinite(x) && x >= 0.0; }

}  // namespace

// A band ends where its harmonics reach the band limit and begins where the band before it ended;
// the first has no predecessor and begins at half its own end. With a limit of 21600 and levels of
// 1000 and 500 harmonics, band 0 runs from 10.8 to 21.6 and band 1 from 21.6 to 43.2.
std::vector<WavetableBandEntry> band_entries(const MipTable& table, std::uint64_t level_count, double band_limit) {
  std::vector<WavetableBandEntry> entries;
  entries.reserve(level_count);
  for (std::uint64_t i = 0; i < level_count; ++i) {
    TAMBRELO_INVARIANT(i < table.levels.size() && i < table.level_scales.size(),
                       "wavetable band level beyond the mip table");
    const auto harmonics = static_cast<double>(table.levels[i].harmonics);
    const double start =
        i > 0 ? band_limit / static_cast<double>(table.levels[i - 1].harmonics) : (band_limit / harmonics) * 0.5;
    entries.push_back({table.levels[i].harmonics, start, band_limit / harmonics - start, table.level_scales[i]});
  }
  return entries;
}

tl::expected<WavetableGeometry, WavetablePreparationFailure> WavetableGeometry::bind_rate(
    const UnboundWavetableGeometry& geometry, std::optional<SynthesisReservation> lease) {
  // 1. Arithmetic environment (the lease goes back as it is destroyed).
  if (!fp_state_is_default()) return tl::unexpected(WavetablePreparationFailure::UnsupportedArithmetic);
  // 2. Lease
  if (lease) {
    // The plan counts as one allocation, or as none when it needs no bytes.
    const std::uint64_t allocations = geometry.planned_bytes != 0 ? 1 : 0;
    TAMBRELO_INVARIANT(lease->bytes() == geometry.planned_bytes && lease->allocations() == allocations,
                       "rate binding geometry lease mismatch");
  }
  // 3. and 4. The band limit and the entries
  const double band_limit = 0.45 * geometry.sample_rate;
  std::vector<WavetableBandEntry> entries = band_entries(*geometry.table, geometry.level_count, band_limit);
  // 5. Checks; negative zero passes
  bool finite = finite_not_negative(band_limit);
  // A level with more harmonics than the one before it gets a negative width, and one with zero
  // harmonics an infinite or NaN bound; both are refused here. Equal neighbours give width 0,
  // which passes.
  for (const WavetableBandEntry& e : entries) {
    finite = finite && finite_not_negative(e.crossfade_start) && finite_not_negative(e.crossfade_width) &&
             finite_not_negative(e.level_scale);
  }
  if (!finite) return tl::unexpected(WavetablePreparationFailure::NonfiniteBounds);
  // 6. The bound geometry (reserve made the list its exact size)
  return WavetableGeometry{geometry.table.clone(), std::move(entries), geometry.sample_rate, band_limit,
                           std::move(lease)};
}

const FrameView* WavetableGeometry::frame_view(const WavetableGeometry& geometry, std::size_t level,
                                               std::size_t frame) noexcept {
  // The level is checked before its views are fetched, and the frame against that level's own
  // list, so a bad index yields null.
  if (!(std::isfinite(geometry.sample_rate) && geometry.sample_rate > 0.0)) return nullptr;
  const WavetableSource* source = geometry.table->source.get();
  if (source == nullptr || level >= source->level_count()) return nullptr;
  const std::span<const FrameView> views = source->views(level);
  return frame < views.size() ? &views[frame] : nullptr;
}

}  // namespace tambrelo::reconstruction
