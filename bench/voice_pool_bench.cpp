// VoicePool note-on cost when every voice is held, so each note-on scans the
// whole pool and steals the oldest voice. The voice answers from its envelope
// stage, as the synthesised models' voices do.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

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
  // Fill the pool; keys cycle over all 128 so no note finds its key's voice
  // still sounding (it was stolen 64 notes ago).
  std::uint8_t key = 0;
  for (std::size_t i = 0; i < voices; ++i) pool.note_on(key++ & 127, 0.0f, 0.8f);
  for (auto _ : state) {
    pool.note_on(key & 127, 0.0f, 0.8f);
    ++key;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_NoteOnWithStealing)->Arg(64);

}  // namespace
