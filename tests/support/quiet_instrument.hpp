#pragma once
// An instrument that implements only the operations every instrument must,
// each doing nothing; tests derive from it to answer the few slots they need.

#include <cstdint>
#include <span>

#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo::test {

class QuietInstrument : public Instrument {
 public:
  void note_on(std::uint8_t, float, float) noexcept override {}
  void note_off(std::uint8_t) noexcept override {}
  void all_notes_off() noexcept override {}
  void all_sound_off() noexcept override {}
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float>, std::span<float>) noexcept override {}
  bool is_silent() const noexcept override { return true; }
  std::uint64_t active_voice_count() const noexcept override { return 0; }
  bool is_key_sounding(std::uint8_t) const noexcept override { return false; }
  void reset() noexcept override {}
};

}  // namespace tambrelo::test
