#pragma once
// The single-string model's settings record: a guitar record followed by three
// bytes. Plain data; the model sanitises it.

#include <cstdint>

#include "tambrelo/synth/instruments/guitar/guitar_spec.hpp"

namespace tambrelo {

struct StringSpec {
  GuitarSpec guitar{};
  std::uint8_t open_note = 0;     // notes are accepted only while it lies in 24..96
  std::uint8_t capo = 0;          // notes are refused while it is above 12
  std::uint8_t string_index = 0;  // enters the noise seed
  friend bool operator==(const StringSpec&, const StringSpec&) = default;

  // The guitar part sanitised; the bytes stay as given (notes check them).
  static StringSpec sanitize(const StringSpec& spec) noexcept {
    StringSpec out = spec;
    out.guitar = GuitarSpec::sanitize(spec.guitar);
    return out;
  }
};

}  // namespace tambrelo
