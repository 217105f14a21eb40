#pragma once
// A bank of up to 32 trigger delays: each channel turns a trigger into a
// pulse after a delay, both lengths latched when the trigger arrives and
// counted in whole samples with exact arithmetic. Channels run independently,
// all from channel 0's trigger (parallel) or each from the one before it when
// that one fires (series); a trigger on a busy channel is ignored, restarts it
// or extends its pulse. Audio thread, but for construction.

#include <array>
#include <cstddef>
#include <cstdint>

#include "tambrelo/synth/trigger_delay/u256.hpp"

namespace tambrelo {

inline constexpr std::size_t kMaxTriggerDelayChannels = 32;
// Fractional bits of the exact time: a binary32 ms value's ulp is at least
// 2^-149 and the clamped rate's at least 2^-11, so their product is exact.
inline constexpr unsigned kDelayFractionBits = 160;
// The longest time: rate x 15,360,000 ms x Hz.
inline constexpr std::uint64_t kDelayCapMs = 15'360'000;

enum class TriggerCoupling : std::uint8_t { Independent = 0, Parallel = 1, Series = 2 };
enum class BusyRetrigger : std::uint8_t { Ignore = 0, Restart = 1, Extend = 2 };

// 0 and 2 as themselves, anything else parallel (restart).
TriggerCoupling trigger_coupling(std::uint8_t byte) noexcept;
BusyRetrigger busy_retrigger(std::uint8_t byte) noexcept;

// The rate the delays count at and their cap.
struct TriggerDelayClock {
  float rate = 48000.0f;  // finite, 8000..1536000
  U256 cap;               // rate x 15,360,000 with 160 fractional bits

  // Non-finite becomes 48000, else clamped to 8000..1536000.
  static TriggerDelayClock make(float sample_rate) noexcept;
};

// ceil(clamp((ms + offset) x rate, 0, cap) / 1000), exactly; a non-finite
// offset counts as 0 and is clamped to +-60000 ms.
std::uint64_t trigger_delay_samples(const TriggerDelayClock& clock, float ms, float offset_ms) noexcept;

struct TriggerDelaySettings {
  float delay_ms = 0.0f;
  float width_ms = 10.0f;
  float threshold = 0.5f;
  float width = 0.0f;
  float level = 1.0f;
  BusyRetrigger busy = BusyRetrigger::Restart;
};

struct TriggerDelayChannel {
  std::uint8_t latch = 0;
  bool pending = false;  // a delay counts down
  bool chain = false;    // firing triggers the next channel
  std::uint64_t delay = 0;
  std::uint64_t pending_pulse = 0;
  std::uint64_t pulse = 0;
};

// One sample's inputs; only the bank's channels are read.
struct TriggerDelayInput {
  float global_reset = 0.0f;
  bool run = true;
  std::array<float, kMaxTriggerDelayChannels> trigger;
  std::array<float, kMaxTriggerDelayChannels> delay_offset;
  std::array<float, kMaxTriggerDelayChannels> width_offset;
};

struct TriggerDelayOutput {
  float pulse = 0.0f;
  bool fired = false;
  bool busy = false;
};

class TriggerDelay {
 public:
  // Idle, with the default settings, counting at the sanitised rate;
  // channels 1..32 (0 means 1).
  static TriggerDelay make(float sample_rate, std::uint8_t channels) noexcept;

  // One sample.
  void process(const TriggerDelayInput& input, TriggerCoupling coupling) noexcept;
  // Every channel idle; trigger latches stay with their inputs.
  void clear() noexcept;

  TriggerDelayClock clock;
  std::array<TriggerDelaySettings, kMaxTriggerDelayChannels> settings{};
  std::array<TriggerDelayChannel, kMaxTriggerDelayChannels> channel{};
  std::array<TriggerDelayOutput, kMaxTriggerDelayChannels> output{};
  std::array<bool, kMaxTriggerDelayChannels> trigger_connected{};
  bool reset_connected = false;
  std::uint8_t global_latch = 0;
  std::uint8_t channels = 1;
  bool any_busy = false;
  bool any_fired = false;
};

}  // namespace tambrelo
