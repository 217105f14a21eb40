/*
 * Produces one sample per tick from a pitch, a level and a phase modulation input, as a sine, a
 * reconstructed source or a wavetable read. Each tick gets its frequency through a tuning cache
 * and clamps it to 0.45 x rate. The plain laws keep a phase in turns and sound the value held
 * before the advance, so the first sample after a restart lies at the start phase. The
 * reconstructed laws hand frequency, modulation and level to a source object that holds its own
 * state.
 */
#include "tambrelo/synth/modular/nodes/source_nodes.hpp"

#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/nodes/filter_node_laws.hpp"

namespace tambrelo {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The checked clamp to +-0.45 x rate; a NaN frequency passes.
template <class T>
T clamp_to_rate(T frequency, T limit) noexcept {
  // The clamp needs -limit <= limit; a negative or NaN sample rate fails here.
  TAMBRELO_INVARIANT(limit >= T(0), "source frequency limit");
  return clamp_passing_nan(frequency, -limit, limit);
}

double wrapped_start(double p) noexcept { return std::isfinite(p) ? wrap_source_phase(p) : 0.0; }

// The plain law's advance; a phase that would not be finite stays where it
// was, so one bad frequency does not silence the node until a restart.
void advance(double& phase, double step) noexcept {
  // At 12000 Hz and a rate of 48000 the step is 0.25 turn.
  const double next = wrap_source_phase(phase + step);
  if (std::isfinite(next)) phase = next;
}

}  // namespace

SourceNode SourceNode::make(float start_phase) noexcept {
  SourceNode s;
  s.restart(static_cast<double>(start_phase));
  return s;
}

void SourceNode::restart(double start_phase) noexcept { phase = wrapped_start(start_phase); }

float SourceNode::tick(std::span<const float> inputs, std::span<const float> controls, float sample_rate) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= 4 && controls.size() >= 5, "index out of bounds");
  // 1.
  const float f = clamp_to_rate(Tuning::frequency_hz(tuning, inputs, controls), 0.45f * sample_rate);
  // 2.
  const double phase0 = phase;
  advance(phase, static_cast<double>(f) / static_cast<double>(sample_rate));
  // The modulation is in radians, so it is added after the phase has been scaled from turns by
  // kTwoPi.
  const double modulation = static_cast<double>(controls[4]) * static_cast<double>(inputs[3]);
  return static_cast<float>(std::sin(phase0 * kTwoPi + modulation)) * controls[3];
}

float ReconstructedSourceNode::tick(std::span<const float> inputs, std::span<const float> controls,
                                    float sample_rate) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= 4 && controls.size() >= 5, "index out of bounds");
  const float f = clamp_to_rate(Tuning::frequency_hz(tuning, inputs, controls), 0.45f * sample_rate);
  // 3. The level is applied inside the render.
  const ReconstructedRequest request{static_cast<double>(controls[4]) * static_cast<double>(inputs[3]), f, controls[3],
                                     0.0f};
  return static_cast<float>(source.render(request));
}

NativeFmSource::NativeFmSource(float rate, double start_phase, SourceLaw source_law,
                               const SharedBlock<reconstruction::ReconstructionTables>* tables)
    : sample_rate(rate) {
  // A start phase that is not finite becomes 0, as in wrapped_start, but here for both laws.
  const double p = std::isfinite(start_phase) ? start_phase : 0.0;
  switch (source_law) {
    case SourceLaw::LegacyPoint:
      law = 0;
      phase = wrap_source_phase(p);
      return;
    case SourceLaw::Reconstructed20:
      // Checked before the dereference below; the point law takes no tables and accepts null.
      TAMBRELO_INVARIANT(tables != nullptr, "prepared native FM reconstruction plan");
      law = 1;
      source.emplace(rate, p, *tables);
      return;
    case SourceLaw::Moment20: stop_program("native FM does not grant Moment20");
  }
  // Reached when source_law holds none of the enumerators above.
  stop_program("native FM does not grant Moment20");
}

void NativeFmSource::restart(double start_phase) noexcept {
  const double p = std::isfinite(start_phase) ? start_phase : 0.0;
  // Whether source is engaged stands for the law: the constructor fills it for law 1 and leaves it
  // empty for law 0.
  if (source) {
    source->restart(p);
  } else {
    phase = wrap_source_phase(p);
  }
}

void NativeFmSource::copy_state_from(const NativeFmSource& twin) noexcept {
  // Equal laws mean both nodes have a source or neither has, which is what makes the dereference
  // of twin.source below valid.
  TAMBRELO_INVARIANT(law == twin.law, "checkpoint program binds native FM source law");
  if (source) {
    source->copy_state_from(*twin.source);
  } else {
    phase = twin.phase;
  }
  tuning = twin.tuning;
  sample_rate = twin.sample_rate;
}

double NativeFmSource::tick(std::span<const double> inputs, std::span<const double> controls) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= 4 && controls.size() >= 5, "index out of bounds");
  // 1.
  double f = Binary64Tuning::frequency_hz(tuning, inputs, controls);
  // An infinite frequency falls back to 440 Hz too, where the float nodes would clamp it to the
  // limit.
  if (!std::isfinite(f)) f = 440.0;
  const double rate = static_cast<double>(sample_rate);
  f = clamp_to_rate(f, 0.45 * rate);
  // 2.
  const double modulation = inputs[3] * controls[4];
  // The reconstructed source receives the level in its request, so its result is returned without
  // a second multiplication.
  const double level = controls[3];
  // 4.
  if (source) return source->render_wide({f, modulation, level, 0.0});
  // 3.
  const double phase0 = phase;
  // No finite check as in advance: f was made finite above and is at most 0.45 x rate in size, so
  // a step stays below half a turn.
  phase = wrap_source_phase(phase0 + f / rate);
  return level * std::sin(kTwoPi * phase0 + modulation);
}

WavetableSourceNode WavetableSourceNode::make(const reconstruction::WavetableBank& bank, float start_phase) noexcept {
  WavetableSourceNode s;
  // The node keeps a plain pointer and does not own the bank, which must outlive it.
  s.bank = &bank;
  s.restart(static_cast<double>(start_phase));
  return s;
}

void WavetableSourceNode::restart(double start_phase) noexcept { phase = wrapped_start(start_phase); }

float WavetableSourceNode::tick(std::span<const float> inputs, std::span<const float> controls,
                                float sample_rate) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= 5 && controls.size() >= 8, "index out of bounds");
  // 1.
  const float f = clamp_to_rate(Tuning::frequency_hz(tuning, inputs, controls), 0.45f * sample_rate);
  // 2.
  const double phase0 = phase;
  // Modulation moves the read position alone and never enters the stored phase, so it does not
  // build up as a pitch error. Dividing by kTwoPi turns radians into turns: a product of pi reads
  // half a cycle ahead.
  advance(phase, static_cast<double>(f) / static_cast<double>(sample_rate));
  // 3.
  const double read = phase0 + static_cast<double>(controls[7]) * static_cast<double>(inputs[3]) / kTwoPi;
  // Control 4 is the table position here, not the modulation depth as in the sine nodes; the depth
  // is control 7.
  const float position = controls[4] + inputs[4];
  // 4.
  return reconstruction::WavetableBank::read_band_limited(*bank, read, position, f, sample_rate) * controls[3];
}

}  // namespace tambrelo
