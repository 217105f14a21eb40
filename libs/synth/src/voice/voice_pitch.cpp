#include "tambrelo/synth/voice/voice_pitch.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/modular/glide_settings.hpp"
#include "tambrelo/synth/modular/runtime/double_double.hpp"

namespace tambrelo {

namespace {

// frequency x 2^(semitones / 12), exactly the frequency at 0.
double transpose(double hz, double semitones) noexcept {
  return semitones == 0.0 ? hz : hz * std::exp2(semitones / 12.0);
}

// Semitones from c to f; the precise log-of-one-plus within an octave each way.
double semitones_between(double c, double f) noexcept {
  if (c / 2.0 <= f && f <= 2.0 * c) return 12.0 * std::log1p((f - c) / c) / std::numbers::ln2;
  return 12.0 * std::log2(f / c);
}

// The law's times checked; law 0 and anything that fails take law 0 at 24 and
// 36 with the default options.
MonoSettings glide_law_or_default(const MonoSettings& s) noexcept {
  if (s.glide_law == kGlideLawLinear && linear_glide_pair_valid(s.rise, s.fall)) return s;
  if (s.glide_law == kGlideLawExponential && exponential_glide_pair_valid(s.rise, s.fall)) return s;
  return MonoSettings{};
}

// a + b + c with the rounding errors of both sums kept.
double compensated_sum3(double a, double b, double c) noexcept {
  const DoubleDouble ab = two_sum(a, b);
  const DoubleDouble abc = two_sum(ab.hi, c);
  return abc.hi + (ab.lo + abc.lo);
}

}  // namespace

VoicePitch::VoicePitch(float sample_rate, const MonoSettings& settings) noexcept {
  if (settings.glide_law == kGlideLawPolyphonic) return;
  const MonoSettings law = glide_law_or_default(settings);
  const SlewMode mode = law.glide_law == kGlideLawExponential ? SlewMode::Exponential : SlewMode::Linear;
  glide.emplace();
  glide->settings = law;
  glide->slew = SlewLimiter(sample_rate, mode, SlewSettings{law.rise, law.fall, 0.0f});
}

PitchFrequency VoicePitch::frequency_hz(double bend, double offset) noexcept {
  bend = finite_or(bend, 0.0);
  offset = finite_or(offset, 0.0);
  // 1. The glide moves toward its target; while it moves it sets the pitch.
  double f = base_hz;
  double e = 0.0;
  double d = 0.0;
  bool moving = false;
  if (glide) {
    GlideState& g = *glide;
    const bool jump = g.settings.glide_law == kGlideLawOff || (g.settings.glide_application == 1 && !g.legato);
    g.position = g.slew.tick({.target = g.distance, .jump = jump}).value;
    g.at_target = jump || same_bits(g.position, g.distance);
    if (!g.at_target) {
      moving = true;
      f = g.reference_hz;
      e = bend + g.position;
      d = e + offset;
    }
  }
  // 2. Otherwise the key's frequency and the note's offset.
  if (!moving) {
    e = bend + offset_semitones;
    d = compensated_sum3(bend, offset_semitones, offset);
  }
  // 3. The power of two only for new inputs.
  if (!same_bits(f, cached_base_hz) || !same_bits(d, cached_semitones)) {
    const double hz = d == 0.0 || !std::isfinite(d) ? f : f * std::exp2(d / 12.0);
    cached_base_hz = f;
    cached_semitones = d;
    cached_hz = std::clamp(hz, 1e-6, 1e6);
  }
  return {cached_hz, e};
}

void VoicePitch::copy_checkpoint(const VoicePitch& from) noexcept {
  TAMBRELO_INVARIANT(glide.has_value() == from.glide.has_value(), "one pitch topology owns the cold checkpoint shape");
  base_hz = from.base_hz;
  offset_semitones = from.offset_semitones;
  pitch = from.pitch;
  if (glide) *glide = *from.glide;
  cached_base_hz = from.cached_base_hz;
  cached_semitones = from.cached_semitones;
  cached_hz = from.cached_hz;
}

std::uint8_t start_voice_pitch(VoicePitch& pitch, std::uint8_t key, double base_hz, double offset_semitones,
                               bool legato) noexcept {
  // 1. Sanitise.
  const double base = std::isfinite(base_hz) && base_hz >= 1e-6 && base_hz <= 1e6 ? base_hz : 440.0;
  const double offset = sanitize(offset_semitones, 0.0, -96.0, 96.0);

  // 2. Glide from where the voice sounds now.
  if (pitch.glide) {
    GlideState& g = *pitch.glide;
    const double current =
        g.at_target ? transpose(pitch.base_hz, pitch.offset_semitones) : std::exp2(g.position / 12.0) * g.reference_hz;
    g.legato = legato;
    const double target = transpose(base, offset);
    const bool legato_only = g.settings.glide_application == 1;
    const bool glides = g.has_previous && g.settings.glide_law != kGlideLawOff && (legato || !legato_only);
    if (glides) {
      g.reference_hz = current;
      g.distance = semitones_between(current, target);
      g.at_target = g.distance == 0.0;
    } else {
      g.reference_hz = target;
      g.distance = 0.0;
      g.at_target = true;
    }
    g.position = 0.0;
    g.slew.tick({.target = 0.0, .gate = false, .hold = false, .jump = true});
    g.has_previous = true;
  }

  // 3. Store.
  const std::uint8_t used = clamp_key(key);
  pitch.base_hz = base;
  pitch.offset_semitones = offset;
  pitch.pitch = used + offset;
  return used;
}

}  // namespace tambrelo
