/*
 * Steps a multi-segment envelope from gate, second gate, reset and freeze flags, with one template
 * serving both float and double. A tick latches the gates, handles reset, then a trigger or a
 * falling gate, then settles finished segments and takes one ramp step. A finished segment goes
 * through advance_from, which chooses between hold, loop and the next segment, and enter, which
 * measures and aims the new one. Settings and segments may be edited while running, and a re-aimed
 * ramp starts from the current value.
 */
#include "tambrelo/synth/envelope/mseg_engine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {

namespace {

constexpr std::size_t kFirstSegmentColumn = 10;

template <class T>
constexpr T minimum_multiplier() noexcept {
  // The binary32 value of 0.001 in both widths.
  return static_cast<T>(0.001f);
}

// Equality on change: binary32 values compare, binary64 ones compare bits.
template <class T>
bool same(T a, T b) noexcept {
  if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  } else {
    return a == b;
  }
}

template <class T>
bool same_segment(const MsegSegmentOf<T>& a, const MsegSegmentOf<T>& b) noexcept {
  return same(a.duration_ms, b.duration_ms) && same(a.target, b.target) && same(a.curvature, b.curvature);
}

// The hold segment counts only while hold is enabled.
template <class T>
bool same_settings(const MsegSettingsOf<T>& a, const MsegSettingsOf<T>& b) noexcept {
  return same(a.initial_value, b.initial_value) && same(a.time_multiplier, b.time_multiplier) &&
         a.loop_mode == b.loop_mode && a.first_loop_segment == b.first_loop_segment &&
         a.last_loop_segment == b.last_loop_segment && a.hold_enabled == b.hold_enabled &&
         (!a.hold_enabled || a.hold_segment == b.hold_segment) && a.release_segment == b.release_segment &&
         a.restart_at_initial == b.restart_at_initial;
}

// Against the segment count.
template <class T>
MsegSettingsOf<T> sanitized(MsegSettingsOf<T> s, std::size_t count) noexcept {
  // last is the highest valid index and end is one past it. Loop bounds must name real segments,
  // but release_segment may equal end, which makes enter() finish at once. With 4 segments, a loop
  // bound of 9 becomes 3 and a release segment of 9 becomes 4.
  const auto last = static_cast<std::uint8_t>(std::min<std::size_t>(count == 0 ? 0 : count - 1, 255));
  const auto end = static_cast<std::uint8_t>(std::min<std::size_t>(count, 255));
  s.initial_value = sanitize(s.initial_value, T(0), T(-1e6), T(1e6));
  s.time_multiplier = sanitize(s.time_multiplier, T(1), minimum_multiplier<T>(), T(1000));
  s.first_loop_segment = std::min(s.first_loop_segment, last);
  s.last_loop_segment = std::min(s.last_loop_segment, last);
  s.release_segment = std::min(s.release_segment, end);
  s.hold_enabled = s.hold_enabled && s.hold_segment < count;
  return s;
}

template <class T, class Read>
MsegSettingsOf<T> settings_from(Read read, T multiplier_offset) noexcept {
  const auto byte = [&](std::size_t i) { return saturating_cast<std::uint8_t>(read(i)); };
  MsegSettingsOf<T> s;
  s.initial_value = read(0);
  s.time_multiplier = read(1) + multiplier_offset;
  const std::uint8_t loop = byte(2);
  // 0 is no loop, 1 loops while the gate is high, 2 loops until the engine is released; larger
  // values are read as 2.
  s.loop_mode = loop > 1 ? 2 : loop;
  s.first_loop_segment = byte(3);
  s.last_loop_segment = byte(4);
  const std::uint8_t hold = byte(5);
  s.hold_enabled = hold != 0;
  // The control counts from 1, with 0 for no hold: 3 holds segment 2. For 0 the subtraction wraps
  // to 255, which is ignored because hold is off.
  s.hold_segment = static_cast<std::uint8_t>(hold - 1);
  s.release_segment = byte(6);
  s.restart_at_initial = read(7) >= T(0.5);
  return s;
}

}  // namespace

template <class T>
MsegSegmentOf<T> MsegSegmentOf<T>::sanitized() const noexcept {
  return {sanitize(duration_ms, T(100), T(0), T(60000)), sanitize(target, T(0), T(-1e6), T(1e6)),
          sanitize(curvature, T(0), T(-8), T(8))};
}

