#pragma once
// The plucked-string instrument (instrument kind 7). It has no sustain
// handling of its own: the note adapter around it holds note-offs while the
// pedal is down. Built on the owner thread; every slot then runs on the audio
// thread without allocating.

#include <cstdint>

#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/pluck/pluck_spec.hpp"
#include "tambrelo/synth/instruments/pluck/pluck_voice.hpp"
#include "tambrelo/synth/voice/polyphonic_model.hpp"

namespace tambrelo {

static_assert(sizeof(PluckSpec) <= kInstrumentEventPayloadBytes);

class PluckSynth final : public PolyphonicModel<PluckVoice> {
 public:
  // Rate: 48000 when not finite, else at least 8000. Voices: 1 when 0, else
  // at most 64. The spec is sanitised.
  PluckSynth(float sample_rate, std::uint64_t voices, const PluckSpec& spec);

  // Kind 4 only: every voice takes the sanitised spec at once and its gain
  // becomes the target of the smoothed master gain.
  void apply_event(const InstrumentEvent& event) noexcept override;
  void reset() noexcept override;

  const PluckSpec& spec() const noexcept { return spec_; }

 private:
  PluckSpec spec_;
};

}  // namespace tambrelo
