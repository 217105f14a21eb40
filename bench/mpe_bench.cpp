// MPE messages through an engine's receiver: a note-on with its sweep over a
// nearly full route table (and the note-off that ends it), and a member
// channel's pitch bend updating 8 routed notes. Aim: 256 commands in one block
// under 1 % of its 5333 us budget, about 200 ns each.

#include <algorithm>
#include <array>
#include <memory>

#include <benchmark/benchmark.h>

#include "tambrelo/synth/engine/synth_engine.hpp"

namespace {

using namespace tambrelo;

// Holds identified notes in a fixed table; nothing renders.
class HeldNotes final : public Instrument {
 public:
  bool accepts_identified_notes() const noexcept override { return true; }
  // The first 127 notes stay held; after them one note at a time comes and
  // goes, so a slot per early counter and one for the newest do.
  bool identified_event(const IdentifiedEvent& e) noexcept override {
    const std::uint64_t id = e.identity();
    const std::uint64_t counter = id & ((std::uint64_t{1} << 56) - 1);
    std::uint64_t& slot = counter < held_.size() ? held_[counter] : newest_;
    if (e.is_start()) {
      slot = id;
      ++count_;
    } else if (e.is_end() && slot == id) {
      slot = 0;
      --count_;
    }
    return true;
  }
  bool identified_key_held(std::uint64_t id) const noexcept override {
    const std::uint64_t counter = id & ((std::uint64_t{1} << 56) - 1);
    return (counter < held_.size() ? held_[counter] : newest_) == id;
  }
  void note_on(std::uint8_t, float, float) noexcept override {}
  void note_off(std::uint8_t) noexcept override {}
  void all_notes_off() noexcept override {}
  void all_sound_off() noexcept override {
    held_.fill(0);
    newest_ = 0;
    count_ = 0;
  }
  void apply_event(const InstrumentEvent&) noexcept override {}
  void render(std::span<float>, std::span<float>) noexcept override {}
  bool is_silent() const noexcept override { return true; }
  std::uint64_t active_voice_count() const noexcept override { return count_; }
  bool is_key_sounding(std::uint8_t) const noexcept override { return false; }
  void reset() noexcept override { all_sound_off(); }

 private:
  std::array<std::uint64_t, 127> held_{};
  std::uint64_t newest_ = 0;
  std::uint64_t count_ = 0;
};

SynthEngine mpe_engine() {
  EngineConfig config;
  config.tracks.resize(2);
  config.voice_cap = 1024;
  EngineOptions options;
  options.mpe_receivers = {{.lower_track = 0, .upper_track = 1, .lower_members = 15, .upper_members = 0}};
  options.instrument_builder = [](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                  bool) -> InstrumentResult { return std::make_unique<HeldNotes>(); };
  return std::move(*build_engine(48000.0f, std::move(config), nullptr, std::move(options)));
}

EngineCommand mpe(std::uint32_t message) {
  return EngineCommand::make(static_cast<std::uint32_t>(EngineCommandTag::MpeMessage), MpeMessagePayload{message, 0});
}

void BM_MpeNoteOnSweepAndNoteOff(benchmark::State& state) {
  SynthEngine engine = mpe_engine();
  // 127 routed notes: each note-on then sweeps the whole table.
  for (int i = 0; i < 127; ++i) {
    dispatch_command(engine, mpe(pack_mpe(MpeKind::NoteOn, static_cast<std::uint8_t>(1 + i % 14),
                                          static_cast<std::uint8_t>(i), 100)));
  }
  const EngineCommand on = mpe(pack_mpe(MpeKind::NoteOn, 15, 64, 100));
  const EngineCommand off = mpe(pack_mpe(MpeKind::NoteOff, 15, 64, 0));
  for (auto _ : state) {
    dispatch_command(engine, on);
    dispatch_command(engine, off);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["routed"] = static_cast<double>(engine.mpe_receivers()[0].status().routed_notes);
  state.counters["rejected"] = static_cast<double>(engine.mpe_receivers()[0].status().rejected_notes);
  state.counters["ns_per_message"] = benchmark::Counter(static_cast<double>(state.iterations() * 2),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MpeNoteOnSweepAndNoteOff);

void BM_MpeMemberBendOverEightNotes(benchmark::State& state) {
  SynthEngine engine = mpe_engine();
  for (int i = 0; i < 8; ++i) dispatch_command(engine, mpe(pack_mpe(MpeKind::NoteOn, 3, 60 + i, 100)));
  std::uint32_t bend = 0;
  for (auto _ : state) {
    dispatch_command(engine, mpe(pack_mpe_bend(3, bend)));
    bend = (bend + 61) & 0x3fff;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ns_per_message"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MpeMemberBendOverEightNotes);

}  // namespace
