/*
 * Commits replacement requests and effect hand-offs to a live engine and checks both the engine
 * and what comes back to the owner. A request is built from the owner's entries, committed, and
 * then collected with its status written into it; a replaced instrument or graph returns inside
 * the same object. Refusals are expected to leave instruments, generations and tail slots as they
 * were. Generations link the steps: each commit raises one, and a request prepared against an
 * earlier value is refused as stale. Effect changes travel either inside a request or through the
 * control mailbox.
 */
#include "tambrelo/synth/replacement/commit_replacement.hpp"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "replacement_rig.hpp"

namespace tambrelo {
namespace {

using test::replacement_engine;
using test::replacement_options;
using test::ReplacementRig;
using test::request_of;
using test::Script;
using test::scripted_instrument;
using test::ScriptedInstrument;
using test::status_text;

WorkModel model_with(std::uint64_t first) {
  // The braces zero the other counters, so two of these models differ only in the first one.
  WorkModel model{};
  model.counters[0] = first;
  return model;
}

// Every refusal goes back written into every entry and leaves the engine as
// it was.
TEST(CommitReplacement, RefusedRequestsComeBackWholeAndChangeNothing) {
  struct Case {
    const char* name;
    // A function and not a ready request, because each case builds its own rig and the entries
    // have to come from that rig's owner.
    std::function<std::unique_ptr<ReplacementRequest>(ReplacementRig&)> request;
    const char* text;
    EngineOptions options = replacement_options();
  };
  Script refusing;
  // This script goes to track 2 and the next one to track 3, which is why the two mapping cases
  // name those tracks.
  refusing.mapping_refusal = ReplacementError::of(ReplacementError::Kind::IncompatibleTopology);
  refusing.work_model = model_with(3);
  Script modelled;
  modelled.work_model = model_with(3);
  const Case cases[] = {
      {"a track beyond the engine",
       [](ReplacementRig& r) {
         // The rig has tracks 0 to 3. The entry for track 0 is valid by itself, but it is refused
         // with the same text as the one for track 7.
         return request_of(r.owner->swap(0, scripted_instrument()), r.owner->swap(7, scripted_instrument()));
       },
       "track 7 does not exist"},
      {"a track named twice",
       [](ReplacementRig& r) {
         return request_of(r.owner->swap(1, scripted_instrument()), r.owner->swap(1, scripted_instrument()));
       },
       "replacement group repeats track 1"},
      {"another engine's stream",
       [](ReplacementRig& r) {
         TrackReplacement entry = r.owner->swap(0, scripted_instrument());
         // A newly made stream is not the one this engine and its owner share.
         entry.stream = std::make_shared<const ReplacementStream>();
         return request_of(std::move(entry));
       },
       "replacement belongs to another engine stream"},
      {"more entries than lease slots",
       [](ReplacementRig& r) {
         // Three entries meet two lease slots. Each track still has a free old-tail slot of its
         // own, so the shared leases are what runs out, although the message is the same as for a
         // full track.
         return request_of(r.owner->swap(0, scripted_instrument()), r.owner->swap(1, scripted_instrument()),
                           r.owner->swap(2, scripted_instrument()));
       },
       "no reserved old-tail slot is available", replacement_options({1, 1, 1, 1}, 2)},
      {"a mapping the instrument refuses",
       [](ReplacementRig& r) { return request_of(r.owner->continuation(2, model_with(3))); },
       "mapping continuation requires the same DSP topology"},
      {"a mapping of another work model",
       [](ReplacementRig& r) { return request_of(r.owner->continuation(3, model_with(4))); },
       "prepared instrument has no graph work model under the active budget"},
      {"a source publication without a runtime",
       [](ReplacementRig& r) {
         auto request = request_of(r.owner->swap(0, scripted_instrument()));
         request->publication.emplace();
         return request;
       },
       "source program publication or ownership preflight refused the group"},
      {"a recording owner of controls without controls",
       [](ReplacementRig& r) {
         auto request = request_of(r.owner->swap(0, scripted_instrument()));
         // The owner claims to record effect controls, but the request carries none for it to
         // refer to.
         request->recording_owner = RecordingOwner{RecordingOwner::kEffectControls, nullptr, 0, {}};
         return request;
       },
       "source publication has incompatible effects or recording owners"},
      {"effect controls beside a hand-off",
       [](ReplacementRig& r) {
         auto request = request_of(r.owner->swap(0, scripted_instrument()));
         request->effect_controls = r.owner->batch(0);
         request->effect_handoff.emplace(std::move(*r.owner->handoff()));
         return request;
       },
       "source publication has incompatible effects or recording owners"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new engine, so the checks below can compare with generation 0 and the
    // instruments first installed.
    ReplacementRig r = replacement_engine({{}, {}, refusing, modelled}, c.options);
    EXPECT_EQ(r.commit(c.request(r)), std::nullopt);
    auto back = r.owner->collect();
    ASSERT_NE(back, nullptr);
    for (const TrackReplacement& entry : back->entries) EXPECT_EQ(status_text(entry), c.text);
    // A publication carries a status of its own beside the one in the entries, so it is read
    // separately.
    if (back->publication) {
      ASSERT_TRUE(back->publication->status);
      EXPECT_EQ(display(*back->publication->status), "source programs were not enabled for this supplying output");
    }
    for (std::size_t t = 0; t < 4; ++t) {
      // The rig keeps plain pointers to the instruments it started with, so equal addresses show
      // that no swap took place.
      EXPECT_EQ(r.track(t).instrument.get(), r.rig.instruments[t]);
      EXPECT_EQ(r.track(t).generation, 0u);
      EXPECT_FALSE(r.track(t).old_tails[0].occupied());
      EXPECT_EQ(r.engine().shared()->track_generation(t), 0u);
    }
  }
}

TEST(CommitReplacement, AnExpectedGenerationCommitsOnceAndIsStaleAfterwards) {
  ReplacementRig r = replacement_engine();
  // The last argument is the generation the owner expects the track to have. It is 0 here, so the
  // swap commits and raises the track to 1.
  const auto outcome = r.commit(request_of(r.owner->swap(0, scripted_instrument(), 0)));
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->entries().size(), 1u);
  EXPECT_EQ(outcome->entries()[0].track, 0u);
  EXPECT_EQ(outcome->entries()[0].new_generation, 1u);
  EXPECT_EQ(r.track(0).generation, 1u);
  EXPECT_EQ(r.engine().shared()->track_generation(0), 1u);
  auto back = r.owner->collect();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(status_text(back->entries[0]), "committed 1");

  // The same expectation of 0 now meets a track at generation 1. The refusal must not raise the
  // generation again.
  EXPECT_EQ(r.commit(request_of(r.owner->swap(0, scripted_instrument(), 0))), std::nullopt);
  back = r.owner->collect();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(status_text(back->entries[0]), "track generation differs: expected 0, actual 1");
  EXPECT_EQ(r.track(0).generation, 1u);
}

TEST(CommitReplacement, WithEveryOldTailSlotTakenASwapIsRefusedWhileAContinuationCommits) {
  Script modelled;
  modelled.work_model = model_with(9);
  // An instrument that never falls silent leaves a tail in the track's only slot.
  ReplacementRig r = replacement_engine({test::always_rendering(modelled)});
  auto first = scripted_instrument(modelled);
  ScriptedInstrument& current = *first;
  // The old instrument moves into the track's one tail slot and goes on rendering there, so this
  // request cannot come back yet.
  ASSERT_TRUE(r.commit(request_of(r.owner->swap(0, std::move(first)))));
  EXPECT_TRUE(r.track(0).old_tails[0].occupied());
  EXPECT_EQ(r.owner->collect(), nullptr);  // the tail still holds it

  EXPECT_EQ(r.commit(request_of(r.owner->swap(0, scripted_instrument(modelled)))), std::nullopt);
  auto refused = r.owner->collect();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(status_text(refused->entries[0]), "no reserved old-tail slot is available");

  current.clear_calls();
  // A continuation keeps the installed instrument and gives it a new mapping, so it needs no tail
  // slot. It expects generation 1: the first swap raised it from 0, and the refused one did not
  // count.
  const auto outcome = r.commit(request_of(r.owner->continuation(0, model_with(9), 1)));
  ASSERT_TRUE(outcome);
  // The instrument is asked first and changed second, so a refusal at the first call can still
  // leave it untouched.
  EXPECT_EQ(current.trace(), "preflight mapping, install mapping");
  EXPECT_EQ(r.track(0).generation, 2u);
  EXPECT_EQ(r.track(0).instrument.get(), &current);
  // Nothing of this request is held by a tail, so it returns while the first one is still out.
  auto back = r.owner->collect();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(status_text(back->entries[0]), "committed 2");
  EXPECT_TRUE(r.track(0).old_tails[0].occupied());
}

TEST(CommitReplacement, ASilentInstrumentLeavesNoTailAndTheRequestIsBackAtOnce) {
  // Two tail slots for each track, so the loop below checks that neither was used.
  ReplacementRig r = replacement_engine({{}, {}}, replacement_options({2, 2}));
  auto next = scripted_instrument();
  // The address is taken before the move, as next is empty afterwards.
  Instrument* installed = next.get();
  ASSERT_TRUE(r.commit(request_of(r.owner->swap(1, std::move(next)))));
  for (const OldTailSlot& slot : r.track(1).old_tails) EXPECT_FALSE(slot.occupied());
  EXPECT_EQ(r.track(1).instrument.get(), installed);
  auto back = r.owner->collect();
  ASSERT_NE(back, nullptr);
  // The old instrument came back inside the request, to be freed here.
  EXPECT_EQ(back->entries[0].old_tail.instrument.get(), r.rig.instruments[1]);
  EXPECT_EQ(back->entries[0].old_tail.generation, 0u);
}

TEST(CommitReplacement, TheSwapEndsTheOldNotesAndHandsTheTrackStateToTheNewInstrument) {
  EngineConfig config;
  config.tracks.resize(1);
  // Both notes last until frame 1000, so they are still held when the swap comes after 64 rendered
  // frames.
  config.tracks[0].sequence = std::vector<SequenceNote>{{0, 1000, 0.0f, 0.8f, 60}, {0, 1000, 0.0f, 0.8f, 64}};
  config.tracks[0].extent = 2000;
  config.playback = PlaybackCommand::play();
  Script parameters;
  parameters.accepts_parameters = true;
  ReplacementRig r = replacement_engine({parameters}, replacement_options({1}), std::move(config));
  std::vector<float> left(64), right(64);
  r.engine().render_segment(left, right, {});
  ASSERT_EQ(r.track(0).sequence.active_count(), 2u);
  // Values unlike one another, so that a mixed-up or missing field shows when the new instrument
  // reports its expression.
  r.track(0).expression = ChannelExpression{2.0f, 0.5f, 0.25f, 0.75f};
  r.track(0).sustain = 1;
  r.instrument(0).clear_calls();

  auto next = scripted_instrument(parameters);
  test::ScriptedInstrument& fresh = *next;
  ASSERT_TRUE(r.commit(request_of(r.owner->swap(0, std::move(next)))));
  // The sequence's own keys go first, in key order. Then the pedal is lifted, and the final call
  // ends whatever else may sound.
  EXPECT_EQ(r.rig.instruments[0]->trace(), "off 60, off 64, sustain up, all notes off");
  // The new instrument gets the channel's state but no note-on: the old notes are not started
  // again in it.
  EXPECT_EQ(fresh.trace(), "expression, sustain down");
  EXPECT_EQ(fresh.expression(), (ChannelExpression{2.0f, 0.5f, 0.25f, 0.75f}));
  EXPECT_EQ(r.track(0).sequence.active_count(), 0u);
  EXPECT_EQ(r.track(0).sequence.cursor(), 2u);  // re-sought at frame 64: both notes began before
  EXPECT_EQ(r.engine().shared()->accepts_parameter_events(0), true);
}

TEST(CommitReplacement, SharedStateFollowsTheNewInstrument) {
  Script identified;
  identified.accepts_identified = true;
  identified.work_model = model_with(5);
  ReplacementRig r = replacement_engine();
  ASSERT_TRUE(r.commit(request_of(r.owner->swap(2, scripted_instrument(identified)))));
  const EngineShared& shared = *r.engine().shared();
  // The shared state is a second copy of what the track knows about its instrument, so a swap has
  // to update both. The parameter flag is off because this script leaves it unset.
  EXPECT_TRUE(shared.accepts_identified_notes(2));
  EXPECT_FALSE(shared.accepts_parameter_events(2));
  EXPECT_EQ(shared.track_work_model(2), model_with(5));
  EXPECT_EQ(r.track(2).work_model, model_with(5));
}

TEST(CommitReplacement, NothingHappensWithoutTheChannelOrARequest) {
  test::EngineRig plain = test::make_engine({{}});
  // An engine made without replacement options has no handles, and a commit on it returns nothing
  // instead of failing.
  EXPECT_EQ(plain->replacement_handles(), std::nullopt);
  EXPECT_EQ(commit_replacement(*plain, nullptr, 0), std::nullopt);
  ReplacementRig r = replacement_engine();
  EXPECT_EQ(commit_replacement(r.engine(), nullptr, 0), std::nullopt);
  // A call without a request must not take a lease, or slot 0 would stay busy with nothing to give
  // it back.
  EXPECT_FALSE(r.owner->handles().requests.slot_busy(0));
}

// ---- effects ----------------------------------------------------------------

struct EffectsRig {
  ReplacementRig r = replacement_engine();
  // Kept as a description so that batches can state the layout of the live graph and a second,
  // equal graph can be built from it.
  EffectGraphDescription master = test::delay_graph(10.0, 0.5, 0.5);

