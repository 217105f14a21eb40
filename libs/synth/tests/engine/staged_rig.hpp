#pragma once
// Engines with staged sources: an instrument whose staged view yields
// constant frames and can fault at a chosen attempt, beside plain scripted
// instruments.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_rig.hpp"
#include "tambrelo/synth/modular/modular_services.hpp"

namespace tambrelo::test {

// An instrument with a staged view whose frames are constant; it can fault at
// a given attempt and reports one unit of work per attempt.
class StagedInstrument final : public Instrument, public StagedRender {
 public:
  bool staged = true;
  float value = 0.25f;
  std::uint64_t fault_on_attempt = 0;  // 1-based over the instrument's life; 0 never
  std::uint64_t work_per_attempt = 1;
  SourceRenderError fault{SourceRenderError::NonfiniteSample{}};  // what the faulting attempt reports
  // When set, each attempt reports this integration record instead of the plain unit.
  std::optional<PhaseMixtureWork> phase_work;
  std::uint32_t begins = 0, attempts = 0, accepts = 0, finishes = 0, renders = 0, syncs = 0;
  std::uint32_t last_frames = 0;

  StagedRender* as_staged() noexcept override { return staged ? this : nullptr; }
  void note_on(std::uint8_t, float, float) noexcept override {}
  void note_off(std::uint8_t) noexcept override {}
  void all_notes_off() noexcept override {}
  void all_sound_off() noexcept override {}
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float>, std::span<float>) noexcept override { ++renders; }
  void sync_transport(const Transport&) noexcept override { ++syncs; }
  bool is_silent() const noexcept override { return false; }
  std::uint64_t active_voice_count() const noexcept override { return 0; }
  bool is_key_sounding(std::uint8_t) const noexcept override { return false; }
  void reset() noexcept override {}

  void begin(const Transport&, std::uint32_t frames) noexcept override {
    ++begins;
    last_frames = frames;
    accepted_ = 0;
  }
  StagedFrameAttempt attempt_frame() noexcept override {
    ++attempts;
    StagedFrameAttempt a;
    if (phase_work) {
      RenderWork::add_phase_work(a.work, *phase_work);
    } else {
      a.work.counters[0] = work_per_attempt;
    }
    if (attempts == fault_on_attempt) {
      a.ok = false;
      a.fault = fault;
    }
    return a;
  }
  void accept_frame() noexcept override {
    left_[accepted_] = value;
    right_[accepted_] = -value;
    ++accepted_;
    ++accepts;
  }
  void finish() noexcept override { ++finishes; }
  StagedOutput output() const noexcept override {
    return {std::span<const float>(left_).first(accepted_), std::span<const float>(right_).first(accepted_), false};
  }

 private:
  std::array<float, 256> left_{};
  std::array<float, 256> right_{};
  std::uint32_t accepted_ = 0;
};

struct StagedRig {
  std::vector<StagedInstrument*> staged;
  std::vector<ScriptedInstrument*> scripted;
  std::optional<SynthEngine> engine;
};

// Tracks: 's' staged, 'p' plain scripted.
inline StagedRig staged_engine(const std::string& layout, EngineOptions options = {}) {
  StagedRig rig;
  EngineConfig config;
  config.tracks.resize(layout.size());
  std::size_t next = 0;
  options.instrument_builder = [&rig, layout, next](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                                    bool) mutable -> InstrumentResult {
    if (layout.at(next++) == 's') {
      auto i = std::make_unique<StagedInstrument>();
      rig.staged.push_back(i.get());
      return i;
    }
    auto i = std::make_unique<ScriptedInstrument>(always_rendering());
    rig.scripted.push_back(i.get());
    return i;
  };
  auto built = build_engine(48000.0f, std::move(config), nullptr, std::move(options));
  rig.engine.emplace(std::move(*built));
  return rig;
}

}  // namespace tambrelo::test
