#pragma once
// A monophonic instrument that renders by ticking node storage rows once per
// frame through the binary32 dispatch: white noise, and a saw through a
// key-tracked low-pass filter, summed into both channels while the gate is
// held. It puts the node kernels inside a real engine render. Everything is
// allocated at construction.

#include <cstdint>
#include <span>
#include <vector>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/modular/nodes/node_storage.hpp"

namespace tambrelo::test {

class NodeRowInstrument final : public Instrument {
 public:
  explicit NodeRowInstrument(float sample_rate);

  void note_on(std::uint8_t key, float cents, float velocity) noexcept override;
  void note_off(std::uint8_t key) noexcept override;
  void set_sustain(bool) noexcept override {}
  void all_notes_off() noexcept override { gate_ = false; }
  void all_sound_off() noexcept override { gate_ = false; }
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float> left, std::span<float> right) noexcept override;
  bool is_silent() const noexcept override { return !gate_; }
  std::uint64_t active_voice_count() const noexcept override { return gate_ ? 1 : 0; }
  bool is_key_sounding(std::uint8_t key) const noexcept override { return gate_ && key == key_; }
  void reset() noexcept override;

  // Node ticks so far, and the last taps of noise, oscillator and filter.
  std::uint64_t ticks() const noexcept { return ticks_; }
  const std::vector<float>& signals() const noexcept { return slots_; }

 private:
  void tick(std::size_t row, std::span<const float> inputs, std::size_t first_tap) noexcept;

  ModularProgram program_;
  std::vector<NodeStorage> rows_;
  std::vector<float> slots_;
  VoiceTransport transport_;
  PerformanceSignals signals_;
  RenderWork work_;
  float sample_rate_;
  std::uint64_t ticks_ = 0;
  std::uint8_t key_ = 0;
  bool gate_ = false;
};

}  // namespace tambrelo::test
