/*
 * Derives a clock's phase from a transport's anchor beat and the frames since it, then writes
 * phase, pulse, tempo and running state as outputs. The anchor's share is cached, as it changes
 * only with the anchor or ratio, while the frame share is worked out on each call.
 */
#include "tambrelo/synth/modular/musical_clock.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"

namespace tambrelo {

namespace {

// fmod(x, 1), plus 1 when negative.
double unit_fraction(double x) noexcept {
  // fmod keeps the sign of x, so -0.25 leaves -0.25 and becomes 0.75.
  const double r = std::fmod(x, 1.0);
  return r < 0.0 ? r + 1.0 : r;
}

}  // namespace

double clock_phase(ClockPhaseCache& cache, const VoiceTransport& transport, float ratio, float offset) noexcept {
  // 1.
  const float r = std::clamp(std::isfinite(ratio) ? ratio : 1.0f, 0.015625f, 64.0f);
  // 2. The anchor's fraction, exactly: position x r = g + e.
  const double position = transport.beat_origin;
  // Compares bits, so a NaN position matches itself and does not force a recompute on each call.
  if (!cache.valid || !same_bits(cache.position, position) || !same_bits(cache.ratio, r)) {
    const double g = position * r;
    // fma recovers what rounding dropped from g, which keeps the fraction accurate at large beat
    // positions.
    const double e = std::fma(position, static_cast<double>(r), -g);
    cache = {true, position, unit_fraction(unit_fraction(g) + e), r};
  }
  // 3.
  const float o = std::clamp(std::isfinite(offset) ? offset : 0.0f, 0.0f, 1.0f);
  // 4. The cycles since the anchor.
  const double frames = static_cast<double>(transport.frames);
  // At ratio 1, 120 bpm and 48000 Hz, 12000 frames give 0.5 cycles.
  const double f = unit_fraction((r * (frames * transport.tempo)) / (60.0 * transport.frame_rate));
  // 5.
  const double phase = unit_fraction(o + (cache.fraction + f));
  // A tiny negative remainder plus 1 can round to exactly 1, which is folded to 0.
  return phase == 1.0 ? 0.0 : phase;
}

void MusicalClockNode::tick(const VoiceTransport& transport, std::span<const float> values,
                            std::span<float> outputs) noexcept {
  TAMBRELO_INVARIANT(outputs.size() >= kMusicalClockOutputs, "index out of bounds");
  // 1.
  phase_ = clock_phase(cache_, transport, checked_at(values, 0), checked_at(values, 1));
  // 2.
  float pulse = 0.0f;
  float running = 0.0f;
  if (transport.running != 0) {
    const float d = checked_at(values, 2);
    const float duty = std::clamp(std::isfinite(d) ? d : 0.5f, 0.0f, 1.0f);
    // A duty of 0 gives no pulse.
    pulse = static_cast<double>(duty) > phase_ ? 1.0f : 0.0f;
    running = 1.0f;
  }
  // 3.
  outputs[0] = static_cast<float>(phase_);
  outputs[1] = pulse;
  outputs[4] = static_cast<float>(transport.tempo / 60.0);
  outputs[5] = running;
  // Without quadrature, outputs 2 and 3 keep what the caller left there.
  if (quadrature_) {
    // Of the phase value itself, in radians.
    outputs[2] = static_cast<float>(std::sin(phase_));
    outputs[3] = static_cast<float>(std::cos(phase_));
  }
}

}  // namespace tambrelo
