#pragma once
// What happens to a node's storage between its per-sample ticks: the action
// its kind takes when a note starts, its return to the state it was built in,
// and taking over the state of the same node in an equally built twin voice.
// One switch per operation over the storage kinds, side by side, so that the
// three rows of a kind sit together. Audio thread: nothing here allocates or
// frees, and a copy touches no shared handle.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/node_storage.hpp"

namespace tambrelo {

// A control's smoothing target as binary32 (a binary64 or scaled target
// rounded).
float control_target(const NodeControls& controls, std::size_t column) noexcept;
// A control's current value, binary64 when the node keeps binary64 values.
double control_value_wide(const NodeControls& controls, std::size_t column) noexcept;
// A control that switches something on a note (restart, clear, reset) is on
// while its target is 0.5 or more; NaN is off.
bool note_switch_on(const NodeControls& controls, std::size_t column) noexcept;

// The note-start action of the node's kind; `node` is its program record
// (some kinds start only without a connection on an input).
void start_node(NodeStorage& storage, const ProgramNode& node) noexcept;
// Controls snapped to their targets and the kernel state back to its start,
// whatever the restart controls and connections say.
void reset_node(NodeStorage& storage) noexcept;
// Controls, overlay and kernel state of the same node of a twin voice; any
// difference in how the two were built stops the program.
void copy_node(NodeStorage& into, const NodeStorage& from) noexcept;

// A buffer of a twin, element by element; another length stops the program.
template <class T>
void copy_same_length(std::vector<T>& into, const std::vector<T>& from) noexcept {
  TAMBRELO_INVARIANT(into.size() == from.size(), "checkpoint buffer length");
  std::copy(from.begin(), from.end(), into.begin());
}

}  // namespace tambrelo
