#pragma once
// The modular instrument: a compiled patch played through a bank of voices of
// one voice runtime (the production runtime, or a recording one in tests),
// with the patch's parameter rows before and after the control law, its
// prepared resources, its transport and performance records, and, when it
// renders frame by frame, a staged storage holding a cold twin of itself.
//
// Building (plan, admit, assemble, staged storage) runs on the thread that
// builds the engine's instruments; every operation after it runs on the thread
// that renders the instrument and neither locks nor allocates, except the two
// that create staged storage on a preparation path.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/modular/control_event.hpp"
#include "tambrelo/synth/modular/control_law.hpp"
#include "tambrelo/synth/modular/instrument_transport.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/modular_services.hpp"
#include "tambrelo/synth/modular/performance_settings.hpp"
#include "tambrelo/synth/modular/runtime/voice_bank.hpp"
#include "tambrelo/synth/modular/staged_mapping.hpp"
#include "tambrelo/synth/modular/storage/parameter_matrix.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage_recipe.hpp"

namespace tambrelo {

// A voice runtime the instrument can be built over: it plans a patch's
// voices and builds one voice of the plan.
template <class R>
concept ModularVoiceRuntime = VoicePlanningRuntime<R> && InstrumentVoice<typename R::Voice> &&
    requires(const typename R::Plan& plan, const SharedBlock<ModularProgram>& patch, const PreparedResources& resources,
             const ParameterMatrix& effective, std::uint64_t index) {
  { R::build_voice(plan, patch, resources, effective, index) } -> std::same_as<typename R::Voice>;
};

// A voice that takes new mappings in place: whether a plan fits it unchanged,
// and the exchange of the plan's handles with its own. Instruments over a
// runtime without them answer mappings as unsupported.
template <class V>
concept MappingVoice = requires(V& voice, const V& view, const StagedMapping& mapping, MappedVoicePlan& plan,
                                std::span<const std::size_t> nodes) {
  { view.accepts_mapping(mapping, plan) } -> std::convertible_to<bool>;
  voice.install_mapping(plan, nodes);
};

// The most frames of one staged block.
inline constexpr std::size_t kStagedBlockFrameLimit = kStagedBlockFrames;

// The outcome of one staged block: no fault, or the first fault (a voice's
// cause, a sum that is not finite, or exhausted work counters); the frames
// rendered and the work they counted.
struct StagedBlockResult {
  std::optional<SourceRenderError> fault;
  std::uint64_t frames = 0;
  RenderWork work{};
  bool ok() const noexcept { return !fault.has_value(); }
};

template <ModularVoiceRuntime R>
class ModularInstrument;

// The staged storage: the accepted frames of the current block, what the last
// attempted frame left per voice, the protocol's state and the cold twin.
// Created once, whole, on one allocation.
template <ModularVoiceRuntime R>
struct CheckpointFrame {
  CheckpointFrame(ModularInstrument<R> cold, const Transport& owner_transport)
      : block_transport(owner_transport), twin(std::move(cold)) {}

  std::array<float, kStagedBlockFrameLimit> left{};
  std::array<float, kStagedBlockFrameLimit> right{};
  std::array<std::array<float, 2>, kMaxPoolVoices> voice_frames{};
  std::array<std::uint8_t, kMaxPoolVoices> voice_produced{};
  Transport block_transport;
  StagedBlockResult last_block;
  std::array<std::uint8_t, kMaxPoolVoices> voice_sounding{};
  ModularInstrument<R> twin;
  std::uint8_t timed_frame = 0;
  std::uint64_t frames = 0;
  std::uint64_t count = 0;
  std::uint8_t pending = 0;
  float pending_left = 0.0f;
  float pending_right = 0.0f;
  std::uint8_t silent = 0;
  std::uint8_t attempted = 0;
  std::uint8_t voice_recording = 0;
};

template <ModularVoiceRuntime R>
class ModularInstrument final : public Instrument, public StagedRender {
 public:
  using Runtime = R;
  using Voice = typename R::Voice;
  using Plan = typename R::Plan;
  using Recipe = StorageRecipe<Plan>;
  using Bank = VoiceBank<Voice>;
  using Frame = CheckpointFrame<R>;

