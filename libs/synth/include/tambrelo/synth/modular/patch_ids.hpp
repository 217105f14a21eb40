#pragma once
// Identifiers of nodes and of the assets a patch's prepared resources hold.
// Four distinct types over one 32-bit number each: a node id never passes for a
// sample id.

#include <compare>
#include <cstdint>
#include <string>

namespace tambrelo {

template <class Tag>
struct PatchId {
  std::uint32_t value = 0;
  friend auto operator<=>(const PatchId&, const PatchId&) = default;
};

struct NodeIdTag {};
struct SampleIdTag {};
struct WavetableIdTag {};
struct SpectrumIdTag {};

using NodeId = PatchId<NodeIdTag>;
using SampleId = PatchId<SampleIdTag>;
using WavetableId = PatchId<WavetableIdTag>;
using SpectrumId = PatchId<SpectrumIdTag>;

// `NodeId(7)` and its kin.
std::string debug(NodeId id);
std::string debug(SampleId id);
std::string debug(WavetableId id);
std::string debug(SpectrumId id);

}  // namespace tambrelo
