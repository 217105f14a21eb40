#pragma once
// The sample-and-hold bank: up to 32 channels, each capturing its signal on
// clock edges (its own clock when connected, else the common one) or tracking
// it while the clock is high or low, with a per-channel and a global reset to
// a preset value. The binary32 bank holds binary32 values; the binary64 value
// state runs the same core on binary64 values. Audio thread, but for
// construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"

namespace tambrelo {

inline constexpr std::size_t kMaxHoldChannels = 32;
inline constexpr std::size_t kHoldBankHeadInputs = 3;  // common clock, global reset, capture enable
inline constexpr std::size_t kHoldBankChannelInputs = 3;
inline constexpr std::size_t kHoldBankHeadTaps = 2;  // any captured, any tracking
inline constexpr std::size_t kHoldBankChannelTaps = 4;
inline constexpr std::size_t kHoldBankHeadControls = 1;
inline constexpr std::size_t kHoldBankChannelControls = 6;

// One channel's settings, refreshed from its six controls every sample.
struct HoldChannelSettings {
  float threshold = 0.5f;
  float width = 0.0f;
  float gain = 1.0f;
  float offset = 0.0f;
  float reset_value = 0.0f;
  std::uint8_t mode = 0;  // 0 rising, 1 falling, 2 both, 3 track high, 4 track low

  // Controls 1 + 6k .. 6 + 6k of channel k, sanitised.
  template <class Control>
  static HoldChannelSettings from_controls(std::span<const Control> controls, std::size_t channel) noexcept;
};

// One sample's inputs of the bank. The channel arrays are left as they are
// made (a per-sample record is only read where it was gathered); value-
// initialise a record that is kept.
template <class T>
struct HoldBankInput {
  T common_clock = T(0);
  T global_reset = T(0);
  bool capture_enable = true;
  std::array<T, kMaxHoldChannels> signal;
  std::array<T, kMaxHoldChannels> own_clock;
  std::array<T, kMaxHoldChannels> own_reset;
};

template <class T>
struct HoldChannelOutput {
  T held = T(0);
  double mapped = 0.0;  // gain x held + offset in binary64, clamped to +-1e6
  bool captured = false;
  bool tracking = false;
};

// Latches, held values and the connection flags fixed when the node is built.
template <class T>
struct SampleHoldBankOf {
  std::array<HoldChannelSettings, kMaxHoldChannels> settings{};
  std::array<std::uint8_t, kMaxHoldChannels> clock_latch{};
  std::array<std::uint8_t, kMaxHoldChannels> reset_latch{};
  std::array<T, kMaxHoldChannels> held{};
  std::array<HoldChannelOutput<T>, kMaxHoldChannels> outputs{};
  std::array<bool, kMaxHoldChannels> own_clock_connected{};
  std::array<bool, kMaxHoldChannels> own_reset_connected{};
  bool global_reset_connected = false;
  std::uint8_t global_latch = 0;
  std::uint8_t channels = 1;
  bool started = false;  // the first sample after a start loads the reset values
  bool any_captured = false;
  bool any_tracking = false;

  // Built with `channels` (1..32) and the connections of the input list.
  static SampleHoldBankOf make(std::uint8_t channels, std::span<const InputSlot> inputs) noexcept;

  // One sample of the bank.
  void process(const HoldBankInput<T>& input) noexcept requires std::is_same_v<T, float> { run(input); }
  void process_wide(const HoldBankInput<T>& input) noexcept requires std::is_same_v<T, double> { run(input); }
  // The note-start reset: latches low, not started.
  void restart() noexcept;
  // The voice reset: as built, but for the settings.
  void clear() noexcept;
  // Settings of the channels the controls provide; the rest keep theirs.
  template <class Control>
  void refresh_settings(std::span<const Control> controls) noexcept;
  // Gathers the inputs by the connection flags; channels the inputs lack
  // read 0.
  template <class In>
  void gather(std::span<const In> inputs, HoldBankInput<T>& into) const noexcept;
  // Taps 0 and 1, then four per channel, as many channels as the taps hold,
  // and 0 on any tap after them. Every value is already within +-1e6.
  template <class Out>
  void write_taps(std::span<Out> taps) const noexcept;

 private:
  void run(const HoldBankInput<T>& input) noexcept;
};

using SampleHoldBank = SampleHoldBankOf<float>;
using WideSampleHoldBank = SampleHoldBankOf<double>;

// The binary32 node: its box, and one sample from its inputs, controls and
// taps.
struct SampleHoldBankNode : BoxedNodeState {
  SampleHoldBank bank;

  SampleHoldBankNode(std::uint8_t channels, std::span<const InputSlot> inputs) noexcept
      : bank(SampleHoldBank::make(channels, inputs)) {}
  void tick(std::span<const float> inputs, std::span<const float> controls, std::span<float> taps) noexcept;
};

// The binary64 bank's block: the bank and its input record.
struct WideHoldBankBlock : BoxedNodeState {
  WideSampleHoldBank bank;
  HoldBankInput<double> input{};

  WideHoldBankBlock(std::uint8_t channels, std::span<const InputSlot> inputs) noexcept
      : bank(WideSampleHoldBank::make(channels, inputs)) {}
};

// The inputs and taps a bank of `channels` reads and writes.
constexpr std::size_t hold_bank_inputs(std::size_t channels) noexcept {
  return kHoldBankHeadInputs + kHoldBankChannelInputs * channels;
}
constexpr std::size_t hold_bank_taps(std::size_t channels) noexcept {
  return kHoldBankHeadTaps + kHoldBankChannelTaps * channels;
}

}  // namespace tambrelo
