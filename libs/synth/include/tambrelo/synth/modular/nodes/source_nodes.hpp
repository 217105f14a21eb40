#pragma once
// The FM operator and wavetable source nodes: the pitch law, the plain
// ("legacy") phase accumulation with one point evaluation per sample, and the
// boxed reconstructed and moment sources. Which law a node runs is fixed when
// it is built. Construction thread for `make`; the ticks run on the audio
// thread and allocate nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/modular/control_values.hpp"
#include "tambrelo/synth/modular/nodes/node_state.hpp"
#include "tambrelo/synth/modular/nodes/reconstructed_source.hpp"
#include "tambrelo/synth/modular/nodes/wide_oscillator_core.hpp"
#include "tambrelo/synth/modular/tuning.hpp"
#include "tambrelo/synth/wavetable/wavetable_bank.hpp"

namespace tambrelo {

inline constexpr std::size_t kSourceStartPhase = 5;
inline constexpr std::size_t kSourceRestart = 6;

// The FM operator on binary32 arithmetic, plain law: the phase advances by
// f / rate each sample and the tap is the sine of the phase before it, shifted
// by the phase modulation. Inline in the node row.
struct SourceNode {
  double phase = 0.0;  // [0, 1)
  TuningCache tuning;

  // The start phase wrapped into [0, 1).
  static SourceNode make(float start_phase) noexcept;
  // Controls: 0..2 pitch, 3 level, 4 phase modulation index. Inputs: 0..2
  // pitch, 3 phase modulation (radians before the index).
  float tick(std::span<const float> inputs, std::span<const float> controls, float sample_rate) noexcept;
  void restart(double start_phase) noexcept;
};

// It fits the node row, whose largest inline state is the oscillator's.
static_assert(std::is_trivially_copyable_v<SourceNode> && sizeof(SourceNode) <= sizeof(OscillatorNodeState) &&
              alignof(SourceNode) <= alignof(OscillatorNodeState));

// The FM operator on binary32 arithmetic, reconstructed law, in its box.
struct ReconstructedSourceNode final : BoxedNodeState {
  ReconstructedSource source;
  TuningCache tuning;

  ReconstructedSourceNode(float sample_rate, double start_phase,
                          const SharedBlock<reconstruction::ReconstructionTables>& tables)
      : source(sample_rate, start_phase, tables) {}
  float tick(std::span<const float> inputs, std::span<const float> controls, float sample_rate) noexcept;
  static StorageSize storage() noexcept {
    return {sizeof(ReconstructedSourceNode) + ReconstructedSource::kScratchBytes, 2};
  }
};

// The FM operator on native binary64 arithmetic, either law; the binary64
// domain only, with binary64 controls.
struct NativeFmSource final : BoxedNodeState {
  std::uint64_t law = 0;  // 0 legacy, 1 reconstructed
  double phase = 0.0;     // legacy
  std::optional<ReconstructedSource> source;
  Binary64TuningCache tuning;
  float sample_rate = 48000.0f;

  // A non-finite start phase is 0. The reconstructed law needs the tables.
  NativeFmSource(float rate, double start_phase, SourceLaw source_law,
                 const SharedBlock<reconstruction::ReconstructionTables>* tables);
  double tick(std::span<const double> inputs, std::span<const double> controls) noexcept;
  void restart(double start_phase) noexcept;
  void copy_state_from(const NativeFmSource& twin) noexcept;
  static StorageSize storage(SourceLaw law) noexcept {
    return law == SourceLaw::Reconstructed20
               ? StorageSize{sizeof(NativeFmSource) + ReconstructedSource::kScratchBytes, 2}
               : StorageSize{sizeof(NativeFmSource), 1};
  }
};

// The wavetable on the plain law: a band-limited read of the program's bank
// at the phase, shifted by the phase modulation, and the frame position.
// Inline in the node row; the voice's program handle keeps the bank alive.
struct WavetableSourceNode {
  const reconstruction::WavetableBank* bank = nullptr;  // never null
  double phase = 0.0;                                   // [0, 1)
  TuningCache tuning;

  static WavetableSourceNode make(const reconstruction::WavetableBank& bank, float start_phase) noexcept;
  // Controls: 0..2 pitch, 3 level, 4 frame position, 7 phase modulation index.
  // Inputs: 0..2 pitch, 3 phase modulation, 4 frame position offset.
  float tick(std::span<const float> inputs, std::span<const float> controls, float sample_rate) noexcept;
  void restart(double start_phase) noexcept;
};

static_assert(std::is_trivially_copyable_v<WavetableSourceNode> &&
              sizeof(WavetableSourceNode) <= sizeof(OscillatorNodeState) &&
              alignof(WavetableSourceNode) <= alignof(OscillatorNodeState));

}  // namespace tambrelo
