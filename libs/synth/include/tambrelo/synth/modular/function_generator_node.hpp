#pragma once
// The function generator node in its two widths: the segment count and an
// engine (MsegEngine for binary32 controls and signals, WideMsegEngine for
// binary64 ones). Once a sample it hands its controls to the engine (every
// setter returns at once when nothing changed), turns inputs 0..3 into the
// gate, second gate, reset and freeze flags and writes nine taps: 0 gain x
// value + offset, 1 value, 2 phase, 3 segment number (index + 1, 0 for none),
// 4 active, 5 segment end, 6 looped, 7 finished, 8 stalled. Boxed in the node
// row; built on the construction thread.

#include <array>
#include <cstdint>
#include <span>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/envelope/mseg_engine.hpp"
#include "tambrelo/synth/envelope/wide_mseg_engine.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"

namespace tambrelo {

inline constexpr std::size_t kFunctionGeneratorInputs = 5;
inline constexpr std::size_t kFunctionGeneratorTaps = 9;

template <class Engine>
struct FunctionGeneratorNodeOf final : BoxedNodeState {
  using T = typename Engine::T;

  static constexpr std::size_t kSettingsKey = 9;  // controls 0..7 and the multiplier offset

  std::uint8_t segment_count = 1;
  Engine engine;
  // The settings last read from the controls, keyed on their bits; reading
  // depends on nothing else, so copies and resets may leave it as it is.
  std::array<T, kSettingsKey> settings_key{};
  MsegSettingsOf<T> settings_memo;
  bool settings_memo_valid = false;

  // Settings (without an offset) and segments from the node's binary32
  // controls (a std::span<const float>) for MsegEngine, or from its values
  // (ParameterValues: at least eight, then three per segment) for
  // WideMsegEngine.
  template <class Values>
  FunctionGeneratorNodeOf(std::uint8_t segments, float sample_rate, FunctionGeneratorMode mode, const Values& values);

  // The settings with the multiplier offset and every segment, in index order.
  void apply_controls(std::span<const T> controls, T multiplier_offset) noexcept;
  // One sample from the node's inputs (at least five) and controls (10 + 3s).
  void tick(std::span<const T> inputs, std::span<const T> controls, std::span<T> taps) noexcept;
  // A note start without a connection on inputs 0 and 1: controls without
  // an offset, the gate taken as high, the restart.
  void start_note(std::span<const T> controls) noexcept;
  // Idle at the initial value of the controls, latches cleared.
  void reset(std::span<const T> controls) noexcept;

  // The bytes and allocations of one with n segments, for the storage plan.
  static constexpr StorageSize storage(std::size_t segments) noexcept {
    return {sizeof(FunctionGeneratorNodeOf) + sizeof(typename Engine::Segment) * segments, 2};
  }
};

using NarrowFunctionGeneratorNode = FunctionGeneratorNodeOf<MsegEngine>;
// The boxed binary64 function generator.
using FunctionGeneratorNode = FunctionGeneratorNodeOf<WideMsegEngine>;

extern template struct FunctionGeneratorNodeOf<MsegEngine>;
extern template struct FunctionGeneratorNodeOf<WideMsegEngine>;

}  // namespace tambrelo
