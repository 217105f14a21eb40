#pragma once
// The MIDI library as the lifecycle worker uses it. Listing, opening and
// closing can block inside the operating system, so only the worker calls it;
// incoming bytes go from the library's callback thread straight into the ring.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "input/devices/midi_port.hpp"
#include "tambrelo/base/result.hpp"
#include "tambrelo/midi/input/channel/midi_ring.hpp"

namespace tambrelo {

class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  virtual Result<std::vector<MidiPortEntry>> list_ports() = 0;
  // Opens the selected port; its callback pushes records tagged `tag` into the
  // ring. A new connection replaces the current one.
  virtual Result<MidiPortEntry> connect(std::string_view selector, const MidiRing::Producer& ring,
                                        std::uint32_t tag) = 0;
  // Closes the current connection, if there is one.
  virtual void disconnect() = 0;
};

// Called once, on the worker thread.
using MidiBackendFactory = std::function<std::unique_ptr<MidiBackend>()>;

}  // namespace tambrelo
