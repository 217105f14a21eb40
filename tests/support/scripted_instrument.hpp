#pragma once
// A test instrument that records every call it gets (with the frame position
// inside the rendered stream) and answers what the test scripts. It keeps one
// "voice" per sounding key. The call log is reserved up front, so the
// instrument allocates nothing while a test renders.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo::test {

enum class Slot : std::uint8_t {
  NoteOn,
  NoteOff,
  SetSustain,
  AllNotesOff,
  AllSoundOff,
  ApplyEvent,
  Render,
  SyncTransport,
  IdentifiedEvent,
  SetExpression,
  Reset,
  PreflightMapping,
  InstallMapping,
};

struct Call {
  Slot slot;
  std::uint64_t position = 0;  // frames rendered before the call
  std::uint8_t key = 0;
  float cents = 0.0f;
  float velocity = 0.0f;
  bool flag = false;         // sustain state
  std::uint32_t frames = 0;  // render length
  std::uint32_t event_kind = 0;
  std::uint64_t identity = 0;
};

struct Script {
  float latency = 0.0f;
  std::optional<WorkModel> work_model;
  bool silent_when_idle = true;  // is_silent() answers true with no key sounding
  bool always_silent = false;
  bool mono = false;     // mono_voice_active() while any key sounds
  bool restrike = true;  // restrike_without_admission()
  bool handles_sustain = false;
  bool accepts_identified = false;
  bool accepts_parameters = false;
  float level = 0.25f;  // value added to both channels per sounding key
  // Slots 7 and 8: answer success unless told to refuse.
  std::optional<ReplacementError> mapping_refusal;
  std::optional<ReplacementError> install_refusal;
};

class ScriptedInstrument final : public Instrument {
 public:
  explicit ScriptedInstrument(Script script = {}, std::size_t log_capacity = 1 << 14);

  const std::vector<Call>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  std::uint64_t frames_rendered() const { return position_; }
  bool sustain() const { return sustain_; }
  Script& script() { return script_; }
  // A compact text of the call sequence ("on 60, off 60, render 256"), for traces.
  std::string trace() const;

  std::optional<WorkModel> describe() const noexcept override { return script_.work_model; }
  tl::expected<void, ReplacementError> preflight_mapping(const MappingContinuation& mapping) noexcept override;
  tl::expected<void, ReplacementError> install_mapping(MappingContinuation& mapping) noexcept override;
  bool accepts_parameter_events() const noexcept override { return script_.accepts_parameters; }
  bool set_expression(const ChannelExpression& expression) noexcept override;
  bool accepts_identified_notes() const noexcept override { return script_.accepts_identified; }
  bool identified_event(const IdentifiedEvent& event) noexcept override;
  bool identified_key_held(std::uint64_t identity) const noexcept override;
  float latency_frames() const noexcept override { return script_.latency; }
  void note_on(std::uint8_t key, float cents, float velocity) noexcept override;
  void note_off(std::uint8_t key) noexcept override;
  void set_sustain(bool down) noexcept override;
  bool handles_sustain() const noexcept override { return script_.handles_sustain; }
  bool mono_voice_active() const noexcept override { return script_.mono && sounding_.any(); }
  void all_notes_off() noexcept override;
  void all_sound_off() noexcept override;
  void apply_event(const InstrumentEvent& event) noexcept override;
  void render(std::span<float> left, std::span<float> right) noexcept override;
  void sync_transport(const Transport& transport) noexcept override;
  bool is_silent() const noexcept override;
  std::uint64_t active_voice_count() const noexcept override { return sounding_.count() + identified_count_; }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return sounding_.test(clamp_key(key)); }
  bool restrike_without_admission() const noexcept override { return script_.restrike; }
  void reset() noexcept override;

  std::optional<Transport> last_transport() const { return transport_; }
  // The last event applied, payload and all.
  std::optional<InstrumentEvent> last_event() const { return last_event_; }
  ChannelExpression expression() const { return expression_; }

 private:
  void log(Call call) noexcept;

  Script script_;
  std::vector<Call> calls_;
  std::bitset<128> sounding_;
  std::uint64_t identities_[16] = {};
  std::uint64_t identified_count_ = 0;
  std::uint64_t position_ = 0;
  bool sustain_ = false;
  std::optional<Transport> transport_;
  std::optional<InstrumentEvent> last_event_;
  ChannelExpression expression_;
};

}  // namespace tambrelo::test
