/*
 * Builds an engine from a configuration and carries out later changes and queries on it.
 * Construction runs in dependent steps: instruments come first because the latency plan needs
 * their latencies, the final delay alignments need the plan, and the shared state is sized from
 * the tracks and filled before the engine takes it over. Bad gains, transport settings and voice
 * caps are replaced by defaults or clamped, while refused resources come back as errors when a
 * pool is in use.
 */
#include "tambrelo/synth/engine/synth_engine.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/engine/budgeted_instrument.hpp"
#include "tambrelo/synth/engine/dispatch.hpp"
#include "tambrelo/synth/engine/sample_rate.hpp"
#include "tambrelo/synth/latency/latency_plan.hpp"

namespace tambrelo {

namespace {

// Up to 2^53 a double holds whole beats exactly; beyond it neighbouring integers start to merge.
constexpr double kMaxTransportBeat = 9007199254740992.0;  // 2^53
constexpr double kMaxTempo = 1000000.0;

bool valid_beat(double beat) noexcept { return std::isfinite(beat) && std::fabs(beat) <= kMaxTransportBeat; }
bool valid_tempo(double tempo) noexcept { return std::isfinite(tempo) && tempo > 0.0 && tempo <= kMaxTempo; }

// The default transport (beat 0, 120 BPM, running) unless the setting is whole
// and valid.
Transport initial_transport(const TransportSetting& setting, float rate) noexcept {
  Transport t;
  t.sample_rate = static_cast<double>(rate);
  // One bad part discards the whole setting: a valid beat 4 with tempo 0 gives beat 0 at 120 BPM,
  // not beat 4 at 120. A running value of 2 also selects the default.
  const bool use_default = setting.start == TransportSetting::Start::Absent ||
                           (setting.start == TransportSetting::Start::Beat && !valid_beat(setting.beat)) ||
                           (setting.tempo && !valid_tempo(*setting.tempo)) || setting.running == 2;
  if (use_default) return t;
  t.anchor_beat = setting.start == TransportSetting::Start::Beat ? setting.beat : 0.0;
  t.tempo_bpm = setting.tempo.value_or(120.0);
  t.running = setting.running;
  return t;
}

// Zero asks for the default of 128; other values are held to 8..1024, so 3 becomes 8 and 5000
// becomes 1024.
std::uint64_t sanitize_voice_cap(std::uint64_t cap) noexcept {
  return cap == 0 ? 128 : std::clamp<std::uint64_t>(cap, 8, 1024);
}

}  // namespace

tl::expected<SynthEngine, AdmissionError> build_engine(float sample_rate, EngineConfig config,
                                                       const std::shared_ptr<ResourcePool>& pool,
                                                       EngineOptions options) {
  const InstrumentBuilder& builder =
      options.instrument_builder ? options.instrument_builder : InstrumentBuilder(build_instrument);
  SynthEngine engine;

  // 1. Sample rate
  const float rate = sanitize_sample_rate(sample_rate);
  engine.sample_rate_ = rate;

  // 2. Tracks
  engine.tracks_.reserve(config.tracks.size());
  for (std::size_t index = 0; index < config.tracks.size(); ++index) {
    TrackSpec& spec = config.tracks[index];
    // NaN and infinity are replaced here because the clamp to 0..4 below would let NaN through.
    const float gain = finite_or(spec.gain, 1.0f);

    std::vector<SequenceNote> notes;
    std::uint64_t extent = 0;
    if (spec.sequence) {
      notes = std::move(*spec.sequence);
      // The extent counts only together with a sequence; without one the track adds 0 to the
      // engine's longest extent.
      extent = spec.extent;
    }
    engine.sequence_extent_ = std::max(engine.sequence_extent_, extent);

    auto instrument = builder(rate, spec.instrument, pool, false);
    if (!instrument) {
      // With a pool, a refusal is an ordinary result for the caller; without one nothing is
      // expected to limit construction, so a failure stops the program.
      if (pool) return tl::unexpected(instrument.error());
      stop_program_fmt("ordinary instrument construction has no resource limit: {}", debug(instrument.error()));
    }

    TrackState track;
    // Latency and model are read here because the instrument is moved into the track further down.
    track.latency = (*instrument)->latency_frames();
    track.work_model = (*instrument)->describe();
    // Provisional: no delay, no reservation. It is not checked here, so that an
    // invalid latency is reported by the plan below.
    track.alignment.latency = track.latency;
    track.sanitized_gain = std::clamp(gain, 0.0f, 4.0f);
    track.gain = Smoother(static_cast<double>(track.sanitized_gain), kGainGlideMs, static_cast<double>(rate));
    track.sequence = TrackSequence(std::move(notes), extent);
    track.instrument = std::move(*instrument);
    // A track beyond the end of the slot list gets no old-tail storage.
    const std::uint64_t slots = index < options.old_tail_slots.size() ? options.old_tail_slots[index] : 0;
    track.old_tails.resize(static_cast<std::size_t>(slots));
    engine.tracks_.push_back(std::move(track));
  }

  // A budget admits against models only: every track must have one.
  if (options.work_budget) {
    for (const TrackState& track : engine.tracks_) {
      if (!track.modelled()) return tl::unexpected(AdmissionError{LayoutError::InvalidShape});
    }
    engine.work_budget_ = options.work_budget;
  }

  // 3. Plan latency
  const float plan = plan_latency(engine.tracks_);

  // 4. Final alignments (the provisional ones hold no reservation)
  for (TrackState& track : engine.tracks_) {
    // A second pass over the tracks, because the plan is made from all of them together. A refusal
    // here drops the half-built engine and returns the error.
    auto alignment = TrackAlignment::try_new(track.latency, plan, pool);
    if (!alignment) return tl::unexpected(to_admission_error(alignment.error()));
    track.alignment = std::move(*alignment);
  }

  // 5. Voice cap
  engine.voice_cap_ = sanitize_voice_cap(config.voice_cap);

  // 6. Master gain (clamped with the smoother, step 10)
  const float master = finite_or(config.master_gain, 1.0f);

  // 7. Playback
  switch (config.playback.kind) {
    case PlaybackCommand::Kind::LoopCleared:
    case PlaybackCommand::Kind::Loop: engine.playback_.set_loop(config.playback); break;
    case PlaybackCommand::Kind::Play: engine.playback_.playing = 1; break;
    case PlaybackCommand::Kind::Seek: engine.playback_.position = config.playback.position; break;
    case PlaybackCommand::Kind::Stop: break;
  }

  // 8., 13. Shared state with the per-track lists
  auto shared = std::make_shared<EngineShared>(engine.tracks_.size(), plan, options.mpe_receivers.size());
  engine.mpe_receivers_.reserve(options.mpe_receivers.size());
  for (const MpeReceiverOptions& receiver : options.mpe_receivers) {
    // Watchers read the receiver's starting layout before its first command.
    const std::size_t source = engine.mpe_receivers_.size();
    shared->publish_mpe_status(source, engine.mpe_receivers_.emplace_back(receiver).status());
  }
  for (std::size_t i = 0; i < engine.tracks_.size(); ++i) shared->set_track_work_model(i, engine.tracks_[i].work_model);
  for (std::size_t i = 0; i < engine.tracks_.size(); ++i) {
    shared->track(i).accepts_identified_notes.store(engine.tracks_[i].instrument->accepts_identified_notes() ? 1 : 0,
                                                    std::memory_order_relaxed);
  }
  for (std::size_t i = 0; i < engine.tracks_.size(); ++i) {
    shared->track(i).accepts_parameter_events.store(engine.tracks_[i].instrument->accepts_parameter_events() ? 1 : 0,
                                                    std::memory_order_relaxed);
  }

  // 9. Transport
  engine.transport_ = initial_transport(config.transport, rate);
  shared->publish_transport(engine.transport_.beat_position(), engine.transport_.tempo_bpm, engine.transport_.running);

  // 10. Master gain smoother
  engine.master_gain_ =
      Smoother(static_cast<double>(std::clamp(master, 0.0f, 4.0f)), kGainGlideMs, static_cast<double>(rate));
  // 11. Scratch buffers are zero; 12. the pool
  engine.pool_ = pool;
  // The replacement channel, when asked for
  if (options.replacement_slots != 0) {
    // Control slots are honoured only inside this branch: an engine without replacement slots has
    // no control mailbox either.
    engine.replacement_.stream = std::make_shared<const ReplacementStream>();
    engine.replacement_.requests = OwnedMailbox<ReplacementRequest>(options.replacement_slots);
    if (options.control_slots != 0) engine.replacement_.controls = OwnedMailbox<EffectHandoff>(options.control_slots);
  }
  // Handed over last, since the steps above publish the starting figures through the local
  // pointer.
  engine.shared_ = std::move(shared);
  return engine;
}

SynthEngine::SynthEngine(float sample_rate, EngineConfig config) {
  auto built = build_engine(sample_rate, std::move(config), nullptr, EngineOptions{});
  if (!built) stop_program_fmt("ordinary engine construction has no resource limit: {}", debug(built.error()));
  *this = std::move(*built);
}

SynthEngine::~SynthEngine() = default;

std::uint64_t SynthEngine::active_voices() const noexcept { return total_active_voices(tracks_); }

// ---- commands -------------------------------------------------------------

void SynthEngine::set_track_mute(std::size_t index, bool muted) noexcept {
  // The index must be below the track count.
  TrackState& track = tracks_[index];
  const std::uint8_t state = muted ? 1 : 0;
  // A repeated unmute must not seek again, and a repeated mute must not cut notes played since the
  // first one.
  if (track.sequence_muted == state) return;
  track.sequence_muted = state;
  if (muted) {
    BudgetedInstrument forward = BudgetedInstrument::forwarding(*track.instrument);
    // The sequence first releases the notes it started, then everything else on the instrument is
    // let go and the sustain state cleared, so nothing hangs while the track is no longer stepped.
    track.sequence.release_sounding(forward);
    track.instrument->all_notes_off();
    track.sustain = 0;
  } else {
    // A muted track is not stepped, so its sequence lags behind playback; the seek brings it to
    // the current position.
    track.sequence.seek(playback_.position);
  }
}

void SynthEngine::change_transport(const TransportChange& change) noexcept {
  // 1., 2. An invalid beat or tempo drops the whole command
  const bool beat_start = change.start == TransportChange::Start::Beat;
  // Both checks come before any assignment, so a bad tempo cannot leave a new beat half applied.
  if (beat_start && !valid_beat(change.beat)) return;
  if (change.has_tempo != 0 && !valid_tempo(change.tempo)) return;
  const double tempo = change.has_tempo != 0 ? change.tempo : transport_.tempo_bpm;
  // 3. A new anchor
  if (beat_start) {
    transport_.anchor_beat = change.beat;
    transport_.set_frames(0);
    transport_.running = change.running;
    transport_.tempo_bpm = tempo;
    return;
  }
  // 4. Keep: re-anchor at the current beat when anything changes
  if (tempo == transport_.tempo_bpm && change.running == transport_.running) return;
  // The beat must be read before the frame count, tempo and running state change, as it follows
  // from the old values. From anchor 0 at 120 BPM, two seconds give beat 4; that becomes the
  // anchor, and a new tempo of 60 counts on from 4 instead of re-timing the past.
  transport_.anchor_beat = transport_.beat_position();
  transport_.set_frames(0);
  transport_.tempo_bpm = tempo;
  transport_.running = change.running;
}

std::optional<ReplacementHandles> SynthEngine::replacement_handles() const {
  if (!replacement_.enabled()) return std::nullopt;
  return ReplacementHandles{replacement_.stream, replacement_.requests, replacement_.controls};
}

// An unknown scope, a track out of range or an absent effects record gives null rather than an
// error, so callers must test the result. The track number is ignored for the master scope.
EffectGraph* SynthEngine::effect_graph(EffectScope scope, std::uint64_t track) noexcept {
  if (scope == EffectScope::Master) return replacement_.effects ? replacement_.effects->master.get() : nullptr;
  if (scope != EffectScope::Track) return nullptr;
  return track < tracks_.size() ? tracks_[track].insert.get() : nullptr;
}

// ---- probe ----------------------------------------------------------------

tl::expected<void, ProbeError> SynthEngine::probe_track(const TrackProbe& request,
                                                        ParameterAnswer& answer) const noexcept {
  if (request.track >= tracks_.size()) return tl::unexpected(ProbeError{ProbeError::Kind::MissingTrack, 0, 0});
  const TrackState& track = tracks_[request.track];
  // A mismatch means the request was addressed to another generation of this track; the error
  // carries the current generation so that the caller can tell how the two differ.
  if (request.generation != track.generation) {
    return tl::unexpected(ProbeError{ProbeError::Kind::StaleGeneration, track.generation, 0});
  }
  TAMBRELO_INVARIANT(request.query != nullptr, "track probe carries a query");
  auto answered = track.instrument->probe_parameter_wide(*request.query, answer);
  if (!answered) return tl::unexpected(ProbeError{ProbeError::Kind::InstrumentRefusal, 0, answered.error()});
  return {};
}

}  // namespace tambrelo