template <class T>
MsegSettingsOf<T> MsegSettingsOf<T>::from_controls(std::span<const T> controls, T multiplier_offset) noexcept {
  return settings_from<T>([&](std::size_t i) { return checked_at(controls, i); }, multiplier_offset);
}

template <class T>
MsegSettingsOf<T> MsegSettingsOf<T>::from_values(const ParameterValues& values) noexcept {
  return settings_from<T>([&](std::size_t i) { return static_cast<T>(values.at(i).wide()); }, T(0));
}

template struct MsegSegmentOf<float>;
template struct MsegSegmentOf<double>;
template struct MsegSettingsOf<float>;
template struct MsegSettingsOf<double>;

template <class Width>
MsegEngineCore<Width>::MsegEngineCore(float rate, std::uint8_t mode, std::vector<Segment> segments,
                                      const Settings& settings) noexcept
    : segments_(std::move(segments)),
      sample_rate_(std::isfinite(rate) ? static_cast<double>(std::clamp(rate, 8000.0f, 1536000.0f)) : 48000.0),
      settings_(sanitized(settings, segments_.size())),
      mode_(mode) {
  value_ = static_cast<double>(settings_.initial_value);
}

template <class Width>
std::uint64_t MsegEngineCore<Width>::length_of(const Segment& s) const noexcept {
  const double n = std::ceil(static_cast<double>(settings_.time_multiplier) * static_cast<double>(s.duration_ms) *
                             sample_rate_ / 1000.0);
  const auto length = n > 0.0 ? saturating_cast<std::uint64_t>(n) : std::uint64_t{0};
  if constexpr (std::is_same_v<T, double>) {
    // A non-zero duration lasts at least one sample.
    if (s.duration_ms != 0.0) return std::max<std::uint64_t>(length, 1);
  }
  return length;
}

template <class Width>
void MsegEngineCore<Width>::aim(std::uint64_t steps) noexcept {
  const Segment& s = segments_[index_];
  // steps is 0 for a zero-length segment or one retimed past its end, yet the ramp needs at least
  // one step to divide by.
  const std::uint64_t m = std::max<std::uint64_t>(steps, 1);
  if constexpr (std::is_same_v<T, double>) {
    ramp_ = WideCurvedSegment(value_, s.target, m, s.curvature);
  } else {
    ramp_.aim(value_, static_cast<double>(s.target), curve_coefficients(m, s.curvature));
  }
}

// Leaves elapsed_ alone, so callers set it to 0 first. An index past the last segment finishes the
// engine and keeps value_, so the final level stays at the output.
template <class Width>
void MsegEngineCore<Width>::enter(std::size_t index) noexcept {
  if (index >= count()) {
    state_ = MsegState::Finished;
    return;
  }
  state_ = MsegState::Running;
  index_ = static_cast<std::uint8_t>(index);
  length_ = length_of(segments_[index]);
  aim(length_);
}

// Keeps elapsed_ and bends the remaining samples towards the target. With 300 elapsed and a new
// length of 200 the difference saturates to 0, and the next settle() completes the segment.
template <class Width>
void MsegEngineCore<Width>::retime() noexcept {
  length_ = length_of(segments_[index_]);
  aim(saturating_sub(length_, elapsed_));
}

// Hold is checked before the loop, so a hold on the last loop segment waits there while the gate
// is high. When the hold ends, settle() calls this again for the same segment and the loop gets
// its turn.
template <class Width>
void MsegEngineCore<Width>::advance_from(std::uint8_t b) noexcept {
  const Settings& s = settings_;
  std::size_t next = std::size_t{b} + 1;
  // 1. and 3.; a released engine neither holds nor loops (2.).
  if (!released_) {
    if (gate_latch_ && s.hold_enabled && b == s.hold_segment) {
      state_ = MsegState::Holding;
      index_ = b;
      return;
    }
    const bool loops = s.loop_mode == 2 || (s.loop_mode == 1 && gate_latch_);
    if (s.first_loop_segment <= s.last_loop_segment && s.loop_mode != 0 && b == s.last_loop_segment && loops) {
      looped_ = true;
      next = s.first_loop_segment;
    }
  }
  // 4.
  elapsed_ = 0;
  enter(next);
}

