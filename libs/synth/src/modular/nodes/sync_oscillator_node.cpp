/*
 * Runs a leader and a follower oscillator in which the leader's wrap or an external edge can sync
 * the follower, and renders one or four waveforms from the follower. SyncPair holds both phases,
 * the pitch caches, the edge latches and the history of its rendering law. Its tick settles the
 * mode, width and pitches, advances the phases, then renders the resulting interval by the segment
 * law or the point law. The two nodes wrap a pair, apply the level and write the step's details to
 * taps. The law is fixed when a pair is made, and state can be copied only between pairs of the
 * same law.
 */
#include "tambrelo/synth/modular/nodes/sync_oscillator_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The cubic B-spline pieces the segment law weighs each interval with.
const sync::CubicKernels kKernels = sync::bspline_kernels();

// One rising edge per crossing of 0.5; a non-finite value drops the state.
bool rising_edge(std::uint8_t& state, float value) noexcept {
  // Dropping the state means that a finite high value after a NaN counts as a new edge.
  if (!std::isfinite(value)) {
    state = 0;
    return false;
  }
  // Inputs 0.2, 0.7, 0.9, 0.4, 0.6 give edges at 0.7 and 0.6; a held high gives no more.
  if (state == 1 && value < 0.5f) {
    state = 0;
  } else if (state == 0 && value >= 0.5f) {
    state = 1;
    return true;
  }
  return false;
}

// The plain (not band-limited) waveform at read phase u.
double plain_wave(sync::SyncShape shape, double u, double width) noexcept {
  // At u = 0.25 the saw is -0.5 and the triangle 0; the triangle peaks at u = 0.5.
  switch (shape) {
    case sync::SyncShape::Sine: return std::sin(kTwoPi * u);
    case sync::SyncShape::Saw: return 2.0 * u - 1.0;
    case sync::SyncShape::Pulse: return u < width ? 1.0 : -1.0;
    case sync::SyncShape::Triangle: return 1.0 - 4.0 * std::abs(u - 0.5);
  }
  return 0.0;
}

// The second pitch: input 5 + input 0 x ratio x 2^(s / 12) with
// s = fine / 100 + transpose + input 4, cached on the bits of s.
float second_pitch(TuningCache& cache, std::span<const float> in, std::span<const float> c) noexcept {
  // The clamp bounds the factor to 16 octaves either way. Fine 50 with transpose 12 and no input
  // gives s = 12.5.
  const float s = std::clamp(c[9] / 100.0f + c[8] + in[4], -192.0f, 192.0f);
  // Comparing bits lets a repeated NaN match the cache, where a float comparison would refresh on
  // every sample.
  if (std::bit_cast<std::uint32_t>(s) != cache.semitone_bits) Tuning::refresh(cache, s);
  return in[5] + (in[0] * c[7]) * cache.factor;
}

// The step's taps, the leader's phase first, from tap `first` on.
void write_step_taps(const sync::SyncStep& step, std::span<float> taps, std::size_t first) noexcept {
  // A sync at the very start of the sample replaces the follower's phase before anything sounds,
  // so the tap shows the phase it was set to.
  const bool at_start = step.synced && step.sync_time == 0.0;
  taps[first] = static_cast<float>(step.leader_before);
  taps[first + 1] = static_cast<float>(at_start ? step.sync_phase : step.follower_before);
  taps[first + 2] = step.leader_wrapped ? 1.0f : 0.0f;
  taps[first + 3] = static_cast<float>(step.leader_wrap_time);
  taps[first + 4] = step.synced ? 1.0f : 0.0f;
  taps[first + 5] = static_cast<float>(step.sync_time);
  taps[first + 6] = static_cast<float>(step.new_direction);
}

}  // namespace

template <std::size_t Waves, bool AudibleMain>
SyncPair<Waves, AudibleMain> SyncPair<Waves, AudibleMain>::make(float sample_rate, bool segment_law,
                                                                std::span<const float> controls,
                                                                bool external_connected) {
  SyncPair pair;
  pair.law = segment_law ? kSyncSegmentLaw : kSyncPointLaw;
  pair.phases = sync::SyncPhaseState::at_rate(sample_rate);
  // Must follow at_rate, which replaces the whole phase state.
  pair.restart(checked_at(controls, kLeaderStart), checked_at(controls, kFollowerStart));
  pair.external_connected = external_connected;
  return pair;
}

template <std::size_t Waves, bool AudibleMain>
void SyncPair<Waves, AudibleMain>::restart(double leader_start, double follower_start) noexcept {
  // Only phases and direction change; the rendering history and edge latches stay, so a caller
  // wanting a clean start also calls clear_carry.
  sync::SyncPhaseState::set_phase(phases.leader, leader_start);
  sync::SyncPhaseState::set_phase(phases.follower, follower_start);
  phases.direction = 1;
}

