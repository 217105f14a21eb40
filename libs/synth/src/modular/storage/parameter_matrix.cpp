/*
 * Builds matrices of parameter values, one row per program node and one column per parameter, and
 * finds where a keyed parameter sits in them. The three builders share one path: a loop over the
 * nodes hands each plan row to a callback, which fills a row of the planned width and precision
 * column by column. They differ in where a value comes from: the authored program, the program
 * resolved against macros, or another matrix. Rows keep node order, so a node's index is also its
 * row index.
 */
#include "tambrelo/synth/modular/storage/parameter_matrix.hpp"

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo {
namespace {

// Column c of a row of the plan's width; a binary64 value for a binary32 row
// stops.
template <class Value>
ParameterValues build_row(const NodeStoragePlan& plan, Value&& value_at) {
  const std::size_t n = plan.parameter_count;
  // The plan picks the row's precision. With a law set, every column is widened to binary64;
  // without one, a binary64 value stops the build instead of being rounded silently.
  if (plan.parameter_law) {
    std::vector<double> row(n);
    for (std::size_t c = 0; c < n; ++c) row[c] = value_at(c).wide();
    return {std::move(row)};
  }
  std::vector<float> row(n);
  for (std::size_t c = 0; c < n; ++c) {
    const ParameterValue v = value_at(c);
    TAMBRELO_INVARIANT(!v.is_binary64(), "binary32 matrix row holds binary32 values");
    row[c] = v.narrow();
  }
  return {std::move(row)};
}

// One row per node, each from its plan row, which must be present.
template <class Row>
ParameterMatrix build_rows(std::size_t nodes, std::span<const NodeStoragePlan> rows, Row&& row) {
  TAMBRELO_INVARIANT(nodes <= kMaxProgramNodes, "matrix node index");
  ParameterMatrix matrix;
  matrix.reserve(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    // Plan rows past the last node are ignored; too few of them stop here, before rows[i] is read.
    TAMBRELO_INVARIANT(i < rows.size(), "compiled matrix row");
    matrix.push_back(row(i, rows[i]));
  }
  return matrix;
}

// The authored value of (node, column) clamped to its descriptor.
ParameterValue clamped(const ProgramNode& node, std::span<const ParameterDescriptor> descriptors, std::size_t column,
                       float sample_rate) noexcept {
  return checked_at(descriptors, column).clamp(node.values.at(column), sample_rate);
}

}  // namespace

ParameterMatrix build_parameter_matrix(const ModularProgram& program, std::span<const NodeStoragePlan> rows,
                                       float sample_rate) {
  return build_rows(program.nodes.size(), rows, [&](std::size_t i, const NodeStoragePlan& plan) {
    const ProgramNode& node = program.nodes[i];
    const auto descriptors = parameter_descriptors(node.kind);
    return build_row(plan, [&](std::size_t c) { return clamped(node, descriptors, c, sample_rate); });
  });
}

ParameterMatrix build_control_matrix(const ModularProgram& program, std::span<const NodeStoragePlan> rows,
                                     float sample_rate, const MacroValues& macros) {
  return build_rows(program.nodes.size(), rows, [&](std::size_t i, const NodeStoragePlan& plan) {
    const ProgramNode& node = program.nodes[i];
    const auto descriptors = parameter_descriptors(node.kind);
    return build_row(plan, [&](std::size_t c) {
      // The authored value is clamped first, so the macros act on a value already within its
      // descriptor.
      return resolve_control_value(program, clamped(node, descriptors, c, sample_rate), macros, sample_rate, i, c);
    });
  });
}

ParameterMatrix copy_matrix_rows(std::span<const NodeStoragePlan> rows, const ParameterMatrix& source) {
  return build_rows(source.size(), rows, [&](std::size_t i, const NodeStoragePlan& plan) {
    const ParameterValues& from = source[i];
    // The lengths must agree exactly, but the precision may differ: a binary32 source row widens
    // into a binary64 plan row, while the reverse stops in build_row.
    TAMBRELO_INVARIANT(from.size() == plan.parameter_count, "copied matrix row length");
    return build_row(plan, [&](std::size_t c) { return from.at(c); });
  });
}

std::optional<ParameterLocation> locate_parameter(const ModularProgram& program,
                                                  const NodeParameterKey& address) noexcept {
  // 1. The node, by binary search over the ids
  const ProgramNode* node = program.find(address.node);
  if (node == nullptr) return std::nullopt;
  // 2. Its column
  const std::optional<std::uint32_t> column = parameter_column(node->kind, address.code, address.item);
  if (!column) return std::nullopt;
  // The node pointer lies inside program.nodes, so its distance from the start is the row; the
  // third node with column 1 gives {2, 1}.
  return ParameterLocation{static_cast<std::size_t>(node - program.nodes.data()), *column};
}

}  // namespace tambrelo
