#pragma once
// MIDI input ports under stable text ids, and the selector that picks one.
// An id is "midi:" and the port's trimmed name, with "#2", "#3", ... for later
// ports of one listing with the same name, so it survives a restart and can be
// stored as a preference.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/base/result.hpp"

namespace tambrelo {

struct MidiPortEntry {
  std::string id;
  std::string name;
  friend bool operator==(const MidiPortEntry&, const MidiPortEntry&) = default;
};

// One port as one listing found it.
struct MidiPortDescriptor {
  std::size_t handle = 0;  // the library's port index in this listing; used only to connect
  std::string id;
  std::string name;  // as the library reports it
};

// The library's input ports as one listing sees them, in the library's order.
class MidiPortSource {
 public:
  virtual ~MidiPortSource() = default;
  virtual std::size_t port_count() const = 0;
  // None when the name cannot be read.
  virtual std::optional<std::string> port_name(std::size_t handle) const = 0;
};

// Base id -> how many ports of this listing had it; lives for one listing.
using MidiDuplicateCounter = std::map<std::string, std::uint32_t, std::less<>>;

// None when the port's name cannot be read: such a port is left out.
std::optional<MidiPortDescriptor> describe_midi_port(const MidiPortSource& source, std::size_t handle,
                                                     MidiDuplicateCounter& duplicates);

std::vector<MidiPortDescriptor> collect_midi_port_descriptors(const MidiPortSource& source);

// Never an error: unreadable ports are skipped.
std::vector<MidiPortEntry> list_midi_inputs(const MidiPortSource& source);

std::vector<std::string> collect_midi_port_names(std::span<const MidiPortDescriptor> matches, std::size_t count);

// Exact matches (id, "midi:" + name or name, ignoring ASCII case) first, then
// partial ones (lower-case containment). None or several give the error texts
// the status shows.
Result<MidiPortDescriptor> resolve_midi_selector(const MidiPortSource& source, std::string_view selector);

}  // namespace tambrelo
