/*
 * Renders samples from a short history of request frames. render pushes the request onto a copy of
 * the history, snapshot turns the frames into an unwrapped phase trajectory, and the moment path
 * evaluates that against the wavetable geometry. Tables are shared between sources by reference,
 * while the history, path state and scratch belong to one source.
 */
#include "tambrelo/synth/modular/nodes/moment_source.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo {

namespace {

using reconstruction::IntegrationSettings;
using reconstruction::MomentPathState;
using reconstruction::PhaseTrajectory;

constexpr std::size_t kAnchor = reconstruction::kIntervalStartNode;

// The limits are a constant, so settings that fail to build are a programming error and stop the
// program.
IntegrationSettings moment_settings() noexcept {
  const auto settings = IntegrationSettings::make(kMomentLimits);
  TAMBRELO_INVARIANT(settings.has_value(), "moment integration settings");
  return *settings;
}

// One more reference on a bound geometry; a refusal or none as it is.
WavetableHandle another_handle(const WavetableHandle& handle) {
  if (const auto* bound = std::get_if<SharedBlock<reconstruction::WavetableGeometry>>(&handle)) return bound->clone();
  if (const auto* refused = std::get_if<RefusedWavetable>(&handle)) return *refused;
  return std::monostate{};
}

}  // namespace

// Pushing changes the history passed in, which is why render hands over a copy.
PhaseTrajectory MomentTrajectory::snapshot(ReconstructedHistory& history, float sample_rate,
                                           const ReconstructedRequest& request) noexcept {
  const double increment = history.push(sample_rate, request);
  PhaseTrajectory t;
  t.linear_phase = true;
  t.advance = increment;
  for (std::size_t k = 0; k < kReconstructedFrames; ++k) {
    const ReconstructedFrame& f = history.frames[k];
    // The phase counts as linear only while the stored increments equal the newest one exactly;
    // one differing frame clears the flag.
    t.linear_phase = t.linear_phase && f.increment == increment;
    t.nodes[k].phase_offset = f.phase_modulation;
    t.nodes[k].amplitude = f.level;
    t.nodes[k].position = f.frame_position;
    t.nodes[k].frequency = f.frequency;
  }
  // Unwrapped around the anchor: earlier frames less the increments between,
  // later ones plus the increments from the anchor on.
  t.nodes[kAnchor].phase = history.frames[kAnchor].phase;
  // With an anchor phase of 0.9 and increments of 0.2, the frame before gets 0.7 and the one after
  // 1.1. Phases are not wrapped here, so differences between nodes remain true distances.
  for (std::size_t k = kAnchor; k-- > 0;) t.nodes[k].phase = t.nodes[k + 1].phase - history.frames[k].increment;
  for (std::size_t k = kAnchor + 1; k < kReconstructedFrames; ++k) {
    t.nodes[k].phase = t.nodes[k - 1].phase + history.frames[k - 1].increment;
  }
  return t;
}

// Both path states are allocated here, so render can swap work between them without creating its
// own.
MomentSource::MomentSource(float sample_rate, double phase,
                           const SharedBlock<reconstruction::ReconstructionTables>& tables,
                           const SharedBlock<reconstruction::PrefilterTables>& prefilter, const WavetableHandle& bank)
    : tables_(tables.clone()),
      prefilter_(prefilter.clone()),
      bank_(another_handle(bank)),
      settings_(moment_settings()),
      state_(std::make_unique<MomentPathState>()),
      scratch_(std::make_unique<MomentPathState>()),
      history_(ReconstructedHistory::unprimed(phase)),
      sample_rate_(source_sample_rate(sample_rate)),
      avx2_(dsp::cpu_has_avx2()) {}

void MomentSource::restart(double phase) noexcept {
  *state_ = MomentPathState{};
  history_ = ReconstructedHistory::unprimed(phase);
}

// Tables, bank and settings are not copied, so the twin must have been built with matching ones.
void MomentSource::copy_state_from(const MomentSource& twin) noexcept {
  *state_ = *twin.state_;
  history_ = twin.history_;
  sample_rate_ = twin.sample_rate_;
  tuning_ = twin.tuning_;
}

reconstruction::MomentOutcome MomentSource::render(const reconstruction::WavetableGeometry& geometry,
                                                   const ReconstructedRequest& request) noexcept {
  // 1. On a copy of the history.
  ReconstructedHistory history = history_;
  const PhaseTrajectory trajectory = MomentTrajectory::snapshot(history, sample_rate_, request);
  // 2. to 5.
  reconstruction::MomentOutcome outcome =
      render_moment_path(settings_, trajectory, geometry, *tables_, *prefilter_, *state_, *scratch_);
  // Any outcome other than a sample leaves the stored history as it was, so a refused request does
  // not advance the frames.
  if (std::holds_alternative<reconstruction::MomentSample>(outcome)) history_ = history;
  return outcome;
}

}  // namespace tambrelo
