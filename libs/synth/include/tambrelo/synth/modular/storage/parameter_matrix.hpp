#pragma once
// The instrument's parameter matrices: one row per node, one value per
// catalogue column, binary32 or binary64 after the node's parameter law; and
// the lookup of a parameter address to its (node, column). Rows are built on
// the construction thread; the lookup allocates nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tambrelo/synth/modular/control_law.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"

namespace tambrelo {

// A row is a value list of one width, like a node's authored values.
using ParameterMatrix = std::vector<ParameterValues>;

// The authored values clamped to their rows.
ParameterMatrix build_parameter_matrix(const ModularProgram& program, std::span<const NodeStoragePlan> rows,
                                       float sample_rate);
// The authored values clamped, then moved by the macros.
ParameterMatrix build_control_matrix(const ModularProgram& program, std::span<const NodeStoragePlan> rows,
                                     float sample_rate, const MacroValues& macros);
// An existing matrix in the plan's widths.
ParameterMatrix copy_matrix_rows(std::span<const NodeStoragePlan> rows, const ParameterMatrix& source);

struct NodeParameterKey {
  NodeId node;
  std::uint8_t code = 0;
  std::uint8_t item = 0;  // oscillator, partial, segment or step of a per-item code
};

struct ParameterLocation {
  std::size_t node = 0;  // index in the program
  std::uint32_t column = 0;
  friend bool operator==(const ParameterLocation&, const ParameterLocation&) = default;
};

std::optional<ParameterLocation> locate_parameter(const ModularProgram& program,
                                                  const NodeParameterKey& address) noexcept;

}  // namespace tambrelo
