/*
 * Plays a region of a prepared sample once, in a loop or back and forth, one output frame for each
 * render call. A call resolves the region, handles gate and retrigger edges, adapts the position
 * to changed settings, reads the frame and only then advances. The output thus reports the
 * position that was read, and a one-shot's end shows up in the following call. With freeze set,
 * the frame is still read but the position stays.
 */
#include "tambrelo/synth/sample/sample_player.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

namespace {

double clamp_rate(double output_rate) noexcept {
  // The result is a divisor in rate_ratio, so it must be finite and nonzero.
  if (!std::isfinite(output_rate)) return 48000.0;
  return std::min(std::max(output_rate, 8000.0), 1'536'000.0);
}

// A non-finite value takes the fallback; the rest are clamped to [0, 1].
double unit_or(float value, double fallback) noexcept {
  if (!std::isfinite(value)) return fallback;
  return std::min(std::max(static_cast<double>(value), 0.0), 1.0);
}

StereoFrame blend(StereoFrame a, StereoFrame b, double w) noexcept {
  const auto mix = [w](float x, float y) {
    return static_cast<float>((1.0 - w) * static_cast<double>(x) + w * static_cast<double>(y));
  };
  return {mix(a.left, b.left), mix(a.right, b.right)};
}

}  // namespace

double wrapped_phase(double x, double m) noexcept {
  double r = std::fmod(x, m);
  // fmod keeps the sign of x, so -3 with m 10 gives -3 and then 7. m must not be 0, because fmod
  // would then return NaN.
  if (r < 0.0) r += std::fabs(m);
  return r;
}

void expect_sample_frames(std::uint64_t frames) noexcept {
  if (frames == 0) stop_program_fmt("{} ({})", "prepared sample has frames", "sample region requires source frames");
}

SampleRegion sample_region(float region_start, float region_end, std::uint64_t frames) noexcept {
  const auto f = static_cast<double>(frames);
  const double s = unit_or(region_start, 0.0);
  const double e = unit_or(region_end, 1.0);
  // frames must be at least 1, or frames - 1 would wrap around. render calls expect_sample_frames
  // first for this reason.
  const std::uint64_t start = std::min(saturating_cast<std::uint64_t>(std::floor(s * f)), frames - 1);
  const auto e_frames = saturating_cast<std::uint64_t>(std::floor(e * f));
  // The region holds at least one frame. With 100 frames, start 0.5 and end 0.3 give frames 50 to
  // 51, the end being exclusive.
  return {start, e_frames > start ? std::min(e_frames, frames) : start + 1};
}

// Members are initialised in declaration order. prepared takes over the sample, so it has to be
// declared after region_end and rate_ratio, which still read from it.
SamplePlayerState::SamplePlayerState(SharedBlock<PreparedSample> sample, double output_rate) noexcept
    : region_end(sample->frame_count()),
      rate_ratio(static_cast<double>(sample->source->sample_rate) / clamp_rate(output_rate)),
      prepared(std::move(sample)) {}

// rate_ratio stays as it is. A gate still held after a reset counts as a new note, because
// gate_was_high is cleared.
void SamplePlayerState::reset() noexcept {
  region_start = 0;
  region_end = prepared->frame_count();
  position = 0.0;
  phase = 0.0;
  mode = PlaybackMode::OneShot;
  started = false;
  ended = false;
  restart_request = false;
  gate_was_high = false;
  retrigger_was_high = false;
}

void SamplePlayerState::copy_state_from(const SamplePlayerState& twin) noexcept {
  region_start = twin.region_start;
  region_end = twin.region_end;
  rate_ratio = twin.rate_ratio;
  position = twin.position;
  phase = twin.phase;
  mode = twin.mode;
  started = twin.started;
  ended = twin.ended;
  restart_request = twin.restart_request;
  gate_was_high = twin.gate_was_high;
  retrigger_was_high = twin.retrigger_was_high;
}

