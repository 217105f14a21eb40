#include "tambrelo/synth/modular/function_generator_node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"

namespace tambrelo {

namespace {

constexpr std::size_t kGain = 8;
constexpr std::size_t kOffset = 9;
constexpr std::size_t kFirstSegment = 10;

template <class T>
T flag(bool on) noexcept {
  return on ? T(1) : T(0);
}

MsegSettings settings_of(std::span<const float> controls) noexcept {
  return MsegSettings::from_controls(controls, 0.0f);
}

FunctionGeneratorSettings settings_of(const ParameterValues& values) noexcept {
  return FunctionGeneratorSettings::from_values(values);
}

// Every field equal bit for bit. The stored settings are sanitised, and
// sanitising is idempotent, so raw settings equal to them would change nothing.
template <class T>
bool same_settings_bits(const MsegSettingsOf<T>& a, const MsegSettingsOf<T>& b) noexcept {
  return same_bits(a.initial_value, b.initial_value) && same_bits(a.time_multiplier, b.time_multiplier) &&
         a.loop_mode == b.loop_mode && a.first_loop_segment == b.first_loop_segment &&
         a.last_loop_segment == b.last_loop_segment && a.hold_enabled == b.hold_enabled &&
         a.hold_segment == b.hold_segment && a.release_segment == b.release_segment &&
         a.restart_at_initial == b.restart_at_initial;
}

// Bitwise equality of n values, without a library call or an early exit.
template <class T>
bool same_block_bits(const T* a, const T* b, std::size_t n) noexcept {
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  Bits diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= std::bit_cast<Bits>(a[i]) ^ std::bit_cast<Bits>(b[i]);
  return diff == 0;
}

// The first n stored segments against their raw controls, three apiece.
template <class T>
bool same_segments_bits(const MsegSegmentOf<T>* stored, const T* raw, std::size_t n) noexcept {
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  Bits diff = 0;
  for (std::size_t i = 0; i < n; ++i, raw += 3) {
    diff |= (std::bit_cast<Bits>(stored[i].duration_ms) ^ std::bit_cast<Bits>(raw[0])) |
            (std::bit_cast<Bits>(stored[i].target) ^ std::bit_cast<Bits>(raw[1])) |
            (std::bit_cast<Bits>(stored[i].curvature) ^ std::bit_cast<Bits>(raw[2]));
  }
  return diff == 0;
}

template <class T>
bool same_segment_bits(const MsegSegmentOf<T>& stored, const T* raw) noexcept {
  return same_bits(stored.duration_ms, raw[0]) && same_bits(stored.target, raw[1]) &&
         same_bits(stored.curvature, raw[2]);
}

}  // namespace

template <class Engine>
template <class Values>
FunctionGeneratorNodeOf<Engine>::FunctionGeneratorNodeOf(std::uint8_t segments, float sample_rate,
                                                         FunctionGeneratorMode mode, const Values& values)
    : segment_count(segments),
      engine(sample_rate, static_cast<std::uint8_t>(mode), segments, values, settings_of(values)) {}

template <class Engine>
void FunctionGeneratorNodeOf<Engine>::apply_controls(std::span<const T> c, T multiplier_offset) noexcept {
  TAMBRELO_INVARIANT(c.size() >= kFirstSegment + 3 * std::size_t{segment_count}, "index out of bounds");
  // Reading the settings is a pure function of controls 0..7 and the offset.
  std::array<T, kSettingsKey> key;
  std::copy_n(c.begin(), kSettingsKey - 1, key.begin());
  key.back() = multiplier_offset;
  if (!settings_memo_valid || !same_block_bits(key.data(), settings_key.data(), kSettingsKey)) {
    settings_key = key;
    settings_memo = MsegSettingsOf<T>::from_controls(c, multiplier_offset);
    settings_memo_valid = true;
  }
  // The engine's own values are the cache: raw values equal to what it holds
  // (sanitised, so unchanged by sanitising) would be no change, and skipping
  // them keeps the sample-by-sample comparisons out of the static tick.
  if (!same_settings_bits(settings_memo, engine.settings())) engine.set_settings(settings_memo);
  const auto& stored = engine.segments();
  // Indices past the engine's list were never taken.
  const std::size_t n = std::min<std::size_t>(segment_count, stored.size());
  if (same_segments_bits(stored.data(), c.data() + kFirstSegment, n)) return;
  for (std::size_t i = 0; i < n; ++i) {
    const T* raw = c.data() + kFirstSegment + 3 * i;
    if (!same_segment_bits(stored[i], raw)) engine.set_segment(i, {raw[0], raw[1], raw[2]});
  }
}

template <class Engine>
void FunctionGeneratorNodeOf<Engine>::tick(std::span<const T> inputs, std::span<const T> c,
                                           std::span<T> taps) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kFunctionGeneratorInputs && taps.size() >= kFunctionGeneratorTaps,
                     "index out of bounds");
  // 1.
  apply_controls(c, inputs[4]);
  // 2. High at 0.5 or more; NaN is low.
  MsegGate gate;
  if (inputs[0] >= T(0.5)) gate.flags |= MsegGate::kGate;
  if (inputs[1] >= T(0.5)) gate.flags |= MsegGate::kSecondGate;
  if (inputs[2] >= T(0.5)) gate.flags |= MsegGate::kReset;
  if (inputs[3] >= T(0.5)) gate.flags |= MsegGate::kFreeze;
  // 3., 4. The binary32 node narrows the value first.
  const MsegOutput out = engine.tick(gate);
  const T value = static_cast<T>(out.value);
  taps[0] = c[kGain] * value + c[kOffset];
  taps[1] = value;
  taps[2] = static_cast<T>(out.phase);
  taps[3] = out.segment ? static_cast<T>(*out.segment + 1) : T(0);
  taps[4] = flag<T>(out.active);
  taps[5] = flag<T>(out.segment_end);
  taps[6] = flag<T>(out.looped);
  taps[7] = flag<T>(out.finished);
  taps[8] = flag<T>(out.stalled);
}

template <class Engine>
void FunctionGeneratorNodeOf<Engine>::start_note(std::span<const T> controls) noexcept {
  apply_controls(controls, T(0));
  engine.set_gate_latch(true);
  engine.restart();
}

template <class Engine>
void FunctionGeneratorNodeOf<Engine>::reset(std::span<const T> controls) noexcept {
  apply_controls(controls, T(0));
  engine.reset();
}

template struct FunctionGeneratorNodeOf<MsegEngine>;
template struct FunctionGeneratorNodeOf<WideMsegEngine>;
template FunctionGeneratorNodeOf<MsegEngine>::FunctionGeneratorNodeOf(std::uint8_t, float, FunctionGeneratorMode,
                                                                      const std::span<const float>&);
template FunctionGeneratorNodeOf<WideMsegEngine>::FunctionGeneratorNodeOf(std::uint8_t, float, FunctionGeneratorMode,
                                                                          const ParameterValues&);

}  // namespace tambrelo
