#pragma once
// The moment-integrated wavetable source: the reconstructed source's history,
// integrated over each of 32 sub-intervals against the wavetable mixture with
// interval arithmetic, prefiltered, decimated and checked against its
// enclosure. A sample either advances every part of the source or none.
// Built on the construction thread; the render runs on the audio thread and
// allocates nothing.

#include <memory>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"
#include "tambrelo/synth/modular/nodes/reconstructed_source.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/tuning.hpp"
#include "tambrelo/synth/phase_reconstruction/moment_path.hpp"

namespace tambrelo {

struct MomentTrajectory {
  // Pushes the request into the history and gives the trajectory of the
  // interval from frame 9 to frame 10: every frame's lanes and frequency, the
  // phases unwrapped around frame 9, and whether every increment is the
  // newest one.
  static reconstruction::PhaseTrajectory snapshot(ReconstructedHistory& history, float sample_rate,
                                                  const ReconstructedRequest& request) noexcept;
};

// The integration settings a moment source hands over.
inline constexpr reconstruction::IntegrationLimits kMomentLimits{3.75e-7, 0.25, 0x4000, 0x14000, 64, 32};

class MomentSource {
 public:
  // The bank handle is the program's bound geometry or its refusal. Rate and
  // phase as the reconstructed source's.
  MomentSource(float sample_rate, double phase, const SharedBlock<reconstruction::ReconstructionTables>& tables,
               const SharedBlock<reconstruction::PrefilterTables>& prefilter, const WavetableHandle& bank);

  // One sample on working copies, kept only on success.
  reconstruction::MomentOutcome render(const reconstruction::WavetableGeometry& geometry,
                                       const ReconstructedRequest& request) noexcept;

  const WavetableHandle& bank() const noexcept { return bank_; }
  float sample_rate() const noexcept { return sample_rate_; }
  TuningCache& tuning() noexcept { return tuning_; }
  const TuningCache& tuning() const noexcept { return tuning_; }
  const ReconstructedHistory& history() const noexcept { return history_; }
  const reconstruction::MomentPathState& path() const noexcept { return *state_; }
  bool avx2() const noexcept { return avx2_; }

  // The built state at that phase: history unprimed, every state zeroed.
  void restart(double phase) noexcept;
  void copy_state_from(const MomentSource& twin) noexcept;

  // The box of the path state and its working copy, beside the source.
  static constexpr std::size_t kPathBytes = sizeof(reconstruction::MomentPathState);

 private:
  SharedBlock<reconstruction::ReconstructionTables> tables_;
  SharedBlock<reconstruction::PrefilterTables> prefilter_;
  WavetableHandle bank_;
  reconstruction::IntegrationSettings settings_;
  std::unique_ptr<reconstruction::MomentPathState> state_;    // zeroed at construction
  std::unique_ptr<reconstruction::MomentPathState> scratch_;  // the decimators' working copies
  ReconstructedHistory history_;
  float sample_rate_ = 48000.0f;
  bool avx2_ = false;
  TuningCache tuning_;
};

// The wavetable node on the Moment20 law, in its box.
struct MomentWavetableNode final : BoxedNodeState {
  MomentSource source;

  MomentWavetableNode(float sample_rate, double start_phase,
                      const SharedBlock<reconstruction::ReconstructionTables>& tables,
                      const SharedBlock<reconstruction::PrefilterTables>& prefilter, const WavetableHandle& bank)
      : source(sample_rate, start_phase, tables, prefilter, bank) {}
  static StorageSize storage() noexcept { return {sizeof(MomentWavetableNode) + 2 * MomentSource::kPathBytes, 3}; }
};

}  // namespace tambrelo
