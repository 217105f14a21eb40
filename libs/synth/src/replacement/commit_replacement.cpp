/*
 * Puts prepared replacements into a running engine in two phases. commit_replacement leases one
 * waiting request and checks its entries, source publication, effect work and recording owner
 * before it changes tracks or effects; a failed check refuses the whole group and hands the
 * request back. Only then does it commit, and a failure after the publication step stops the
 * program. A swapped-out instrument moves into an old-tail slot, where the render functions play
 * it until it and its latency line are silent. Generations, counted per track and for the effects,
 * expose requests built against an outdated state.
 */
#include "tambrelo/synth/replacement/commit_replacement.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/engine/budgeted_instrument.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/output/command_recording.hpp"
#include "tambrelo/synth/source/source_program.hpp"

namespace tambrelo {

namespace {

constexpr std::uint64_t kExhausted = std::numeric_limits<std::uint64_t>::max();

using ErrorKind = TrackReplacementError::Kind;

bool line_empty(const LatencyDelay* line) noexcept { return line == nullptr || !line->holds_sound(); }

// Silence of the instrument alone is not enough: sound it made earlier may still be waiting in the
// latency line and would be cut off.
bool tail_finished(OldTail& tail) noexcept { return tail.instrument->is_silent() && line_empty(tail.alignment.line()); }

// Every entry refused with the error, the group status with it nested, and
// the request back to its owner.
void refuse_request(Lease<ReplacementRequest>& lease, const TrackReplacementError& error) noexcept {
  for (TrackReplacement& entry : lease->entries) {
    entry.status.kind = ReplacementStatus::Kind::Refused;
    entry.status.error = error;
  }
  if (lease->publication) lease->publication->status = SourceProgramError::of_replacement(error);
  // Last, because the statuses above live inside the request and may not be written once the owner
  // has it back.
  lease.give_back();
}

// A refusal of the group by the source-program checks.
void refuse_publication(Lease<ReplacementRequest>& lease, const SourceProgramError& error) noexcept {
  for (TrackReplacement& entry : lease->entries) {
    entry.status.kind = ReplacementStatus::Kind::Refused;
    entry.status.error = TrackReplacementError::of(ErrorKind::PublicationRefused);
  }
  if (lease->publication) lease->publication->status = error;
  lease.give_back();
}

// The instrument swap, in its nine steps.
void swap_instrument(SynthEngine& engine, TrackReplacement& entry, EntryRef& ref) noexcept {
  TrackState& track = engine.tracks()[entry.track];
  auto& prepared = std::get<PreparedInstrument>(entry.prepared);
  // 1. The sequence's held keys end on the old instrument
  if (track.sequence.active_count() != 0) {
    // Has to precede the seek in step 3, which empties the key slots without sending any note_off.
    BudgetedInstrument forward = BudgetedInstrument::forwarding(*track.instrument);
    track.sequence.release_sounding(forward);
  }
  // 2. The old instrument releases everything it sounds
  track.instrument->set_sustain(false);
  // The pedal goes up first so that it cannot hold the notes released here and keep the tail in
  // its slot.
  track.instrument->all_notes_off();
  // 3. The sequence starts again from the playback position
  track.sequence.seek(engine.playback().position);
  // 4. Exchange; the entry now holds the old instrument and what it needs
  OldTail& tail = entry.old_tail;
  // Instrument and alignment move as a pair, so what the old instrument still sounds keeps its own
  // delay while the track goes on with the new one.
  tail.instrument = std::exchange(track.instrument, std::move(prepared.instrument));
  tail.alignment = std::exchange(track.alignment, std::move(prepared.alignment));
  tail.work_model = std::exchange(track.work_model, prepared.work_model);
  track.latency = track.alignment.latency;
  tail.gain = track.gain;
  // Read before step 7 overwrites it, so the tail keeps the generation it sounded under.
  tail.generation = track.generation;
  // 5., 6. The new instrument takes the track's expression and pedal
  if (track.expression) (void)track.instrument->set_expression(*track.expression);
  // Step 2 lifted the pedal on the old instrument only; track.sustain still holds the track's
  // pedal, so a pedal held during the swap stays down for new notes.
  track.instrument->set_sustain(track.sustain != 0);
  // 7.
  const std::uint64_t generation = entry.plan.new_generation;
  track.generation = generation;
  entry.status = {ReplacementStatus::Kind::Committed, generation, {}};
  // 8. Shared state of the track
  EngineShared& shared = *engine.shared();
  EngineShared::TrackEntry& published = shared.track(entry.track);
  // Relaxed stores keep each value whole but promise other threads no order among them, so a
  // reader that sees the new generation may not infer that it also sees the new flags.
  published.accepts_identified_notes.store(track.instrument->accepts_identified_notes() ? 1 : 0,
                                           std::memory_order_relaxed);
  published.accepts_parameter_events.store(track.instrument->accepts_parameter_events() ? 1 : 0,
                                           std::memory_order_relaxed);
  shared.set_track_work_model(entry.track, track.work_model);
  published.generation.store(generation, std::memory_order_relaxed);
  // 9. The old tail sounds on in its slot, unless it has nothing left
  if (tail_finished(tail)) {
    // Nothing is left to hear, so the slot stays free and the entry goes back at once with the old
    // instrument in it.
    ref.release();
  } else {
    // The slot takes over the reference, which keeps the entry and the old instrument inside it
    // available until the tail ends. The slot index was found free in preflight, and repeated
    // tracks are refused, so no second entry aims at it.
    track.old_tails[entry.plan.old_tail_slot].occupy(std::move(ref));
  }
}

template <bool Staged>
void render_tails(TrackState& track, StereoBuffers scratch, StereoBuffers target) noexcept {
  for (OldTailSlot& slot : track.old_tails) {
    if (!slot.occupied()) continue;
    // A continuation's reference is released as soon as its mapping is installed, so only swapped
    // instruments reach these slots.
    if (slot.holds_mapping_owner()) stop_program("mapping owners never enter old-tail storage");
    OldTail& tail = *slot.tail();
    // 1. The old instrument through its own latency line and gain
    if constexpr (Staged) {
      render_staged_source(*tail.instrument, tail.alignment.line(), tail.gain, scratch, target);
    } else {
      // Rendering comes before the finished test, so the block in which the tail runs out is still
      // heard.
      render_source(*tail.instrument, tail.alignment.line(), tail.gain, scratch, target);
    }
    // 2. A finished tail gives its request back
    if (tail_finished(tail)) slot.release();
  }
}

}  // namespace

void render_old_tails(TrackState& track, StereoBuffers scratch, StereoBuffers target) noexcept {
  render_tails<false>(track, scratch, target);
}

void render_old_tails_staged(TrackState& track, StereoBuffers scratch, StereoBuffers target) noexcept {
  render_tails<true>(track, scratch, target);
}

// ---- effect hand-offs -------------------------------------------------------

tl::expected<std::uint64_t, EffectHandoff::Refusal> EffectHandoff::preflight(const SynthEngine& engine) const noexcept {
  // Reads only. On success it returns the generation the hand-off will get, for example 8 when the
  // channel stands at 7, and commit must be given that value.
  const ReplacementChannel& channel = engine.replacement();
  // 1. The engine's own control mailbox
  if (!channel.controls || owner != channel.effect_owner()) return tl::unexpected(Refusal::NotEnabled);
  // 2.
  if (channel.effect_generation == kExhausted) return tl::unexpected(Refusal::GenerationExhausted);
  // 3. Running state must carry over wherever both graphs exist
  const MasterEffects* current = channel.effects.get();
  // A graph arriving where none runs has no state to take, and one leaving without a successor has
  // none to give, so just pairs are compared.
  if (effects && effects->master && current != nullptr && current->master &&
      !EffectGraph::is_compatible(*effects->master, *current->master))
    return tl::unexpected(Refusal::IncompatibleState);
  const auto tracks = engine.tracks();
  // The hand-off may list fewer graphs than there are tracks; tracks beyond the list keep their
  // insert, and graphs beyond the tracks are ignored.
  const std::size_t shared = std::min(insert_graphs.size(), tracks.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (insert_graphs[i] && tracks[i].insert && !EffectGraph::is_compatible(*insert_graphs[i], *tracks[i].insert))
      return tl::unexpected(Refusal::IncompatibleState);
  }
  // Every insert graph left installed needs the scratch of the new record,
  // which replaces the engine's: a track graph without it would stop the
  // render loop.
  bool inserts = false;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // Judges the state after the commit: with four tracks and two listed graphs, tracks 0 and 1
    // count by the new entries, where null removes the insert, and tracks 2 and 3 by what they
    // have now.
    inserts = inserts || (i < insert_graphs.size() ? insert_graphs[i] != nullptr : tracks[i].insert != nullptr);
  }
  // A hand-off without an effects record also fails here if an insert remains, because the swap
  // would leave the engine with no scratch at all.
  if (inserts &&
      (!effects || effects->scratch_left.size() < kSubBlockFrames || effects->scratch_right.size() < kSubBlockFrames))
    return tl::unexpected(Refusal::IncompatibleState);
  // 4.
  return channel.effect_generation + 1;
}

