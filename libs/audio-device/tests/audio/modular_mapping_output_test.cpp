// A modular track (the factory's kind 3 in a pooled engine) mapped onto a new
// patch from the owner's thread while the engine plays through the device
// callback on the default output (the null sink "CI" that scripts/test.sh
// starts), then a note played on it: the sink's monitor hears its pitch and
// its release, and the audio thread allocates nothing over the commit, the
// note, the probes and every render.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/monitor_recorder.hpp"
#include "support/program_builder.hpp"
#include "support/realtime_guard.hpp"
#include "support/replacement_owner.hpp"
#include "support/staged_mapping_builder.hpp"
#include "tambrelo/audio-device/backend_pulse.hpp"
#include "tambrelo/audio-device/output_devices.hpp"
#include "tambrelo/audio-device/output_runtime.hpp"
#include "tambrelo/pitch/tuner.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"
#include "tambrelo/synth/modular/runtime/modular_runtime.hpp"
#include "tambrelo/synth/voice/hold_adapter.hpp"
#include "tone_playback.hpp"

namespace tambrelo {
namespace {

using namespace std::chrono_literals;
using Modular = ModularInstrument<ModularRuntime>;

// Counts what the engine's renders allocate or free on the callback's thread.
class GuardedRenderer final : public CallbackRenderer {
 public:
  GuardedRenderer(std::unique_ptr<CallbackRenderer> inner, std::shared_ptr<std::atomic<std::uint64_t>> allocations)
      : inner_(std::move(inner)), allocations_(std::move(allocations)) {}
  void set_playback_instant(std::optional<PlaybackTime> instant) noexcept override {
    inner_->set_playback_instant(instant);
  }
  void render_stereo(std::span<float> left, std::span<float> right) noexcept override {
    test::RealtimeGuard guard;
    inner_->render_stereo(left, right);
    guard.disarm();
    allocations_->fetch_add(guard.allocations() + guard.frees());
  }

 private:
  std::unique_ptr<CallbackRenderer> inner_;
  std::shared_ptr<std::atomic<std::uint64_t>> allocations_;
};

WorkModel work_model() {
  WorkModel model;
  model.counters[0] = 1;
  return model;
}

// A saw at the voice pitch at `level` into the output node; 5 ms attack,
// sustain 0.7, 250 ms release.
SharedBlock<ModularProgram> saw_patch(float level) {
  test::ProgramBuilder b;
  b.node(1, NodeKind::Oscillator{Waveform::Saw})
      .inputs(NodeId{1}, {test::by_default(InputDefault::VoicePitch), {}, {}, {}})
      .outputs(NodeId{1}, 0, 1);
  b.value(NodeId{1}, 3, ParameterValue::binary32(level));
  b.node(2, NodeKind::Output{}).inputs(NodeId{2}, {test::wire(0), test::wire(0)}).outputs(NodeId{2}, 1, 2);
  b.signals(3).amplitude({5.0f, 150.0f, 0.7f, 250.0f, 0.0f, 0.5f}).work_model(work_model());
  return b.build().value();
}

TEST(ModularMappingOutput, AMappedPatchsPitchAndReleaseComeOutOfTheDefaultOutput) {
  PulseAudioHost host;
  auto device = select_output_device(host, std::nullopt);
  ASSERT_TRUE(device.has_value()) << display(device.error());
  const StreamFormat format = *output_stream_format(**device, std::nullopt);
  const auto rate = static_cast<float>(format.sample_rate);
  test::MonitorRecorder monitor;
  ASSERT_TRUE(monitor.open("Monitor of CI"));

  const std::shared_ptr<ResourcePool> pool = ResourcePool::create({1ull << 32, 1ull << 24});
  const SharedBlock<ModularProgram> source = saw_patch(0.2f);
  const SharedBlock<ModularProgram> target = saw_patch(0.2f);
  EngineConfig config;
  TrackSpec track;
  track.instrument = InstrumentSpec{InstrumentSpec::Modular{source.clone(), 4}};
  config.tracks.push_back(std::move(track));
  EngineOptions options;
  options.old_tail_slots = {1};
  options.replacement_slots = 4;
  auto engine = build_engine(rate, std::move(config), pool, std::move(options));
  ASSERT_TRUE(engine);
  test::ReplacementOwner owner(*engine);
  const auto& modular =
      dynamic_cast<const Modular&>(dynamic_cast<const HoldAdapter&>(*engine->tracks()[0].instrument).inner());
  // The mapping raises the saw's level to 0.4.
  const std::uint8_t level_code = parameter_descriptors(NodeKind::Oscillator{Waveform::Saw})[3].code;
  auto mapping = test::prepare_mapping(
      modular, target,
      test::MappingPlan::in(pool).events({ControlEvent::make(
          ControlEvent::Kind::Parameter32, NodeParameter32{0.4f, ParameterReference::of(NodeId{1}, level_code)})}));

  const std::shared_ptr<EngineShared> shared = engine->shared();
  auto [handle, renderer, scheduled] = test::split_engine(std::move(*engine));
  handle.keep_probe(renderer->attach_probe());
  auto allocations = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto status = std::make_shared<StreamStatusCell>();
  auto stream = test::start_engine_stream(
      **device, format,
      CallbackEnginePart{std::make_unique<GuardedRenderer>(
                             std::make_unique<EngineRenderHandle>(RendererSlot(std::move(renderer))), allocations),
                         nullptr, format.sample_rate},
      status);
  ASSERT_NE(stream, nullptr);
  std::this_thread::sleep_for(200ms);

  // The continuation, from this thread while the callback renders.
  TrackReplacement entry = owner.continuation(0, work_model());
  std::get<PreparedContinuation>(entry.prepared).mapping = mapping_handle(std::move(mapping));
  ASSERT_TRUE(owner.send(test::request_of(std::move(entry))));
  std::unique_ptr<ReplacementRequest> back;
  for (int i = 0; i < 200 && !back; ++i) {
    std::this_thread::sleep_for(5ms);
    back = owner.collect();
  }
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->entries[0].status.committed());
  EXPECT_EQ(shared->track_generation(0), 1u);
  back.reset();  // the old share and patch are freed here

