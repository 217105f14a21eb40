#pragma once
// The two phases of a synced oscillator pair: a leader whose wrap (or an
// external trigger) resets, reverses or pulls a follower at the exact time
// inside the sample, the follower's motion split there into two straight
// segments for the sync waveform laws. Both phases are double-doubles that
// wrap at the sample rate. Audio thread; no allocation.

#include <cstdint>

#include "tambrelo/synth/modular/runtime/compensated_phase.hpp"
#include "tambrelo/synth/sync/sync_laws.hpp"

namespace tambrelo::sync {

struct SyncPhaseState {
  CompensatedPhase leader{0.0, 0.0, 48000.0};
  CompensatedPhase follower{0.0, 0.0, 48000.0};
  float sample_rate = 48000.0f;  // 8000..1536000; both periods equal it
  std::int8_t direction = 1;     // the follower's, +1 or -1

  // Non-finite 48000, else clamped to 8000..1536000; both phases at 0.
  static SyncPhaseState at_rate(float sample_rate) noexcept;
  // The phase at p of the cycle: non-finite 0, wrapped into [0, 1), 1 or more
  // becomes 0; set as p x period and its exact rounding error.
  static void set_phase(CompensatedPhase& phase, double p) noexcept;
};

enum class SyncMode : std::uint8_t { Free = 0, Hard = 1, Reverse = 2, Soft = 3 };
enum class SyncReset : std::uint8_t { None = 0, External = 1, Leader = 2 };

struct SyncRequest {
  double target = 0.0;  // the phase a hard or soft sync goes to
  double pull = 1.0;    // the soft sync's share of the distance
  SyncMode mode = SyncMode::Free;
};

struct SyncDrive {
  SyncReset reset = SyncReset::Leader;
  double external_time = 0.0;  // within the sample, for an external reset
  double leader_hz = 440.0;
  double follower_hz = 440.0;
};

// What one sample did: the leader's wrap, both phases before and after
// (normalised), the sync, and the follower's motion as segments for the laws
// (rates in turns per sample, signed by the direction).
struct SyncStep {
  bool leader_wrapped = false;
  double leader_wrap_time = 0.0;
  double leader_before = 0.0;
  double leader_after = 0.0;
  double follower_before = 0.0;
  double follower_after = 0.0;
  bool synced = false;
  double sync_time = 0.0;
  double sync_phase = 0.0;  // the follower's phase right after the sync
  std::int8_t old_direction = 1;
  std::int8_t new_direction = 1;
  SyncInterval interval;  // width and read offset left to the caller
};

struct SyncPhaseStep {
  static SyncStep advance(SyncPhaseState& state, const SyncRequest& request, const SyncDrive& drive) noexcept;
};

}  // namespace tambrelo::sync
