#pragma once
// MIDI input ports under stable text ids, and the selector that picks one.
// An id is "midi:" and the port's trimmed name, with "#2", "#3", ... for later
// ports of one listing with the same name (skipping ranks whose id another
// port has), so it survives a restart and can be stored as a preference.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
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

// The ids of one listing; lives for that listing.
struct MidiDuplicateCounter {
  std::map<std::string, std::uint32_t, std::less<>> ranks;  // base id -> rank given last
  std::set<std::string, std::less<>> base_ids;              // of every port of the listing, given or not yet
  std::set<std::string, std::less<>> given;
};

// "midi:" and the trimmed name.
std::string midi_port_base_id(std::string_view name);

// None when the port's name cannot be read: such a port is left out. A later
// port with an id already seen gets the next rank whose id is neither given
// nor another port's own (a port named "A#2" keeps "midi:A#2" beside two
// named "A"), so every id of a listing is unique.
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
