#pragma once
// A staged test source that plays one note, steady or moving, through the road
// of one output sample, frame by frame: an attempt renders the frame's sample
// (a failed one changes nothing), an accept keeps it. A chosen frame can be
// given a NaN node.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "support/sample_road.hpp"
#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo::test {

class StagedMomentSource final : public Instrument, public StagedRender {
 public:
  // The trajectory of frame n, called on the rendering thread (it must not allocate).
  using TrajectoryOf = std::function<reconstruction::PhaseTrajectory(std::uint64_t)>;

  StagedMomentSource(const reconstruction::WavetableGeometry& geometry, reconstruction::IntegrationSettings settings,
                     TrajectoryOf trajectory_of);
  // A steady note from phase 0.
  StagedMomentSource(const reconstruction::WavetableGeometry& geometry, reconstruction::IntegrationSettings settings,
                     double hz, double amplitude, double rate = 48000.0);

  // The trajectory of this frame (counted over the source's life) gets a NaN node.
  std::optional<std::uint64_t> nan_frame;
  // The next frame rendered (the source's position in its note).
  std::uint64_t frame() const noexcept { return frame_; }

  // The trajectory of frame n of the note.
  reconstruction::PhaseTrajectory trajectory(std::uint64_t n) const noexcept;

  StagedRender* as_staged() noexcept override { return this; }
  void note_on(std::uint8_t, float, float) noexcept override {}
  void note_off(std::uint8_t) noexcept override {}
  void all_notes_off() noexcept override {}
  void all_sound_off() noexcept override {}
  void apply_event(const InstrumentEvent&) noexcept override {}
  // Outside the staged pass: the same frames, a failed one silent.
  void render(std::span<float> left, std::span<float> right) noexcept override;
  bool is_silent() const noexcept override { return false; }
  std::uint64_t active_voice_count() const noexcept override { return 1; }
  bool is_key_sounding(std::uint8_t) const noexcept override { return false; }
  void reset() noexcept override {}

  void begin(const Transport& transport, std::uint32_t frames) noexcept override;
  StagedFrameAttempt attempt_frame() noexcept override;
  void accept_frame() noexcept override;
  void finish() noexcept override {}
  StagedOutput output() const noexcept override;

 private:
  SampleRoad road_;
  TrajectoryOf trajectory_of_;
  std::uint64_t frame_ = 0;
  float pending_ = 0.0f;
  std::array<float, kStagedBlockFrames> left_{};
  std::array<float, kStagedBlockFrames> right_{};
  std::uint32_t accepted_ = 0;
};

}  // namespace tambrelo::test
