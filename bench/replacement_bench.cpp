// Hot replacement at 256 frames and 48 kHz (a 5333 us budget): the block that
// commits a 16-entry swap request, with the commit's own share; a block with
// 16 old tails still sounding against the same block without them; and a
// track's insert chain of one input node beyond the track's own render.

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "tambrelo/effects/effect_graph_builder.hpp"
#include "tambrelo/synth/engine/engine_renderer.hpp"
#include "tambrelo/synth/engine/insert_chain.hpp"
#include "tambrelo/synth/replacement/commit_replacement.hpp"

namespace {

using namespace tambrelo;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrames = 256;
constexpr float kRate = 48000.0f;
// Also the number of entries in a request, and the count a full commit has to report.
constexpr std::size_t kTracks = 16;

// One sine per held key. Released keys fade by 0.9995 a frame; an endless
// tone never fades, so its tail sounds for as long as the benchmark runs.
class Tone final : public Instrument {
 public:
  explicit Tone(bool endless = false) : endless_(endless) {}
  void note_on(std::uint8_t key, float, float) noexcept override {
    // Slots are taken in turn, so a ninth note overwrites the first even if it still sounds. The
    // benchmarks here start at most six notes on one instrument.
    auto& voice = voices_[voice_count_++ % voices_.size()];
    // The step is in cycles per frame: key 69 gives 440 / 48000, about 0.00917, and key 57 half of
    // that. Both float arguments are ignored, so each note starts at level 0.1.
    voice = {440.0 * std::pow(2.0, (key - 69) / 12.0) / kRate, 0.0, 0.1f, true};
  }
  // The key is ignored: one note_off releases all voices.
  void note_off(std::uint8_t) noexcept override { release(); }
  void all_notes_off() noexcept override { release(); }
  void all_sound_off() noexcept override { voices_ = {}; }
  void apply_event(const InstrumentEvent&) noexcept override {}
  // Adds to the buffers instead of overwriting them, so what they held stays in the mix. The right
  // span must be at least as long as the left, whose size bounds the loop.
  void render(std::span<float> left, std::span<float> right) noexcept override {
    for (Voice& v : voices_) {
      if (v.level == 0.0f) continue;
      for (std::size_t i = 0; i < left.size(); ++i) {
        const float s = v.level * static_cast<float>(std::sin(6.283185307179586 * v.phase));
        left[i] += s;
        right[i] += s;
        v.phase += v.step;
        // A released voice keeps about 0.88 of its level over 256 frames, so from 0.1 it takes
        // some 18,400 frames, or 72 blocks, to pass the cutoff below. Held voices stay at full
        // level whether endless or not.
        if (!v.held && !endless_) v.level *= 0.9995f;
      }
      // Snaps to exactly zero, because the skip above, is_silent and active_voice_count all
      // compare with zero. It is tested once per render call, not per frame.
      if (v.level < 1e-5f) v.level = 0.0f;
      // Keeps only the fraction of a cycle, so the phase stays small however long the benchmark
      // runs: 2.35 cycles leave 0.35.
      v.phase -= std::floor(v.phase);
    }
  }
  // Goes by level and not by held, so a released voice still fading counts as sound.
  bool is_silent() const noexcept override {
    for (const Voice& v : voices_) {
      if (v.level != 0.0f) return false;
    }
    return true;
  }
  std::uint64_t active_voice_count() const noexcept override {
    std::uint64_t n = 0;
    for (const Voice& v : voices_) n += v.level != 0.0f ? 1 : 0;
    return n;
  }
  bool is_key_sounding(std::uint8_t) const noexcept override { return false; }
  void reset() noexcept override { voices_ = {}; }

