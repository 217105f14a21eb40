/*
 * Builds one synth voice from a shared program, its prepared resources and a storage plan, then
 * lets callers change its envelope, gains and tuning. The constructor checks the plan against the
 * program before it allocates anything from either, and the later unchecked reads of the program's
 * timing rest on those checks. Pitch glide lives in the double-precision carrier when the plan has
 * one, otherwise in a separate binary32 state. Gain changes move a smoother's target, while a
 * finite tuning offset jumps at once.
 */
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"

#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/glide_settings.hpp"
#include "tambrelo/synth/modular/runtime_services.hpp"
#include "tambrelo/synth/modular/storage/voice_builders.hpp"

namespace tambrelo {
namespace {

// The invariants between plan and program, in the order construction meets
// them: the node count (2), the carrier's domain and sizes (4), the binary32
// history's metadata (5).
const ModularProgram& checked_program(const SharedBlock<ModularProgram>& handle, const VoiceStoragePlan& plan) {
  const ModularProgram& program = *handle;
  TAMBRELO_INVARIANT(plan.node_count == program.nodes.size(), "voice plan matches its program's nodes");
  if (plan.carrier) {
    TAMBRELO_INVARIANT(program.precision == ControlPrecision::Binary64, "compiled wide carrier domain");
    TAMBRELO_INVARIANT(plan.carrier->signals == program.signal_count, "carrier signal slots match the program");
    TAMBRELO_INVARIANT(plan.carrier->inputs == program.input_scratch_length, "carrier inputs match the program");
    // build_carrier dereferences program.timing without a test of its own, so a planned history
    // must be matched by timing data here.
    if (const auto& history = plan.carrier->history) {
      TAMBRELO_INVARIANT(program.timing.has_value() && program.timing->history_size == history->total &&
                             program.timing->ring_length == history->ring_length,
                         "wide timing plan");
    }
  }
  // The constructor dereferences the timing whenever timing32 is planned.
  if (plan.timing32) TAMBRELO_INVARIANT(program.timing.has_value(), "compiled transport metadata");
  return program;
}

GraphReturn build_output(const ModularProgram& program, const PreparedResources& resources) {
  return GraphReturn(program.oversampling_index, resources.host_return ? &*resources.host_return : nullptr,
                     program.output_layout);
}

// Call only after checked_program has accepted the plan.
std::unique_ptr<WideCarrier> build_carrier(const ModularProgram& program, const CarrierPlan& plan, float control_rate) {
  auto carrier = std::make_unique<WideCarrier>();
  carrier->signals = std::vector<double>(plan.signals, 0.0);
  carrier->inputs = std::vector<double>(plan.inputs, 0.0);
  carrier->inputs32 = zeroed_f32_vec(plan.inputs32);
  carrier->outputs32 = zeroed_f32_vec(plan.outputs32);
  if (plan.history) carrier->history.emplace(*program.timing, plan.history->total, plan.history->ring_length);
  carrier->pitch = VoicePitch(control_rate, program.voice_mode);
  return carrier;
}

// T + F / 100 + 12 log2(R / R0); the last term is 0 without an override.
double master_offset(const ModularProgram& program) noexcept {
  const PerformanceTuning& tuning = program.master_tuning;
  const double r0 = program.reference_hz;
  const double r = tuning.override_reference.value_or(r0);
  // Twelve semitones per octave: an override of 880 against a reference of 440 adds 12 x log2(2) =
  // 12. Equal references give exactly 0, which keeps the offset inactive when nothing else shifts
  // the pitch.
  const double reference = r == r0 ? 0.0 : 12.0 * std::log2(r / r0);
  // Fine tuning counts hundredths of a semitone: transpose 2 with fine tune 50 and no override
  // gives 2.5.
  return static_cast<double>(tuning.transpose) + static_cast<double>(tuning.fine_tune) / 100.0 + reference;
}

}  // namespace

// Passes linear and exponential settings through only if their rise and fall form a valid pair for
// that law. Anything else comes back with the law off and the fixed pair 24 and 36.
MonoSettings validated_voice_glide(const MonoSettings& s) noexcept {
  if (s.glide_law == kGlideLawLinear && linear_glide_pair_valid(s.rise, s.fall)) return s;
  if (s.glide_law == kGlideLawExponential && exponential_glide_pair_valid(s.rise, s.fall)) return s;
  // Settings that were already off keep their other fields; a rejected pair or another law starts
  // again from the defaults, so its other fields are dropped too.
  MonoSettings law0 = s.glide_law == kGlideLawOff ? s : MonoSettings{};
  law0.glide_law = kGlideLawOff;
  law0.rise = 24.0f;
  law0.fall = 36.0f;
  return law0;
}

// Members initialise in declaration order, whatever the order written here. The output and
// envelope read program_handle, so they must be declared before program, which moves the handle
// away; the body therefore goes through the member.
ModularVoice::ModularVoice(SharedBlock<ModularProgram> program_handle, std::uint64_t voice_index,
                           const PreparedResources& prepared, const VoiceStoragePlan& plan)
    // 6. The output stage, once the plan is known to fit the program.
    : output(build_output(checked_program(program_handle, plan), prepared)),
      // 1. The amplitude envelope
      envelope(plan.sample_rate,
               AdsrSettings{program_handle->amplitude.attack, program_handle->amplitude.decay,
                            program_handle->amplitude.sustain, program_handle->amplitude.release},
               program_handle->binary64_envelope),
      program(std::move(program_handle)),
      resources(prepared.anchor.clone()) {
  const ModularProgram& p = *program;
  // The prepared internal rate serves as the control rate; the local internal_rate below is a
  // separate value, the sample rate times the oversampling factor.
  const float control = prepared.internal_rate;
  const float internal_rate = plan.sample_rate * static_cast<float>(p.oversampling_factor());
  // Widened before multiplying, so this product is not rounded to float as the one above is.
  voice_transport.frame_rate = static_cast<double>(plan.sample_rate) * p.oversampling_factor();
  // 3. Node rows, signal slots and input scratch
  nodes = build_node_storage_rows(p, voice_index, internal_rate, prepared, plan.rows);
  signals = zeroed_f32_vec(plan.signal_count);
  inputs = zeroed_f32_vec(plan.input_count);
  // 4. The carrier
  if (plan.carrier) carrier = build_carrier(p, *plan.carrier, control);
  // 5. The binary32 history
  if (plan.timing32) timing32.emplace(*p.timing, plan.timing32->total, plan.timing32->ring_length);
  // 7. The binary32 glide
  if (!carrier && p.voice_mode.glide_law != kGlideLawPolyphonic) {
    const MonoSettings settings = validated_voice_glide(p.voice_mode);
    // With glide off the limiter is still built, in linear mode with rise 24 and fall 36.
    const SlewMode mode = settings.glide_law == kGlideLawExponential ? SlewMode::Exponential : SlewMode::Linear;
    glide = std::make_unique<Binary32GlideState>(
        Binary32GlideState{settings, SlewLimiter(control, mode, SlewSettings{settings.rise, settings.fall, 0.0f})});
  }
  // 8. The per-note expression
  note_expression = NoteExpression(static_cast<double>(control));
  note_expression.keep_lanes = carrier != nullptr;
  // 9. Tuning, rates, gains and the fade
  offset_target = master_offset(p);
  pitch_offset = Smoother(offset_target, 5.0, static_cast<double>(control));
  envelope_settings = AdsrSettings{p.amplitude.attack, p.amplitude.decay, p.amplitude.sustain, p.amplitude.release};
  velocity_amount_target = p.amplitude.velocity_amount;
  voice_gain_target = p.amplitude.voice_gain;
  sample_rate = plan.sample_rate;
  control_rate = control;
  const float ten_ms = GainSmoother::coefficient_for(0.01f, sample_rate);
  // Start and target are equal, so a new voice does not ramp its gains.
  voice_gain = {voice_gain_target, voice_gain_target, ten_ms};
  velocity_amount = {velocity_amount_target, velocity_amount_target, ten_ms};
  // Multiplying by this once per sample shrinks a value to exp(-6.9077554), about 0.001, in 3 ms.
  // At 48000 Hz that is 144 samples with a coefficient near 0.953.
  fade_coefficient = std::exp(-6.9077554f / (0.003f * sample_rate));
  for (const ProgramNode& node : p.nodes) {
    if (node.kind.get_if<NodeKind::MusicalClock>() != nullptr) has_musical_clock = 1;
  }
  // A zero offset still counts as active when the program is not in equal temperament.
  offset_active = offset_target != 0.0 || !p.equal_temperament ? 1 : 0;
}

// The ADSR settings are handed on as given, but each gain is taken only if finite, so a NaN or
// infinity leaves that gain's previous target in place.
void ModularVoice::apply_envelope_settings(const VoiceEnvelopeSettings& settings) noexcept {
  envelope_settings = settings.adsr;
  envelope.set_settings(settings.adsr);
  if (std::isfinite(settings.voice_gain)) {
    voice_gain_target = settings.voice_gain;
    voice_gain.target = settings.voice_gain;
  }
  if (std::isfinite(settings.velocity_amount)) {
    velocity_amount_target = settings.velocity_amount;
    velocity_amount.target = settings.velocity_amount;
  }
}

void ModularVoice::set_tuning_offset(double semitones) noexcept {
  offset_target = semitones;
  if (std::isfinite(semitones)) {
    pitch_offset.jump_to(semitones);
  } else {
    pitch_offset.set_target(semitones);
  }
  // Reads the smoother rather than the argument, so the offset stays active while either its
  // current value or its target is nonzero.
  offset_active = pitch_offset.current() != 0.0 || pitch_offset.target() != 0.0 || !program->equal_temperament ? 1 : 0;
}

}  // namespace tambrelo
