#pragma once
// Where a piano's voices get their sound: the built-in modal piano, resident
// samples, or the streamed sample bank. Bank discovery produces it; copying it
// shares the tables and the bank by reference count and never copies samples.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace tambrelo {

// Defined with the piano bank and the resident voice.
class PianoBank;
struct ResidentLayer;

struct PianoSource {
  // Kind 0: no data.
  struct Modal {};
  // Kind 1: at least one layer, and 16384 layer indices by key x 128 +
  // velocity byte, each a valid layer index (make_resident_source checks).
  struct Resident {
    std::shared_ptr<const std::vector<ResidentLayer>> layers;
    std::shared_ptr<const std::vector<std::uint16_t>> routing;
  };
  // Kind 2: the bank, which carries its optional release, resonance and
  // pedal bank.
  struct Streamed {
    std::shared_ptr<const PianoBank> bank;
  };

  std::variant<Modal, Resident, Streamed> value;

  // 0 modal, 1 resident, 2 streamed: also the kind of the piano's instrument spec.
  std::uint8_t kind() const noexcept { return static_cast<std::uint8_t>(value.index()); }
};

}  // namespace tambrelo
