/*
 * Builds debug text for four identifier types, each overload passing its type name and numeric
 * value through the same debug_tuple and debug_number helpers.
 */
#include "tambrelo/synth/modular/patch_ids.hpp"

#include "tambrelo/base/debug_text.hpp"

namespace tambrelo {

std::string debug(NodeId id) { return debug_tuple("NodeId", debug_number(id.value)); }
std::string debug(SampleId id) { return debug_tuple("SampleId", debug_number(id.value)); }
std::string debug(WavetableId id) { return debug_tuple("WavetableId", debug_number(id.value)); }
std::string debug(SpectrumId id) { return debug_tuple("SpectrumId", debug_number(id.value)); }

}  // namespace tambrelo
