/*
 * Gives the ports of one listing unique ids and finds the port a selector means. Collecting walks
 * the source twice, first to gather the base ids and then to hand out the final ones, with the
 * duplicate counter carrying what is taken from port to port. Both the plain list and the selector
 * search build on that result, so the same ports in the same order get the same ids. A search
 * makes its own listing, and the handle it returns belongs to that one.
 */
#include "input/devices/midi_port.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tambrelo/text/unicode_text.hpp"

namespace tambrelo {
namespace {

constexpr std::string_view kIdPrefix = "midi:";
constexpr std::size_t kAmbiguityNames = 8;

bool contains(std::string_view haystack, std::string_view needle) noexcept {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::string midi_port_base_id(std::string_view name) { return fmt::format("{}{}", kIdPrefix, trim_white_space(name)); }

std::optional<MidiPortDescriptor> describe_midi_port(const MidiPortSource& source, std::size_t handle,
                                                     MidiDuplicateCounter& duplicates) {
  std::optional<std::string> name = source.port_name(handle);
  if (!name) {
    return std::nullopt;
  }
  const std::string base = midi_port_base_id(*name);
  // A reference into the map, starting at 0 for a new base, so the rank reached here is where the
  // next port of that name goes on.
  std::uint32_t& rank = duplicates.ranks[base];
  std::string id = base;
  // The first keeps the base id unless a name read since has taken it.
  if (++rank > 1 || duplicates.given.contains(id)) {
    rank = std::max<std::uint32_t>(rank, 2);
    while (true) {
      id = fmt::format("{}#{}", base, rank);
      // With ports "A", "A" and "A#2", the second "A" tries "midi:A#2", finds it among the base
      // ids and becomes "midi:A#3"; the third port then keeps "midi:A#2".
      if (!duplicates.given.contains(id) && !duplicates.base_ids.contains(id)) break;
      ++rank;
    }
  }
  duplicates.given.insert(id);
  return MidiPortDescriptor{handle, std::move(id), std::move(*name)};
}

std::vector<MidiPortDescriptor> collect_midi_port_descriptors(const MidiPortSource& source) {
  std::vector<MidiPortDescriptor> ports;
  ports.reserve(4);
  MidiDuplicateCounter duplicates;
  const std::size_t count = source.port_count();
  // Every port's own id first, so that no rank takes one of them.
  for (std::size_t handle = 0; handle < count; ++handle) {
    if (std::optional<std::string> name = source.port_name(handle))
      duplicates.base_ids.insert(midi_port_base_id(*name));
  }
  // An unreadable port leaves a gap in the handles: if port 1 of three has no name, the result
  // holds handles 0 and 2.
  for (std::size_t handle = 0; handle < count; ++handle) {
    if (std::optional<MidiPortDescriptor> port = describe_midi_port(source, handle, duplicates)) {
      ports.push_back(std::move(*port));
    }
  }
  return ports;
}

std::vector<MidiPortEntry> list_midi_inputs(const MidiPortSource& source) {
  std::vector<MidiPortEntry> entries;
  for (MidiPortDescriptor& port : collect_midi_port_descriptors(source)) {
    entries.push_back({std::move(port.id), std::move(port.name)});
  }
  return entries;
}

std::vector<std::string> collect_midi_port_names(std::span<const MidiPortDescriptor> matches, std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < matches.size() && i < count; ++i) {
    names.push_back(matches[i].name);
  }
  return names;
}

Result<MidiPortDescriptor> resolve_midi_selector(const MidiPortSource& source, std::string_view selector) {
  // 1. The selector as passed (exact rule), lower-cased, and the needle.
  const std::string lower = unicode_lowercase(selector);
  std::string_view bare = selector;
  // Case matters here: "MIDI:Keys" keeps its prefix in the needle and can then match partially
  // only through the id or a name with that text.
  if (bare.size() > 4 && bare.starts_with(kIdPrefix)) {
    bare.remove_prefix(kIdPrefix.size());
  }
  const std::string needle = unicode_lowercase(trim_white_space(bare));

  // 2.-3. Every port, exact or partial.
  std::vector<MidiPortDescriptor> exact;
  std::vector<MidiPortDescriptor> partial;
  std::optional<std::size_t> id_match;  // index into `exact`
  std::size_t id_matches = 0;
  for (MidiPortDescriptor& port : collect_midi_port_descriptors(source)) {
    const bool by_id = equals_ignoring_ascii_case(selector, port.id);
    if (by_id || equals_ignoring_ascii_case(selector, fmt::format("{}{}", kIdPrefix, port.name)) ||
        equals_ignoring_ascii_case(selector, port.name)) {
      if (by_id) {
        // The index the port is about to get. An index stays valid when push_back moves the
        // vector's storage, a pointer would not.
        id_match = exact.size();
        ++id_matches;
      }
      exact.push_back(std::move(port));
      // The port has been moved from, so the partial rules must not read it.
      continue;
    }
    const std::string name = unicode_lowercase(port.name);
    // The needle lets " key " find "Keyboard", which the untrimmed text would miss. A selector of
    // spaces leaves it empty, and an empty needle would be found in every name.
    if (contains(name, lower) || contains(unicode_lowercase(port.id), lower) ||
        (!needle.empty() && contains(unicode_lowercase(trim_white_space(port.name)), needle))) {
      partial.push_back(std::move(port));
    }
  }

  // A stored id names one port even when a repeat's name spells the same
  // text ("midi:N" is the first of two ports named N, and "midi:" + the
  // second's name).
  if (id_matches == 1 && exact.size() > 1) {
    return std::move(exact[*id_match]);
  }

  // 4.-7. Exact matches win; one match is the answer.
  std::vector<MidiPortDescriptor>& matches = exact.empty() ? partial : exact;
  if (matches.empty()) {
    return fail(fmt::format("selected MIDI device is unavailable: {}", selector));
  }
  if (matches.size() > 1) {
    // Names at most eight of the matches; ten matches show the first eight.
    return fail(fmt::format("MIDI selector is ambiguous: {}; matches: {}", selector,
                            fmt::join(collect_midi_port_names(matches, kAmbiguityNames), ", ")));
  }
  return std::move(matches.front());
}

}  // namespace tambrelo