std::optional<RecordingToken> EffectHandoff::commit(SynthEngine& engine, std::uint64_t generation) noexcept {
  // Requires a successful preflight on the same engine with nothing changed since; that is why the
  // results of take_state_from can be dropped.
  ReplacementChannel& channel = engine.replacement();
  // 1. The master graph takes the old one's running state
  MasterEffects* current = channel.effects.get();
  if (effects && effects->master && current != nullptr && current->master) {
    (void)EffectGraph::take_state_from(*effects->master, *current->master);
  }
  // 2. Each track's insert graph, likewise, then exchanged
  const auto tracks = engine.tracks();
  const std::size_t shared = std::min(insert_graphs.size(), tracks.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (insert_graphs[i] && tracks[i].insert) (void)EffectGraph::take_state_from(*insert_graphs[i], *tracks[i].insert);
    // Runs for null graphs too, which is how an insert is added or removed. Swapping destroys
    // nothing here: the old graph goes back with the hand-off.
    std::swap(tracks[i].insert, insert_graphs[i]);
  }
  // 3. The records and their storage; the hand-off now holds the old ones
  std::swap(channel.effects, effects);
  std::swap(channel.effects_reservation, reservation);
  // 4.
  result = {Result::Kind::Committed, generation, Refusal::NotEnabled};
  if (!channel.controls) stop_program("preflight admitted effect channel");
  // From here on, control batches prepared for the earlier generation are refused as stale.
  channel.effect_generation = generation;
  // 5.
  if (!recording_owner) return std::nullopt;
  recording_owner->committed = 1;
  return recording_owner->token;
}

