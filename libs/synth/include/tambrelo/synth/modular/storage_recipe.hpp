#pragma once
// The storage a modular instrument will own, planned whole before anything is
// allocated: its voice bank (and the cold twin's when it renders staged), the
// prepared resources, and the total a pooled build admits. The voice plan
// comes from the voice runtime the instrument is built over. Construction
// thread.

#include <concepts>
#include <cstdint>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"

namespace tambrelo {

// What the recipe reads of a runtime's voice plan: the rate it settled, the
// staging flag and its three sizes (the bank; the twin's voices and the
// checkpoint record; the bank plus, when staging is required, the twin's).
template <class P>
concept RecipeVoicePlan = std::copy_constructible<P> && requires(const P& plan) {
  { plan.sample_rate } -> std::convertible_to<float>;
  { plan.requires_staging } -> std::convertible_to<bool>;
  { plan.live } -> std::convertible_to<StorageSize>;
  { plan.staged } -> std::convertible_to<StorageSize>;
  { plan.total } -> std::convertible_to<StorageSize>;
};

// A runtime plans a patch's voices at a rate, a voice count and a voice mode.
template <class R>
concept VoicePlanningRuntime = RecipeVoicePlan<typename R::Plan> &&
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

template <RecipeVoicePlan Plan>
struct StorageRecipe {
  Plan voice_plan;
  ResourcePlan resource_plan;
  float sample_rate = 48'000.0f;  // the voice plan's sanitised rate
  bool requires_staging = false;
  StorageSize live_voice_size;
  StorageSize staged_size;
  StorageSize plan_total;
  StorageSize resource_size;
  StorageSize instrument_voice_size;
  StorageSize total;
};

// The voice plan's error, or the resource plan's, unchanged.
template <VoicePlanningRuntime Runtime>
tl::expected<StorageRecipe<typename Runtime::Plan>, StorageLayoutError> plan_modular_storage(
    const SharedBlock<ModularProgram>& patch, float sample_rate, std::uint64_t voice_count, bool staged) {
  // 1. The voices
  auto voices = Runtime::plan_voices(*patch, sample_rate, voice_count, patch->voice_mode);
  if (!voices) return tl::unexpected(voices.error());
  // 2. The macros, 3. the resources at the settled rate
  auto resources = plan_program_resources(patch, voices->sample_rate, patch->initial_macro_values());
  if (!resources) return tl::unexpected(resources.error());
  // 4. and 5. The instrument's voice share and the total
  const auto totals =
      recipe_totals(voices->live, voices->staged, voices->total, voices->requires_staging, staged, resources->total);
  if (!totals) return tl::unexpected(totals.error());
  const float rate = voices->sample_rate;
  const bool requires_staging = voices->requires_staging;
  const StorageSize live = voices->live, staged_size = voices->staged, plan_total = voices->total;
  const StorageSize resource_size = resources->total;
  return StorageRecipe<typename Runtime::Plan>{
      std::move(*voices), std::move(*resources),    rate,         requires_staging, live, staged_size, plan_total,
      resource_size,      totals->instrument_voice, totals->total};
}

}  // namespace tambrelo
