#pragma once
// The production voice runtime of the modular instrument: the plan, build and
// voice operations the instrument is written over, bundled as one type so that
// tests can put a recording runtime in its place.

#include <cstdint>

#include <tl/expected.hpp>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/storage/parameter_matrix.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace tambrelo {

struct ModularRuntime {
  using Plan = VoiceStoragePlan;
  using Voice = ModularVoice;

  // Construction thread.
  static tl::expected<Plan, StorageLayoutError> plan_voices(const ModularProgram& program, float sample_rate,
                                                            std::uint64_t voice_count, const MonoSettings& mode) {
    return plan_voice_storage(program, sample_rate, voice_count, mode);
  }

  // One voice of the plan with its own reference on the patch. Its controls
  // start from the patch's values; the instrument's effective rows reach it
  // through parameter updates. Construction thread.
  static Voice build_voice(const Plan& plan, const SharedBlock<ModularProgram>& patch,
                           const PreparedResources& resources, const ParameterMatrix& /*effective*/,
                           std::uint64_t index) {
    return ModularVoice(patch.clone(), index, resources, plan);
  }
};

}  // namespace tambrelo
