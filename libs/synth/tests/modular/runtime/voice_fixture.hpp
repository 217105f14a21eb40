#pragma once
// Voices of one program built from its storage plan and prepared resources
// (without a pool), and the small pieces the voice tests build programs
// from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "support/program_builder.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/storage/voice_builders.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace tambrelo::test {

inline SharedBlock<ModularProgram> share(ModularProgram program) {
  return SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(std::move(program)));
}

struct VoiceSet {
  SharedBlock<ModularProgram> program;
  VoiceStoragePlan plan;
  std::optional<PreparedResources> resources;

  explicit VoiceSet(ModularProgram p, std::uint64_t voices = 4, float rate = 48'000.0f) : program(share(std::move(p))) {
    plan = plan_voice_storage(*program, rate, voices, program->voice_mode).value();
    const ResourcePlan resource_plan =
        plan_program_resources(program, plan.sample_rate, program->initial_macro_values()).value();
    resources.emplace(prepare_program_resources(resource_plan, resource_shape(*program), std::nullopt));
  }
  // Voices of one index are built alike.
  ModularVoice voice(std::uint64_t index = 0) const { return ModularVoice(program.clone(), index, *resources, plan); }
};

// An input reading one signal slot (gain x signal + offset), `delay` samples
// back in the history region at `base` when delayed.
inline InputSlot wire(std::size_t slot, float gain = 1.0f, float offset = 0.0f, std::uint16_t delay = 0,
                      std::size_t base = 0) {
  InputSlot input;
  input.connections.push_back(
      InputConnection{MappingValue::binary32(gain), MappingValue::binary32(offset), slot, delay, base});
  return input;
}

inline InputSlot by_default(InputDefault source, std::uint8_t argument = 0) {
  InputSlot input;
  input.default_source = source;
  input.default_argument = argument;
  return input;
}

// Attack 0.5 ms, decay 1 ms to a sustain of 1, unit voice gain: from
// kSteadyFrames frames after a note start on at 48 kHz the envelope holds 1
// exactly and a frame is its sub-sample times the velocity response.
inline AmplitudeSettings steady_amplitude(float velocity_amount = 0.0f) {
  return AmplitudeSettings{0.5f, 1.0f, 1.0f, 30'000.0f, velocity_amount, 1.0f};
}
inline constexpr std::size_t kSteadyFrames = 200;

}  // namespace tambrelo::test
