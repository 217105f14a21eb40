#include "tambrelo/synth/instruments/fm/fm_synth.hpp"

#include <vector>

#include "tambrelo/synth/voice/model_output.hpp"

namespace tambrelo {

namespace {

std::vector<FmVoice> make_voices(float sample_rate, std::uint64_t voices, const FmPatch& patch) {
  return std::vector<FmVoice>(model_voice_count(voices), FmVoice(sample_rate, patch));
}

}  // namespace

FmSynth::FmSynth(float sample_rate, std::uint64_t voices, const FmPatch& patch)
    : PolyphonicModel(make_voices(model_sample_rate(sample_rate), voices, FmPatch::sanitized(patch)),
                      model_sample_rate(sample_rate), FmPatch::sanitized(patch).gain),
      patch_(FmPatch::sanitized(patch)) {}

void FmSynth::apply_event(const InstrumentEvent& event) noexcept {
  if (!event.is(InstrumentEventKind::Fm)) return;
  const FmPatch p = FmPatch::sanitized(event.read<FmPatch>());
  output_.gain().set_target(p.gain);
  for (FmVoice& voice : pool_.voices()) voice.set_patch(p);
  patch_ = p;
}

void FmSynth::reset() noexcept {
  reset_voices(patch_.gain);
}

}  // namespace tambrelo
