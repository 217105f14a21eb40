#pragma once
// The multi-segment envelope engine of the function generator, in two widths
// of one behaviour: MsegEngine keeps its segments and settings in binary32
// and ramps in binary64 with a compensated progress sum; WideMsegEngine
// keeps everything in binary64 and ramps along a WideCurvedSegment. Segments
// are curved ramps of a duration toward a target; a gate, a second gate, a
// reset and a freeze drive them, with an optional loop, hold point and jump
// to a release segment. Built on the owner thread, where the segment list is
// allocated once at its final length; everything else runs on the audio
// thread and allocates nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tambrelo/synth/envelope/curved_ramp.hpp"
#include "tambrelo/synth/modular/curved_segment.hpp"

namespace tambrelo {

struct ParameterValues;

enum class MsegState : std::uint8_t { Idle = 0, Running = 1, Holding = 2, Stalled = 3, Finished = 4 };

template <class T>
struct MsegSegmentOf {
  T duration_ms = T(100);
  T target = T(0);
  T curvature = T(0);
  friend bool operator==(const MsegSegmentOf&, const MsegSegmentOf&) = default;
  // Non-finite: 100 ms, 0, 0; else 0..60000 ms, +-1e6, +-8.
  MsegSegmentOf sanitized() const noexcept;
};
using MsegSegment = MsegSegmentOf<float>;
using WideMsegSegment = MsegSegmentOf<double>;

template <class T>
struct MsegSettingsOf {
  T initial_value = T(0);
  T time_multiplier = T(1);
  std::uint8_t loop_mode = 0;  // 0 off, 1 while gate, 2 always
  std::uint8_t first_loop_segment = 0;
  std::uint8_t last_loop_segment = 0;  // inclusive
  bool hold_enabled = false;
  std::uint8_t hold_segment = 0;     // holds after completing it while the gate is high
  std::uint8_t release_segment = 0;  // the segment count itself means finishing
  bool restart_at_initial = false;

  // The node's controls 0..7 with the multiplier offset added to control 1:
  // initial value, time multiplier, loop mode, first and last loop segment,
  // hold (0 off, k holds after the k-th segment), release segment, restart
  // level. Bytes are clamped to 0..255 and truncated, NaN giving 0.
  static MsegSettingsOf from_controls(std::span<const T> controls, T multiplier_offset) noexcept;
  // The same from a node's values (no offset).
  static MsegSettingsOf from_values(const ParameterValues& values) noexcept;
  friend bool operator==(const MsegSettingsOf&, const MsegSettingsOf&) = default;
};
using MsegSettings = MsegSettingsOf<float>;

struct MsegOutput {
  double value = 0.0;
  double phase = 0.0;
  std::optional<std::uint8_t> segment;  // in Running, Holding and Stalled
  bool active = false;
  bool segment_end = false;
  bool looped = false;
  bool finished = false;
  bool stalled = false;
};

// The flags of one tick.
struct MsegGate {
  static constexpr std::uint32_t kGate = 1u << 0;
  static constexpr std::uint32_t kSecondGate = 1u << 8;
  static constexpr std::uint32_t kReset = 1u << 16;
  static constexpr std::uint32_t kFreeze = 1u << 24;
  std::uint32_t flags = 0;
};

// The widths: binary32 segments with the compensated ramp, or binary64 ones
// with the double-double curve.
struct NarrowMseg {
  using Value = float;
  using Ramp = CurvedRamp;
};
struct WideMseg {
  using Value = double;
  using Ramp = WideCurvedSegment;
};

template <class Width>
class MsegEngineCore {
 public:
  using T = typename Width::Value;
  using Segment = MsegSegmentOf<T>;
  using Settings = MsegSettingsOf<T>;

  // Sanitised against the segment count; a Running segment whose multiplier
  // changed is re-timed, a Stalled one re-entered.
  void set_settings(const Settings& settings) noexcept;
  // Whether the index lies in the list; a changed segment reaches a Running,
  // Holding or Stalled engine at once.
  bool set_segment(std::size_t index, const Segment& segment) noexcept;
  MsegOutput tick(MsegGate gate) noexcept;
  // The note start: from the initial value when asked, at segment 0.
  void restart() noexcept;
  // The voice reset: Idle at the initial value, latches and ramp cleared.
  void reset() noexcept;
  // From an equally built twin (another segment count stops the program).
  void copy_state_from(const MsegEngineCore& twin) noexcept;
  void set_gate_latch(bool high) noexcept { gate_latch_ = high; }

  const typename Width::Ramp& ramp() const noexcept { return ramp_; }
  const std::vector<Segment>& segments() const noexcept { return segments_; }
  double sample_rate() const noexcept { return sample_rate_; }
  double value() const noexcept { return value_; }
  std::uint64_t elapsed() const noexcept { return elapsed_; }
  std::uint64_t segment_length() const noexcept { return length_; }
  const Settings& settings() const noexcept { return settings_; }
  MsegState state() const noexcept { return state_; }
  std::uint8_t segment_index() const noexcept { return index_; }
  std::uint8_t mode() const noexcept { return mode_; }
  bool gate_latch() const noexcept { return gate_latch_; }
  bool second_gate_latch() const noexcept { return second_gate_latch_; }
  bool reset_latch() const noexcept { return reset_latch_; }
  bool released() const noexcept { return released_; }

 protected:
  // Rate: non-finite -> 48000, else 8000..1536000 in binary32. Idle at the
  // initial value.
  MsegEngineCore(float sample_rate, std::uint8_t mode, std::vector<Segment> segments,
                 const Settings& settings) noexcept;

 private:
  std::size_t count() const noexcept { return segments_.size(); }
  std::uint64_t length_of(const Segment& segment) const noexcept;
  // The ramp from the value to the current segment's target over `steps`.
  void aim(std::uint64_t steps) noexcept;
  // Running at `index` from the value (elapsed set by the caller), or
  // Finished past the last segment.
  void enter(std::size_t index) noexcept;
  // N again and the ramp over what is left of it, elapsed kept.
  void retime() noexcept;
  void advance_from(std::uint8_t completed) noexcept;
  void settle() noexcept;
  void ramp_step() noexcept;
  void gate_falling() noexcept;
  MsegOutput output() const noexcept;

  typename Width::Ramp ramp_{};
  std::vector<Segment> segments_;
  double sample_rate_;
  double value_ = 0.0;
  std::uint64_t elapsed_ = 0;
  std::uint64_t length_ = 0;
  Settings settings_;
  MsegState state_ = MsegState::Idle;
  std::uint8_t index_ = 0;
  std::uint8_t mode_;  // non-zero: a falling gate jumps to the release segment, once per gate
  bool gate_latch_ = false;
  bool second_gate_latch_ = false;
  bool reset_latch_ = false;
  bool released_ = false;
  // The events of the running tick.
  bool segment_end_ = false;
  bool looped_ = false;
};

extern template class MsegEngineCore<NarrowMseg>;
extern template class MsegEngineCore<WideMseg>;

// Segment i from controls 10 + 3i .. 12 + 3i, sanitised, for i < count.
// Owner thread (allocates the list, without spare capacity).
std::vector<MsegSegment> collect_mseg_segments(std::size_t count, std::span<const float> controls);

class MsegEngine : public MsegEngineCore<NarrowMseg> {
 public:
  // The segments from the control array (1..64 of them).
  MsegEngine(float sample_rate, std::uint8_t mode, std::size_t segment_count, std::span<const float> controls,
             const MsegSettings& settings);
};

}  // namespace tambrelo
