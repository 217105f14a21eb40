#pragma once
// Small patches and builds for the modular instrument's tests: a patch of two
// constants (polyphonic, or mono with a glide law), built over the recording
// runtime with or without a pool.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "support/program_builder.hpp"
#include "support/recording_runtime.hpp"
#include "tambrelo/synth/modular/modular_instrument.hpp"

namespace tambrelo::test {

using RecordingInstrument = ModularInstrument<RecordingRuntime>;

inline SharedBlock<ModularProgram> shared_program(ModularProgram program) {
  return SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(std::move(program)));
}

// Two constant nodes, every key tuned by equal temperament.
inline ProgramBuilder two_constants_builder() {
  ProgramBuilder builder;
  builder.node(1, NodeKind::Constant{})
      .outputs(NodeId{1}, 0, 1)
      .node(2, NodeKind::Constant{})
      .outputs(NodeId{2}, 1, 1)
      .signals(2);
  return builder;
}

inline SharedBlock<ModularProgram> two_constants_patch() { return two_constants_builder().build().value(); }

inline SharedBlock<ModularProgram> mono_patch() {
  return two_constants_builder().mono(MonoSettings{kGlideLawOff}).build().value();
}

inline RecordingInstrument recording_instrument(const SharedBlock<ModularProgram>& patch, std::uint64_t voices = 4,
                                                float rate = 48'000.0f) {
  return build_modular_instrument<RecordingRuntime>(rate, voices, patch);
}

// Resets the recording runtime's plan settings around each test.
struct RecordingSettingsScope {
  RecordingSettingsScope() { RecordingRuntime::settings() = {}; }
  ~RecordingSettingsScope() { RecordingRuntime::settings() = {}; }
  RecordingSettingsScope(const RecordingSettingsScope&) = delete;
  RecordingSettingsScope& operator=(const RecordingSettingsScope&) = delete;
};

}  // namespace tambrelo::test