template <std::size_t Waves, bool AudibleMain>
void SyncPair<Waves, AudibleMain>::clear_carry() noexcept {
  // Clears the history of both laws, so it need not ask which one is in use. With primed false,
  // the segment law seeds its carry again on the next sample.
  carry = {};
  primed = false;
  previous = sync::SyncInterval{};
}

template <std::size_t Waves, bool AudibleMain>
sync::SyncStep SyncPair<Waves, AudibleMain>::tick(std::span<const float> in, std::span<const float> c,
                                                  std::span<const sync::SyncShape, Waves> shapes,
                                                  std::span<double, Waves> waves, double& read_phase) noexcept {
  TAMBRELO_INVARIANT(in.size() >= kSyncInputs && c.size() >= kSyncControls, "index out of bounds");
  // 1.
  const bool external_edge_now = external_connected && rising_edge(external_edge, in[8]);
  // 2. and 3.
  sync::SyncMode mode = sync::SyncMode::Free;
  // A restart edge runs this sample in Free mode, so the start phases are not synced away at once.
  // It leaves free_once untouched, and a pending one then frees the following sample as well.
  if (rising_edge(restart_edge, in[11])) {
    restart(c[kLeaderStart], c[kFollowerStart]);
    clear_carry();
  } else if (free_once != 0) {
    free_once = 0;
  } else {
    // The cast saturates and min caps the result, so a control of 7 selects mode 3 and never a
    // value above it.
    mode = static_cast<sync::SyncMode>(std::min<std::uint8_t>(saturating_cast<std::uint8_t>(c[11]), 3));
  }
  // 4.
  double width = static_cast<double>(c[4]) + static_cast<double>(in[3]);
  // The width stays off 0 and 1, where the pulse would become constant; a width that is not finite
  // becomes 0.5.
  width = std::isfinite(width) ? std::clamp(width, 0.05, 0.95) : 0.5;
  // Input 10 scaled by control 14 is in radians; the division turns it into turns.
  const double offset = static_cast<double>(c[14]) * static_cast<double>(in[10]) / kTwoPi;
  const sync::SyncRequest request{static_cast<double>(c[12]) + static_cast<double>(in[6]),
                                  static_cast<double>(c[13]) + static_cast<double>(in[7]), mode};
  // 5. and 6.
  const float main_hz = Tuning::frequency_hz(main_tuning, in, c);
  const float second_hz = second_pitch(second_tuning, in, c);
  sync::SyncDrive drive;
  // A connected external input takes over from the leader's wrap even while no edge arrives: those
  // samples get no reset at all.
  drive.reset = !external_connected ? sync::SyncReset::Leader
                : external_edge_now ? sync::SyncReset::External
                                    : sync::SyncReset::None;
  drive.external_time = static_cast<double>(in[9]);
  // With AudibleMain the main pitch drives the follower, which is the one heard, and the second
  // pitch leads. Without it the roles are swapped.
  drive.leader_hz = static_cast<double>(AudibleMain ? second_hz : main_hz);
  drive.follower_hz = static_cast<double>(AudibleMain ? main_hz : second_hz);
  // 7.
  sync::SyncStep step = sync::SyncPhaseStep::advance(phases, request, drive);
  // The interval takes this sample's width and offset along, so the point law still finds them
  // when it reads the interval as the previous one.
  step.interval.width = width;
  step.interval.phase_offset = offset;
  const bool at_start = step.synced && step.sync_time == 0.0;
  read_phase = sync::sync_fract((at_start ? step.sync_phase : step.follower_before) + offset);
  if (law == kSyncSegmentLaw) {
    for (std::size_t k = 0; k < Waves; ++k) {
      std::array<double, 3>& carried = carry[k];
      // Seeds the carry as if the plain value x had held through the three intervals before. The
      // weights are 23/24, 12/24 and 1/24, the cubic B-spline's remaining area after one, two and
      // three of its pieces; without them the first samples would fade in from 0.
      if (!primed) {
        const double x = plain_wave(shapes[k], read_phase, width);
        carried = {0.9583333333333334 * x, x / 2.0, x / 24.0};
      }
      // One interval contributes to four successive samples: parts[0] now, the other three through
      // the carry.
      const std::array<double, 4> parts =
          sync::sync_wave_segment_value(width, offset, shapes[k], step.interval, kKernels);
      // Only the output is clamped; the carry keeps its full values.
      waves[k] = std::clamp(carried[0] + parts[0], -1.0, 1.0);
      // Shifts the carry by one sample after its first slot has been used; parts[3] opens the last
      // slot.
      carried = {carried[1] + parts[1], carried[2] + parts[2], parts[3]};
    }
    // Set after the loop, since setting it inside would leave the waves after the first without a
    // seed.
    primed = true;
  } else {
    // An empty state means there is no earlier interval to pair with, which null reports.
    const sync::SyncInterval* before = previous.state == sync::kSyncIntervalEmpty ? nullptr : &previous;
    for (std::size_t k = 0; k < Waves; ++k) {
      waves[k] = sync::paired_waveform_sample(before, width, offset, step.interval, shapes[k]);
    }
    // Stored after the loop because before points at this object while the waves are rendered.
    previous = step.interval;
  }
  return step;
}