// Handles at most one hand-off per call. The lease lasts until the function returns, so the result
// is in place before the owner gets the hand-off back.
std::optional<RecordingToken> consume_control_mailbox(SynthEngine& engine) noexcept {
  // 1.
  const ReplacementChannel& channel = engine.replacement();
  if (!channel.controls) return std::nullopt;
  Lease<EffectHandoff> lease = channel.controls.lease_one();
  if (!lease) return std::nullopt;
  // 2. A refusal goes back written into the hand-off
  auto generation = lease->preflight(engine);
  if (!generation) {
    lease->result = {EffectHandoff::Result::Kind::Refused, 0, generation.error()};
    return std::nullopt;
  }
  // 3. It goes back holding the old graphs
  return lease->commit(engine, *generation);
}

// ---- effect controls --------------------------------------------------------

tl::expected<void, EngineControlError> EffectControlBatch::preflight(const SynthEngine& engine) const noexcept {
  using Kind = EngineControlError::Kind;
  // Tests the whole batch without changing a graph, so that apply either performs all updates or
  // none.
  const ReplacementChannel& channel = engine.replacement();
  // 1.-3.
  if (committed != 0) return tl::unexpected(EngineControlError::of(Kind::AlreadyCommitted));
  if (!channel.controls || owner != channel.effect_owner())
    return tl::unexpected(EngineControlError::of(Kind::WrongEngine));
  // A hand-off committed after the batch was built has raised the generation, and the batch's node
  // addresses may mean other nodes now.
  if (channel.effect_generation != expected_generation)
    return tl::unexpected(EngineControlError::stale(expected_generation, channel.effect_generation));
  // 4. The same complete set of live graphs, each with its recorded layout
  const auto tracks = engine.tracks();
  // Counts each track insert and the master: two inserts and a master make 3, which must equal
  // both graph_count and the number of layouts.
  std::uint64_t live =
      std::count_if(tracks.begin(), tracks.end(), [](const TrackState& t) { return t.insert != nullptr; });
  if (channel.effects && channel.effects->master) ++live;
  if (live != graph_count || layouts.size() != graph_count)
    return tl::unexpected(EngineControlError::of(Kind::InvalidTopology));
  for (const ScopedGraphLayout& scoped : layouts) {
    const EffectGraph* graph = engine.effect_graph(scoped.scope, scoped.track);
    if (graph == nullptr || !graph->matches_layout(scoped.layout))
      return tl::unexpected(EngineControlError::of(Kind::InvalidTopology));
  }
  // 5. Every update addresses a live parameter with a finite value
  for (const EffectControlUpdate& update : updates) {
    if (!std::isfinite(update.value)) return tl::unexpected(EngineControlError::of(Kind::InvalidValue));
    const EffectGraph* graph = engine.effect_graph(update.scope, update.track);
    if (graph == nullptr || !graph->check_parameter(update.node, update.parameter, update.value))
      return tl::unexpected(EngineControlError::of(Kind::UnknownParameter));
  }
  return {};
}

