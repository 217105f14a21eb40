#pragma once
// The production voice runtime of the modular instrument: the plan, build and
// voice operations the instrument is written over, bundled as one type so that
// tests can put a recording runtime in its place.

#include <cstdint>

#include <tl/expected.hpp>

#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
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
};

}  // namespace tambrelo