  // Installs a master delay through the control mailbox: generation 1.
  void install_master() {
    auto handoff = r.owner->handoff();
    handoff->effects = test::effects_record(test::built_graph(master));
    ASSERT_TRUE(r.owner->send(std::move(handoff)));
    // An empty result here means there is no recording token to report, not that the hand-off
    // failed. The outcome is read from the collected hand-off below.
    ASSERT_EQ(consume_control_mailbox(r.engine()), std::nullopt);
    auto back = r.owner->collect_handoff();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->result.kind, EffectHandoff::Result::Kind::Committed);
    ASSERT_EQ(back->result.generation, 1u);
  }
  EffectControlBatch batch(std::uint64_t generation, double value) {
    EffectControlBatch batch = r.owner->batch(generation);
    // One graph is live, the master, so the count is 1 and a single layout describes it.
    batch.graph_count = 1;
    batch.layouts.push_back({EffectScope::Master, 0, effect_graph_layout(master)});
    // Addresses the parameter at index 1 of node 7 in the master graph, the same one
    // feedback_target reads.
    batch.updates.push_back({7, 1, value, EffectScope::Master, 0});
    return batch;
  }
  // Needs install_master first, since the engine has no effects record before it.
  double feedback_target() { return r.engine().effects()->master->find_node(7)->parameters[1].value.target(); }
};

TEST(EffectControls, BatchesAreCheckedWholeBeforeAnyParameterChanges) {
  EffectsRig e;
  struct Case {
    const char* name;
    std::uint64_t generation;
    double value;
    const char* text;  // null: commits
  } cases[] = {
      {"prepared before the hand-off", 0, 0.25, "effect control source generation 0 is stale; current is 1"},
      {"a NaN value", 1, NAN, "effect control value is outside its portable physical domain"},
      {"a valid value", 1, 0.25, nullptr},
  };
  // The cases share this one rig, so their order matters: the two refused batches must find and
  // leave 0.5, and the valid one comes last because it changes the value to 0.25.
  e.install_master();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The batch rides on an ordinary swap, so a refused batch refuses the swap too and its reason
    // is found in the entry.
    auto request = request_of(e.r.owner->swap(0, scripted_instrument()));
    request->effect_controls = e.batch(c.generation, c.value);
    const auto outcome = e.r.commit(std::move(request));
    auto back = e.r.owner->collect();
    ASSERT_NE(back, nullptr);
    if (c.text != nullptr) {
      EXPECT_EQ(outcome, std::nullopt);
      EXPECT_EQ(status_text(back->entries[0]), c.text);
      EXPECT_EQ(back->effect_controls->committed, 0);
      EXPECT_EQ(e.feedback_target(), 0.5);
    } else {
      EXPECT_TRUE(outcome);
      EXPECT_EQ(back->effect_controls->committed, 1);
      EXPECT_EQ(e.feedback_target(), 0.25);
    }
  }
}