tl::expected<void, EngineControlError> EffectControlBatch::apply(SynthEngine& engine) noexcept {
  // Checks again even when commit_replacement has already done so, since apply can be called on
  // its own and must not begin a batch it cannot finish.
  if (auto checked = preflight(engine); !checked) return checked;
  for (const EffectControlUpdate& update : updates) {
    EffectGraph* graph = engine.effect_graph(update.scope, update.track);
    if (graph == nullptr) stop_program("preflighted effect bus");
    if (!graph->set_parameter(update.node, update.parameter, update.value))
      stop_program("preflighted authoritative effect control");
  }
  // Makes a second apply of the same batch fail with AlreadyCommitted.
  committed = 1;
  return {};
}

// ---- track replacement ------------------------------------------------------

tl::expected<ReplacementPlan, TrackReplacementError> preflight_track_replacement(
    const SynthEngine& engine, const TrackReplacement& entry) noexcept {
  const ReplacementChannel& channel = engine.replacement();
  // 1. Prepared for this engine
  if (!channel.enabled() || entry.stream != channel.stream)
    return tl::unexpected(TrackReplacementError::of(ErrorKind::WrongStream));
  // 2.
  const auto tracks = engine.tracks();
  if (entry.track >= tracks.size())
    return tl::unexpected(TrackReplacementError::with(ErrorKind::NoSuchTrack, entry.track));
  const TrackState& track = tracks[entry.track];
  // 3., 4. Generations
  const std::uint64_t g = track.generation;
  // Without an expected generation the entry is accepted against whatever the track holds now.
  if (entry.expected_generation && *entry.expected_generation != g)
    return tl::unexpected(TrackReplacementError::with(ErrorKind::StaleGeneration, *entry.expected_generation, g));
  if (g == kExhausted) return tl::unexpected(TrackReplacementError::of(ErrorKind::GenerationExhausted));
  // 5. Continuation: the track's instrument must take the mapping unchanged
  if (const auto* continuation = std::get_if<PreparedContinuation>(&entry.prepared)) {
    if (!continuation->mapping) return tl::unexpected(TrackReplacementError::of(ErrorKind::NotEnabled));
    auto checked = track.instrument->preflight_mapping(*continuation->mapping);
    if (!checked) return tl::unexpected(TrackReplacementError::of_mapping(checked.error()));
    // A continuation keeps the instrument and its published work model, so the prepared model has
    // to equal the one in force.
    if (!track.work_model || !(*track.work_model == continuation->work_model))
      return tl::unexpected(TrackReplacementError::of(ErrorKind::NoWorkModel));
    // The slot index 0 is a filler: a continuation leaves no old tail.
    return ReplacementPlan{ReplacementPlan::Mode::Continuation, g + 1, 0};
  }
  // 6. Swap: a modelled instrument under a budget, and a free old-tail slot
  const auto& prepared = std::get<PreparedInstrument>(entry.prepared);
  if (!prepared.instrument) return tl::unexpected(TrackReplacementError::of(ErrorKind::NotEnabled));
  if (!prepared.work_model && engine.work_budget())
    return tl::unexpected(TrackReplacementError::of(ErrorKind::NoWorkModel));
  // Takes the lowest free slot: with slot 0 occupied and slot 1 free the plan carries 1.
  // render_tails only frees slots and swap_instrument fills just the planned one, so the index
  // stays good until the commit.
  const auto free_slot = std::find_if(track.old_tails.begin(), track.old_tails.end(),
                                      [](const OldTailSlot& slot) { return !slot.occupied(); });
  if (free_slot == track.old_tails.end()) return tl::unexpected(TrackReplacementError::of(ErrorKind::NoOldTailSlot));
  return ReplacementPlan{ReplacementPlan::Mode::Swap, g + 1,
                         static_cast<std::uint64_t>(free_slot - track.old_tails.begin())};
}