  ModularInstrument(ModularInstrument&&) noexcept = default;
  ModularInstrument& operator=(ModularInstrument&&) = delete;
  ModularInstrument(const ModularInstrument&) = delete;
  ModularInstrument& operator=(const ModularInstrument&) = delete;
  ~ModularInstrument() override = default;

  // ---- building (construction thread) ------------------------------------

  // The build proper: the voice share split off the reservation, the rows, the
  // macros, the resources carved from the rest, the bank; staged storage when
  // asked or needed.
  static ModularInstrument from_recipe(const SharedBlock<ModularProgram>& patch, const Recipe& recipe, bool staged,
                                       std::optional<SynthesisReservation> reservation);
  // A fresh instrument of the recipe's bank around the rows and resources
  // given, at its build values (also the cold twin's).
  static ModularInstrument assemble(SharedBlock<ModularProgram> patch, const Recipe& recipe, ParameterMatrix base,
                                    ParameterMatrix effective, PreparedResources resources);
  // Creates the staged storage with its twin unless there is one.
  void ensure_staged_storage(const Recipe& recipe);
  // Plans, admits (from the pool of the voice reservation) and creates the
  // staged storage of an existing instrument; nothing changes on refusal.
  tl::expected<void, AdmissionError> reserve_staged_storage();
  // The whole performance state of an equally built instrument; false, with
  // nothing copied, when the two differ.
  bool copy_frame_state(const ModularInstrument& from) noexcept;

  // ---- control events (control_events.hpp) --------------------------------

  bool apply_control(const ControlEvent& event) noexcept;
  bool set_node_parameter(ParameterReference reference, MappingValue value) noexcept;
  bool set_macro(std::uint32_t macro, MappingValue value) noexcept;
  // Computes one effective value again; the voices hear of it only when it
  // changed.
  void update_parameter(std::size_t row, std::size_t column) noexcept;
  bool apply_performance_settings(const PerformanceSettings& settings) noexcept;
  // Sanitised, stored and given to every voice (slot 10 and control kind 7).
  void set_channel_expression(const ChannelExpression& expression) noexcept;

  // ---- mapping installation (modular_instrument_mapping.hpp) ----------------

  // Whether one copy of a mapping (0 live, 1 the cold twin) fits this
  // instrument and every one of its voices; changes nothing.
  bool check_preflighted_mapping(const StagedMapping& mapping, std::size_t copy) const noexcept;
  // Each voice takes its plan, then the patch handle and the copy's slot are
  // exchanged.
  void apply_mapping_to_voices(std::optional<SharedBlock<ModularProgram>>& slot, std::span<MappedVoicePlan> plans,
                               std::span<const std::size_t> nodes) noexcept;
  // The eight checks in order; changes nothing.
  MappingOutcome preflight_mapping_outcome(const StagedMapping& mapping) const noexcept;
  // The storage part of the preflight: the claim and credits against the
  // instrument's reservations, every move the commit makes checked.
  MappingOutcome preflight_mapping_storage(const StagedMapping& mapping) const noexcept;
  // The preflight again, then the commit; on 10 the mapping is installed and
  // holds what the instrument gave up.
  MappingOutcome install_mapping_outcome(StagedMapping& mapping) noexcept;

  // ---- staged rendering ----------------------------------------------------

  // Frame by frame through the staged storage in chunks of at most 256; plain
  // voice rendering without one.
  StagedBlockResult render_staged_block(std::span<float> left, std::span<float> right) noexcept;

  void begin(const Transport& transport, std::uint32_t frames) noexcept override;
  StagedFrameAttempt attempt_frame() noexcept override;
  void accept_frame() noexcept override;
  void finish() noexcept override;
  StagedOutput output() const noexcept override;

  // ---- the instrument interface, in slot order ------------------------------

