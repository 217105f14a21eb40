/*
 * Adds up the storage for parameter matrices and resource slots, and combines voice storage with
 * resources into the final totals. The array sizes use plain arithmetic, while recipe_totals
 * checks its additions and returns their error.
 */
#include "tambrelo/synth/modular/storage_recipe.hpp"

namespace tambrelo {

StorageSize parameter_matrix_storage(std::span<const NodeStoragePlan> rows) noexcept {
  if (rows.empty()) return {};
  // The outer array of ParameterValues is one allocation; each row with parameters then adds one
  // of its own.
  StorageSize size{rows.size() * sizeof(ParameterValues), 1};
  for (const NodeStoragePlan& row : rows) {
    if (row.parameter_count == 0) continue;
    size.bytes += row.parameter_count * (row.parameter_law ? sizeof(double) : sizeof(float));
    ++size.allocations;
  }
  return size;
}

StorageSize instrument_array_storage(std::span<const NodeStoragePlan> rows, const ResourceShape& shape) noexcept {
  const StorageSize matrix = parameter_matrix_storage(rows);
  const StorageSize slots = resource_slot_storage(shape);
  // The matrix is counted twice and the slots once.
  return {2 * matrix.bytes + slots.bytes, 2 * matrix.allocations + slots.allocations};
}

tl::expected<RecipeTotals, StorageLayoutError> recipe_totals(StorageSize live, StorageSize staged,
                                                             StorageSize plan_total, bool requires_staging,
                                                             bool staged_asked, StorageSize resources) {
  StorageSize voices = plan_total;
  // A plan that requires staging already includes the twin in plan_total, so adding it here would
  // count it twice.
  if (staged_asked && !requires_staging) {
    const auto both = checked_add(live, staged);
    if (!both) return tl::unexpected(both.error());
    voices = *both;
  }
  const auto total = checked_add(voices, resources);
  if (!total) return tl::unexpected(total.error());
  return RecipeTotals{voices, *total};
}

}  // namespace tambrelo
