// Source programs published, stopped and removed inside replacement requests,
// committed by the block render of a renderer with a source-program runtime.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "../engine/runtime_rig.hpp"
#include "../source/program_rig.hpp"
#include "replacement_rig.hpp"
#include "support/realtime_guard.hpp"

namespace tambrelo {
namespace {

using test::Script;
using PubKind = SourcePublication::Kind;

// Three tracks with one old-tail slot each, played through a runtime that has source programs
// installed. The members share one engine: the owner sends and collects requests, block() commits
// them by rendering, and sources is a borrowed pointer into the audio side. The instruments
// pointers name what the engine was built with, and they own nothing.
struct PublishingRig {
  std::vector<test::ScriptedInstrument*> instruments;
  std::optional<test::ReplacementOwner> owner;
  test::Runtime runtime;
  SourceProgramRuntime* sources = nullptr;

  explicit PublishingRig(Script script = {}) {
    test::EngineRig rig = test::make_engine(std::vector<Script>(3, script), {}, test::replacement_options({1, 1, 1}));
    instruments = rig.instruments;
    // The owner attaches while the engine is still in the rig; the next line moves the engine into
    // the runtime.
    owner.emplace(*rig);
    runtime = test::make_runtime(std::move(*rig.engine));
    auto status = runtime.audio().install_source_programs(std::make_unique<SourceProgramRuntime>(test::kIdentity));
    runtime.owner().watch_source_programs(status);
    // Read after the install, so that it points at the runtime object just handed over.
    sources = runtime.audio().source_programs();
  }
  SynthEngine& engine() { return runtime.audio().engine(); }
  std::uint64_t allocations = 0;
  std::uint64_t frees = 0;
  void block() {
    test::Stereo out(256);
    // The output buffers are made before the guard is armed, so the counts cover the render call
    // alone. They add up over the blocks, and one check at the end of a test covers every block
    // before it.
    test::RealtimeGuard guard;
    runtime.audio().render_stereo(out.left, out.right);
    guard.disarm();
    allocations += guard.allocations();
    frees += guard.frees();
  }
  // A request that publishes `kind` with swap entries for `tracks`.
  std::unique_ptr<ReplacementRequest> request(PubKind kind, std::uint64_t expected, std::vector<std::uint8_t> program,
                                              std::vector<std::uint8_t> tracks) {
    auto request = std::make_unique<ReplacementRequest>();
    // Each swap expects track generation 0, so a request built here fits tracks that have not been
    // replaced yet. The `expected` argument is a separate number: the generation of the
    // publication.
    for (std::uint8_t t : tracks) request->entries.push_back(owner->swap(t, test::scripted_instrument(), 0));
    // An empty track list means no program at all, which is how the stop and remove requests are
    // built.
    request->publication = test::publication(kind, expected, program.empty() ? nullptr : test::program_for(program));
    return request;
  }
};

TEST(PublicationRequest, APublishSilencesItsTracksSwapsThemAndPlaysFromTheSameBlock) {
  PublishingRig r(test::always_rendering());
  auto request = r.request(PubKind::Publish, 0, {0, 1}, {0, 1});
  std::vector<test::ScriptedInstrument*> fresh;
  for (TrackReplacement& entry : request->entries) {
    // The raw pointers are taken before the send moves the request away. After the commit the
    // engine owns these instruments, and their traces can still be read.
    fresh.push_back(
        static_cast<test::ScriptedInstrument*>(std::get<PreparedInstrument>(entry.prepared).instrument.get()));
  }
  ASSERT_TRUE(r.owner->send(std::move(request)));
  r.block();

  // The sounding claimed tracks were silenced before the swap; the old
  // instrument (which never falls silent) went on as an old tail ...
  EXPECT_EQ(r.instruments[0]->trace(), "all sound off, sustain up, all notes off, transport, render 256");
  // Track 2 sounds as well, but the program does not claim it, so it must not be silenced.
  EXPECT_EQ(r.instruments[2]->trace().find("all sound off"), std::string::npos);
  // ... and the program's notes reached the new instruments at frame 0.
  EXPECT_EQ(fresh[0]->trace(), "sustain up, on 60, transport, render 256");
  EXPECT_EQ(fresh[1]->trace(), "sustain up, on 60, transport, render 256");
  EXPECT_TRUE(r.sources->reserved(0));
  EXPECT_TRUE(r.sources->reserved(1));
  EXPECT_FALSE(r.sources->reserved(2));
  const SourceProgramStatus& cell = *r.sources->status();
  EXPECT_EQ(cell.publication_generation.load(), 1u);
  EXPECT_EQ(cell.running.load(), 1u);
  ASSERT_NE(r.sources->installed(), nullptr);
  // The installed program is bound to the generations after the swap: the entries expected 0, and
  // the commit raised both tracks to 1.
  EXPECT_EQ(r.sources->installed()->track_generations, (std::vector<std::uint64_t>{1, 1}));

  // A stop, then a remove that returns the program inside its request.
  ASSERT_TRUE(r.owner->send(r.request(PubKind::Stop, 1, {}, {})));
  r.block();
  EXPECT_EQ(r.sources->installed()->stop_requested, 1);
  // The publish request is still held by the old tails, which never fall silent here, so the first
  // request to come back is the stop.
  auto stopped = r.owner->collect();
  ASSERT_NE(stopped, nullptr);
  // The status holds an error when there is one, so an empty status means the stop was accepted.
  EXPECT_FALSE(stopped->publication->status);
  // This expects generation 1 again, because a stop leaves the publication generation alone. The
  // remove is what raises it to 2.
  ASSERT_TRUE(r.owner->send(r.request(PubKind::Remove, 1, {}, {})));
  r.block();
  EXPECT_EQ(r.sources->installed(), nullptr);
  EXPECT_FALSE(r.sources->reserved(0));
  EXPECT_EQ(cell.running.load(), 0u);
  EXPECT_EQ(cell.publication_generation.load(), 2u);
  EXPECT_EQ(r.allocations, 0u);
  EXPECT_EQ(r.frees, 0u);
  std::unique_ptr<ReplacementRequest> removed;
  // Drains everything that has come back and picks the remove by its kind, so the check does not
  // depend on the order of return.
  while (auto back = r.owner->collect()) {
    if (back->publication && back->publication->kind == PubKind::Remove) removed = std::move(back);
  }
  ASSERT_NE(removed, nullptr);
  // The remove was sent with a null program. What it carries now is the program the publish
  // installed, so its memory is released on the test's side and not during a render.
  ASSERT_NE(removed->publication->program, nullptr);
  EXPECT_EQ(removed->publication->program->owned_tracks, (std::vector<std::uint8_t>{0, 1}));
}

TEST(PublicationRequest, RefusalsReachTheGroupAndEveryEntryAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ReplacementRequest>(PublishingRig&)> request;
    // The block length given to commit_replacement; it varies in one case alone.
    std::uint64_t frames;
    const char* text;
  };
  const Case cases[] = {
      {"entries in another order",
       [](PublishingRig& r) {
         // The program lists tracks 0 and 1 while the swaps come as 1 and 0. Holding the same set
         // of tracks is not enough; the order must match too.
         return r.request(PubKind::Publish, 0, {0, 1}, {1, 0});
       },
       256, "source program needs distinct, generation-bound physical tracks"},
      {"a stale expectation", [](PublishingRig& r) { return r.request(PubKind::Publish, 1, {0}, {0}); }, 256,
       "source program generation differs: expected 1, actual 0"},
      {"a stop without a program", [](PublishingRig& r) { return r.request(PubKind::Stop, 0, {}, {}); }, 256,
       "source programs were not enabled for this supplying output"},
      {"callback frames of 2^32", [](PublishingRig& r) { return r.request(PubKind::Publish, 0, {0}, {0}); },
       std::uint64_t{1} << 32, "source program event block exceeds the shared callback budget"},
      {"a track with a note sequence",
       [](PublishingRig& r) {
         // A single default note is enough to make the track's sequence count as not empty.
         std::vector<SequenceNote> notes(1);
         std::uint64_t extent = 100;
         r.engine().tracks()[2].sequence.swap_notes(notes, extent);
         return r.request(PubKind::Publish, 0, {2}, {2});
       },
       256, "source-program tracks must have empty legacy note sequences"},
      {"effect controls beside it",
       [](PublishingRig& r) {
         auto request = r.request(PubKind::Publish, 0, {0}, {0});
         // The publish is valid by itself; adding the batch is what gets the whole group refused.
         request->effect_controls = r.owner->batch(0);
         return request;
       },
       256, "source programs were not enabled for this supplying output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so that no state carries over from one refusal to the next.
    PublishingRig r;
    ASSERT_TRUE(r.owner->send(c.request(r)));
    // Commits directly instead of rendering, which lets a case claim 2^32 frames without a buffer
    // of that size. A refused group gives no outcome.
    EXPECT_EQ(commit_replacement(r.engine(), r.sources, c.frames), std::nullopt);
    auto back = r.owner->collect();
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->publication->status);
    EXPECT_EQ(display(*back->publication->status), c.text);
    for (const TrackReplacement& entry : back->entries) {
      // The group's status carries the specific reason, while each entry gets this general one.
      // The stop case has no entries, so the loop does nothing there.
      EXPECT_EQ(test::status_text(entry), "source program publication or ownership preflight refused the group");
    }
    EXPECT_EQ(r.sources->installed(), nullptr);
    EXPECT_EQ(r.sources->publication_generation(), 0u);
    for (std::size_t t = 0; t < 3; ++t) {
      EXPECT_FALSE(r.sources->reserved(t));
      // The same pointer as at construction shows that the prepared instrument was not swapped in.
      EXPECT_EQ(r.engine().tracks()[t].instrument.get(), r.instruments[t]);
    }
  }
}

TEST(PublicationRequest, ASwapOfAReservedTrackIsRefused) {
  PublishingRig r;
  ASSERT_TRUE(r.owner->send(r.request(PubKind::Publish, 0, {1}, {1})));
  r.block();
  ASSERT_TRUE(r.sources->reserved(1));
  (void)r.owner->collect();
  // This request has no publication of its own. It is refused because the installed program still
  // reserves track 1.
  ASSERT_TRUE(r.owner->send(test::request_of(r.owner->swap(1, test::scripted_instrument()))));
  r.block();
  auto back = r.owner->collect();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(test::status_text(back->entries[0]), "source program publication or ownership preflight refused the group");
  // Generation 1 comes from the publish's own swap; had the refused swap gone through, it would be
  // 2.
  EXPECT_EQ(r.engine().tracks()[1].generation, 1u);
}

}  // namespace
}  // namespace tambrelo
