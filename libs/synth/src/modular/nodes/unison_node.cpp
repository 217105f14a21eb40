/*
 * Runs a bank of detuned oscillators as one voice and mixes them to a stereo pair. Building or
 * resetting lays out one row per oscillator, with its fixed place across the spread, and then sets
 * the start phases from the controls. Each tick derives the shared pitch, detune, width and level
 * once, then walks the rows, redoing a power, root or frequency setup only when the bits of its
 * input have changed. Those caches and the oscillator phases are the state that a twin node can
 * hand over.
 */
#include "tambrelo/synth/modular/nodes/unison_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {

// Row columns, each oscillator's six after the eleven globals.
enum RowColumn : std::size_t { kRatio = 0, kFine, kSignedLevel, kPan, kRestartOffset, kWidthOffset };

// In RowColumn order; the values equal the defaults of the unison group rows in the parameter
// catalogue.
constexpr float kRowDefaults[kUnisonRowControls] = {1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};

// A row control, its default beyond the node's control slice.
float row_control(std::span<const float> c, std::uint64_t k, RowColumn column) noexcept {
  // For oscillator 2's pan, with eleven globals and six columns a row, this is 11 + 12 + 3 = 26.
  const std::size_t at = kUnisonGlobals + kUnisonRowControls * k + column;
  return at < c.size() ? c[at] : kRowDefaults[column];
}

// clamp(x, low, high), `fallback` when x is not finite.
template <class T>
T sanitized(T x, T low, T high, T fallback) noexcept {
  // The finite test comes first because clamp returns NaN unchanged; an infinity also takes the
  // fallback and not the nearer bound.
  return std::isfinite(x) ? std::clamp(x, low, high) : fallback;
}

float clamped_rate(float sample_rate) noexcept {
  return std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 1536000.0f) : 48000.0f;
}

}  // namespace

UnisonRow unison_row(std::uint64_t i, std::uint64_t n, float sample_rate, Waveform waveform) noexcept {
  UnisonRow row;
  // Even steps from -1 to 1: three oscillators get -1, 0 and 1. A single one sits at 0, which also
  // avoids dividing by n - 1 = 0.
  row.spread = n == 1 ? 0.0 : 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
  const float r = std::fmax(sample_rate, 8000.0f);  // 8000 when NaN
  row.core = OscillatorCore(r, waveform);
  row.core.increment = std::min(0.45f * r, 440.0f) / r;
  row.core.phase = 0.0f;
  row.core.pulse_width = 0.5f;
  // Agrees with phase 0 on the curve 1 - 4|phase - 0.5| that restart_phase_offsets uses.
  row.core.triangle = -1.0f;
  // The share kept per sample. At a rate of 48000 and 440 Hz the two losses are 1/7200 and about
  // 0.00229, so the larger leaves about 0.9977.
  row.core.leak = 1.0f - std::max(1.0f / (0.15f * r), row.core.increment * 0.25f);
  return row;
}

std::vector<UnisonRow> build_unison_rows(std::uint64_t count, float sample_rate, Waveform waveform) {
  std::vector<UnisonRow> rows;
  rows.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) rows.push_back(unison_row(i, count, sample_rate, waveform));
  return rows;
}

UnisonNode UnisonNode::make(float sample_rate, std::uint64_t count, Waveform waveform,
                            std::span<const float> controls) {
  TAMBRELO_INVARIANT(count >= 1 && count <= kMaxUnisonOscillators, "index out of bounds");
  UnisonNode node;
  const float rate = clamped_rate(sample_rate);
  node.rows = build_unison_rows(count, rate, waveform);
  node.count = count;
  node.ceiling = static_cast<double>(0.45f * rate);
  // Needs rows and count already set, as it bounds its loop by count and writes into rows.
  node.restart_phase_offsets(controls, count);
  return node;
}

void UnisonNode::reset(std::span<const float> controls) noexcept {
  const float rate = rows.front().core.sample_rate;
  for (std::uint64_t k = 0; k < count; ++k) rows[k] = unison_row(k, count, rate, rows[k].core.waveform);
  count_gain = 1.0;
  // A NaN bit pattern. tick holds the exponent to 0..1, so this key cannot match and the next tick
  // recomputes count_gain.
  gain_key = 0xFFFFFFFFu;
  pitch = TuningCache{};
  restart_phase_offsets(controls, count);
}

void UnisonNode::restart_phase_offsets(std::span<const float> c, std::uint64_t oscillators) noexcept {
  TAMBRELO_INVARIANT(c.size() >= kUnisonGlobals, "index out of bounds");
  const float span = sanitized(c[9], 0.0f, 1.0f, 0.0f);
  const float start = sanitized(c[5], 0.0f, 1.0f, 0.0f);
  const std::uint64_t n = std::min({oscillators, count, kMaxUnisonOscillators});
  for (std::uint64_t k = 0; k < n; ++k) {
    UnisonRow& row = rows[k];
    const float offset = sanitized(row_control(c, k, kRestartOffset), -1.0f, 1.0f, 0.0f);
    // With start 0.25, span 0.5, no row offsets and three oscillators, the phases are 0, 0.25 and
    // 0.5, and the triangle states below become -1, 0 and 1.
    row.core.phase = wrapped_start_phase(offset + start + static_cast<float>(row.spread) * span * 0.5f);
    row.core.triangle = 1.0f - 4.0f * std::abs(row.core.phase - 0.5f);
  }
}