template <std::size_t Waves, bool AudibleMain>
void SyncPair<Waves, AudibleMain>::copy_state_from(const SyncPair& twin) noexcept {
  TAMBRELO_INVARIANT(twin.law == law, "checkpoint construction law");
  // Only the history of the law in use is copied; the other law's members are not read by tick.
  if (law == kSyncSegmentLaw) {
    carry = twin.carry;
    primed = twin.primed;
  } else {
    previous = twin.previous;
  }
  // The phase state includes the sample rate, so the twin's rate comes along.
  phases = twin.phases;
  main_tuning = twin.main_tuning;
  second_tuning = twin.second_tuning;
  external_connected = twin.external_connected;
  external_edge = twin.external_edge;
  restart_edge = twin.restart_edge;
  free_once = twin.free_once;
}

// The member templates are defined in this source file, so these two forms are instantiated here
// for code elsewhere to link against.
template struct SyncPair<1, false>;
template struct SyncPair<4, true>;

SyncOscillatorNode SyncOscillatorNode::make(float sample_rate, Waveform waveform, bool segment_law,
                                            std::span<const float> controls, bool external_connected) {
  SyncOscillatorNode node;
  node.pair = SyncPair<1, false>::make(sample_rate, segment_law, controls, external_connected);
  node.waveform = waveform;
  return node;
}

void SyncOscillatorNode::tick(std::span<const float> inputs, std::span<const float> controls,
                              std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(taps.size() >= kSyncOscillatorTaps, "index out of bounds");
  // The cast relies on Waveform and SyncShape numbering their shapes alike.
  const std::array<sync::SyncShape, 1> shape = {static_cast<sync::SyncShape>(waveform)};
  std::array<double, 1> wave{};
  double read_phase = 0.0;
  const sync::SyncStep step = pair.tick(inputs, controls, shape, wave, read_phase);
  // Tap 0 is the rendered wave with the level applied; tap 1 is the plain wave at the same read
  // phase, without level. The step's seven taps follow from tap 2.
  taps[0] = static_cast<float>(wave[0]) * controls[3];
  taps[1] = static_cast<float>(plain_wave(shape[0], read_phase, step.interval.width));
  write_step_taps(step, taps, 2);
}

void SyncOscillatorNode::reset(std::span<const float> controls) noexcept {
  // Rebuilds the pair with its own rate, law and connection, read before the assignment replaces
  // them. The waveform lies outside the pair and is kept.
  pair =
      SyncPair<1, false>::make(pair.phases.sample_rate, pair.law == kSyncSegmentLaw, controls, pair.external_connected);
}

void SyncOscillatorNode::copy_state_from(const SyncOscillatorNode& twin) noexcept {
  pair.copy_state_from(twin.pair);
  waveform = twin.waveform;
}

MultiWaveOscillatorNode MultiWaveOscillatorNode::make(float sample_rate, bool segment_law,
                                                      std::span<const float> controls, bool external_connected) {
  MultiWaveOscillatorNode node;
  node.pair = SyncPair<4, true>::make(sample_rate, segment_law, controls, external_connected);
  return node;
}

void MultiWaveOscillatorNode::tick(std::span<const float> inputs, std::span<const float> controls,
                                   std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(taps.size() >= kMultiWaveTaps, "index out of bounds");
  // This order fixes which waveform lands on taps 0 to 3; all four are read from one follower
  // phase.
  static constexpr std::array<sync::SyncShape, 4> kShapes = {sync::SyncShape::Sine, sync::SyncShape::Saw,
                                                             sync::SyncShape::Pulse, sync::SyncShape::Triangle};
  std::array<double, 4> waves{};
  double read_phase = 0.0;
  const sync::SyncStep step = pair.tick(inputs, controls, kShapes, waves, read_phase);
  for (std::size_t k = 0; k < 4; ++k) taps[k] = static_cast<float>(waves[k]) * controls[3];
  // The step's taps start after the four waves and fill taps 4 to 10.
  write_step_taps(step, taps, 4);
}

void MultiWaveOscillatorNode::reset(std::span<const float> controls) noexcept {
  // The latches, pitch caches and rendering history start afresh too, as the whole pair is
  // replaced.
  pair =
      SyncPair<4, true>::make(pair.phases.sample_rate, pair.law == kSyncSegmentLaw, controls, pair.external_connected);
}

void MultiWaveOscillatorNode::copy_state_from(const MultiWaveOscillatorNode& twin) noexcept {
  pair.copy_state_from(twin.pair);
}

}  // namespace tambrelo
