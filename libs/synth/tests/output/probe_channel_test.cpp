/*
 * Exercises the probe channel, through which a reader asks for parameter values and the audio side
 * answers with records. A request waits in a single slot until a publish takes it, answers it at
 * once and then again at its interval; the request box travels back to the reader to be freed. The
 * earlier tests call publish directly with chosen frame numbers, so that intervals, errors and
 * full rings can be reached without rendering. The later ones render real blocks to check where in
 * the block the probe runs and which values it reports.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "../engine/engine_rig.hpp"
#include "../engine/runtime_rig.hpp"
#include "support/quiet_instrument.hpp"
#include "support/realtime_guard.hpp"
#include "support/simple_patch.hpp"
#include "tambrelo/pcm/frame_clock.hpp"
#include "tambrelo/synth/output/probe_channel.hpp"

namespace tambrelo {
namespace {

using Case = ProbeRecord::Case;

// The defaults match what the test engine runs with, generation 0 and 48 kHz, so a test departs
// from them just to provoke a refusal. An interval of 0 makes a request due at each block that
// advances the frames.
std::unique_ptr<ProbeRequest> request_for(std::uint8_t track, std::uint64_t interval, std::uint64_t generation = 0,
                                          std::uint32_t rate = 48'000) {
  auto box = std::make_unique<ProbeRequest>();
  box->query.slots[0] = ParameterAddress::column(NodeId{1}, 0);
  box->track = track;
  box->interval_frames = interval;
  box->generation = generation;
  box->sample_rate = rate;
  return box;
}

std::vector<ProbeRecord> drain(ProbeReader& reader) {
  std::vector<ProbeRecord> out;
  while (auto r = reader.try_pop()) out.push_back(*r);
  return out;
}

// Two scripted tracks, so track indexes 0 and 1 exist. The scripted instrument cannot answer a
// probe, hence a well-formed request yields a Refused record here, not an Answer.
struct Channel {
  test::EngineRig rig = test::make_engine({test::Script{}, test::Script{}});
  std::pair<ProbeWriter, ProbeReader> ends = probe_channel(4);
  ProbeWriter& writer() { return ends.first; }
  ProbeReader& reader() { return ends.second; }
  void publish(std::uint64_t frame) { ProbeChannel::publish(writer(), *rig.engine, frame); }
};

TEST(ProbeChannel, ADisabledReaderDisablesTheWriter) {
  Channel c;
  c.reader().disable();
  // A null result means the slot accepted the request; a non-null one means an earlier request
  // still occupies it.
  ASSERT_EQ(c.reader().request(request_for(0, 0)), nullptr);
  c.publish(256);
  EXPECT_TRUE(c.writer().ran());
  EXPECT_TRUE(c.writer().disabled());
  EXPECT_FALSE(c.writer().request());
  EXPECT_TRUE(drain(c.reader()).empty());
  // The request was never taken: a second one finds the slot occupied.
  EXPECT_NE(c.reader().request(request_for(0, 0)), nullptr);
}

// The first record comes with the publish that takes the request, whatever the interval, and the
// interval counts from that frame: 256 + 1000 = 1256.
TEST(ProbeChannel, ANewRequestIsDueAtOnceAndItsBoxComesBack) {
  Channel c;
  c.publish(128);  // no request yet: nothing
  EXPECT_TRUE(drain(c.reader()).empty());
  ASSERT_EQ(c.reader().request(request_for(1, 1000, 0)), nullptr);
  // The guard spans the publish alone. The request was allocated before it, and the checks and
  // drain that follow may allocate, so it is disarmed first.
  test::RealtimeGuard guard;
  c.publish(256);
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  // The audio side must not free memory, so the used box waits until the reader collects it here.
  EXPECT_EQ(c.reader().free_returned(), 1u);
  const auto records = drain(c.reader());
  ASSERT_EQ(records.size(), 1u);
  // The scripted instrument has no probe: its refusal, with the request copied.
  EXPECT_EQ(records[0].kind, Case::Refused);
  EXPECT_EQ(records[0].error, (ProbeError{ProbeError::Kind::InstrumentRefusal, 0, 0}));
  EXPECT_EQ(records[0].request.track, 1);
  EXPECT_EQ(records[0].request.query.slots[0].node, NodeId{1});
  EXPECT_EQ(records[0].track, 1u);
  EXPECT_EQ(records[0].last_frame, 256u);
  EXPECT_EQ(records[0].sample_rate, 48'000.0f);
  EXPECT_EQ(c.writer().due(), 1256u);
}

TEST(ProbeChannel, RecordsComeAtTheInterval) {
  Channel c;
  ASSERT_EQ(c.reader().request(request_for(0, 512)), nullptr);
  std::vector<std::uint64_t> frames;
  // Due frames advance by 512 from the first record at 256, so every second block of 256 frames
  // publishes.
  for (std::uint64_t f = 256; f <= 2048; f += 256) {
    c.publish(f);
    for (const ProbeRecord& r : drain(c.reader())) frames.push_back(r.last_frame);
  }
  EXPECT_EQ(frames, (std::vector<std::uint64_t>{256, 768, 1280, 1792}));
  // A block that did not move the frames on publishes nothing.
  c.publish(2048);
  EXPECT_TRUE(drain(c.reader()).empty());
}

TEST(ProbeChannel, ErrorCasesCarryTheirCause) {
  struct Row {
    const char* name;
    std::unique_ptr<ProbeRequest> request;
    Case kind;
    std::optional<ProbeError> error;
  };
  // Filled by push_back because a Row owns its request through a unique_ptr, and the elements of
  // an initializer list can only be copied.
  std::vector<Row> rows;
  rows.push_back(
      {"a missing track", request_for(7, 0), Case::Refused, ProbeError{ProbeError::Kind::MissingTrack, 0, 0}});
  rows.push_back(
      {"another generation", request_for(0, 0, 3), Case::Refused, ProbeError{ProbeError::Kind::StaleGeneration, 0, 0}});
  rows.push_back({"another rate", request_for(0, 0, 0, 44'100), Case::RateMismatch, std::nullopt});
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new channel for each row keeps the request and writer state of one case out of the next.
    Channel c;
    ASSERT_EQ(c.reader().request(std::move(row.request)), nullptr);
    c.publish(64);
    const auto records = drain(c.reader());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, row.kind);
    if (row.error) {
      EXPECT_EQ(records[0].error, *row.error);
    }
    if (row.kind == Case::RateMismatch) {
      EXPECT_EQ(records[0].expected_rate, 44'100u);
      EXPECT_EQ(records[0].actual_rate, 48'000u);
    }
  }
}

TEST(ProbeChannel, FramesGoingBackStopTheProbeUntilANewRequest) {
  Channel c;
  ASSERT_EQ(c.reader().request(request_for(0, 0)), nullptr);
  c.publish(512);
  EXPECT_EQ(drain(c.reader()).size(), 1u);
  // Going from 512 back to 256 yields a single FrameRegressed record. The state then holds, so
  // even a later frame such as 1024 publishes nothing until another request is taken.
  c.publish(256);
  auto records = drain(c.reader());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, Case::FrameRegressed);
  EXPECT_EQ(c.writer().state(), ProbeWriter::State::FrameRegressed);
  c.publish(1024);
  EXPECT_TRUE(drain(c.reader()).empty());
  ASSERT_EQ(c.reader().request(request_for(0, 0)), nullptr);
  c.publish(1280);
  records = drain(c.reader());
  ASSERT_EQ(records.size(), 1u);
  // Refused is the sign of recovery here: the request reached the instrument again, which has no
  // probe.
  EXPECT_EQ(records[0].kind, Case::Refused);
}

TEST(ProbeChannel, AFullRingDropsAndCounts) {
  Channel c;
  ASSERT_EQ(c.reader().request(request_for(0, 0)), nullptr);
  constexpr std::uint64_t kBlocks = 9;
  for (std::uint64_t f = 1; f <= kBlocks; ++f) c.publish(f * 64);
  const std::uint64_t stored = drain(c.reader()).size();
  // The bound accepts a ring that holds one fewer than the 4 passed to probe_channel. The drop
  // counts follow from what was stored: with 4 stored, 9 - 4 = 5 are dropped, and both ends must
  // agree.
  EXPECT_GE(stored, 3u);
  EXPECT_EQ(c.reader().dropped(), kBlocks - stored);
  EXPECT_EQ(c.writer().dropped(), kBlocks - stored);
  // Room again: the next record is stored, the count stays.
  c.publish((kBlocks + 1) * 64);
  EXPECT_EQ(drain(c.reader()).size(), 1u);
  EXPECT_EQ(c.reader().dropped(), kBlocks - stored);
}

// ---- in the block render -----------------------------------------------------

// An instrument whose probe notes which of the block's later steps have run:
// the frame clock (step 9) already, the timing (step 11) not yet.
class OrderWitness final : public test::QuietInstrument {
 public:
  // Both pointers are borrowed and are dereferenced without a check, so they must be set before
  // the first block that probes.
  const FrameClockBlock* clock = nullptr;
  const EngineShared* shared = nullptr;
  // Mutable because the probe is a const function. Its growth allocates during the render, so this
  // instrument does not suit a test that holds a RealtimeGuard.
  mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> seen;  // clock sequence, block budget

  tl::expected<void, ProbeRefusal> probe_parameter_wide(const ParameterQuery&,
                                                        ParameterAnswer&) const noexcept override {
    seen.emplace_back(clock->sequence.load(), shared->block_budget_us());
    return {};
  }
};

TEST(ProbeChannel, TheBlockProbesAfterTheFrameClockAndBeforeTheTiming) {
  OrderWitness* witness = nullptr;
  EngineConfig config;
  config.tracks.emplace_back();
  EngineOptions options;
  // The engine takes ownership of the instrument; the raw pointer kept here lets the test reach it
  // afterwards and is valid as long as the engine keeps it.
  options.instrument_builder = [&witness](float, const InstrumentSpec&, const std::shared_ptr<ResourcePool>&,
                                          bool) -> InstrumentResult {
    auto made = std::make_unique<OrderWitness>();
    witness = made.get();
    return made;
  };
  auto engine = build_engine(48'000.0f, std::move(config), nullptr, std::move(options));
  ASSERT_TRUE(engine);
  test::Runtime rt = test::make_runtime(std::move(*engine));
  FrameClockPublisher clock = make_frame_clock();
  // Taken before the publisher is moved into the audio side below, since the local clock is not to
  // be read after that.
  witness->clock = clock.block().get();
  witness->shared = &rt.shared();
  rt.audio().install_frame_clock(std::move(clock));
  rt.owner().keep_probe(rt.audio().attach_probe());
  ASSERT_EQ(rt.owner().probe()->request(request_for(0, 0)), nullptr);
  test::Stereo out(256);
  rt.audio().render_stereo(out.left, out.right);
  ASSERT_EQ(witness->seen.size(), 1u);
  EXPECT_GT(witness->seen[0].first, 0u);   // the frame clock published first
  EXPECT_EQ(witness->seen[0].second, 0u);  // the timing of the first block comes after
  // 256 frames at 48 kHz last 5333.3 microseconds, cut to 5333. Reading 0 inside the probe and
  // 5333 here proves that the timing was stored after the probe ran.
  EXPECT_EQ(rt.shared().block_budget_us(), 5333u);
  const auto record = rt.owner().probe()->try_pop();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->kind, Case::Answer);
  EXPECT_EQ(record->last_frame, 256u);
}

TEST(ProbeChannel, ReleasingTheHandleDisablesTheWriter) {
  auto rig = test::make_engine({test::Script{}});
  test::Runtime rt = test::make_runtime(std::move(*rig.engine));
  rt.owner().keep_probe(rt.audio().attach_probe());
  ASSERT_EQ(rt.owner().probe()->request(request_for(0, 0)), nullptr);
  // The request is still waiting when the handle is released. The writer object stays on the audio
  // side and notices at the next render, which is why a block is rendered before the check.
  rt.owner().release();
  test::Stereo out(64);
  rt.audio().render_stereo(out.left, out.right);
  ASSERT_NE(rt.audio().probe(), nullptr);
  EXPECT_TRUE(rt.audio().probe()->disabled());
}

TEST(ProbeChannel, AModularRecordCarriesTheFourValues) {
  EngineConfig config;
  TrackSpec track;
  track.instrument = InstrumentSpec{InstrumentSpec::Modular{
      SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(test::simple_patch_program())), 4}};
  config.tracks.push_back(std::move(track));
  auto engine = build_engine(48'000.0f, std::move(config), nullptr);
  ASSERT_TRUE(engine);
  test::Runtime rt = test::make_runtime(std::move(*engine));
  rt.owner().keep_probe(rt.audio().attach_probe());
  auto request = request_for(0, 256);
  // Selects the latest voice, so a note has to be sounding; the note-on below is queued before the
  // first render for that reason.
  request->query.note = VoiceSelector::latest();
  request->query.slots[0] = ParameterAddress::column(NodeId{4}, 0);  // the low-pass cutoff
  ASSERT_TRUE(rt.owner().try_send(EngineCommand::track_event(0, TrackEvent::note_on(60, 0.0f, 0.8f))));
  ASSERT_EQ(rt.owner().probe()->request(std::move(request)), nullptr);
  test::Stereo out(256);
  test::RealtimeGuard guard;
  // The interval equals the block length, so each of the three blocks is due and gives one record.
  // The guard also covers the first block, where the note starts and the request is taken.
  for (int i = 0; i < 3; ++i) rt.audio().render_stereo(out.left, out.right);
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  std::vector<ProbeRecord> records;
  while (auto r = rt.owner().probe()->try_pop()) records.push_back(*r);
  ASSERT_EQ(records.size(), 3u);
  for (const ProbeRecord& r : records) {
    ASSERT_EQ(r.kind, Case::Answer);
    // With nothing modulating the cutoff and no change to smooth, all four values agree from the
    // first block on. Slot 1 was left unset in the request, so its answer is marked as not
    // present.
    const ProbedParameter& p = r.answer.slots[0];
    EXPECT_EQ(p.present, 1);
    EXPECT_EQ(p.base.narrow(), test::kSimplePatchCutoffHz);
    EXPECT_EQ(p.effective.narrow(), test::kSimplePatchCutoffHz);
    EXPECT_EQ(p.smoothed.value, static_cast<double>(test::kSimplePatchCutoffHz));
    EXPECT_EQ(p.modulated, static_cast<double>(test::kSimplePatchCutoffHz));
    EXPECT_EQ(r.answer.slots[1].present, 0);
  }
}

}  // namespace
}  // namespace tambrelo