template <class Width>
void MsegEngineCore<Width>::settle() noexcept {
  if (state_ == MsegState::Holding) {
    const Settings& s = settings_;
    if (released_ || !gate_latch_ || !s.hold_enabled || index_ != s.hold_segment) advance_from(index_);
  }
  // Zero-length segments complete here; a cycle of them stalls.
  std::uint64_t visited = 0;
  while (state_ == MsegState::Running && elapsed_ >= length_) {
    // visited has one bit per segment completed in this call, so index_ must stay below 64. If
    // segments 1 and 2 both have length 0 and loop, returning to 1 finds its bit set and stalls
    // instead of spinning. The bit is taken before advance_from changes index_.
    const std::uint64_t bit = std::uint64_t{1} << index_;
    if ((visited & bit) != 0) {
      state_ = MsegState::Stalled;
      return;
    }
    value_ = static_cast<double>(segments_[index_].target);
    segment_end_ = true;
    advance_from(index_);
    visited |= bit;
  }
}

template <class Width>
void MsegEngineCore<Width>::ramp_step() noexcept {
  ++elapsed_;
  if constexpr (std::is_same_v<T, double>) {
    value_ = ramp_.advance();
  } else {
    value_ = ramp_.step();
  }
  if (elapsed_ != length_) return;
  // Landing on the stored target drops the ramp's rounding. The settle() below then completes
  // zero-length segments that follow within the same tick.
  value_ = static_cast<double>(segments_[index_].target);
  segment_end_ = true;
  advance_from(index_);
  settle();
}

// In mode 0 a falling gate causes no jump: segments run on, and a hold or gated loop ends through
// settle() and advance_from. In other modes the first fall enters release_segment from the current
// value, and later ones do not repeat the jump.
template <class Width>
void MsegEngineCore<Width>::gate_falling() noexcept {
  const bool live = state_ == MsegState::Running || state_ == MsegState::Holding || state_ == MsegState::Stalled;
  if (mode_ != 0 && !released_) {
    if (!live) return;  // Idle and Finished ignore it
    released_ = true;
    elapsed_ = 0;
    enter(settings_.release_segment);
    return;
  }
  if (state_ != MsegState::Stalled) return;
  const Settings& s = settings_;
  // A mode 2 loop does not depend on the gate, so its stall stays. Otherwise the segment is
  // entered again and settle() can walk out of the cycle.
  if (!released_ && s.first_loop_segment <= s.last_loop_segment && s.loop_mode == 2) return;
  elapsed_ = 0;
  enter(index_);
}

template <class Width>
void MsegEngineCore<Width>::restart() noexcept {
  if (settings_.restart_at_initial) value_ = static_cast<double>(settings_.initial_value);
  released_ = false;
  elapsed_ = 0;
  enter(0);
}

template <class Width>
void MsegEngineCore<Width>::reset() noexcept {
  value_ = static_cast<double>(settings_.initial_value);
  state_ = MsegState::Idle;
  index_ = 0;
  elapsed_ = 0;
  length_ = 0;
  ramp_ = typename Width::Ramp{};
  gate_latch_ = second_gate_latch_ = reset_latch_ = released_ = false;
  segment_end_ = looped_ = false;
}

template <class Width>
MsegOutput MsegEngineCore<Width>::tick(MsegGate flags) noexcept {
  const bool gate = (flags.flags & MsegGate::kGate) != 0;
  const bool second = (flags.flags & MsegGate::kSecondGate) != 0;
  // 1.
  const bool trigger = (gate && !gate_latch_) || (second && !second_gate_latch_);
  const bool was_high = gate_latch_;
  // 2.
  gate_latch_ = gate;
  second_gate_latch_ = second;
  segment_end_ = looped_ = false;
  // 3.
  if ((flags.flags & MsegGate::kReset) != 0) {
    // Acts on the rising edge, so a reset held high resets once and the engine then runs on. A
    // trigger arriving on that same tick is dropped.
    if (!reset_latch_) {
      // reset() clears the gate latches; they are put back so that a gate held through the reset
      // is not taken for a new edge on the next tick.
      const bool latch = gate_latch_;
      const bool second_latch = second_gate_latch_;
      reset();
      gate_latch_ = latch;
      second_gate_latch_ = second_latch;
      reset_latch_ = true;
      return output();
    }
  } else {
    reset_latch_ = false;
  }
  // 4.
  if (trigger) {
    restart();
  } else if (was_high && !gate) {
    gate_falling();
  }
  // 5.
  if ((flags.flags & MsegGate::kFreeze) == 0) {
    // Freeze skips this block alone, so gates and resets still act while time stands still.
    // settle() goes first because ramp_step() needs a running segment with samples left.
    settle();
    if (state_ == MsegState::Running) ramp_step();
  }
  return output();
}

