/*
 * Carries out one engine command at a time, either on a track or on the engine itself. Instrument
 * events go directly to the track's instrument, while other commands are sorted by tag. Track
 * events and MPE messages work through a DispatchContext built from the engine's tracks, work
 * budget, voice cap and refusal counters. A note start goes from route_track_event through
 * admit_start to a BudgetedInstrument, which has the last word on whether the instrument sees it.
 */
#include "tambrelo/synth/engine/dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tambrelo/synth/engine/synth_engine.hpp"

namespace tambrelo {

std::uint64_t total_active_voices(std::span<const TrackState> tracks) noexcept {
  std::uint64_t total = 0;
  for (const TrackState& track : tracks) total = saturating_add(total, track.active_voices());
  return total;
}

namespace {

// Looks only at the old tails; the current instrument is asked about the identity later, in
// BudgetedInstrument::identified_event.
bool old_tail_holds_identity(const TrackState& track, std::uint64_t identity) noexcept {
  for (const OldTailSlot& slot : track.old_tails) {
    if (slot.occupied() && slot.tail()->instrument->identified_key_held(identity)) return true;
  }
  return false;
}

// Note-ons and identified starts that would start a voice: admission through
// the wrapper, answering false for a missing or muted track.
template <class Use>
bool admit_start(DispatchContext& context, std::uint8_t index, bool refuse_for_old_tails, std::uint64_t identity,
                 Use&& use) noexcept {
  // 1. Every voice sounding now
  const std::uint64_t total = total_active_voices(context.tracks);
  // 2. The work estimate
  auto estimate = estimate_track_work(context.tracks, index, context.budget);
  // 3. Missing or muted
  if (index >= context.tracks.size()) return false;
  TrackState& track = context.tracks[index];
  // A muted track answers before admission, so its dropped starts are not counted as refused.
  if (track.sequence_muted != 0) return false;
  if (refuse_for_old_tails && old_tail_holds_identity(track, identity)) return false;
  // 4.-6.
  const std::uint64_t other = saturating_sub(total, track.instrument->active_voice_count());
  // The target instrument's voices are taken out of the total because the wrapper adds them again
  // when it checks the cap. With 20 voices sounding and 5 of them in this instrument, the other
  // count is 15, and the wrapper compares 15 + 5 with the cap.
  return with_admission(track, estimate, other, context.voice_cap, context.refused_note_ons, context.refused_for_work,
                        use);
}

}  // namespace

// Returns false when the track is missing, when a start is refused or when the kind is unknown;
// for identified events the instrument's own answer is passed on.
bool route_track_event(DispatchContext& context, std::uint8_t index, const TrackEvent& event) noexcept {
  // Identified events
  if (event.is_identified()) {
    const IdentifiedEvent& identified = event.identified;
    if (identified.is_start() && velocity_byte(identified.start.velocity) != 0) {
      return admit_start(context, index, true, identified.identity(),
                         [&](BudgetedInstrument& wrapper) { return wrapper.identified_event(identified); });
    }
    // Identified events that start nothing skip both admission and the mute check, so a note begun
    // before the track was muted can still be released.
    if (index >= context.tracks.size()) return false;
    return context.tracks[index].instrument->identified_event(identified);
  }
  // Note-on
  if (event.is(TrackEvent::Kind::NoteOn)) {
    return admit_start(context, index, false, 0, [&](BudgetedInstrument& wrapper) {
      wrapper.note_on(event.key, event.cents, event.velocity);
      // note_on returns nothing, so the answer is read from the wrapper's refusal count. That
      // count must start at zero for the result to speak for this event alone.
      return wrapper.refused() == 0;
    });
  }
  // The rest reach only the track's current instrument (all-sound-off also
  // its old tails).
  if (index >= context.tracks.size()) return false;
  TrackState& track = context.tracks[index];
  switch (static_cast<TrackEvent::Kind>(event.kind)) {
    case TrackEvent::Kind::NoteOff: track.instrument->note_off(event.key); return true;
    case TrackEvent::Kind::Sustain:
      track.sustain = event.pedal;
      // The instrument learns only whether the pedal is up or down; any non-zero value is down.
      track.instrument->set_sustain(event.pedal != 0);
      return true;
    case TrackEvent::Kind::AllNotesOff:
      track.sustain = 0;
      track.instrument->all_notes_off();
      return true;
    case TrackEvent::Kind::AllSoundOff:
      track.sustain = 0;
      track.instrument->all_sound_off();
      for (OldTailSlot& slot : track.old_tails) {
        if (slot.occupied()) slot.tail()->instrument->all_sound_off();
      }
      return true;
    case TrackEvent::Kind::NoteOn: break;
  }
  // Kinds beyond 11 carry nothing the engine knows.
  return false;
}

namespace {

// A kind-0 event whose control sub-kind is 7 carries a channel expression
// after its u64 sub-kind.
std::optional<ChannelExpression> channel_expression_of(const InstrumentEvent& event) noexcept {
  // The kind is checked first because the payload bytes mean a sub-kind only for this kind of
  // event.
  if (!event.is(InstrumentEventKind::Modular)) return std::nullopt;
  std::uint64_t sub_kind = 0;
  std::memcpy(&sub_kind, event.payload.data(), sizeof(sub_kind));
  if (sub_kind != kControlEventChannelExpression) return std::nullopt;
  ChannelExpression expression;
  // The expression starts at byte 8, right after the sub-kind. Copying bytes needs no particular
  // alignment of the payload.
  std::memcpy(&expression, event.payload.data() + sizeof(sub_kind), sizeof(expression));
  return expression;
}

}  // namespace

void dispatch_command(SynthEngine& engine, const EngineCommand& command) noexcept {
  const auto tracks = engine.tracks();
  // Tested by the cases that index the tracks here; the Track case leaves the check to
  // route_track_event.
  const bool track_exists = command.track < tracks.size();

  if (command.is_instrument()) {
    if (!track_exists) return;
    TrackState& track = tracks[command.track];
    const InstrumentEvent event = command.instrument_event();
    // The track remembers the expression only if its instrument takes parameter events, but the
    // event itself is passed on in either case.
    if (auto expression = channel_expression_of(event); expression && track.instrument->accepts_parameter_events()) {
      track.expression = *expression;
    }
    track.instrument->apply_event(event);
    return;
  }

  switch (static_cast<EngineCommandTag>(command.tag)) {
    case EngineCommandTag::Nop: return;
    case EngineCommandTag::MpeMessage:
    case EngineCommandTag::MpeReset: {
      // The two tags carry different payload types, so the tag has to be settled before the source
      // can be read.
      const bool reset = command.tag == static_cast<std::uint32_t>(EngineCommandTag::MpeReset);
      const std::uint8_t source =
          reset ? command.read<MpeResetPayload>().source : command.read<MpeMessagePayload>().source;
      // The source comes from the payload and indexes the receivers, so one beyond their number
      // ends the command here.
      if (source >= engine.mpe_receivers_.size()) return;
      MpeReceiver& receiver = engine.mpe_receivers_[source];
      DispatchContext context{engine.work_budget_, tracks, engine.voice_cap_, engine.refused_note_ons_,
                              engine.refused_for_work_};
      if (reset) {
        receiver.reset(context);
      } else {
        (void)receiver.handle_message(command.read<MpeMessagePayload>().message, context);
      }
      // The status is published after a reset and after a message alike, even when the receiver
      // did not use the message, since its result is dropped.
      engine.shared_->publish_mpe_status(source, receiver.status());
      return;
    }
    case EngineCommandTag::Track: {
      DispatchContext context{engine.work_budget_, tracks, engine.voice_cap_, engine.refused_note_ons_,
                              engine.refused_for_work_};
      (void)route_track_event(context, command.track, command.read<TrackEvent>());
      return;
    }
    case EngineCommandTag::TrackGain: {
      const float gain = command.read<GainPayload>().gain;
      // Non-finite gains are dropped before the clamp, which would let a NaN through and turn
      // infinity into 4. Finite ones are limited: −1 becomes 0 and 6 becomes 4.
      if (!track_exists || !std::isfinite(gain)) return;
      const double target = static_cast<double>(std::clamp(gain, 0.0f, 4.0f));
      TrackState& track = tracks[command.track];
      track.gain.set_target(target);
      // Old tails have a gain of their own. Without the same target they would hold their former
      // level while the track's current instrument moves to the new one.
      for (OldTailSlot& slot : track.old_tails) {
        if (slot.occupied()) slot.tail()->gain.set_target(target);
      }
      return;
    }
    case EngineCommandTag::MasterGain: {
      const float gain = command.read<GainPayload>().gain;
      if (!std::isfinite(gain)) return;
      engine.master_gain_.set_target(static_cast<double>(std::clamp(gain, 0.0f, 4.0f)));
      return;
    }
    case EngineCommandTag::TrackMute:
      if (!track_exists) return;
      engine.set_track_mute(command.track, command.read<MutePayload>().muted != 0);
      return;
    case EngineCommandTag::Playback: engine.apply_playback(command.read<PlaybackCommand>()); return;
    case EngineCommandTag::Transport: engine.change_transport(command.read<TransportChange>()); return;
    case EngineCommandTag::EffectParameter: {
      const auto parameter = command.read<EffectParameterPayload>();
      // A null graph makes the command do nothing, and the result of set_parameter is ignored.
      if (EffectGraph* graph = engine.effect_graph(parameter.scope, command.track)) {
        (void)graph->set_parameter(parameter.node, parameter.parameter, parameter.value);
      }
      return;
    }
    case EngineCommandTag::EffectReset:
      // Only the scope is read from the payload: the reset applies to the whole graph, not to one
      // node.
      if (EffectGraph* graph = engine.effect_graph(command.read<EffectResetPayload>().scope, command.track)) {
        graph->reset();
      }
      return;
  }
  // Tag 13 and unknown tags are never stored; nothing to do.
}

}  // namespace tambrelo