SamplePlayerOutput SamplePlayerState::render(const SamplePlayerSettings& settings, double rate, float position_signal,
                                             bool gate, bool retrigger) noexcept {
  const PreparedSample& sample = *prepared;
  // 1.
  const std::uint64_t frames = sample.frame_count();
  expect_sample_frames(frames);
  // 2.
  const SampleRegion region = sample_region(settings.region_start, settings.region_end, frames);
  const std::uint64_t start = region.start;
  const std::uint64_t end = region.end;
  const std::uint64_t len = region.length();
  const auto startd = static_cast<double>(start);
  const auto endd = static_cast<double>(end);
  const auto last = static_cast<double>(len - 1);
  // 3.
  const double step = std::isfinite(rate) ? std::min(std::max(rate, -1e6), 1e6) * rate_ratio : 0.0;
  // 4.
  const bool retrigger_edge = retrigger && !retrigger_was_high;
  const bool note_event = restart_request || (gate && !gate_was_high);
  // Without restart_on_note a note only starts a player that has not started yet. A finished
  // one-shot remains started, so it then needs a retrigger edge.
  const bool start_now = retrigger_edge || (note_event && (settings.restart_on_note || !started));
  restart_request = false;
  gate_was_high = gate;
  retrigger_was_high = retrigger;
  if (start_now) {
    // 5.
    const double m = unit_or(settings.note_start, 0.0);
    // Backward playback measures the start from the far end, so a note start of 0 begins on the
    // last frame.
    position = startd + last * (step < 0.0 ? 1.0 - m : m);
    phase = position - startd;
    started = true;
    ended = false;
  } else if (start != region_start || end != region_end || settings.mode != mode) {
    // 6.
    const double old_last = static_cast<double>(saturating_sub<std::uint64_t>(region_end - region_start, 1));
    // The old region decides the direction, so this must run before the stored region and mode are
    // replaced. A phase beyond the old last frame means the backward leg.
    const bool backward = mode == PlaybackMode::PingPong && phase > old_last;
    position = std::min(std::max(position, startd), endd - 1.0);
    // With last 9 and a position 3 frames into the region, the backward leg has phase 18 - 3 = 15.
    phase = backward ? 2.0 * last - (position - startd) : position - startd;
  }
  // 7.
  region_start = start;
  region_end = end;
  mode = settings.mode;
  SamplePlayerOutput out{position, 0.0f, 0.0f, ended};
  // 8.
  if (!started || ended) return out;
  // 9.
  const double signal = std::isfinite(position_signal) ? static_cast<double>(position_signal) : 0.0;
  const double d = std::min(std::max(signal, -4.0), 4.0) * last;
  StereoFrame frame = sample.read(position + d, step);
  // 10.
  double overlap = 0.0;
  if (mode == PlaybackMode::Forward) {
    const double ms = std::isfinite(settings.overlap_ms)
                          ? std::min(std::max(static_cast<double>(settings.overlap_ms), 0.0), 2000.0)
                          : 0.0;
    // Limiting the overlap to half the region keeps the loop length, len - overlap, above zero.
    overlap = std::min(static_cast<double>(len) / 2.0, static_cast<double>(sample.source->sample_rate) * ms / 1000.0);
  }
  if (overlap > 0.0) {
    double partner = 0.0;
    double h = -1.0;
    if (step >= 0.0 && position >= endd - overlap) {
      // For a region of 0 to 100 with overlap 20, position 85 pairs with frame 5 and has h 0.25.
      partner = startd + (position - (endd - overlap));
      h = (position - (endd - overlap)) / overlap;
    } else if (step < 0.0 && position < startd + overlap) {
      partner = (endd - overlap) + (position - startd);
      h = (startd + overlap - position) / overlap;
    }
    if (h >= 0.0) {
      const double c = unit_or(settings.cosine_mix, 1.0);
      // Cosine mix 1 gives a raised cosine and 0 a straight line. At h 0.25 the weights are about
      // 0.146 and 0.25.
      const double w = c * (0.5 - 0.5 * std::cos(std::numbers::pi * h)) + (1.0 - c) * h;
      frame = blend(frame, sample.read(partner + d, step), w);
    }
  }
  // 11.
  out.left = frame.left;
  out.right = frame.right;
  // 12.
  if (settings.freeze) return out;
  // 13.
  switch (mode) {
    case PlaybackMode::OneShot:
      position += step;
      ended = position < startd || position >= endd;
      break;
    case PlaybackMode::Forward: {
      position += step;
      const double loop = static_cast<double>(len) - overlap;
      if (position >= endd) {
        // The first overlap frames were already faded in, so the loop resumes after them: with the
        // same region, position 103 continues at 23.
        position = startd + overlap + wrapped_phase(position - endd, loop);
      } else if (position < startd) {
        position = (endd - overlap) - wrapped_phase(startd - position, loop);
        // With no overlap, a step back by whole loops lands on endd, which is outside the region
        // and the same loop point as startd.
        if (position == endd) position = startd;
      }
      break;
    }
    case PlaybackMode::PingPong: {
      // One frame makes last 0, and wrapping the phase by 2 * last would divide by zero.
      if (len == 1) {
        position = startd;
        phase = 0.0;
        break;
      }
      phase += step;
      const double p = 2.0 * last;
      if (!(phase >= 0.0 && phase < p)) phase = wrapped_phase(phase, p);
      // The phase covers both legs: with last 9, phase 12 is on the way back, 6 frames from the
      // start.
      position = startd + (phase <= last ? phase : p - phase);
      break;
    }
  }
  return out;
}

}  // namespace tambrelo
