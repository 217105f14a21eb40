#pragma once
// The admission wrapper the engine puts around a track's instrument for every
// note-on: it refuses a note that would break the voice cap or the work
// budget, counts the refusal, and forwards everything else. Lives on the stack
// of whoever built it, for one use; it never owns or destroys the inner
// instrument.

#include <cstdint>
#include <limits>
#include <optional>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/engine/work_budget.hpp"

namespace tambrelo {

class BudgetedInstrument final : public Instrument {
 public:
  BudgetedInstrument(Instrument& inner, std::optional<BudgetEstimate> estimate, std::uint64_t other_voices,
                     std::uint64_t voice_cap) noexcept
      : inner_(inner), estimate_(estimate), other_voices_(other_voices), voice_cap_(voice_cap) {}

  // No estimate, no other voices, no cap: a plain forwarder.
  static BudgetedInstrument forwarding(Instrument& inner) noexcept {
    return BudgetedInstrument(inner, std::nullopt, 0, std::numeric_limits<std::uint64_t>::max());
  }

  std::uint32_t refused() const noexcept { return refused_; }
  std::uint32_t refused_for_work() const noexcept { return refused_for_work_; }

  // Admission, in order: velocity byte 0, a sounding mono voice, a restrike of a
  // sounding key; then the voice cap and the work budget.
  void note_on(std::uint8_t key, float cents, float velocity) noexcept override;
  bool identified_event(const IdentifiedEvent& event) noexcept override;

  // Forwarded slots. Slots 1..5, 7, 8 and 24 keep the interface defaults.
  const PerformanceSettings* performance_settings() const noexcept override { return inner_.performance_settings(); }
  std::optional<WorkModel> describe() const noexcept override { return inner_.describe(); }
  bool accepts_parameter_events() const noexcept override { return inner_.accepts_parameter_events(); }
  bool set_expression(const ChannelExpression& expression) noexcept override {
    return inner_.set_expression(expression);
  }
  bool accepts_identified_notes() const noexcept override { return inner_.accepts_identified_notes(); }
  bool identified_key_held(std::uint64_t identity) const noexcept override {
    return inner_.identified_key_held(identity);
  }
  float latency_frames() const noexcept override { return inner_.latency_frames(); }
  void note_off(std::uint8_t key) noexcept override { inner_.note_off(key); }
  void set_sustain(bool down) noexcept override { inner_.set_sustain(down); }
  bool handles_sustain() const noexcept override { return inner_.handles_sustain(); }
  bool mono_voice_active() const noexcept override { return inner_.mono_voice_active(); }
  void all_notes_off() noexcept override { inner_.all_notes_off(); }
  void all_sound_off() noexcept override { inner_.all_sound_off(); }
  void apply_event(const InstrumentEvent& event) noexcept override { inner_.apply_event(event); }
  void render(std::span<float> left, std::span<float> right) noexcept override { inner_.render(left, right); }
  bool is_silent() const noexcept override { return inner_.is_silent(); }
  std::uint64_t active_voice_count() const noexcept override { return inner_.active_voice_count(); }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return inner_.is_key_sounding(key); }
  bool restrike_without_admission() const noexcept override { return inner_.restrike_without_admission(); }
  void reset() noexcept override { inner_.reset(); }

 private:
  // The voice-cap test, then the work test; counts a refusal.
  bool admits_new_voice() noexcept;

  Instrument& inner_;
  std::optional<BudgetEstimate> estimate_;
  std::uint64_t other_voices_;
  std::uint64_t voice_cap_;
  std::uint32_t refused_ = 0;
  std::uint32_t refused_for_work_ = 0;
};

}  // namespace tambrelo