TEST(EffectControls, TopologyAndAddressesMustMatchTheLiveGraphs) {
  EffectsRig e;
  e.install_master();
  struct Case {
    const char* name;
    std::function<void(EffectControlBatch&)> change;
    const char* text;
  } cases[] = {
      {"graph count", [](EffectControlBatch& b) { b.graph_count = 2; },
       "effect controls require the same complete routing topology"},
      {"layout", [](EffectControlBatch& b) { b.layouts[0].layout.nodes.pop_back(); },
       "effect controls require the same complete routing topology"},
      {"track without a graph", [](EffectControlBatch& b) { b.updates[0].scope = EffectScope::Track; },
       "effect control address is unavailable"},
      {"unknown node", [](EffectControlBatch& b) { b.updates[0].node = 8; }, "effect control address is unavailable"},
      {"another engine", [](EffectControlBatch& b) { b.owner = &b; }, "effect controls belong to a different engine"},
      {"already committed", [](EffectControlBatch& b) { b.committed = 1; }, "effect controls were already committed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The batch would pass as built, with generation 1 and a matching layout, so the one change
    // made by the case is what causes the error.
    EffectControlBatch batch = e.batch(1, 0.25);
    c.change(batch);
    // The check is called directly, with no request around it, so the error is read from its
    // result and not from an entry.
    const auto checked = batch.preflight(e.r.engine());
    ASSERT_FALSE(checked);
    EXPECT_EQ(display(checked.error()), c.text);
  }
}

TEST(EffectHandoff, AMasterGraphThatCannotTakeTheOldStateRefusesTheWholeRequest) {
  EffectsRig e;
  e.install_master();
  const EffectGraph* installed = e.r.engine().effects()->master.get();
  auto request = request_of(e.r.owner->swap(0, scripted_instrument()));
  request->effect_handoff.emplace(std::move(*e.r.owner->handoff()));
  // The graph differs from the installed one in its last argument, and that is enough to keep it
  // from taking over the old state.
  request->effect_handoff->effects = test::effects_record(test::built_graph(test::delay_graph(10.0, 0.5, 0.5, 3)));
  EXPECT_EQ(e.r.commit(std::move(request)), std::nullopt);
  auto back = e.r.owner->collect();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(status_text(back->entries[0]), "source publication has incompatible retained effect state");
  // The instrument swap was valid by itself. It is refused with the graph, so the track keeps its
  // instrument and the effect generation stays at 1.
  EXPECT_EQ(e.r.engine().effects()->master.get(), installed);
  EXPECT_EQ(e.r.track(0).instrument.get(), e.r.rig.instruments[0]);
  EXPECT_EQ(e.r.engine().replacement().effect_generation, 1u);
}

TEST(EffectHandoff, RefusalsAreWrittenIntoTheHandOff) {
  struct Case {
    const char* name;
    std::function<void(EffectHandoff&, EffectsRig&)> prepare;
    EffectHandoff::Refusal refusal;
  } cases[] = {
      {"another engine", [](EffectHandoff& h, EffectsRig&) { h.owner = &h; }, EffectHandoff::Refusal::NotEnabled},
      {"generation exhausted",
       [](EffectHandoff&, EffectsRig& e) {
         // At the largest value the next generation would wrap to 0, so the commit is refused
         // instead.
         e.r.engine().replacement().effect_generation = std::numeric_limits<std::uint64_t>::max();
       },
       EffectHandoff::Refusal::GenerationExhausted},
      {"a track graph without scratch",
       [](EffectHandoff& h, EffectsRig&) { h.insert_graphs.push_back(test::built_graph(test::input_only_graph())); },
       EffectHandoff::Refusal::IncompatibleState},
      {"scratch shorter than a sub-block",
       [](EffectHandoff& h, EffectsRig&) {
         h.insert_graphs.push_back(test::built_graph(test::input_only_graph()));
         h.effects = test::effects_record();
         // Only the right buffer is cut, to 255 samples, so each channel's length has to be
         // checked and not just one.
         h.effects->scratch_right.resize(255);
       },
       EffectHandoff::Refusal::IncompatibleState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, since one of them uses up the engine's effect generation.
    EffectsRig e;
    auto handoff = e.r.owner->handoff();
    c.prepare(*handoff, e);
    ASSERT_TRUE(e.r.owner->send(std::move(handoff)));
    // A refusal yields no token either, so the reason has to be read from the returned hand-off.
    EXPECT_EQ(consume_control_mailbox(e.r.engine()), std::nullopt);
    auto back = e.r.owner->collect_handoff();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->result.kind, EffectHandoff::Result::Kind::Refused);
    EXPECT_EQ(back->result.refusal, c.refusal);
    // None of the rigs had effects installed, so a null record shows that the refused one was not
    // put in, even in part.
    EXPECT_EQ(e.r.engine().effects(), nullptr);
  }
}

TEST(EffectHandoff, ACommittedHandOffReturnsHoldingTheOldGraphsAndItsToken) {
  EffectsRig e;
  e.install_master();
  EffectGraph* old_master = e.r.engine().effects()->master.get();
  auto handoff = e.r.owner->handoff();
  handoff->effects = test::effects_record(test::built_graph(e.master));
  handoff->insert_graphs.push_back(test::built_graph(test::input_only_graph()));
  // The token travels with the hand-off and is returned by the call that commits it; its first
  // value, 9, is checked below.
  handoff->recording_owner = RecordingOwner{1, nullptr, 0, RecordingToken{9, 8, 7}};
  // Taken before the hand-off is moved away, to recognise the graph once it is in the track.
  EffectGraph* new_insert = handoff->insert_graphs[0].get();
  ASSERT_TRUE(e.r.owner->send(std::move(handoff)));
  const auto token = consume_control_mailbox(e.r.engine());
  ASSERT_TRUE(token);
  EXPECT_EQ((*token)[0], 9);
  EXPECT_EQ(e.r.track(0).insert.get(), new_insert);
  // install_master made generation 1, so this second commit makes 2.
  EXPECT_EQ(e.r.engine().replacement().effect_generation, 2u);
  auto back = e.r.owner->collect_handoff();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->result.generation, 2u);
  EXPECT_EQ(back->recording_owner->committed, 1);
  // New and old change places, so the hand-off that brought the new master carries the old one
  // back and the owner's side frees it.
  EXPECT_EQ(back->effects->master.get(), old_master);
  EXPECT_EQ(back->insert_graphs[0], nullptr);  // track 0 had none
}

}  // namespace
}  // namespace tambrelo
