#pragma once
// A mip table bound to a sample rate: for every level the band of frequencies
// over which it is read and over which it fades into the next level. Binding
// runs where the owner prepares the wavetable, never on the audio thread;
// the bound geometry is immutable and read without locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/phase_reconstruction/source_render_error.hpp"
#include "tambrelo/synth/wavetable/mip_table.hpp"

namespace tambrelo::reconstruction {

struct WavetableBandEntry {
  std::uint64_t harmonics = 0;
  double crossfade_start = 0.0;  // Hz
  double crossfade_width = 0.0;  // Hz; the level is alias-free up to start + width
  double level_scale = 0.0;
  friend bool operator==(const WavetableBandEntry&, const WavetableBandEntry&) = default;
};

// What binding needs: the table, the rate, how many levels to bind and the
// storage the bound geometry was planned with (its band entries).
struct UnboundWavetableGeometry {
  SharedBlock<MipTable> table;
  double sample_rate = 48000.0;
  std::uint64_t level_count = 0;
  std::uint64_t planned_bytes = 0;

  // The entries' storage for that many levels: one allocation, none for no levels.
  static StorageSize planned_storage(std::uint64_t level_count) noexcept {
    return {level_count * sizeof(WavetableBandEntry), level_count != 0 ? 1u : 0u};
  }
};

struct WavetableGeometry {
  SharedBlock<MipTable> table;
  std::vector<WavetableBandEntry> bands;  // one per level, richest first
  double sample_rate = 0.0;
  double band_limit = 0.0;  // 0.45 × sample_rate
  std::optional<SynthesisReservation> lease;

  // Checks the floating-point state and the lease, then binds; a failure
  // gives the lease back to its pool. A lease of the wrong size stops.
  static tl::expected<WavetableGeometry, WavetablePreparationFailure> bind_rate(
      const UnboundWavetableGeometry& geometry, std::optional<SynthesisReservation> lease);

  // The source view of (level, frame); null unless the rate is positive and
  // finite and both indices exist. Audio thread.
  static const FrameView* frame_view(const WavetableGeometry& geometry, std::size_t level, std::size_t frame) noexcept;
};

// The entries of the first level_count levels at that band limit; a level
// beyond the table's levels or scales stops.
std::vector<WavetableBandEntry> band_entries(const MipTable& table, std::uint64_t level_count, double band_limit);

}  // namespace tambrelo::reconstruction
