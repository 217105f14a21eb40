/*
 * Turns a sampled trajectory into bounded polynomials for the integrator. prepare_trajectory
 * checks the nodes, marks constant channels and bounds the rounding error of evaluating each
 * channel; build_trajectory_anchors then forms polynomial coefficients about the interval's
 * midpoint, their degrees, derivatives and drift allowances. Prepared data keeps a pointer to the
 * trajectory, which must outlive it. Results that overflow to a non-finite value are returned as
 * nullopt.
 */
#include "tambrelo/synth/phase_reconstruction/phase_trajectory.hpp"

#include <cmath>
#include <limits>

#include "enclosure_magnitude.hpp"
#include "midpoint_basis.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {

namespace {

// Largest relative error of one operation rounded to nearest; kEta beside it covers the absolute
// error when a result underflows. Together they form the allowance that grow adds.
constexpr double kEpsilon = 0x1p-53;
constexpr double kEta = std::numeric_limits<double>::denorm_min();
constexpr double kTwoPi = 6.283185307179586;
constexpr Enclosure kZero{0.0, 0.0};

bool finite(const Enclosure& e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// |X|; a NaN end gives +∞.
double magnitude(Enclosure x) noexcept {
  // NaN must be caught first, since it fails both sign tests below and would reach the last line.
  // For [-3, 2] that line gives 3.
  if (std::isnan(x.lower) || std::isnan(x.upper)) return std::numeric_limits<double>::infinity();
  if (x.lower >= 0.0) return x.upper;
  if (x.upper <= 0.0) return -x.lower;
  return -x.lower > x.upper ? -x.lower : x.upper;
}

// Bound arithmetic: point enclosure operations, the upper end kept.
double up_add(double a, double b) noexcept { return Enclosure::add(Enclosure::point(a), Enclosure::point(b)).upper; }
double up_mul(double a, double b) noexcept { return Enclosure::mul(Enclosure::point(a), Enclosure::point(b)).upper; }
double up_div(double a, double b) noexcept { return Enclosure::div(Enclosure::point(a), Enclosure::point(b)).upper; }
// x + (upper(ε × y) + η)
double grow(double x, double y) noexcept { return up_add(x, up_add(up_mul(kEpsilon, y), kEta)); }

// [a, b] of two plain products, ordered and stepped outward; a NaN is the whole line.
Enclosure ordered_outward(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return Enclosure::entire();
  // A negative factor reverses the ends: −2 times [1, 3] arrives as −2, −6 and leaves as [-6, -2],
  // stepped outward.
  return a <= b ? dsp::round_outward(a, b) : dsp::round_outward(b, a);
}

// Places the interval's start node at 0 and the node after it at 1, so t in [0, 1] spans one node
// spacing.
double node_x(std::size_t j) noexcept { return static_cast<double>(j) - static_cast<double>(kIntervalStartNode); }

struct Cardinal {
  std::array<Enclosure, kTrajectoryNodes> range{};  // P_i: ℓ_i over t in [0, 1]
  std::array<double, kTrajectoryNodes> error{};     // E_i
};

// Builds each basis polynomial as the product of (t − x_j) / (x_i − x_j) over j ≠ i, with t
// replaced by the interval [0, 1]. Each factor treats t as independent, so the ranges may be wider
// than the true ones, but they still contain them.
Cardinal cardinal_enclosures() noexcept {
  Cardinal out;
  for (std::size_t i = 0; i < kTrajectoryNodes; ++i) {
    Enclosure p{1.0, 1.0};
    double e = 0.0;
    for (std::size_t j = 0; j < kTrajectoryNodes; ++j) {
      if (j == i) continue;
      // Skipping j = i keeps the gap non-zero. With i the start node and j the next, gap is −1, y
      // is [-1, 0] and the factor is about [0, 1].
      const double gap = node_x(i) - node_x(j);
      const double h = std::fabs(gap);
      const Enclosure y = Enclosure::sub(Enclosure{0.0, 1.0}, Enclosure::point(node_x(j)));
      const Enclosure f = Enclosure::div(y, Enclosure::point(gap));
      // Error of the rounded subtraction; the next line carries it through the division and adds
      // that operation's own rounding.
      const double e_y = up_add(up_mul(kEpsilon, magnitude(y)), kEta);
      const double e_f = grow(up_div(e_y, h), up_div(up_add(magnitude(y), e_y), h));
      // Product rule for errors: |p|·e_f + |f|·e + e·e_f. It needs the product before this factor,
      // so p is updated only after e.
      const double carried = up_add(up_add(up_mul(magnitude(p), e_f), up_mul(magnitude(f), e)), up_mul(e, e_f));
      e = grow(carried, up_mul(up_add(magnitude(p), e), up_add(magnitude(f), e_f)));
      p = Enclosure::mul(p, f);
    }
    out.range[i] = p;
    out.error[i] = e;
  }
  return out;
}

struct ChannelRange {
  Enclosure range{0.0, 0.0};
  double error = 0.0;
};

// Bounds one channel's value over the interval and the rounding error of computing it. The
// cardinal data is read only when the channel is neither constant nor a linear phase.
ChannelRange channel_range(const PhaseTrajectory& trajectory, const std::array<bool, 5>& constant,
                           const Cardinal* cardinal, std::size_t c) noexcept {
  const auto& nodes = trajectory.nodes;
  if (c == 0 && trajectory.linear_phase) {
    const double a = trajectory.advance;
    // The advance times t lies between 0 and a, so −2 gives [-2, 0] and 2 gives [0, 2], each
    // stepped outward.
    const Enclosure advance = dsp::round_outward(a < 0.0 ? a : 0.0, a > 0.0 ? a : 0.0);
    const Enclosure range = Enclosure::add(Enclosure::point(nodes[kIntervalStartNode].phase), advance);
    const double e_a = up_add(up_mul(kEpsilon, magnitude(advance)), kEta);
    return {range, grow(e_a, up_add(magnitude(range), e_a))};
  }
  // A constant channel needs no interpolation, so its range is a single point with no error.
  if (constant[c]) {
    const double v = nodes[0].channel(c);
    return {{v, v}, 0.0};
  }
  ChannelRange out;
  for (std::size_t j = 0; j < kTrajectoryNodes; ++j) {
    const double v = nodes[j].channel(c);
    const Enclosure term = ordered_outward(v * cardinal->range[j].lower, v * cardinal->range[j].upper);
    // Each node adds its basis error scaled by |v| plus the rounding of the product. The running
    // sum then adds its own rounding, measured on the range after the addition.
    const double t = up_mul(std::fabs(v), cardinal->error[j]);
    const double d = grow(t, up_add(magnitude(term), t));
    out.range = Enclosure::add(out.range, term);
    const double e = up_add(out.error, d);
    out.error = grow(e, up_add(magnitude(out.range), e));
  }
  return out;
}

bool valid_error(double e) noexcept { return std::isfinite(e) && e >= 0.0; }

}  // namespace

double TrajectoryNode::channel(std::size_t c) const noexcept {
  switch (c) {
    case 0: return phase;
    case 1: return phase_offset;
    case 2: return amplitude;
    case 3: return position;
    case 4: return frequency;
    default: stop_program("trajectory channel index above 4");
  }
}

bool PhaseTrajectory::channel_is_constant(const PhaseTrajectory& trajectory, std::size_t channel) noexcept {
  TAMBRELO_INVARIANT(channel <= 4, "trajectory channel index above 4");
  const double first = trajectory.nodes[0].channel(channel);
  if (std::isnan(first)) return false;
  for (const TrajectoryNode& node : trajectory.nodes) {
    // Written as a negated equality so that a NaN at a later node also counts as a change. Zeros
    // of opposite sign compare equal.
    if (!(node.channel(channel) == first)) return false;
  }
  return true;
}

// Order matters: finite nodes are checked first, then constancy, which decides how each range is
// computed.
std::optional<PreparedTrajectory> prepare_trajectory(const PhaseTrajectory& trajectory) noexcept {
  for (const TrajectoryNode& node : trajectory.nodes) {
    for (std::size_t c = 0; c < 5; ++c) {
      if (!std::isfinite(node.channel(c))) return std::nullopt;
    }
  }
  if (trajectory.linear_phase && !std::isfinite(trajectory.advance)) return std::nullopt;
  PreparedTrajectory prepared;
  prepared.trajectory = &trajectory;
  for (std::size_t c = 0; c < 5; ++c) prepared.constant[c] = PhaseTrajectory::channel_is_constant(trajectory, c);
  const auto& k = prepared.constant;
  const bool controls_constant = k[1] && k[2] && k[3] && k[4];
  // The basis costs a double loop over the nodes and is skipped when no channel will read it: four
  // constant controls with a phase that is linear or constant.
  const bool needed = !((controls_constant && trajectory.linear_phase) || (controls_constant && k[0]));
  Cardinal cardinal;
  if (needed) cardinal = cardinal_enclosures();
  std::array<ChannelRange, 5> ranges{};
  for (std::size_t c = 0; c < 5; ++c) ranges[c] = channel_range(trajectory, k, &cardinal, c);

  const Enclosure two_pi{kTwoPi, kTwoPi};
  // The offset is divided by 2π and added to the phase, so the combined error below includes the
  // division and the addition.
  const Enclosure folded = Enclosure::add(ranges[0].range, Enclosure::div(ranges[1].range, two_pi));
  const double e1 = ranges[1].error;
  const double e_d = grow(up_div(e1, kTwoPi), up_div(up_add(magnitude(ranges[1].range), e1), kTwoPi));
  const double e = up_add(ranges[0].error, e_d);
  prepared.phase_error = grow(e, up_add(magnitude(folded), e));
  prepared.frequency_error = ranges[4].error;
  prepared.amplitude_error = ranges[2].error;
  prepared.position_error = ranges[3].error;
  // Finite nodes can still overflow in these bounds, and an infinite bound rejects the trajectory.
  if (!valid_error(prepared.phase_error) || !valid_error(prepared.frequency_error) ||
      !valid_error(prepared.amplitude_error) || !valid_error(prepared.position_error)) {
    return std::nullopt;
  }
  return prepared;
}

const ChannelCoefficients& midpoint_basis_row(std::size_t i) noexcept {
  TAMBRELO_INVARIANT(i < kTrajectoryNodes, "fixed midpoint basis row out of range");
  const ChannelCoefficients& row = detail::kMidpointBasis[i];
  for (const Enclosure& e : row) {
    TAMBRELO_INVARIANT(finite(e) && e.lower <= e.upper, "fixed midpoint basis has finite ordered endpoints");
  }
  return row;
}

// Writes each channel as powers of the distance from the midpoint, so the interval becomes [-0.5,
// 0.5]. Requires prepared.constant to match the trajectory.
std::optional<MidpointPolynomials> midpoint_channel_polynomials(const PreparedTrajectory& prepared) noexcept {
  const PhaseTrajectory& trajectory = *prepared.trajectory;
  const auto& nodes = trajectory.nodes;
  std::array<ChannelCoefficients, 5> q{};
  for (std::size_t c = 0; c < 5; ++c) {
    ChannelCoefficients& qc = q[c];
    qc.fill(kZero);
    if (c == 0 && trajectory.linear_phase) {
      // A start phase of 0.25 with an advance of 2 gives about 1.25 at the midpoint and slope 2.
      const double half = trajectory.advance * 0.5;
      qc[0] = Enclosure::add(Enclosure::point(nodes[kIntervalStartNode].phase), dsp::round_outward(half, half));
      qc[1] = Enclosure::point(trajectory.advance);
      continue;
    }
    if (prepared.constant[c]) {
      qc[0] = Enclosure::point(nodes[0].channel(c));
      continue;
    }
    // Interpolating differences from this value and adding it back to the constant term gives the
    // same polynomial, while small changes on a large value keep the higher coefficients narrow.
    const double v9 = nodes[kIntervalStartNode].channel(c);
    for (std::size_t i = 0; i < kTrajectoryNodes; ++i) {
      const ChannelCoefficients& row = midpoint_basis_row(i);
      const Enclosure d = Enclosure::sub(Enclosure::point(nodes[i].channel(c)), Enclosure::point(v9));
      for (std::size_t k = 0; k < kChannelCoefficients; ++k) {
        // The exact-zero forms leave a zero coefficient unwidened, which channel_degree relies on.
        qc[k] = Enclosure::add_exact_zero(qc[k], Enclosure::mul_exact_zero(row[k], d));
      }
    }
    qc[0] = Enclosure::add_exact_zero(qc[0], Enclosure::point(v9));
  }
  MidpointPolynomials out{};
  const Enclosure two_pi{kTwoPi, kTwoPi};
  for (std::size_t k = 0; k < kChannelCoefficients; ++k) {
    // Dividing an exact zero could widen it and raise the apparent degree, so it is passed
    // through.
    const Enclosure offset = q[1][k].is_exact_zero() ? kZero : Enclosure::div(q[1][k], two_pi);
    out[0][k] = Enclosure::add_exact_zero(q[0][k], offset);
  }
  // The order changes here: the output is phase, amplitude, frequency, position, whereas channel()
  // numbers position 3 and frequency 4.
  out[1] = q[2];
  out[2] = q[4];
  out[3] = q[3];
  for (const ChannelCoefficients& channel : out) {
    for (const Enclosure& e : channel) {
      if (!finite(e)) return std::nullopt;
    }
  }
  return out;
}

// Finds the highest coefficient that is not exactly zero; one that merely straddles zero still
// counts. Stopping at 2 keeps the unsigned index from wrapping.
std::uint64_t channel_degree(const ChannelCoefficients& coefficients) noexcept {
  for (std::size_t k = kChannelCoefficients - 1; k >= 2; --k) {
    if (!coefficients[k].is_exact_zero()) return k;
  }
  return coefficients[1].is_exact_zero() ? 0 : 1;
}

std::array<Enclosure, 4> drift_allowances(const PreparedTrajectory& prepared, const std::array<ChannelView, 4>& views,
                                          double lower, double upper) noexcept {
  // Follows the output order of midpoint_channel_polynomials, not that of channel().
  const double errors[4] = {prepared.phase_error, prepared.amplitude_error, prepared.frequency_error,
                            prepared.position_error};
  std::array<Enclosure, 4> allowances{};
  for (std::size_t c = 0; c < 4; ++c) {
    // A shift of ε in the argument moves the channel by at most ε times its largest slope on the
    // range, which is added to the evaluation error.
    const Enclosure a = absolute(ChannelView::slope(views[c], 1, Enclosure{lower, upper}));
    const Enclosure e = Enclosure::point(errors[c]);
    // These two channels take the outward step even for a zero slope. The others keep [0, 0] when
    // slope and error are both exactly zero.
    if (c == static_cast<std::size_t>(AnchorChannel::Phase) ||
        c == static_cast<std::size_t>(AnchorChannel::Amplitude)) {
      allowances[c] = Enclosure::add(e, ordered_outward(a.lower * kEpsilon, a.upper * kEpsilon));
    } else {
      allowances[c] = Enclosure::add_exact_zero(e, Enclosure::mul_exact_zero(a, Enclosure{kEpsilon, kEpsilon}));
    }
  }
  return allowances;
}

std::optional<TrajectoryAnchors> build_trajectory_anchors(const PreparedTrajectory& prepared) noexcept {
  const auto polynomials = midpoint_channel_polynomials(prepared);
  if (!polynomials) return std::nullopt;
  TrajectoryAnchors anchors;
  std::array<SlopeProducts, 4> slopes{};
  for (std::size_t c = 0; c < 4; ++c) {
    anchors.channels[c].coefficients = (*polynomials)[c];
    anchors.channels[c].degree = channel_degree((*polynomials)[c]);
  }
  // Each view takes its channel's degree when constructed, so coefficients and degrees must be set
  // before this point.
  const std::array<ChannelView, 4> views{
      ChannelView(anchors.channels[0].coefficients, slopes[0], anchors.channels[0].degree),
      ChannelView(anchors.channels[1].coefficients, slopes[1], anchors.channels[1].degree),
      ChannelView(anchors.channels[2].coefficients, slopes[2], anchors.channels[2].degree),
      ChannelView(anchors.channels[3].coefficients, slopes[3], anchors.channels[3].degree)};
  // The range is the full interval measured from its midpoint, so the allowances hold for every
  // panel inside it.
  anchors.allowances = drift_allowances(prepared, views, -0.5, 0.5);
  for (std::size_t c = 0; c < 4; ++c) {
    ChannelPolynomial& channel = anchors.channels[c];
    channel.derivative.fill(kZero);
    // Differentiating lowers the power by one, hence the shifted index: degree 3 fills slots 0 to
    // 2, and degree 0 leaves the derivative zero.
    for (std::size_t k = 1; k <= channel.degree; ++k) channel.derivative[k - 1] = views[c].cell(k, 1);
  }
  for (const Enclosure& a : anchors.allowances) {
    if (!finite(a)) return std::nullopt;
  }
  return anchors;
}

}  // namespace tambrelo::reconstruction