  const PerformanceSettings* performance_settings() const noexcept override { return &settings_view_; }
  bool admit_staged_storage() noexcept override { return reserve_staged_storage().has_value(); }
  tl::expected<bool, AdmissionError> check_layout_retention() noexcept override;
  StagedRender* as_staged() noexcept override { return staged_ != nullptr ? this : nullptr; }
  tl::expected<void, ProbeRefusal> probe_parameter(const ParameterQuery& query,
                                                   CompactParameterAnswer& answer) const noexcept override;
  tl::expected<void, ProbeRefusal> probe_parameter_wide(const ParameterQuery& query,
                                                        ParameterAnswer& answer) const noexcept override;
  std::optional<WorkModel> describe() const noexcept override { return patch_->work_model; }
  tl::expected<void, ReplacementError> preflight_mapping(const MappingContinuation& mapping) noexcept override {
    return to_replacement_result(preflight_mapping_outcome(mapping));
  }
  tl::expected<void, ReplacementError> install_mapping(MappingContinuation& mapping) noexcept override {
    return to_replacement_result(install_mapping_outcome(mapping));
  }
  bool accepts_parameter_events() const noexcept override { return true; }
  bool set_expression(const ChannelExpression& expression) noexcept override {
    set_channel_expression(expression);
    return true;
  }
  bool accepts_identified_notes() const noexcept override { return true; }
  bool identified_event(const IdentifiedEvent& event) noexcept override;
  bool identified_key_held(std::uint64_t identity) const noexcept override {
    return bank_.identified_key_held(identity);
  }
  float latency_frames() const noexcept override { return patch_->latency_frames(); }
  void note_on(std::uint8_t key, float cents, float velocity) noexcept override;
  void note_off(std::uint8_t key) noexcept override { bank_.release_key(clamp_key(key)); }
  void set_sustain(bool down) noexcept override;
  bool handles_sustain() const noexcept override { return true; }
  bool mono_voice_active() const noexcept override { return bank_.is_mono() && bank_.mono().voice().sounds(); }
  void all_notes_off() noexcept override { bank_.all_notes_off(); }
  void all_sound_off() noexcept override;
  void apply_event(const InstrumentEvent& event) noexcept override {
    if (event.is(InstrumentEventKind::Modular)) (void)apply_control(ControlEvent::from(event));
  }
  void render(std::span<float> left, std::span<float> right) noexcept override;
  void sync_transport(const Transport& transport) noexcept override;
  bool is_silent() const noexcept override { return bank_.sounding_count() == 0; }
  std::uint64_t active_voice_count() const noexcept override { return bank_.sounding_count(); }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return bank_.is_key_sounding(clamp_key(key)); }
  bool restrike_without_admission() const noexcept override { return true; }
  void reset() noexcept override;

  // ---- what it holds --------------------------------------------------------

  const SharedBlock<ModularProgram>& patch() const noexcept { return patch_; }
  Bank& bank() noexcept { return bank_; }
  const Bank& bank() const noexcept { return bank_; }
  const Transport& transport() const noexcept { return transport_; }
  const ChannelExpression& channel_expression() const noexcept { return expression_; }
  const AmplitudeSettings& amplitude() const noexcept { return amplitude_; }
  const MacroValues& macro_values() const noexcept { return macros_; }
  const ParameterMatrix& base_values() const noexcept { return base_; }
  const ParameterMatrix& effective_values() const noexcept { return effective_; }
  const PerformanceTuning& tuning() const noexcept { return tuning_; }
  const std::optional<PerformanceMemory>& remembered_performance() const noexcept { return memory_; }
  const PreparedResources& resources() const noexcept { return resources_; }
  float raw_sample_rate() const noexcept { return raw_rate_; }
  bool timed() const noexcept { return timed_ != 0; }
  bool requires_staging() const noexcept { return requires_staging_; }
  const Frame* staged_storage() const noexcept { return staged_.get(); }
  const std::optional<SynthesisReservation>& voice_reservation() const noexcept { return voice_reservation_; }
  const std::optional<SynthesisReservation>& staged_reservation() const noexcept { return staged_reservation_; }

