#include "tambrelo/synth/modular/storage_recipe.hpp"

namespace tambrelo {

tl::expected<RecipeTotals, StorageLayoutError> recipe_totals(StorageSize live, StorageSize staged,
                                                             StorageSize plan_total, bool requires_staging,
                                                             bool staged_asked, StorageSize resources) {
  StorageSize voices = plan_total;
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
