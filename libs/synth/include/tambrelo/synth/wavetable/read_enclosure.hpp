#pragma once
// Coarse enclosures of what the band-limited wavetable oscillator can read
// over a stretch of an output interval: the trajectory's channels over a time
// range by interval Lagrange interpolation of its 20 nodes, and the interval
// twin of the band-limited read over ranges of phase, position and frequency.
// The partition covers a panel it cannot settle precisely with their product.
// Pure and allocation-free (audio thread).

#include <cstddef>
#include <optional>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_trajectory.hpp"
#include "tambrelo/synth/wavetable/mip_table.hpp"

namespace tambrelo::reconstruction {

struct HistoryHull {
  Enclosure phase{0.0, 0.0};  // turns, the offset folded in
  Enclosure frequency{0.0, 0.0};
  Enclosure amplitude{0.0, 0.0};
  Enclosure position{0.0, 0.0};
};

// The channels over the output-interval time range T (within [0, 1]).
HistoryHull history_hull(const PhaseTrajectory& trajectory, Enclosure time) noexcept;

// Every level the frequency range can select, faded toward the next one as
// the point read fades; none for a non-finite range end or a rate that is not
// positive and finite.
std::optional<Enclosure> band_limited_read_enclosure(const MipTable& table, Enclosure phase, Enclosure position,
                                                     Enclosure frequency, double sample_rate) noexcept;

// One level over the frames the position range meets; the level must have a
// grid and stored hulls.
std::optional<Enclosure> frame_read_enclosure(const MipTable& table, std::size_t level, Enclosure phase,
                                              Enclosure position) noexcept;

}  // namespace tambrelo::reconstruction