 private:
  struct Voice {
    double step = 0.0;
    double phase = 0.0;
    float level = 0.0f;
    bool held = false;
  };
  void release() noexcept {
    for (Voice& v : voices_) v.held = false;
  }
  std::array<Voice, 8> voices_{};
  std::size_t voice_count_ = 0;
  bool endless_;
};

// Sixteen tracks, each with a Tone of its own and one slot for an old tail. A failed build aborts,
// since there is no benchmark state here to report it through.
SynthEngine tone_engine(bool endless = false) {
  EngineConfig config;
  config.tracks.resize(kTracks);
  EngineOptions options;
  options.old_tail_slots.assign(kTracks, 1);
  options.replacement_slots = kMaxLeaseSlots;
  options.control_slots = 1;
  options.instrument_builder = [endless](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                         bool) -> InstrumentResult { return std::make_unique<Tone>(endless); };
  auto engine = build_engine(kRate, std::move(config), nullptr, std::move(options));
  if (!engine) std::abort();
  return std::move(*engine);
}

// Calls the instruments directly, so the notes need no engine commands and sound from the next
// render.
void play_chords(SynthEngine& engine) {
  for (TrackState& track : engine.tracks()) {
    for (std::uint8_t key : {60, 64, 67}) track.instrument->note_on(key, 0.0f, 0.8f);
  }
}

// Builds one entry per track. With playing set, the new instruments arrive with three keys already
// held; they are not endless, but held keys do not fade, so they sound on regardless.
std::unique_ptr<ReplacementRequest> swap_every_track(const ReplacementHandles& handles, bool playing) {
  auto request = std::make_unique<ReplacementRequest>();
  for (std::size_t t = 0; t < kTracks; ++t) {
    TrackReplacement& entry = request->entries.emplace_back();
    entry.track = t;
    entry.stream = handles.stream;
    PreparedInstrument prepared;
    prepared.instrument = std::make_unique<Tone>();
    if (playing) {
      for (std::uint8_t key : {62, 65, 69}) prepared.instrument->note_on(key, 0.0f, 0.8f);
    }
    entry.prepared = std::move(prepared);
  }
  return request;
}

// Turns a total over all iterations into a mean per block and its share of the block's budget: a
// mean of 53.3 us out of 5333 us is 1 percent. With no iterations the mean is 0 instead of a
// division by zero.
void report_block(benchmark::State& state, const char* name, double total_us) {
  const double per_block = state.iterations() > 0 ? total_us / static_cast<double>(state.iterations()) : 0.0;
  const double budget = static_cast<double>(block_budget_us(kFrames, kRate));
  state.counters[std::string(name) + "_us"] = per_block;
  state.counters[std::string(name) + "_budget_pct"] = 100.0 * per_block / budget;
}

double us_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

// The block whose start commits 16 swaps (the old instruments are silent, so
// each request is back when the commit ends and is freed between blocks).
void BM_BlockCommittingSixteenSwaps(benchmark::State& state) {
  SynthEngine engine = tone_engine();
  ReplacementHandles handles = *engine.replacement_handles();
  std::vector<float> left(kFrames), right(kFrames);
  double commit_us = 0.0, block_us = 0.0;
  for (auto _ : state) {
    // The request and its sixteen instruments are built before t0, so their allocations stay out
    // of the timings.
    if (handles.requests.deposit(swap_every_track(handles, false)) != nullptr) std::abort();
    const auto t0 = Clock::now();
    const auto outcome = commit_replacement(engine, nullptr, 0);
    const auto t1 = Clock::now();
    engine.render_segment(left, right, {});
    const auto t2 = Clock::now();
    // Checked after t2, so the test costs the measurement nothing. The break is needed because
    // SkipWithError does not end a loop already running.
    if (!outcome || outcome->committed_count != kTracks) {
      state.SkipWithError("the request was refused");
      break;
    }
    commit_us += us_between(t0, t1);
    block_us += us_between(t0, t2);
    // Manual time is given in seconds, hence the division: 250 us is reported as 0.00025.
    state.SetIterationTime(us_between(t0, t2) / 1e6);
    if (handles.requests.collect() == nullptr) std::abort();  // freed here, off the timed path
  }
  // The block's time includes the commit, so the render's part is the difference of the two.
  report_block(state, "commit", commit_us);
  report_block(state, "block", block_us);
}
BENCHMARK(BM_BlockCommittingSixteenSwaps)->UseManualTime();

// 16 tracks with a chord each, with and without the 16 old tails of a swap
// that still sound.
void BM_BlockWithOldTails(benchmark::State& state) {
  const bool tails = state.range(0) != 0;
  // Endless instruments keep the old chords at full level after release; fading ones would drop
  // out during the run and change the load.
  SynthEngine engine = tone_engine(true);
  play_chords(engine);
  ReplacementHandles handles = *engine.replacement_handles();
  if (tails) {
    if (handles.requests.deposit(swap_every_track(handles, true)) != nullptr) std::abort();
    (void)commit_replacement(engine, nullptr, 0);
    // The commit's result is discarded above, so an occupied slot on each track is what shows that
    // the old chord was kept as a tail.
    for (const TrackState& track : engine.tracks()) {
      if (!track.old_tails[0].occupied()) std::abort();
    }
  } else {
    // The same sounding voices on the tracks themselves.
    for (TrackState& track : engine.tracks()) {
      // Brings each track to six voices, as in the other case, where three are in the tail and
      // three in the new instrument. Both cases thus compute 96 sines, and the difference is the
      // cost of keeping tails.
      for (std::uint8_t key : {62, 65, 69}) track.instrument->note_on(key, 0.0f, 0.8f);
    }
  }
  std::vector<float> left(kFrames), right(kFrames);
  double block_us = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    engine.render_segment(left, right, {});
    block_us += us_between(t0, Clock::now());
    benchmark::DoNotOptimize(left.data());
  }
  report_block(state, "block", block_us);
  state.counters["voices"] = static_cast<double>(engine.active_voices());
}
BENCHMARK(BM_BlockWithOldTails)->Arg(0)->Arg(1)->ArgName("old_tails");

