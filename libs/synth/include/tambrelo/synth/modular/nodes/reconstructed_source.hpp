#pragma once
// The reconstructed sine source of the FM operators: a 20-frame history of
// phase, phase modulation and level, refined to 32 sub-samples per output
// sample between frames 9 and 10, read through the shared sine table and
// decimated by 32. The output lags its requests by nine samples plus the
// decimator's delay. Built on the construction thread; the render runs on the
// audio thread, allocates nothing and cannot fail.

#include <array>
#include <cstdint>
#include <memory>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/phase_reconstruction/decimator.hpp"
#include "tambrelo/synth/phase_reconstruction/reconstruction_tables.hpp"

namespace tambrelo {

// Phase in [0, 1): [1, 2) and (-1, 0) by one step, the rest by fmod.
double wrap_source_phase(double x) noexcept;
// A source's own rate: non-finite 48000, else clamped to 8000..1536000.
float source_sample_rate(float rate) noexcept;

// One sample's request in binary32, with its phase modulation in binary64.
struct ReconstructedRequest {
  double phase_modulation = 0.0;  // radians
  float frequency = 0.0f;         // Hz
  float level = 1.0f;
  float frame_position = 0.0f;
};

struct WideReconstructedRequest {
  double frequency = 0.0;
  double phase_modulation = 0.0;
  double level = 1.0;
  double frame_position = 0.0;
};

struct ReconstructedFrame {
  double phase_modulation = 0.0;
  double level = 0.0;
  double frame_position = 0.0;
  double frequency = 0.0;
  double phase = 0.0;  // at the start of the frame
  double increment = 0.0;
};

inline constexpr std::size_t kReconstructedFrames = 20;

struct ReconstructedHistory {
  double phase = 0.0;
  std::array<ReconstructedFrame, kReconstructedFrames> frames{};  // 0 oldest, 19 newest
  bool primed = false;

  // Appends the request as frame 19 and returns its increment; the first push
  // fills all 20 frames as if the source had run at that request for 19
  // samples.
  double push(float sample_rate, const ReconstructedRequest& request) noexcept;
  // Unprimed at a start phase: non-finite 0, else wrapped into [0, 1).
  static ReconstructedHistory unprimed(double phase) noexcept;
  double push_wide(float sample_rate, const WideReconstructedRequest& request) noexcept;
};

class ReconstructedSource {
 public:
  // Rate non-finite 48000, else clamped to 8000..1536000; the phase
  // non-finite 0, else wrapped into [0, 1). Construction thread.
  ReconstructedSource(float sample_rate, double phase, const SharedBlock<reconstruction::ReconstructionTables>& tables);

  double render(const ReconstructedRequest& request) noexcept;
  double render_wide(const WideReconstructedRequest& request) noexcept;

  // The built state again at that phase: history unprimed, scratch zeroed.
  void restart(double phase) noexcept;
  // The running state of a twin built the same way.
  void copy_state_from(const ReconstructedSource& twin) noexcept;

  const ReconstructedHistory& history() const noexcept { return history_; }
  const reconstruction::DecimatorState& scratch() const noexcept { return *scratch_; }
  float sample_rate() const noexcept { return sample_rate_; }
  // The box of the decimator scratch, beside the source's own storage.
  static constexpr std::size_t kScratchBytes = sizeof(reconstruction::DecimatorState);

 private:
  double render_pushed(double increment) noexcept;

  SharedBlock<reconstruction::ReconstructionTables> tables_;
  std::unique_ptr<reconstruction::DecimatorState> scratch_;  // zeroed at construction
  ReconstructedHistory history_;
  float sample_rate_ = 48000.0f;
};

}  // namespace tambrelo
