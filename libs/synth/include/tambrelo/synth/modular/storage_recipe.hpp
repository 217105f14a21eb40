#pragma once
// The storage a modular instrument will own, planned whole before anything is
// allocated: its voice bank (and the cold twin's when it renders staged), the
// prepared resources, and the total a pooled build admits. The voice plan
// comes from the voice runtime the instrument is built over. Construction
// thread.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace tambrelo {

// What the recipe reads of a runtime's voice plan: the rate it settled, the
// staging flag and the bank's size.
template <class P>
concept RecipeVoicePlan = std::copy_constructible<P> && requires(const P& plan) {
  { plan.sample_rate } -> std::convertible_to<float>;
  { plan.requires_staging } -> std::convertible_to<bool>;
  { plan.live } -> std::convertible_to<StorageSize>;
};

// What building reads of it beyond: the bank's topology and one parameter-row
// plan per node.
template <class P>
concept BankVoicePlan = RecipeVoicePlan<P> && requires(const P& plan) {
  { plan.topology } -> std::convertible_to<VoiceTopology>;
  {std::span<const NodeStoragePlan>(plan.rows)};
};

// A runtime plans a patch's voices at a rate, a voice count and a voice mode.
template <class R>
concept VoicePlanningRuntime = BankVoicePlan<typename R::Plan> &&
    requires(const ModularProgram& program, float rate, std::uint64_t voices, const MonoSettings& mode) {
  { R::plan_voices(program, rate, voices, mode) } -> std::same_as<tl::expected<typename R::Plan, StorageLayoutError>>;
};

struct RecipeTotals {
  StorageSize instrument_voice;  // what the instrument's voice reservation holds
  StorageSize total;             // instrument voice plus resources
  friend bool operator==(const RecipeTotals&, const RecipeTotals&) = default;
};

// With `staged` asked of a patch that does not require staging the voices
// hold live plus staged size, otherwise the plan's total; each sum checked
// component by component.
tl::expected<RecipeTotals, StorageLayoutError> recipe_totals(StorageSize live, StorageSize staged,
                                                             StorageSize plan_total, bool requires_staging,
                                                             bool staged_asked, StorageSize resources);

// One parameter matrix of the plan's rows: its row list and every row that
// holds a value, each one allocation.
StorageSize parameter_matrix_storage(std::span<const NodeStoragePlan> rows) noexcept;

// What an instrument holds beside its voices and resources: its two
// parameter matrices and the resources' slot lists.
StorageSize instrument_array_storage(std::span<const NodeStoragePlan> rows, const ResourceShape& shape) noexcept;

// The staged storage's own record, one allocation. Its layout is the same over
// every voice runtime (the bank holds its voices behind arrays), and the
// instrument checks that the record it creates is this size.
StorageSize checkpoint_record_storage() noexcept;

// The sizes count what building allocates: the live size is the bank and the
// instrument's arrays, the staged size a second of each (the cold twin) and the
// checkpoint record.
template <RecipeVoicePlan Plan>
struct StorageRecipe {
  Plan voice_plan;
  ResourcePlan resource_plan;
  float sample_rate = 48'000.0f;  // the voice plan's sanitised rate
  bool requires_staging = false;
  StorageSize instrument_arrays;
  StorageSize live_voice_size;
  StorageSize staged_size;
  StorageSize plan_total;
  StorageSize resource_size;
  StorageSize instrument_voice_size;
  StorageSize total;
};

// The voice plan's error, or the resource plan's, unchanged. The voice mode
// is the patch's unless given.
template <VoicePlanningRuntime Runtime>
tl::expected<StorageRecipe<typename Runtime::Plan>, StorageLayoutError> plan_modular_storage(
    const SharedBlock<ModularProgram>& patch, float sample_rate, std::uint64_t voice_count, bool staged,
    const std::optional<MonoSettings>& voice_mode = std::nullopt) {
  using Recipe = StorageRecipe<typename Runtime::Plan>;
  const auto overflow = tl::unexpected(StorageLayoutError::CapacityOverflow);
  // 1. The voices
  auto voices = Runtime::plan_voices(*patch, sample_rate, voice_count, voice_mode.value_or(patch->voice_mode));
  if (!voices) return tl::unexpected(voices.error());
  // 2. The macros, 3. the resources at the settled rate
  auto resources = plan_program_resources(patch, voices->sample_rate, patch->initial_macro_values());
  if (!resources) return tl::unexpected(resources.error());
  Recipe recipe{std::move(*voices), std::move(*resources), 48'000.0f, false, {}, {}, {}, {}, {}, {}, {}};
  const auto& plan = recipe.voice_plan;
  recipe.sample_rate = plan.sample_rate;
  recipe.requires_staging = plan.requires_staging;
  recipe.resource_size = recipe.resource_plan.total;
  // The bank with the instrument's arrays; the twin's again with the record.
  recipe.instrument_arrays = instrument_array_storage(plan.rows, resource_shape(*patch));
  const auto live = checked_add(plan.live, recipe.instrument_arrays);
  if (!live) return overflow;
  const auto staged_size = checked_add(*live, checkpoint_record_storage());
  if (!staged_size) return overflow;
  recipe.live_voice_size = *live;
  recipe.staged_size = *staged_size;
  if (recipe.requires_staging) {
    const auto both = checked_add(*live, *staged_size);
    if (!both) return overflow;
    recipe.plan_total = *both;
  } else {
    recipe.plan_total = *live;
  }
  // 4. and 5. The instrument's voice share and the total
  const auto totals = recipe_totals(recipe.live_voice_size, recipe.staged_size, recipe.plan_total,
                                    recipe.requires_staging, staged, recipe.resource_size);
  if (!totals) return tl::unexpected(totals.error());
  recipe.instrument_voice_size = totals->instrument_voice;
  recipe.total = totals->total;
  return recipe;
}

}  // namespace tambrelo
