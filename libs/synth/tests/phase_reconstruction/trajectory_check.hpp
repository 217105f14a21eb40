#pragma once
// The trajectory's rigour checks against exact rationals: the channel
// polynomials hold the exact interpolant's coefficients, a binary64
// evaluation from the nodes stays within its error bound and allowance, and
// the phase polynomial encloses nodes 9 and 10. Shared by the unit and slow tests.

#include <gmp.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "midpoint_basis_oracle.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_trajectory.hpp"

namespace tambrelo::reconstruction::test_trajectory {

constexpr double kTwoPi = 6.283185307179586;

class Q {
 public:
  Q() { mpq_init(v_); }
  explicit Q(double x) : Q() { mpq_set_d(v_, x); }
  ~Q() { mpq_clear(v_); }
  Q(const Q&) = delete;
  Q& operator=(const Q&) = delete;
  mpq_ptr get() { return v_; }
  mpq_srcptr get() const { return v_; }

 private:
  mpq_t v_;
};

// The value a channel of the trajectory takes at node k: phase + offset ÷ 2π,
// or the amplitude, frequency or position.
inline void node_value(const PhaseTrajectory& trajectory, AnchorChannel channel, std::size_t k, mpq_ptr out) {
  const TrajectoryNode& node = trajectory.nodes[k];
  switch (channel) {
    case AnchorChannel::Phase: {
      Q offset(node.phase_offset);
      Q two_pi(kTwoPi);
      mpq_div(offset.get(), offset.get(), two_pi.get());
      mpq_set_d(out, node.phase);
      mpq_add(out, out, offset.get());
      return;
    }
    case AnchorChannel::Amplitude: mpq_set_d(out, node.amplitude); return;
    case AnchorChannel::Frequency: mpq_set_d(out, node.frequency); return;
    case AnchorChannel::Position: mpq_set_d(out, node.position); return;
  }
}

// Coefficient k of the exact interpolant (for a linear phase, of p9 + advance·(u + 1/2) + offset ÷ 2π).
inline void exact_coefficient(const PhaseTrajectory& trajectory, AnchorChannel channel, std::size_t k, mpq_ptr out) {
  mpq_set_ui(out, 0, 1);
  Q term;
  Q value;
  if (channel == AnchorChannel::Phase && trajectory.linear_phase) {
    if (k == 0) {
      mpq_set_d(out, trajectory.nodes[9].phase);
      Q half(trajectory.advance * 0.5);  // halving is exact
      mpq_add(out, out, half.get());
    } else if (k == 1) {
      mpq_set_d(out, trajectory.advance);
    }
    // A non-constant offset adds its own interpolant.
    if (!PhaseTrajectory::channel_is_constant(trajectory, 1)) {
      Q two_pi(kTwoPi);
      for (std::size_t i = 0; i < 20; ++i) {
        test_basis::exact_coefficient(i, k, term.get());
        mpq_set_d(value.get(), trajectory.nodes[i].phase_offset);
        mpq_div(value.get(), value.get(), two_pi.get());
        mpq_mul(term.get(), term.get(), value.get());
        mpq_add(out, out, term.get());
      }
    } else if (k == 0) {
      Q offset(trajectory.nodes[0].phase_offset);
      Q two_pi(kTwoPi);
      mpq_div(offset.get(), offset.get(), two_pi.get());
      mpq_add(out, out, offset.get());
    }
    return;
  }
  for (std::size_t i = 0; i < 20; ++i) {
    test_basis::exact_coefficient(i, k, term.get());
    node_value(trajectory, channel, i, value.get());
    mpq_mul(term.get(), term.get(), value.get());
    mpq_add(out, out, term.get());
  }
}

// The exact polynomial at t (u = t − 1/2) from its exact coefficients.
inline void exact_value(const std::array<Q, 20>& coefficients, double t, mpq_ptr out) {
  Q u(t - 0.5);  // exact for t in [0, 1] on a dyadic grid
  mpq_set_ui(out, 0, 1);
  for (std::size_t k = 20; k-- > 0;) {
    mpq_mul(out, out, u.get());
    mpq_add(out, out, coefficients[k].get());
  }
}

// The channel evaluated from its nodes in binary64, as the error bound models it.
inline double binary64_value(const PhaseTrajectory& trajectory, std::size_t channel, double t) {
  const auto& nodes = trajectory.nodes;
  if (channel == 0 && trajectory.linear_phase) return nodes[9].phase + trajectory.advance * t;
  if (PhaseTrajectory::channel_is_constant(trajectory, channel)) return nodes[0].channel(channel);
  double sum = 0.0;
  for (std::size_t i = 0; i < 20; ++i) {
    double p = 1.0;
    for (std::size_t j = 0; j < 20; ++j) {
      if (j == i) continue;
      const double xi = static_cast<double>(i) - 9.0;
      const double xj = static_cast<double>(j) - 9.0;
      p *= (t - xj) / (xi - xj);
    }
    sum += nodes[i].channel(channel) * p;
  }
  return sum;
}

inline double binary64_anchor_value(const PhaseTrajectory& trajectory, AnchorChannel channel, double t) {
  switch (channel) {
    case AnchorChannel::Phase: return binary64_value(trajectory, 0, t) + binary64_value(trajectory, 1, t) / kTwoPi;
    case AnchorChannel::Amplitude: return binary64_value(trajectory, 2, t);
    case AnchorChannel::Frequency: return binary64_value(trajectory, 4, t);
    case AnchorChannel::Position: return binary64_value(trajectory, 3, t);
  }
  return 0.0;
}

inline double error_of(const PreparedTrajectory& prepared, AnchorChannel channel) {
  switch (channel) {
    case AnchorChannel::Phase: return prepared.phase_error;
    case AnchorChannel::Amplitude: return prepared.amplitude_error;
    case AnchorChannel::Frequency: return prepared.frequency_error;
    case AnchorChannel::Position: return prepared.position_error;
  }
  return 0.0;
}

// Every rigour property of one trajectory; `what` names it in failures.
inline void expect_rigorous(const PhaseTrajectory& trajectory, const char* what) {
  const auto prepared = prepare_trajectory(trajectory);
  ASSERT_TRUE(prepared) << what;
  const auto anchors = build_trajectory_anchors(*prepared);
  ASSERT_TRUE(anchors) << what;
  for (std::size_t c = 0; c < 4; ++c) {
    const auto channel = static_cast<AnchorChannel>(c);
    const ChannelPolynomial& polynomial = anchors->channels[c];
    std::array<Q, 20> exact;
    for (std::size_t k = 0; k < 20; ++k) {
      exact_coefficient(trajectory, channel, k, exact[k].get());
      EXPECT_TRUE(
          test_basis::contains(polynomial.coefficients[k].lower, polynomial.coefficients[k].upper, exact[k].get()))
          << what << ": channel " << c << " coefficient " << k;
    }
    const double bound = error_of(*prepared, channel);
    EXPECT_GE(anchors->allowances[c].upper, bound) << what << ": channel " << c;
    Q at;
    Q got;
    for (int step = 0; step <= 64; ++step) {
      const double t = step / 64.0;
      exact_value(exact, t, at.get());
      mpq_set_d(got.get(), binary64_anchor_value(trajectory, channel, t));
      mpq_sub(got.get(), got.get(), at.get());
      mpq_abs(got.get(), got.get());
      EXPECT_TRUE(test_basis::contains(0.0, bound, got.get()))
          << what << ": channel " << c << " at t = " << t << " misses by " << mpq_get_d(got.get()) << " > " << bound;
      EXPECT_TRUE(test_basis::contains(0.0, anchors->allowances[c].upper, got.get())) << what << ": channel " << c;
    }
  }
  // The phase polynomial at u = ∓1/2 encloses nodes 9 and 10.
  ValueProducts values;
  const ChannelPolynomial& phase = anchors->channels[0];
  const ChannelView view(phase.coefficients, values, phase.degree);
  for (const std::size_t k : {std::size_t{9}, std::size_t{10}}) {
    const double u = k == 9 ? -0.5 : 0.5;
    const Enclosure at = ChannelView::value(view, 0, Enclosure{u, u});
    Q node;
    node_value(trajectory, AnchorChannel::Phase, k, node.get());
    EXPECT_TRUE(test_basis::contains(at.lower, at.upper, node.get())) << what << ": node " << k;
  }
}

}  // namespace tambrelo::reconstruction::test_trajectory
