// VoicePool note-on cost when every voice is held, so each note-on scans the
// whole pool and steals the oldest voice. The voice answers from its envelope
// stage, as the synthesised models' voices do.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "stealing_note_ons.hpp"
#include "tambrelo/synth/voice/adsr.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace {

struct EnvelopeVoice {
  tambrelo::LegacyAdsr envelope{48000.0f};
  std::uint8_t key = 0;
  float velocity = 0.0f;

  bool active() const noexcept { return !envelope.idle(); }
  bool releasing() const noexcept { return envelope.stage() == tambrelo::AdsrStage::Release; }
  bool held() const noexcept { return active() && !releasing(); }
  void start(std::uint8_t k, float, float v) noexcept {
    key = k;
    velocity = v;
    envelope.start();
  }
  void release() noexcept { envelope.release(); }
};

void BM_NoteOnWithStealing(benchmark::State& state) {
  const auto voices = static_cast<std::size_t>(state.range(0));
  tambrelo::VoicePool<EnvelopeVoice> pool(std::vector<EnvelopeVoice>(voices), false);
  tambrelo::bench::run_stealing_note_ons(state, pool, voices);
}

BENCHMARK(BM_NoteOnWithStealing)->Arg(64);

}  // namespace
