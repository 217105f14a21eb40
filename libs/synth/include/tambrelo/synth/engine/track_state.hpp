#pragma once
// One engine track: its instrument, sequence, alignment, gain and old tails.
// Built with the engine; touched only by the audio thread afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tambrelo/effects/effect_graph.hpp"
#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/latency/track_alignment.hpp"
#include "tambrelo/synth/playback/track_sequence.hpp"
#include "tambrelo/synth/replacement/old_tail.hpp"

namespace tambrelo {

inline constexpr double kGainGlideMs = 15.0;

struct TrackState {
  std::optional<WorkModel> work_model;  // as describe() answered
  TrackSequence sequence;
  TrackAlignment alignment;
  float latency = 0.0f;  // the latency the alignment was built for
  std::unique_ptr<Instrument> instrument;
  // Reserved at construction; the replacement commit fills them.
  std::vector<OldTailSlot> old_tails;
  // Swapped in and out only by an effect hand-off.
  std::unique_ptr<EffectGraph> insert;
  Smoother gain;                                // 15 ms; its target is the gain target
  std::uint64_t generation = 0;                 // advanced by each installed replacement or mapping
  std::optional<ChannelExpression> expression;  // the remembered channel expression
  float sanitized_gain = 1.0f;
  std::uint8_t sequence_muted = 0;
  std::uint8_t sustain = 0;

  bool modelled() const noexcept { return work_model.has_value(); }
  // The track's instrument and every occupied old tail.
  std::uint64_t active_voices() const noexcept;
};

}  // namespace tambrelo
