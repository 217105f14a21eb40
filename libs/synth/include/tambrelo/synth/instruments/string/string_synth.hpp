#pragma once
// The single guitar string (instrument kind 11): one note at a time on one
// waveguide string tuned by an open note, a capo and a fret range. The fret
// position shapes decay, damping and pick transient; a new note on a ringing
// string plays the old vibration's next 4 ms, faded out, under the new pluck.
// It handles the sustain pedal itself and writes straight into the output
// through the guitar body, the pan law and four smoothed gains. While the
// body's mix holds still, the body runs sixteen frames at a time from its
// responses (GuitarBodyBlock): the same filter, rounded otherwise. Built on
// the owner thread; every slot then runs on the audio thread without
// allocating.

#include <array>
#include <cstdint>
#include <vector>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/guitar/guitar_body.hpp"
#include "tambrelo/synth/instruments/string/string_block.hpp"
#include "tambrelo/synth/instruments/string/string_spec.hpp"
#include "tambrelo/synth/instruments/waveguide/waveguide_string.hpp"
#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

static_assert(sizeof(StringSpec) <= kInstrumentEventPayloadBytes);

enum class StringArticulation : std::uint8_t { Open = 0, OpenAtCapo = 1, Fretted = 2, Idle = 3 };

// How the fret position changes the string.
struct ArticulationFactors {
  float decay_multiplier;
  float damping_offset;
  float pick_ramp_multiplier;
  friend bool operator==(const ArticulationFactors&, const ArticulationFactors&) = default;
};

// Open (1, 0, 1); open at the capo (1.04, 0.025, 1.08); fretted: the neck
// table interpolated at x = fret + capo, clamped to its ends.
ArticulationFactors articulation_factors(StringArticulation articulation, float neck_position) noexcept;

class StringSynth final : public Instrument {
 public:
  // Rate 48000 when not finite, then 8000..384000; the guitar part sanitised.
  StringSynth(float sample_rate, const StringSpec& spec);

  void note_on(std::uint8_t key, float cents, float velocity) noexcept override;
  void note_off(std::uint8_t key) noexcept override;
  void set_sustain(bool down) noexcept override;
  bool handles_sustain() const noexcept override { return true; }
  bool mono_voice_active() const noexcept override { return active_; }
  void all_notes_off() noexcept override;
  void all_sound_off() noexcept override;
  // Kind 8 only.
  void apply_event(const InstrumentEvent& event) noexcept override;
  void render(std::span<float> left, std::span<float> right) noexcept override;
  bool is_silent() const noexcept override { return !active_; }
  std::uint64_t active_voice_count() const noexcept override { return active_ ? 1 : 0; }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return active_ && sounding_ && key_ == key; }
  void reset() noexcept override;

  const StringSpec& spec() const noexcept { return spec_; }
  const WaveguideString& string() const noexcept { return string_; }
  const GuitarBody& body() const noexcept { return body_; }
  float sample_rate() const noexcept { return sample_rate_; }
  std::span<const float> tail() const noexcept { return tail_; }
  std::size_t tail_read() const noexcept { return tail_read_; }
  std::size_t tail_remaining() const noexcept { return tail_remaining_; }
  std::size_t mute_ramp_remaining() const noexcept { return mute_ramp_remaining_; }
  float mute() const noexcept { return mute_; }
  float mute_target() const noexcept { return mute_target_; }
  float pick_ramp() const noexcept { return pick_ramp_; }
  float pick_ramp_step() const noexcept { return pick_ramp_step_; }
  StringArticulation articulation() const noexcept { return articulation_; }
  std::uint8_t fret() const noexcept { return fret_; }
  bool sounding() const noexcept { return sounding_; }
  bool released() const noexcept { return released_; }
  bool release_pending() const noexcept { return release_pending_; }
  bool pedal() const noexcept { return pedal_; }
  const GainSmoother& gain() const noexcept { return gain_; }
  const GainSmoother& pan_left() const noexcept { return pan_left_; }
  const GainSmoother& pan_right() const noexcept { return pan_right_; }
  const GainSmoother& body_mix() const noexcept { return body_mix_; }
  // The tier whose vectors take the body's blocks (every tier gives the same
  // samples).
  SimdTier simd_tier() const noexcept { return tier_; }

 private:
  void release() noexcept;
  void apply_articulation(StringArticulation articulation, std::uint8_t fret) noexcept;
  void capture_tail() noexcept;
  void start_mute_ramp(float target) noexcept;
  // Silence: string, body and tail cleared, no note, the mute back at 1.
  void end_note() noexcept;
  void jump_smoothers() noexcept;
  float next_string_sample() noexcept;
  // One run of at most one sub-block while active; each returns the frames
  // rendered, fewer only when the note ended. While the body's mix glides
  // every step runs frame by frame; while it holds still, the body takes
  // blocks of frames at that mix.
  std::size_t render_frames(float* left, float* right, std::size_t n) noexcept;
  std::size_t render_blocks(float* left, float* right, std::size_t n, float mix) noexcept;
  // A held note (gains and mute still, the pick and the tail done) whose
  // string cannot fall silent within n ticks cannot end within them: the
  // string ticks the whole run with the body's blocks beside, the output goes
  // out after, and the follower's steps wait for the next run, beside whose
  // ticks they go.
  bool holds(std::size_t n) noexcept;
  void render_held(float* left, float* right, std::size_t n) noexcept;
  // The body over count frames of x from states (moved on) into y: blocks
  // from its responses, the frames after the last whole block one by one.
  void body_run(const float* x, float* states, float* y, std::size_t count, float mix) noexcept;
  // The follower's waiting steps, before anything reads it.
  void follow_outputs() noexcept;
  // The body's responses at `mix`, in both layouts.
  void design_body(float mix) noexcept;

  StringSpec spec_;
  std::vector<float> tail_;
  std::size_t tail_read_ = 0;
  std::size_t tail_remaining_ = 0;
  std::size_t mute_ramp_remaining_ = 0;
  WaveguideString string_;
  GuitarBody body_;
  float sample_rate_;
  float cents_ = 0.0f;
  float pick_ramp_ = 0.0f;
  float pick_ramp_step_ = 1.0f;
  float output_energy_ = 0.0f;
  float output_energy_coefficient_;
  float mute_ = 1.0f;
  float mute_target_ = 1.0f;
  float mute_step_ = 0.0f;
  GainSmoother gain_;
  GainSmoother pan_left_;
  GainSmoother pan_right_;
  GainSmoother body_mix_;
  StringArticulation articulation_ = StringArticulation::Idle;
  std::uint8_t fret_ = 0;
  bool sounding_ = false;
  std::uint8_t key_ = 0;
  bool active_ = false;
  bool released_ = false;
  bool pedal_ = false;
  bool release_pending_ = false;
  SimdTier tier_;
  GuitarBodyBlockStep body_step_;
  StringHeldStep held_step_;
  StringHeldOutputStep held_output_;
  GuitarBodyBlock body_block_;
  StringHeldBody held_body_;
  // Above this energy n <= 256 ticks keep the string sounding.
  float held_energy_;
  // The outputs the follower has yet to step over, in order.
  std::size_t unfollowed_count_ = 0;
  alignas(64) std::array<float, kModelSubBlockFrames> unfollowed_{};
};

}  // namespace tambrelo
