/*
 * Renders one trajectory per output frame in two steps: attempt_frame leaves the sample in
 * pending_, and accept_frame copies it to both channels and moves frame_ on. Until then another
 * attempt renders the same frame. begin empties the block but keeps frame_, so the note continues
 * across blocks.
 */
#include "support/staged_moment_source.hpp"

#include "support/trajectory_generator.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace tambrelo::test {

using namespace reconstruction;

StagedMomentSource::StagedMomentSource(const WavetableGeometry& geometry, IntegrationSettings settings,
                                       TrajectoryOf trajectory_of)
    : road_(geometry, settings), trajectory_of_(std::move(trajectory_of)) {}

StagedMomentSource::StagedMomentSource(const WavetableGeometry& geometry, IntegrationSettings settings, double hz,
                                       double amplitude, double rate)
    : StagedMomentSource(geometry, settings, [advance = grid_advance(hz, rate), amplitude, hz](std::uint64_t n) {
        return steady_sample_trajectory(advance, amplitude, 0.0, hz, static_cast<double>(n));
      }) {}

PhaseTrajectory StagedMomentSource::trajectory(std::uint64_t n) const noexcept {
  PhaseTrajectory t = trajectory_of_(n);
  // Node 14 lies five intervals after the output sample at node 9. Only its amplitude is spoiled;
  // its phase stays as it was.
  if (nan_frame && *nan_frame == n) t.nodes[14].amplitude = std::numeric_limits<double>::quiet_NaN();
  return t;
}

void StagedMomentSource::begin(const Transport&, std::uint32_t) noexcept { accepted_ = 0; }

StagedFrameAttempt StagedMomentSource::attempt_frame() noexcept {
  StagedFrameAttempt attempt;
  const RoadOutcome outcome = road_.render(trajectory(frame_));
  if (const auto* sample = std::get_if<RoadSample>(&outcome)) {
    pending_ = static_cast<float>(sample->value);
    RenderWork::add_phase_work(attempt.work, sample->work);
    return attempt;
  }
  attempt.ok = false;
  attempt.fault = SourceRenderError{SourceRenderError::Phase{std::get<PhaseReconstructionError>(outcome)}};
  return attempt;
}

void StagedMomentSource::accept_frame() noexcept {
  // A frame beyond the block's capacity is not stored, yet frame_ still moves on below.
  if (accepted_ < kStagedBlockFrames) {
    left_[accepted_] = pending_;
    right_[accepted_] = pending_;
    ++accepted_;
  }
  ++frame_;
}

StagedOutput StagedMomentSource::output() const noexcept {
  // The spans view the member arrays, so they must not outlive the source, and later accepted
  // frames overwrite what they show.
  return {std::span<const float>(left_).first(accepted_), std::span<const float>(right_).first(accepted_), false};
}

void StagedMomentSource::render(std::span<float> left, std::span<float> right) noexcept {
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const StagedFrameAttempt attempt = attempt_frame();
    // After a failure pending_ still holds an earlier sample, so silence is chosen here
    // explicitly.
    const float value = attempt.ok ? pending_ : 0.0f;
    left[i] = value;
    right[i] = value;
    // Unlike the staged path, a failed frame is passed over and not tried again.
    ++frame_;
  }
}

}  // namespace tambrelo::test