template <class Width>
MsegOutput MsegEngineCore<Width>::output() const noexcept {
  MsegOutput o;
  o.value = value_;
  o.segment_end = segment_end_;
  o.looped = looped_;
  switch (state_) {
    case MsegState::Running:
      // While frozen, an edit can leave elapsed_ beyond length_, hence the clamp to 1.
      o.phase = length_ == 0 ? 0.0 : std::min(1.0, static_cast<double>(elapsed_) / static_cast<double>(length_));
      o.segment = index_;
      break;
    case MsegState::Holding:
      o.phase = 1.0;
      o.segment = index_;
      break;
    case MsegState::Stalled: o.segment = index_; break;
    case MsegState::Finished: o.phase = 1.0; break;
    case MsegState::Idle: break;
  }
  o.active = o.segment.has_value();
  o.finished = state_ == MsegState::Finished;
  o.stalled = state_ == MsegState::Stalled;
  return o;
}

template <class Width>
void MsegEngineCore<Width>::set_settings(const Settings& raw) noexcept {
  const Settings s = sanitized(raw, count());
  if (same_settings(s, settings_)) return;
  // The multiplier is the one setting that alters the current length; loop, hold and release edits
  // take effect when they are next consulted.
  const bool retimed = !same(s.time_multiplier, settings_.time_multiplier);
  settings_ = s;
  if (state_ == MsegState::Running && retimed) {
    retime();
  } else if (state_ == MsegState::Stalled) {
    // The change may have broken the zero-length cycle, so the segment is tried again; if not,
    // settle() stalls once more.
    elapsed_ = 0;
    enter(index_);
  }
}

template <class Width>
bool MsegEngineCore<Width>::set_segment(std::size_t index, const Segment& raw) noexcept {
  if (index >= count()) return false;
  const Segment s = raw.sanitized();
  Segment& stored = segments_[index];
  if (same_segment(s, stored)) return true;
  const bool new_target = !same(s.target, stored.target);
  stored = s;
  if (state_ == MsegState::Stalled) {
    elapsed_ = 0;
    enter(index_);
  } else if (state_ == MsegState::Holding && index_ == index && new_target) {
    // A held engine sits at the old target, so it runs the whole segment again towards the new
    // one.
    elapsed_ = 0;
    enter(index);
  } else if (state_ == MsegState::Running && index_ == index) {
    retime();
  }
  return true;
}

// Segments are copied into the existing storage, so both sides must have the same count, which the
// invariant checks first. A new state member has to be added to this list, or the copy will differ
// from its twin.
template <class Width>
void MsegEngineCore<Width>::copy_state_from(const MsegEngineCore& twin) noexcept {
  TAMBRELO_INVARIANT(twin.segments_.size() == segments_.size(), "checkpoint function segment count");
  ramp_ = twin.ramp_;
  std::copy(twin.segments_.begin(), twin.segments_.end(), segments_.begin());
  sample_rate_ = twin.sample_rate_;
  value_ = twin.value_;
  elapsed_ = twin.elapsed_;
  length_ = twin.length_;
  settings_ = twin.settings_;
  state_ = twin.state_;
  index_ = twin.index_;
  mode_ = twin.mode_;
  gate_latch_ = twin.gate_latch_;
  second_gate_latch_ = twin.second_gate_latch_;
  reset_latch_ = twin.reset_latch_;
  released_ = twin.released_;
  segment_end_ = twin.segment_end_;
  looped_ = twin.looped_;
}

template class MsegEngineCore<NarrowMseg>;
template class MsegEngineCore<WideMseg>;

std::vector<MsegSegment> collect_mseg_segments(std::size_t count, std::span<const float> controls) {
  std::vector<MsegSegment> segments(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Three columns per segment hold duration, target and curvature: segment 2 reads columns 16 to
    // 18.
    const std::size_t column = kFirstSegmentColumn + 3 * i;
    segments[i] =
        MsegSegment{checked_at(controls, column), checked_at(controls, column + 1), checked_at(controls, column + 2)}
            .sanitized();
  }
  return segments;
}

MsegEngine::MsegEngine(float sample_rate, std::uint8_t mode, std::size_t segment_count, std::span<const float> controls,
                       const MsegSettings& settings)
    : MsegEngineCore(sample_rate, mode, collect_mseg_segments(segment_count, controls), settings) {}

}  // namespace tambrelo