  auto request = std::make_unique<ProbeRequest>();
  request->query.slots[0] = ParameterAddress::column(NodeId{1}, 3);
  request->generation = 1;
  request->interval_frames = format.sample_rate / 20;
  request->sample_rate = format.sample_rate;
  EXPECT_EQ(handle.probe()->request(std::move(request)), nullptr);

  const std::size_t before = monitor.samples().size();
  ASSERT_TRUE(handle.try_send(EngineCommand::track_event(0, TrackEvent::note_on(69, 0.0f, 0.8f))));
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(handle.try_send(EngineCommand::track_event(0, TrackEvent::note_off(69))));
  std::this_thread::sleep_for(800ms);
  std::uint64_t answers = 0;
  std::optional<float> level;
  while (auto record = handle.probe()->try_pop()) {
    if (record->kind != ProbeRecord::Case::Answer) continue;
    ++answers;
    level = record->answer.slots[0].effective.narrow();
  }
  stream.reset();
  EXPECT_EQ(handle.failure_message(), std::nullopt);
  handle.release();
  EXPECT_EQ(status->code(), 0);
  EXPECT_EQ(allocations->load(), 0u);
  EXPECT_GT(answers, 0u);
  EXPECT_EQ(level, 0.4f);  // the mapping's level, as the probe read it

  const std::vector<float> heard = monitor.samples();
  const double monitor_rate = test::MonitorRecorder::kSampleRate;
  const auto loud = [](float v) { return std::fabs(v) > 1e-3f; };
  const auto onset = std::find_if(heard.begin() + static_cast<std::ptrdiff_t>(before), heard.end(), loud);
  ASSERT_NE(onset, heard.end()) << "nothing heard";
  const auto first = static_cast<std::size_t>(onset - heard.begin());
  const auto last = static_cast<std::size_t>(std::find_if(heard.rbegin(), heard.rend(), loud).base() - heard.begin());
  // 0.25 s from 0.2 s into the note, moved by up to 0.06 s: on a busy machine
  // the monitor's capture can skip, so the window nearest 440 Hz counts.
  std::optional<double> nearest;
  for (const double shift : {0.0, -0.03, 0.03, -0.06, 0.06}) {
    const auto from = first + static_cast<std::size_t>((0.2 + shift) * monitor_rate);
    const auto count = static_cast<std::size_t>(0.25 * monitor_rate);
    if (from + count > heard.size()) continue;
    const auto found = estimate_pitch(std::span<const float>(heard).subspan(from, count),
                                      test::MonitorRecorder::kSampleRate, {374.0, 519.0, 1e-3, 0.0, 16384});
    if (found && (!nearest || std::fabs(found->frequency_hz - 440.0) < std::fabs(*nearest - 440.0))) {
      nearest = found->frequency_hz;
    }
  }
  ASSERT_TRUE(nearest.has_value()) << "no pitch in " << heard.size() - first << " samples";
  EXPECT_NEAR(*nearest, 440.0, 0.5);
  // Held 0.6 s, then the 250 ms release falls below the threshold, and
  // silence follows it.
  const double sounded = static_cast<double>(last - first) / monitor_rate;
  EXPECT_GT(sounded, 0.6 + 0.1);
  EXPECT_LT(sounded, 0.6 + 0.45);
  ASSERT_GT(heard.size(), last + static_cast<std::size_t>(0.2 * monitor_rate));
}

}  // namespace
}  // namespace tambrelo