void commit_mapping_continuation(SynthEngine& engine, TrackReplacement& entry, std::uint64_t generation) noexcept {
  // The instrument stays in place, so sequence position, latency and pedal need no handling and no
  // tail arises.
  auto* continuation = std::get_if<PreparedContinuation>(&entry.prepared);
  if (continuation == nullptr || !continuation->mapping) stop_program("mapping continuation entry");
  TrackState& track = engine.tracks()[entry.track];
  auto installed = track.instrument->install_mapping(*continuation->mapping);
  if (!installed) {
    stop_program_fmt("all mapping owners preflighted before any group mutation: ReplacementError {{ kind: {} }}",
                     static_cast<int>(installed.error().kind));
  }
  track.generation = generation;
  entry.status = {ReplacementStatus::Kind::Committed, generation, {}};
  engine.shared()->track(entry.track).generation.store(generation, std::memory_order_relaxed);
}

std::optional<CommitOutcome> commit_replacement(SynthEngine& engine, SourceProgramRuntime* runtime,
                                                std::uint64_t callback_frames) noexcept {
  // 1.
  ReplacementChannel& channel = engine.replacement();
  if (!channel.enabled()) return std::nullopt;
  // 2. The waiting request, over one slot per entry
  auto leased = channel.requests.lease();
  using LeaseKind = OwnedMailbox<ReplacementRequest>::LeaseOutcome::Kind;
  if (leased.kind == LeaseKind::Nothing) return std::nullopt;
  Lease<ReplacementRequest>& lease = leased.lease;
  if (leased.kind == LeaseKind::Short) {
    refuse_request(lease, TrackReplacementError::of(ErrorKind::NoOldTailSlot));
    return std::nullopt;
  }
  ReplacementRequest& request = *lease;

  // 3. Every entry against the engine, in group order. A track named twice
  //    would plan the same old-tail slot and generation for both entries.
  for (std::size_t i = 0; i < request.entries.size(); ++i) {
    TrackReplacement& entry = request.entries[i];
    auto plan = preflight_track_replacement(engine, entry);
    if (plan) {
      // Searches only the entries before this one, so in the tracks 2, 5, 2 the third is caught.
      // By then the earlier entries have only received a plan, and no track has changed.
      const bool repeated =
          std::any_of(request.entries.begin(), request.entries.begin() + static_cast<std::ptrdiff_t>(i),
                      [&entry](const TrackReplacement& e) { return e.track == entry.track; });
      if (repeated) plan = tl::unexpected(TrackReplacementError::with(ErrorKind::RepeatedTrack, entry.track));
    }
    if (!plan) {
      refuse_request(lease, plan.error());
      return std::nullopt;
    }
    entry.plan = *plan;
  }

  // 4. Source programs. A group may not touch a track the runtime's programs
  //    reserve; a publication needs a runtime, empty note sequences on its
  //    tracks, no effect work beside it and a callback that fits 32 bits,
  //    before the runtime's own preflight.
  std::array<PublicationEntry, kMaxLeaseSlots> bound{};
  // Must not exceed kMaxLeaseSlots, the size of bound.
  const std::size_t bound_count = request.entries.size();
  for (std::size_t i = 0; i < bound_count; ++i) {
    const TrackReplacement& entry = request.entries[i];
    bound[i] = {static_cast<std::uint32_t>(entry.track), entry.expected_generation,
                entry.plan.mode != ReplacementPlan::Mode::None, entry.plan.new_generation};
  }
  const std::span<const PublicationEntry> entries(bound.data(), bound_count);
  using SourceKind = SourceProgramError::Kind;
  if (!request.publication) {
    const bool reserved = runtime != nullptr && std::any_of(request.entries.begin(), request.entries.end(),
                                                            [runtime](const TrackReplacement& e) {
                                                              // The range test comes first and spares the runtime
                                                              // from being asked about a track above 255; such a
                                                              // track counts as not reserved.
                                                              return e.track <= 255 && runtime->reserved(e.track);
                                                            });
    if (reserved) {
      refuse_publication(lease, SourceProgramError::of(SourceKind::SourcesDisabled));
      return std::nullopt;
    }
  } else {
    if (runtime == nullptr) {
      refuse_publication(lease, SourceProgramError::of(SourceKind::SourcesDisabled));
      return std::nullopt;
    }
    const bool effect_work = request.effect_controls || request.effect_handoff;
    auto checked = SourceProgramRuntime::check_request(engine, entries, callback_frames, effect_work);
    if (checked) checked = runtime->preflight_publication(*request.publication, entries, callback_frames, engine);
    if (!checked) {
      refuse_publication(lease, checked.error());
      return std::nullopt;
    }
  }

  // 5. Effects. Controls run after the hand-off is committed, against the new
  //    effect generation, which a batch checked here cannot match: a request
  //    carrying both is refused rather than stopping the program in phase two.
  if (request.recording_owner) {
    // An owner for effect controls must point at the very batch carried in this request, compared
    // by address; an owner of another kind is accepted only when the request has no batch.
    const bool covers = request.recording_owner->kind == RecordingOwner::kEffectControls
                            ? request.effect_controls && request.recording_owner->batch == &*request.effect_controls
                            : !request.effect_controls;
    if (!covers) {
      refuse_request(lease, TrackReplacementError::of(ErrorKind::IncompatiblePublication));
      return std::nullopt;
    }
  }
  if (request.effect_controls && request.effect_handoff) {
    refuse_request(lease, TrackReplacementError::of(ErrorKind::IncompatiblePublication));
    return std::nullopt;
  }
  if (request.effect_controls) {
    if (auto checked = request.effect_controls->preflight(engine); !checked) {
      refuse_request(lease, TrackReplacementError::of_effect(checked.error()));
      return std::nullopt;
    }
  }
  std::uint64_t effect_generation = 0;
  if (request.effect_handoff) {
    auto checked = request.effect_handoff->preflight(engine);
    if (!checked) {
      using Refusal = EffectHandoff::Refusal;
      // NotEnabled is the refusal left over, and it is reported as a wrong stream.
      const ErrorKind kind = checked.error() == Refusal::GenerationExhausted ? ErrorKind::GenerationExhausted
                             : checked.error() == Refusal::IncompatibleState ? ErrorKind::RetainedEffectState
                                                                             : ErrorKind::WrongStream;
      refuse_request(lease, TrackReplacementError::of(kind));
      return std::nullopt;
    }
    effect_generation = *checked;
  }

  // 6. The publication commits, or refuses before changing anything. From
  //    here on nothing may fail.
  CommitOutcome outcome;
  // Placed after the other checks and before the other changes, because it can still refuse: at
  // this point the group can be turned down with tracks and effects untouched.
  if (request.publication) {
    auto published = runtime->commit_publication(*request.publication, entries, engine);
    if (!published) {
      refuse_publication(lease, published.error());
      return std::nullopt;
    }
    outcome.publication = *published;
  }
  // 7., 8., 9.
  if (request.effect_handoff) outcome.handoff = request.effect_handoff->commit(engine, effect_generation);
  // apply repeats its preflight, which still holds: a request with a hand-off beside its controls
  // was refused, so no hand-off has moved the effect generation.
  if (request.effect_controls && !request.effect_controls->apply(engine))
    stop_program("all source and effects controls admitted before group mutation");
  if (request.recording_owner) {
    request.recording_owner->committed = 1;
    outcome.recording_owner = true;
    outcome.recording_token = request.recording_owner->token;
  }

  // 10. One reference per entry, in group order
  auto refs = std::move(lease).map();
  // The lease has been given up for separate references, so each entry returns on its own: a
  // continuation in this loop, a swap once its tail has ended.
  for (EntryRef& ref : refs) {
    if (!ref) continue;
    TrackReplacement& entry = *ref;
    if (entry.plan.mode == ReplacementPlan::Mode::None) stop_program("every member admitted");
    // Copied out before the reference is released or moved into a slot, after which entry may no
    // longer be used.
    outcome.committed[outcome.committed_count++] = {entry.track, entry.plan.new_generation};
    if (entry.plan.mode == ReplacementPlan::Mode::Continuation) {
      commit_mapping_continuation(engine, entry, entry.plan.new_generation);
      ref.release();
    } else {
      swap_instrument(engine, entry, ref);
    }
  }
  // 11. References left over are released with the table.
  return outcome;
}

