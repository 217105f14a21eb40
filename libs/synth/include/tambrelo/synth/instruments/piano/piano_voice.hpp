#pragma once
// One slot of the piano's voice pool: the all-sound-off fade that every voice
// shares, around one of three sound sources fixed when the pool is built (a
// streamed, modal or resident voice). Audio thread after construction.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "tambrelo/synth/instruments/piano/modal_voice.hpp"
#include "tambrelo/synth/instruments/piano/piano_voice_laws.hpp"
#include "tambrelo/synth/instruments/piano/resident_voice.hpp"
#include "tambrelo/synth/instruments/piano/streamed_voice.hpp"

namespace tambrelo {

class PianoVoice {
 private:
  // One branch on the source kind per call; the voices' loops run inside.
  template <class Self, class F>
  static decltype(auto) visit_source(Self& self, F&& f) noexcept {
    switch (self.source_.index()) {
      case 0: return f(*std::get_if<0>(&self.source_));
      case 1: return f(*std::get_if<1>(&self.source_));
      default: return f(*std::get_if<2>(&self.source_));
    }
  }
  template <class F>
  decltype(auto) visit(F&& f) noexcept {
    return visit_source(*this, std::forward<F>(f));
  }
  template <class F>
  decltype(auto) visit(F&& f) const noexcept {
    return visit_source(*this, std::forward<F>(f));
  }

 public:
  using Source = std::variant<StreamedVoice, ModalVoice, ResidentVoice>;

  PianoVoice(float rate, Source source) : fade_(rate), source_(std::move(source)) {}

  // A fading voice is reset before it starts again.
  void start(std::uint8_t key, float note_cents, float velocity) noexcept {
    if (fade_.fading()) {
      visit([](auto& voice) { voice.reset(); });
      fade_.end();
    }
    visit([&](auto& voice) { voice.start(key, note_cents, velocity); });
  }
  void release() noexcept {
    visit([](auto& voice) { voice.release(); });
  }
  // Silence at once, the fade ended.
  void reset() noexcept {
    visit([](auto& voice) { voice.reset(); });
    fade_.end();
  }
  void apply_tone(const PianoTone& tone) noexcept {
    visit([&](auto& voice) { voice.apply_tone(tone); });
  }
  // Adds up to `frames` frames (at most the buffers' length) into the mix.
  void render(std::span<float> left, std::span<float> right, std::size_t frames) noexcept {
    visit([&](auto& voice) { voice.render(left, right, frames, fade_); });
  }
  // All-sound-off: a 3 ms fall to -60 dB, then a reset. The voice is not
  // released.
  void begin_fade() noexcept {
    if (active()) fade_.begin();
  }

  // What the voice pool asks.
  bool active() const noexcept {
    return visit([](const auto& voice) { return voice.active(); });
  }
  bool releasing() const noexcept {
    return fade_.fading() || visit([](const auto& voice) { return voice.releasing(); });
  }
  bool held() const noexcept { return active() && !releasing(); }

  // Lane rendering of a modal voice (modal_lanes.hpp), with its fade.
  void load_lane(ModalLaneBlock& block, std::size_t lane) const noexcept {
    std::get_if<ModalVoice>(&source_)->load_lane(block, lane, fade_);
  }
  void store_lane(const ModalLaneBlock& block, std::size_t lane) noexcept {
    std::get_if<ModalVoice>(&source_)->store_lane(block, lane, fade_);
  }

  // Streamed and resident voices render in two halves (see
  // ResidentVoice::prepare), so that the piano shapes several of them
  // together; only while the fade is not running.
  bool sampled() const noexcept { return !std::holds_alternative<ModalVoice>(source_); }
  void prepare_sampled(SampledRun& run, std::size_t n) noexcept {
    visit_sampled([&](auto& voice) { voice.prepare(run, n); });
  }
  void finish_sampled(SampledRun& run, bool shaped, std::span<float> left, std::span<float> right,
                      std::size_t frames) noexcept {
    visit_sampled([&](auto& voice) { voice.finish(run, shaped, left, right, frames); });
  }
  float sampled_layer_gain() const noexcept {
    if (const auto* v = std::get_if<StreamedVoice>(&source_)) return v->layer_gain();
    return std::get_if<ResidentVoice>(&source_)->layer_gain();
  }
  SampledVoiceBase& sampled_voice() noexcept {
    if (auto* v = std::get_if<StreamedVoice>(&source_)) return *v;
    return *std::get_if<ResidentVoice>(&source_);
  }

  bool fading() const noexcept { return fade_.fading(); }
  const VoiceFade& fade() const noexcept { return fade_; }
  const Source& source() const noexcept { return source_; }
  template <class V>
  const V* as() const noexcept {
    return std::get_if<V>(&source_);
  }

 private:
  template <class F>
  void visit_sampled(F&& f) noexcept {
    if (auto* v = std::get_if<StreamedVoice>(&source_)) return f(*v);
    f(*std::get_if<ResidentVoice>(&source_));
  }

  VoiceFade fade_;
  Source source_;
};

}  // namespace tambrelo
