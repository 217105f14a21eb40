/*
 * Renders a phase-modulated sine at 32 times the output rate and filters it down to one sample per
 * call. A push cleans the request, advances the phase and appends a frame to the history;
 * render_pushed then interpolates phase, modulation and level over the interval that starts at the
 * anchor frame, evaluates the sine and decimates. Each render needs exactly one push before it,
 * because both the history and the decimator move on by one output sample. Later frames feed the
 * interpolation too, so the output lags the newest request.
 */
#include "tambrelo/synth/modular/nodes/reconstructed_source.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/phase_reconstruction/lagrange_upsample.hpp"
#include "tambrelo/synth/phase_reconstruction/sine_kernels.hpp"

namespace tambrelo {

namespace {

using reconstruction::DecimatorState;
using reconstruction::LaneHistory;

// Turns phase modulation from radians into cycles, the unit of the stored phases.
constexpr double kInvTwoPi = 0.15915494309189535;
constexpr std::size_t kAnchor = 9;  // the frame the refined interval starts at

// The frame lanes: a non-finite value becomes its default, then the range.
ReconstructedFrame lanes(double phase_modulation, double level, double frame_position) noexcept {
  ReconstructedFrame f;
  // Finiteness is tested first because clamp would let NaN through. An infinite level therefore
  // becomes 1, while a level of 5 becomes 4.
  f.phase_modulation = std::isfinite(phase_modulation) ? std::clamp(phase_modulation, -6.4e7, 6.4e7) : 0.0;
  f.level = std::isfinite(level) ? std::clamp(level, 0.0, 4.0) : 1.0;
  f.frame_position = std::isfinite(frame_position) ? std::clamp(frame_position, 0.0, 1.0) : 0.0;
  return f;
}

// Each frame stores the phase from before its own increment, so a frame's phase plus its increment
// is the next frame's phase, modulo 1. The unwrapping in render_pushed relies on this.
double append(ReconstructedHistory& h, ReconstructedFrame frame, double frequency, double increment) noexcept {
  // 2.
  const double phase0 = h.phase;
  h.phase = wrap_source_phase(phase0 + increment);
  frame.frequency = frequency;
  frame.increment = increment;
  // 4.
  if (h.primed) {
    for (std::size_t k = 0; k + 1 < kReconstructedFrames; ++k) h.frames[k] = h.frames[k + 1];
    frame.phase = phase0;
    h.frames[kReconstructedFrames - 1] = frame;
  } else {
    // The first frame fills the whole history as if the source had always run at this increment.
    // With phase 0 and increment 0.1, the newest frame gets 0, the one before 0.9, then 0.8. The
    // first render thus sees a steady tone and no onset from empty frames.
    for (std::size_t k = 0; k < kReconstructedFrames; ++k) {
      frame.phase = wrap_source_phase(phase0 - static_cast<double>(kReconstructedFrames - 1 - k) * increment);
      h.frames[k] = frame;
    }
    h.primed = true;
  }
  return increment;
}

}  // namespace

float source_sample_rate(float rate) noexcept {
  // The lower bound also keeps the rate nonzero for the division in push.
  return std::isfinite(rate) ? std::clamp(rate, 8000.0f, 1'536'000.0f) : 48000.0f;
}

ReconstructedHistory ReconstructedHistory::unprimed(double phase) noexcept {
  ReconstructedHistory h;
  h.phase = std::isfinite(phase) ? wrap_source_phase(phase) : 0.0;
  return h;
}

double wrap_source_phase(double x) noexcept {
  // One push moves the phase by at most about 0.45 either way, so the cheap branches cover it;
  // fmod serves the longer steps back during priming and arbitrary start phases.
  if (x >= 0.0 && x < 1.0) return x;
  if (x >= 1.0 && x < 2.0) return x - 1.0;
  if (x > -1.0 && x < 0.0) return x + 1.0;
  double p = std::fmod(x, 1.0);
  // fmod keeps the sign of x: -2.25 leaves -0.25, which becomes 0.75.
  if (p < 0.0) p += 1.0;
  return p;
}

double ReconstructedHistory::push(float sample_rate, const ReconstructedRequest& request) noexcept {
  // 1.
  const float limit = 0.45f * sample_rate;
  TAMBRELO_INVARIANT(limit >= 0.0f, "reconstructed source rate");
  float f = std::isfinite(request.frequency) ? request.frequency : 440.0f;
  // At 48000 Hz this allows about 21600 Hz either way, below Nyquist. A negative frequency is
  // valid and runs the phase backwards.
  f = std::clamp(f, -limit, limit);
  // 3.
  const ReconstructedFrame frame =
      lanes(request.phase_modulation, static_cast<double>(request.level), static_cast<double>(request.frame_position));
  return append(*this, frame, static_cast<double>(f), static_cast<double>(f) / static_cast<double>(sample_rate));
}

double ReconstructedHistory::push_wide(float sample_rate, const WideReconstructedRequest& request) noexcept {
  const double limit = 0.45 * static_cast<double>(sample_rate);
  TAMBRELO_INVARIANT(limit >= 0.0, "reconstructed source rate");
  double f = std::isfinite(request.frequency) ? request.frequency : 440.0;
  f = std::clamp(f, -limit, limit);
  const ReconstructedFrame frame = lanes(request.phase_modulation, request.level, request.frame_position);
  return append(*this, frame, f, f / static_cast<double>(sample_rate));
}

ReconstructedSource::ReconstructedSource(float sample_rate, double phase,
                                         const SharedBlock<reconstruction::ReconstructionTables>& tables)
    : tables_(tables.clone()),
      scratch_(std::make_unique<DecimatorState>()),
      history_(ReconstructedHistory::unprimed(phase)),
      sample_rate_(source_sample_rate(sample_rate)) {}

// The filter state goes along with the history; otherwise the tail of the old sound would leak
// into the next outputs.
void ReconstructedSource::restart(double phase) noexcept {
  *scratch_ = DecimatorState{};
  history_ = ReconstructedHistory::unprimed(phase);
}

// Copies the decimator's contents, not its pointer, so each source keeps its own state. The tables
// are left as they are.
void ReconstructedSource::copy_state_from(const ReconstructedSource& twin) noexcept {
  *scratch_ = *twin.scratch_;
  history_ = twin.history_;
  sample_rate_ = twin.sample_rate_;
}

double ReconstructedSource::render(const ReconstructedRequest& request) noexcept {
  return render_pushed(history_.push(sample_rate_, request));
}

double ReconstructedSource::render_wide(const WideReconstructedRequest& request) noexcept {
  return render_pushed(history_.push_wide(sample_rate_, request));
}

double ReconstructedSource::render_pushed(double increment) noexcept {
  const reconstruction::ReconstructionTables& tables = *tables_;
  const auto& frames = history_.frames;
  // 2. The three lanes; lane 0 unwrapped around the anchor unless it is a ramp.
  LaneHistory lane_history{};
  // With equal increments throughout, the phase is a straight line given by the anchor and the
  // increment, so the other phase entries may stay zero. The comparison is exact: the slightest
  // change of frequency takes the full path.
  bool ramp = true;
  for (const ReconstructedFrame& f : frames) ramp = ramp && f.increment == increment;
  for (std::size_t m = 0; m < kReconstructedFrames; ++m) {
    lane_history[3 * m + 1] = frames[m].phase_modulation;
    lane_history[3 * m + 2] = frames[m].level;
  }
  const double anchor = frames[kAnchor].phase;
  lane_history[3 * kAnchor] = anchor;
  if (!ramp) {
    // Stored phases jump at 1, and interpolating across a jump would bend the curve. Summing
    // increments from the anchor gives a continuous line: anchor 0.95 with increment 0.1 has 0.85
    // before it and 1.05 after it.
    double before = anchor;
    for (std::size_t m = kAnchor; m-- > 0;) {
      before -= frames[m].increment;
      lane_history[3 * m] = before;
    }
    double after = anchor;
    for (std::size_t m = kAnchor + 1; m < kReconstructedFrames; ++m) {
      after += frames[m - 1].increment;
      lane_history[3 * m] = after;
    }
  }
  // 3.
  const reconstruction::UpsampledLanes up = upsample32_lagrange(tables.lagrange, lane_history, ramp, increment);
  // 4.
  reconstruction::Phases32 phases{};
  // The upsampled lanes lie in blocks of 32: phase, modulation, level. A modulation of pi shifts
  // the phase by half a cycle.
  for (std::size_t k = 0; k < 32; ++k) phases[k] = up[k] + up[32 + k] * kInvTwoPi;
  reconstruction::Phases32 values = sine_table_eval32_tiered(tables.sine, phases);
  for (std::size_t k = 0; k < 32; ++k) values[k] *= up[64 + k];
  // 5. The decimator; nothing non-finite reaches the ring.
  DecimatorState& d = *scratch_;
  // Each stage halves the rate, from 32 values to 16, 8, 4 and 2. The final lowpass gives one
  // output per two ring samples and so does the last halving.
  const auto h1 = d.stages[0].process16(tables.decimator, values);
  const auto h2 = d.stages[1].process8(tables.decimator, h1);
  const auto h3 = d.stages[2].process4(tables.decimator, h2);
  const auto h4 = d.stages[3].process2(tables.decimator, h3);
  for (std::size_t i = 0; i < 2; ++i) {
    // A bad value in the ring would spoil each output whose window still held it.
    const double v = std::isfinite(h4[i]) ? h4[i] : 0.0;
    const std::size_t p = (d.final_index + 1 + i) % 256;
    d.final_ring[p] = v;
    // The second copy, 256 places on, lets a window be read as one contiguous stretch even where
    // the ring wraps.
    d.final_ring[p + 256] = v;
  }
  d.final_index = (d.final_index + 2) % 256;
  return reconstruction::lowpass129_dot(tables.decimator.tier, tables.decimator.lowpass,
                                        reconstruction::final_window(d));
}

}  // namespace tambrelo
