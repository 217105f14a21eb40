#pragma once
// The four trajectory channels of one output interval as the panel stages
// read them: views over full product tables seeded with the products the
// anchors and the carrier already made, the drift allowances, the reference
// frame and the once-filled full-interval reader table.

#include <array>
#include <cstdint>

#include "tambrelo/synth/phase_reconstruction/channel_products.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_trajectory.hpp"
#include "tambrelo/synth/wavetable/mip_table.hpp"

namespace tambrelo::reconstruction {

inline constexpr std::size_t kReaderMoments = 8;
inline constexpr std::size_t kReaderPowers = 24;

// Row k, entry j: ∫ s^j · B_k over a panel, s the panel's normalised time.
struct BernsteinReaderTable {
  std::array<std::array<Enclosure, kReaderPowers>, kReaderMoments> rows{};
};

// The reader table of a panel spanning the whole sub-interval, built at most once.
struct FullIntervalCell {
  static constexpr std::uint8_t kReady = 0;
  static constexpr std::uint8_t kFailed = 1;
  static constexpr std::uint8_t kEmpty = 2;
  std::uint8_t state = kEmpty;
  std::uint8_t code = 0;
  BernsteinReaderTable table{};
};

using ControlTables = std::array<FullProducts, 4>;

struct ValidatedControls {
  // Phase, amplitude, frequency, position, each over its own full table.
  std::array<ChannelView, 4> views;
  std::array<Enclosure, 4> allowances;
  const WavetableFrame* reference_frame;
  // Filled lazily by the panel readers, hence mutable.
  mutable FullIntervalCell full_interval;
  bool packed;

  // The tables must be empty and, with the anchors, outlive the record;
  // `amplitude_slots` may be null when the carrier filled none.
  static ValidatedControls build(const TrajectoryAnchors& anchors, const ValueProducts* amplitude_slots,
                                 const WavetableFrame& reference_frame, bool packed, ControlTables& tables) noexcept;
};

}  // namespace tambrelo::reconstruction
