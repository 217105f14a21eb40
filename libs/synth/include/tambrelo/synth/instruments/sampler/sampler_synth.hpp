#pragma once
// The one-sample stereo sampler (instrument kind 9): every voice plays the
// same shared sample, transposed from its root key. It has no sustain
// handling of its own: the note adapter around it holds note-offs while the
// pedal is down. A sample without frames, or without a rate (which would hold
// every voice on its first frame), makes it ignore note-ons. Built on the
// owner thread; every slot then runs on the audio thread without allocating.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tambrelo/base/cpu_features.hpp"

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/sampler/sampler_spec.hpp"
#include "tambrelo/synth/instruments/sampler/sampler_voice.hpp"
#include "tambrelo/synth/voice/laned_model.hpp"

namespace tambrelo {

static_assert(sizeof(SamplerSpec) <= kInstrumentEventPayloadBytes);

class SamplerSynth final : public LanedModel<SamplerSynth, SamplerVoice, SamplerLaneTier, SamplerLaneBlock> {
 public:
  // Rate: 48000 when not finite, else at least 8000. Voices: 1 when 0, else
  // at most 64, each holding the sample. A null sample plays as an empty one.
  // The spec is sanitised against the sample.
  SamplerSynth(float sample_rate, std::uint64_t voices, std::shared_ptr<const SamplerSample> sample,
               const SamplerSpec& spec);

  void note_on(std::uint8_t key, float cents, float velocity) noexcept override;
  // Kind 6 only: sanitised against the sample, the gain glides to it and
  // every voice applies it.
  void apply_event(const InstrumentEvent& event) noexcept override;
  void reset() noexcept override;

  const SamplerSpec& spec() const noexcept { return spec_; }
  const std::shared_ptr<const SamplerSample>& sample() const noexcept { return sample_; }
  // Note-ons are ignored: the sample has no frames or no rate.
  bool plays_nothing() const noexcept { return sample_->left.empty() || sample_->sample_rate == 0; }

 private:
  friend LanedModel;
  struct HeldSample {};
  // The rate sanitised, the sample not null.
  SamplerSynth(float sample_rate, std::uint64_t voices, std::shared_ptr<const SamplerSample> sample,
               const SamplerSpec& spec, HeldSample);

  void render_lanes(std::span<float> left, std::span<float> right) noexcept;

  std::shared_ptr<const SamplerSample> sample_;
  SamplerSpec spec_;
  SamplerLaneSettings lane_settings_;
};

}  // namespace tambrelo