void UnisonNode::tick(std::span<const float> in, std::span<const float> c, std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(count <= kMaxUnisonOscillators && count <= rows.size(), "index out of bounds");
  TAMBRELO_INVARIANT(taps.size() == count + 2, "unison taps are its oscillators and a stereo pair");
  TAMBRELO_INVARIANT(in.size() >= kUnisonInputs && c.size() >= kUnisonGlobals, "index out of bounds");
  // 1.
  const float s = std::clamp(c[2] / 100.0f + c[1] + in[1], -192.0f, 192.0f);
  if (std::bit_cast<std::uint32_t>(s) != pitch.semitone_bits) Tuning::refresh(pitch, s);
  // 2.
  const double detune = sanitized(c[7] + in[4], 0.0f, 2400.0f, 15.0f);
  const double spread = sanitized(c[8] + in[5], 0.0f, 1.0f, 0.6f);
  const float exponent = sanitized(c[10], 0.0f, 1.0f, 1.0f);
  const double level = sanitized(c[3], 0.0f, 4.0f, 1.0f);
  const float width = sanitized(c[4], 0.05f, 0.95f, 0.5f);
  const float width_offset = std::isfinite(in[3]) ? in[3] : 0.0f;
  const float pitched = in[0] * c[0] * pitch.factor;
  const double base = std::isfinite(pitched) ? pitched : 440.0;
  const double linear = std::isfinite(in[2]) ? in[2] : 0.0;
  // 3.
  if (std::bit_cast<std::uint32_t>(exponent) != gain_key) {
    gain_key = std::bit_cast<std::uint32_t>(exponent);
    // Four oscillators give 0.25 at exponent 1, 0.5 at exponent 0.5 and 1 at exponent 0. The key
    // leaves out count, which make fixes.
    count_gain = std::pow(static_cast<double>(count), -static_cast<double>(exponent));
  }
  // 4.
  double left = 0.0;
  double right = 0.0;
  for (std::uint64_t k = 0; k < count; ++k) {
    UnisonRow& row = rows[k];
    const double fine = sanitized(row_control(c, k, kFine), -2400.0f, 2400.0f, 0.0f);
    const float raw_ratio = row_control(c, k, kRatio);
    const double ratio = std::isfinite(raw_ratio) ? std::clamp(raw_ratio, 0.0f, 64.0f) : 1.0f;
    const double pan = sanitized(row_control(c, k, kPan), -1.0f, 1.0f, 0.0f);
    const double signed_level = sanitized(row_control(c, k, kSignedLevel), -4.0f, 4.0f, 1.0f);
    const float row_width = sanitized(row_control(c, k, kWidthOffset), -0.45f, 0.45f, 0.0f);
    const double cents = fine + detune * row.spread;
    if (std::bit_cast<std::uint64_t>(cents) != row.detune_key) {
      row.detune_key = std::bit_cast<std::uint64_t>(cents);
      // At 15 cents of detune and no fine tune, the outermost rows get factors of about 0.9914 and
      // 1.0087.
      row.detune_factor = std::exp2(cents / 1200.0);
    }
    const double p = std::clamp(pan + row.spread * spread, -1.0, 1.0);
    if (std::bit_cast<std::uint64_t>(p) != row.pan_key) {
      row.pan_key = std::bit_cast<std::uint64_t>(p);
      // The squares of the two gains sum to 2 at any pan, so the power stays constant: the centre
      // gives 1 and 1, hard left gives sqrt(2) and 0.
      row.left = std::sqrt(1.0 - p);
      row.right = std::sqrt(1.0 + p);
    }
    // The linear offset is in hertz and joins after ratio and detune, so it shifts each row
    // equally; a sum below zero stops at 0 Hz.
    const double hz = std::min(std::max(0.0, ratio * base * row.detune_factor + linear), ceiling);
    // The core's increment and leak depend only on the frequency (and the fixed rate).
    const auto frequency = static_cast<float>(hz);
    if (std::bit_cast<std::uint32_t>(frequency) != row.frequency_key) {
      row.frequency_key = std::bit_cast<std::uint32_t>(frequency);
      row.core.set_frequency(frequency);
    }
    const float w = row_width + width + width_offset;
    row.core.pulse_width = std::isfinite(w) ? std::clamp(w, 0.05f, 0.95f) : 0.5f;
    const double out = signed_level * static_cast<double>(row.core.tick()) * level * count_gain;
    taps[2 + k] = static_cast<float>(out);
    left += out * row.left;
    right += out * row.right;
  }
  // 5.
  taps[0] = static_cast<float>(left);
  taps[1] = static_cast<float>(right);
}

void UnisonNode::copy_state_from(const UnisonNode& twin) noexcept {
  TAMBRELO_INVARIANT(twin.count == count && twin.rows.size() == rows.size(), "checkpoint unison oscillators");
  // The cache keys travel with the values they guard; a key copied alone would make tick keep a
  // factor that does not belong to it.
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = twin.rows[k];
  ceiling = twin.ceiling;
  count_gain = twin.count_gain;
  gain_key = twin.gain_key;
  pitch = twin.pitch;
}

}  // namespace tambrelo
