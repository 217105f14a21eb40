/*
 * Moves a leader and a follower phase forward by one sample, and lets a leader wrap or an external
 * time split the follower's sample in two. Both phases run from 0 to the sample rate, so a
 * frequency in Hz is the distance covered per sample. The leader moves first, since its wrap time
 * may be the follower's event time; the follower's motion is then recorded as one or two segments.
 * Both phases and the follower's direction carry over between calls.
 */
#include "tambrelo/synth/sync/sync_phase.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/runtime/double_double.hpp"

namespace tambrelo::sync {

namespace {

// A negative frequency is kept, so a phase can run backwards.
double sanitized_hz(double hz, double limit) noexcept {
  if (!std::isfinite(hz)) hz = 440.0;
  return std::clamp(hz, -limit, limit);
}

// clamp(pull, 0, 1), a non-finite pull counting as 1.
double pull_share(double pull) noexcept { return std::isfinite(pull) ? std::clamp(pull, 0.0, 1.0) : 1.0; }

}  // namespace

SyncPhaseState SyncPhaseState::at_rate(float sample_rate) noexcept {
  SyncPhaseState s;
  s.sample_rate = std::isfinite(sample_rate) ? std::clamp(sample_rate, 8000.0f, 1536000.0f) : 48000.0f;
  const auto period = static_cast<double>(s.sample_rate);
  s.leader = CompensatedPhase{0.0, 0.0, period};
  s.follower = CompensatedPhase{0.0, 0.0, period};
  return s;
}

void SyncPhaseState::set_phase(CompensatedPhase& phase, double p) noexcept {
  const double x = sync_fract(p);
  // two_product keeps the rounding error of the product in lo, so replacing the phase loses no
  // precision.
  const DoubleDouble at = two_product(x, phase.period);
  phase.hi = at.hi;
  phase.lo = at.lo;
}

SyncStep SyncPhaseStep::advance(SyncPhaseState& state, const SyncRequest& request, const SyncDrive& drive) noexcept {
  // 1.
  const double limit = 0.45 * static_cast<double>(state.sample_rate);
  // std::clamp needs a limit that is not negative. At 48000 Hz it is 21600 Hz, under half a cycle
  // per sample, so a phase wraps at most once in a step.
  TAMBRELO_INVARIANT(limit >= 0.0, "sync frequency limit");
  const double leader_hz = sanitized_hz(drive.leader_hz, limit);
  const double follower_hz = sanitized_hz(drive.follower_hz, limit);
  const double period = state.follower.period;
  SyncStep step;
  step.old_direction = state.direction;
  step.follower_before = normalized_phase(state.follower.hi, state.follower.lo, period);
  // 2.
  const PhaseAdvance leader = advance_compensated_phase(state.leader, leader_hz, 1.0);
  step.leader_wrapped = leader.wrapped;
  step.leader_wrap_time = leader.wrapped ? leader.time_before_wrap : 0.0;
  step.leader_before = leader.old_phase;
  step.leader_after = leader.new_phase;
  // 3.
  bool event = false;
  double t = 0.0;
  if (drive.reset == SyncReset::Leader && leader.wrapped) {
    event = true;
    t = leader.time_before_wrap;
  } else if (drive.reset == SyncReset::External && std::isfinite(drive.external_time) && drive.external_time >= 0.0 &&
             drive.external_time <= 1.0) {
    event = true;
    t = drive.external_time;
  }
  const double share = pull_share(request.pull);
  // Free motion and a Soft pull of 0 take the unsplit path, so the switch below does not meet
  // Free.
  if (request.mode == SyncMode::Free || (request.mode == SyncMode::Soft && share == 0.0)) event = false;

  SyncInterval& interval = step.interval;
  interval.state = 0;
  interval.start_phase = step.follower_before;
  const double rate_before = static_cast<double>(state.direction) * follower_hz;
  if (!event) {
    // 4.
    const PhaseAdvance f = advance_compensated_phase(state.follower, rate_before, 1.0);
    step.follower_after = f.new_phase;
    interval.segment_count = 1;
    interval.segments[0] = {0.0, 1.0, step.follower_before, rate_before / period};
  } else {
    // 5.
    const PhaseAdvance to_event = advance_compensated_phase(state.follower, rate_before, t);
    // With a follower at 0.5 moving 0.1 cycles per sample, a Hard event at t = 0.25 with target 0
    // ends the first segment at 0.525; the second runs from 0 to 0.075.
    const double at_event = to_event.new_phase;
    interval.segment_count = 2;
    interval.segments[0] = {0.0, t, step.follower_before, rate_before / period};
    switch (request.mode) {
      case SyncMode::Hard:
        SyncPhaseState::set_phase(state.follower, request.target);
        state.direction = 1;
        break;
      case SyncMode::Reverse: state.direction = static_cast<std::int8_t>(-state.direction); break;
      case SyncMode::Soft: {
        const double target = sync_fract(request.target);
        double moved = target;
        if (share != 1.0) {
          // Takes the shorter way round the cycle. From 0.9 to target 0.2, fmod gives -0.7, which
          // becomes 0.3; a share of 0.5 then moves to 1.05, which set_phase passes through
          // sync_fract.
          double d = std::fmod(target - at_event, 1.0);
          if (d < 0.0) d += 1.0;
          if (d > 0.5) d -= 1.0;
          moved = at_event + share * d;
        }
        SyncPhaseState::set_phase(state.follower, moved);
        break;
      }
      case SyncMode::Free: stop_program("free motion does not split");
    }
    step.synced = true;
    step.sync_time = t;
    step.sync_phase = normalized_phase(state.follower.hi, state.follower.lo, period);
    const double rate_after = static_cast<double>(state.direction) * follower_hz;
    interval.segments[1] = {t, 1.0, step.sync_phase, rate_after / period};
    const PhaseAdvance rest = advance_compensated_phase(state.follower, rate_after, 1.0 - t);
    step.follower_after = rest.new_phase;
  }
  step.new_direction = state.direction;
  return step;
}

}  // namespace tambrelo::sync
