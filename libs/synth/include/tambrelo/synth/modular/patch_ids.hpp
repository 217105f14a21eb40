#pragma once
// Identifiers of nodes and of the assets a patch's prepared resources hold.
// Four distinct types over one 32-bit number each: a node id never passes for a
// sample id.

#include <compare>
#include <cstdint>
#include <string>

namespace tambrelo {

template <class Tag>
struct TaggedId {
  std::uint32_t value = 0;
  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads the defaulted comparison
  friend auto operator<=>(const TaggedId&, const TaggedId&) = default;
};

struct NodeIdTag {};
struct SampleIdTag {};
struct WavetableIdTag {};
struct SpectrumIdTag {};

using NodeId = TaggedId<NodeIdTag>;
using SampleId = TaggedId<SampleIdTag>;
using WavetableId = TaggedId<WavetableIdTag>;
using SpectrumId = TaggedId<SpectrumIdTag>;

// `NodeId(7)` and its kin.
std::string debug(NodeId id);
std::string debug(SampleId id);
std::string debug(WavetableId id);
std::string debug(SpectrumId id);

}  // namespace tambrelo
