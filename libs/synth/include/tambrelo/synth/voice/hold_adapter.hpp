#pragma once
// The note adapter in front of every instrument but the piano. It gives
// instruments that do not handle the sustain pedal themselves the pedal of a
// piano: while the pedal is down, note-offs are held back per key (and per
// note identity) and delivered at pedal-up, keys in ascending order, then
// identities, then the pedal-up itself. A note-on whose velocity byte is 0 is
// a note-off. Instruments that handle the pedal get every call unchanged.
//
// Audio thread after construction; fixed tables, no allocation.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo {

class HoldAdapter final : public Instrument {
 public:
  static constexpr std::size_t kDeferredIdentities = 64;

  // Asks the inner instrument's handles_sustain once; pedal up, nothing deferred.
  explicit HoldAdapter(std::unique_ptr<Instrument> inner);

  // ---- forwarded unchanged ------------------------------------------------
  const PerformanceSettings* performance_settings() const noexcept override { return inner_->performance_settings(); }
  bool admit_staged_storage() noexcept override { return inner_->admit_staged_storage(); }
  tl::expected<bool, AdmissionError> check_layout_retention() noexcept override {
    return inner_->check_layout_retention();
  }
  StagedRender* as_staged() noexcept override { return inner_->as_staged(); }
  tl::expected<void, ProbeRefusal> probe_parameter(const ParameterQuery& query,
                                                   CompactParameterAnswer& answer) const noexcept override {
    return inner_->probe_parameter(query, answer);
  }
  tl::expected<void, ProbeRefusal> probe_parameter_wide(const ParameterQuery& query,
                                                        ParameterAnswer& answer) const noexcept override {
    return inner_->probe_parameter_wide(query, answer);
  }
  std::optional<WorkModel> describe() const noexcept override { return inner_->describe(); }
  tl::expected<void, ReplacementError> preflight_mapping(const MappingContinuation& mapping) noexcept override {
    return inner_->preflight_mapping(mapping);
  }
  tl::expected<void, ReplacementError> install_mapping(MappingContinuation& mapping) noexcept override {
    return inner_->install_mapping(mapping);
  }
  bool accepts_parameter_events() const noexcept override { return inner_->accepts_parameter_events(); }
  bool set_expression(const ChannelExpression& expression) noexcept override {
    return inner_->set_expression(expression);
  }
  bool accepts_identified_notes() const noexcept override { return inner_->accepts_identified_notes(); }
  bool identified_key_held(std::uint64_t identity) const noexcept override {
    return inner_->identified_key_held(identity);
  }
  float latency_frames() const noexcept override { return inner_->latency_frames(); }
  bool mono_voice_active() const noexcept override { return inner_->mono_voice_active(); }
  void apply_event(const InstrumentEvent& event) noexcept override { inner_->apply_event(event); }
  void render(std::span<float> left, std::span<float> right) noexcept override { inner_->render(left, right); }
  void sync_transport(const Transport& transport) noexcept override { inner_->sync_transport(transport); }
  bool is_silent() const noexcept override { return inner_->is_silent(); }
  std::uint64_t active_voice_count() const noexcept override { return inner_->active_voice_count(); }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return inner_->is_key_sounding(key); }
  bool restrike_without_admission() const noexcept override { return inner_->restrike_without_admission(); }

  // ---- the adapter's own handling, then forwarded -------------------------
  bool identified_event(const IdentifiedEvent& event) noexcept override;
  void note_on(std::uint8_t key, float cents, float velocity) noexcept override;
  void note_off(std::uint8_t key) noexcept override;
  void set_sustain(bool down) noexcept override;
  bool handles_sustain() const noexcept override { return inner_handles_sustain_; }
  void all_notes_off() noexcept override;
  void all_sound_off() noexcept override;
  void reset() noexcept override;

  // Holds back the end of an identified note while the pedal is down; false
  // when the inner instrument holds no such note.
  bool defer_identified_end(std::uint64_t identity) noexcept;

  Instrument& inner() noexcept { return *inner_; }
  const Instrument& inner() const noexcept { return *inner_; }
  bool pedal() const noexcept { return pedal_; }
  bool key_deferred(std::uint8_t key) const noexcept { return deferred_keys_[clamp_key(key)] != 0; }
  const std::array<std::optional<std::uint64_t>, kDeferredIdentities>& deferred_identities() const noexcept {
    return deferred_identities_;
  }

 private:
  // Pedal up, nothing deferred.
  void drop_deferred() noexcept;
  // Under the pedal a key's note-off waits; otherwise it goes on now.
  void end_key(std::uint8_t key) noexcept;
  // Pedal-down storage of an identified end, or straight through.
  bool end_identified(std::uint64_t identity, const IdentifiedEvent& event) noexcept;
  // Stores the identity in the first empty entry; false when there is none.
  bool store_identity(std::uint64_t identity) noexcept;

  std::unique_ptr<Instrument> inner_;
  bool inner_handles_sustain_;
  bool pedal_ = false;
  std::array<std::uint8_t, 128> deferred_keys_{};
  std::array<std::optional<std::uint64_t>, kDeferredIdentities> deferred_identities_{};
};

}  // namespace tambrelo