  // The pool a pooled build admitted from; later staged storage comes from it.
  void set_pool(std::shared_ptr<ResourcePool> pool) noexcept { pool_ = std::move(pool); }

 private:
  ModularInstrument(SharedBlock<ModularProgram> patch, Bank bank, ParameterMatrix base, ParameterMatrix effective,
                    PreparedResources resources, float raw_rate, bool requires_staging);

  // The transport a fresh or reset instrument starts from.
  Transport initial_transport() const noexcept;
  // The voice mode: the mono voice's settings, or the polyphonic marker.
  MonoSettings voice_mode() const noexcept;
  // Slot 0's view built again from the records it reads.
  void refresh_settings_view() noexcept;
  // The tuning table gives the key a frequency above 0.
  bool key_mapped(std::uint8_t key) const noexcept { return patch_->tuning[clamp_key(key)] > 0.0; }
  // The plain block: timed transport to the voices, each sounding voice, the
  // transport advance.
  void render_voices(std::span<float> left, std::span<float> right) noexcept;
  // The staged storage taken out for an operation's length and put back, so
  // that owner and twin never alias.
  std::unique_ptr<Frame> take_staged() noexcept {
    TAMBRELO_INVARIANT(staged_ != nullptr, "cold staged storage");
    return std::move(staged_);
  }

  // control events
  // The envelope, already sanitised, stored and given to every voice.
  void apply_envelope(const AmplitudeSettings& sanitized) noexcept;
  // The settings view built from the records it reads.
  PerformanceSettings current_settings() const noexcept;
  // A mapping's performance update merged three ways with the current view;
  // none when the result is invalid, has another reference or crosses between
  // polyphonic and mono.
  std::optional<PerformanceSettings> merged_update(const MappingPerformanceUpdate& update) const noexcept;
  // The view changed by one update, applied when the update is accepted.
  bool apply_settings_update(const PerformanceUpdate& update) noexcept;

  // Declared first so that they are released last, after what they account for.
  std::optional<SynthesisReservation> voice_reservation_;
  std::optional<SynthesisReservation> staged_reservation_;
  std::shared_ptr<ResourcePool> pool_;
  SharedBlock<ModularProgram> patch_;
  PreparedResources resources_;
  ChannelExpression expression_{};
  Transport transport_{};
  AmplitudeSettings amplitude_{};
  MacroValues macros_{};
  Bank bank_;
  ParameterMatrix base_;
  ParameterMatrix effective_;
  std::optional<PerformanceMemory> memory_;
  PerformanceTuning tuning_{};
  PerformanceSettings settings_view_{};
  float raw_rate_ = 48'000.0f;
  std::uint8_t timed_ = 0;
  bool requires_staging_ = false;
  std::unique_ptr<Frame> staged_;
};

// Without a budget; a patch that cannot be planned is a broken invariant.
template <ModularVoiceRuntime R>
ModularInstrument<R> build_modular_instrument(float sample_rate, std::uint64_t voice_count,
                                              const SharedBlock<ModularProgram>& patch);

// Inside the pool: the recipe's total is admitted before anything is built; a
// planning error comes back as Layout, a refusal unchanged.
template <ModularVoiceRuntime R>
tl::expected<ModularInstrument<R>, AdmissionError> build_modular_instrument_in_pool(
    float sample_rate, std::uint64_t voice_count, const SharedBlock<ModularProgram>& patch,
    const std::shared_ptr<ResourcePool>& pool, bool staged);

}  // namespace tambrelo

#include "tambrelo/synth/modular/modular_instrument_build.hpp"
#include "tambrelo/synth/modular/modular_instrument_control.hpp"
#include "tambrelo/synth/modular/modular_instrument_mapping.hpp"
#include "tambrelo/synth/modular/modular_instrument_operations.hpp"
#include "tambrelo/synth/modular/modular_instrument_staged.hpp"
