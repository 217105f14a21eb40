#pragma once
// The control history of one output interval (20 nodes of phase, offset,
// amplitude, position and frequency, one per output sample) turned into what
// the integration reads: the channels that stay constant, the binary64 error
// of evaluating each channel from its nodes, and the degree-19 interpolants in
// powers of the centred time u = t − 1/2 with a drift allowance each. Pure and
// allocation-free (audio thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/synth/phase_reconstruction/channel_products.hpp"

namespace tambrelo::reconstruction {

// Channel order of a node: 0 phase (turns), 1 phase offset (radians),
// 2 amplitude, 3 wavetable position, 4 frequency (Hz).
struct TrajectoryNode {
  double phase = 0.0;
  double phase_offset = 0.0;
  double amplitude = 0.0;
  double position = 0.0;
  double frequency = 0.0;

  double channel(std::size_t c) const noexcept;
};

inline constexpr std::size_t kTrajectoryNodes = 20;
inline constexpr std::size_t kIntervalStartNode = 9;  // node k sits at t = k − 9

struct PhaseTrajectory {
  bool linear_phase = false;  // the phase advances by exactly `advance` between neighbouring nodes
  double advance = 0.0;       // turns over one output interval
  std::array<TrajectoryNode, kTrajectoryNodes> nodes{};

  // Node 0's value is not NaN and every node equals it (−0.0 equals 0.0).
  static bool channel_is_constant(const PhaseTrajectory& trajectory, std::size_t channel) noexcept;
};

struct PreparedTrajectory {
  const PhaseTrajectory* trajectory = nullptr;
  // Bounds of the rounding error of each channel's evaluation over t in [0, 1];
  // the phase's covers phase + offset ÷ 2π.
  double phase_error = 0.0;
  double frequency_error = 0.0;
  double amplitude_error = 0.0;
  double position_error = 0.0;
  std::array<bool, 5> constant{};
};

// Anchor channel order.
enum class AnchorChannel : std::uint8_t { Phase = 0, Amplitude = 1, Frequency = 2, Position = 3 };

struct ChannelPolynomial {
  ChannelCoefficients coefficients{};
  std::array<Enclosure, 19> derivative{};  // k × coefficient k at k − 1, up to the degree
  std::uint64_t degree = 0;
};

struct TrajectoryAnchors {
  // The phase drift, amplitude deviation, frequency drift and position drift.
  std::array<Enclosure, 4> allowances{};
  std::array<ChannelPolynomial, 4> channels{};
};

using MidpointPolynomials = std::array<ChannelCoefficients, 4>;

std::optional<PreparedTrajectory> prepare_trajectory(const PhaseTrajectory& trajectory) noexcept;

// Row i of the fixed midpoint basis: the coefficients in u of node i's
// cardinal polynomial, outward enclosures of the exact rationals.
const ChannelCoefficients& midpoint_basis_row(std::size_t i) noexcept;

// Phase (offset folded in), amplitude, frequency and position; none unless
// all 80 coefficients are finite.
std::optional<MidpointPolynomials> midpoint_channel_polynomials(const PreparedTrajectory& prepared) noexcept;

// The highest non-zero coefficient from 19 down to 2, else 1 or 0 by
// coefficient 1 (a NaN end counts as non-zero).
std::uint64_t channel_degree(const ChannelCoefficients& coefficients) noexcept;

// The four allowances from the channels' slopes over u in [lower, upper];
// fills the views' slope cells.
std::array<Enclosure, 4> drift_allowances(const PreparedTrajectory& prepared, const std::array<ChannelView, 4>& views,
                                          double lower, double upper) noexcept;

std::optional<TrajectoryAnchors> build_trajectory_anchors(const PreparedTrajectory& prepared) noexcept;

}  // namespace tambrelo::reconstruction
