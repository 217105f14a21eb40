/*
 * Seeds the control tables with products that are already known, then wraps the four anchor
 * channels and their tables in views. Seeding comes first, so the views are made over tables that
 * already hold these values.
 */
#include "tambrelo/synth/phase_reconstruction/validated_controls.hpp"

namespace tambrelo::reconstruction {

namespace {

// Packs the triangle j ≤ k row by row, row k starting at k(k + 1)/2: (2, 0) is 3, (2, 1) is 4 and
// (3, 1) is 7.
constexpr std::size_t full_index(std::size_t k, std::size_t j) noexcept { return j + k * (k + 1) / 2; }

}  // namespace

ValidatedControls ValidatedControls::build(const TrajectoryAnchors& anchors, const ValueProducts* amplitude_slots,
                                           const WavetableFrame& reference_frame, bool packed,
                                           ControlTables& tables) noexcept {
  for (std::size_t c = 0; c < 4; ++c) {
    const ChannelPolynomial& channel = anchors.channels[c];
    // The clamp keeps k within the coefficient range of the table. A channel of degree 0 seeds
    // nothing.
    const std::size_t degree = channel.degree < kChannelCoefficients ? channel.degree : kChannelCoefficients - 1;
    // derivative[k − 1] is k × c_k, the very product cell(k, 1) would make.
    for (std::size_t k = 1; k <= degree; ++k) tables[c].cells[full_index(k, 1)].fill(channel.derivative[k - 1]);
  }
  if (amplitude_slots != nullptr) {
    for (std::size_t k = 0; k < kChannelCoefficients; ++k) {
      const ProductCell& slot = amplitude_slots->cells[k];
      // Only channel 1 takes these column-0 products, and slots not yet filled are passed over.
      if (slot.filled()) tables[1].cells[full_index(k, 0)].fill(slot.value());
    }
  }
  // The frame is kept by address, so it must outlive the returned controls.
  return ValidatedControls{{ChannelView(anchors.channels[0].coefficients, tables[0], anchors.channels[0].degree),
                            ChannelView(anchors.channels[1].coefficients, tables[1], anchors.channels[1].degree),
                            ChannelView(anchors.channels[2].coefficients, tables[2], anchors.channels[2].degree),
                            ChannelView(anchors.channels[3].coefficients, tables[3], anchors.channels[3].degree)},
                           anchors.allowances,
                           &reference_frame,
                           FullIntervalCell{},
                           packed};
}

}  // namespace tambrelo::reconstruction