std::unique_ptr<EffectGraph> input_only_graph() {
  EffectGraphDescription d;
  NodeDescription input;
  input.kind = static_cast<std::uint8_t>(EffectKind::Input);
  input.node_id = 1;
  d.nodes = {input};
  // The order holds the position of the only node in nodes, 0, and not its node_id, 1.
  d.order = {0};
  auto built = build_effect_graph(d, kRate);
  if (!built) std::abort();
  return std::make_unique<EffectGraph>(std::move(built->graph));
}

// One track's segment through render_track_with_inserts, without a graph and
// with a graph of one input node: the difference is the chain's cost.
void BM_InsertChainPerTrack(benchmark::State& state) {
  SynthEngine engine = tone_engine(true);
  play_chords(engine);
  MasterEffects effects;
  effects.scratch_left.assign(kFrames, 0.0f);
  effects.scratch_right.assign(kFrames, 0.0f);
  // Both tracks hold the same chord on the same kind of instrument, so the graph is the one
  // difference between them.
  TrackState& plain = engine.tracks()[0];
  TrackState& chained = engine.tracks()[1];
  chained.insert = input_only_graph();
  std::vector<float> dry_left(kFrames), dry_right(kFrames), left(kFrames), right(kFrames);
  const StereoBuffers dry{dry_left, dry_right};
  const StereoBuffers target{left, right};
  double plain_us = 0.0, chained_us = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    render_track_with_inserts<false>(plain, &effects, dry, target);
    const auto t1 = Clock::now();
    render_track_with_inserts<false>(chained, &effects, dry, target);
    const auto t2 = Clock::now();
    // The clock reading t1 ends one measurement and starts the other, so each pass needs three
    // readings instead of four.
    plain_us += us_between(t0, t1);
    chained_us += us_between(t1, t2);
    benchmark::DoNotOptimize(left.data());
  }
  const double n = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
  state.counters["track_us"] = plain_us / n;
  state.counters["track_with_chain_us"] = chained_us / n;
  // A difference of two means: 12.5 us with the chain and 12.0 us without give 0.5 us. When the
  // chain costs less than the timing noise, it can come out negative.
  state.counters["chain_us"] = (chained_us - plain_us) / n;
}
BENCHMARK(BM_InsertChainPerTrack);

}  // namespace