// ---- recording --------------------------------------------------------------

namespace {

RecordingItem outcome_event(std::uint64_t host_frame, std::uint64_t data) noexcept {
  RecordingItem item = RecordingItem::event();
  item.frame = host_frame;
  item.data = data;
  return item;
}

std::uint64_t token_word(const RecordingToken& token) noexcept {
  std::uint64_t word = 0;
  // Takes the first eight bytes in the machine's byte order; memcpy avoids the alignment demand a
  // cast would make. The token must be at least that long.
  std::memcpy(&word, token.data(), sizeof(word));
  return word;
}

}  // namespace

void record_control_outcome(RecordingWriter& recording, std::uint64_t host_frame,
                            const std::optional<RecordingToken>& token) noexcept {
  if (token) RecordingChannel::record_item(recording, host_frame, outcome_event(host_frame, token_word(*token)));
}

void record_commit_outcome(RecordingWriter& recording, std::uint64_t host_frame, const CommitOutcome& outcome,
                           bool markers) noexcept {
  // With markers on, the dispatched commands are left out and the entries are described by markers
  // instead.
  if (!markers && outcome.publication) {
    for (const EngineCommand& command : outcome.publication->dispatched()) {
      RecordingChannel::record_command(recording, host_frame, command);
    }
  }
  record_control_outcome(recording, host_frame, outcome.handoff);
  // With markers the count is written even when it is 0; a commit of two entries gives an event
  // with data 2, followed by two markers in group order.
  if (markers || outcome.committed_count != 0) {
    RecordingChannel::record_item(recording, host_frame, outcome_event(host_frame, outcome.committed_count));
  }
  if (!markers) return;
  for (const CommittedEntry& entry : outcome.entries()) {
    RecordingItem marker = RecordingItem::marker();
    marker.frame = host_frame;
    marker.owner = entry.track;
    marker.data = entry.new_generation;
    RecordingChannel::record_item(recording, host_frame, marker);
  }
}

}  // namespace tambrelo
