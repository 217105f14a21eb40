// The per-sample laws of the modular voice, each run for many samples under
// the real-time guard: none allocates or frees.

#include <array>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/realtime_guard.hpp"
#include "tambrelo/synth/modular/curved_segment.hpp"
#include "tambrelo/synth/modular/envelope_node.hpp"
#include "tambrelo/synth/modular/graph_return.hpp"
#include "tambrelo/synth/modular/input_gathering.hpp"
#include "tambrelo/synth/modular/lfo_node.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"
#include "tambrelo/synth/modular/nodes/noise_node.hpp"
#include "tambrelo/synth/modular/tuning.hpp"
#include "tambrelo/synth/voice/note_expression.hpp"
#include "tambrelo/synth/voice/voice_pitch.hpp"

namespace tambrelo {
namespace {

// All objects are built first, then the guard watches 4096 passes of one loop in which narrow and
// wide forms run side by side. A new per-sample law belongs inside that loop, with its
// construction above the guard.
TEST(PerSampleLaws, NothingAllocates) {
  // Built beforehand, on the owner thread.
  LfoNode narrow{LfoBinary32Law{0.1f, 0.01f, LfoShape::Sine}};
  LfoNode wide{LfoBinary64Law{{0.0, 0.0, 48000.0}, 3.0f, LfoShape::Triangle}};
  const std::array<float, 5> envelope_values{1.0f, 20.0f, 0.5f, 10.0f, 1.0f};
  EnvelopeNode envelope(48000.0f, envelope_values, ControlPrecision::Binary64);
  MusicalClockNode clock(true);
  const std::array<float, 3> clock_values{2.0f, 0.1f, 0.5f};
  std::array<float, 6> clock_out{};
  WideCurvedSegment series(0.0, 1.0, 100000, 0.003);
  WideCurvedSegment recurrence(0.0, 1.0, 100000, -4.0);
  std::vector<InputSlot> slots(3);
  // Slot 0 mixes a binary64 and a binary32 mapping, so the gathering functions meet both in one
  // slot.
  slots[0].connections = {{MappingValue::binary64(0.5), MappingValue::binary64(0.1), 0, 2, 0},
                          {MappingValue::binary32(2.0f), MappingValue::binary32(0.0f), 1, 0, 0}};
  slots[1].default_source = InputDefault::Gate;
  slots[1].gate_delay = 1;
  slots[2].default_source = InputDefault::OtherInput;
  const TimingPlan plan{8, 4, 4};
  SignalHistory history(plan, 8, 4);
  WideSignalHistory wide_history(plan, 8, 4);
  const std::vector<float> signals{0.25f, 0.5f};
  const std::vector<double> wide_signals{0.25, 0.5};
  std::array<float, 3> inputs{};
  std::array<double, 3> wide_inputs{};
  TuningCache tuning;
  const std::array<float, 3> tuning_controls{1.0f, 0.0f, 3.0f};
  VoicePitch pitch(48000.0f, MonoSettings{kGlideLawExponential, 80.0f, 120.0f, 1, 0, 0, 0});
  start_voice_pitch(pitch, 57, 220.0, 0.0, false);
  start_voice_pitch(pitch, 69, 440.0, 0.0, false);
  NoteExpression expression(48000.0);
  expression.started = expression.note_active = true;
  expression.lanes[1].set_target(0.7);
  const SharedBlock<HostReturnPlan> kernels(std::make_shared<const HostReturnPlan>(build_host_return_plan()));
  GraphReturn shared(2, &kernels, OutputLayout{true, 8});
  GraphReturn legacy(2, nullptr, OutputLayout{});
  // Built with the same arguments as shared, because the loop copies checkpoints from that one
  // into this.
  GraphReturn twin(2, &kernels, OutputLayout{true, 8});
  NoiseNode noise;

  test::RealtimeGuard guard;
  float sink = 0.0f;
  for (int i = 0; i < 4096; ++i) {
    // The gate flips every 500 samples, high for 0 to 499 and low for 500 to 999, so the envelope
    // sees both edges several times.
    const float gate = (i / 500) % 2 == 0 ? 1.0f : 0.0f;
    sink += narrow.tick() + wide.tick() + envelope.tick(gate, envelope_values, i % 64 == 0);
    const VoiceTransport transport{static_cast<VoiceTransport::Frames>(i), 1.5, 120.0, 48000.0, 1};
    clock.tick(transport, clock_values, clock_out);
    sink += static_cast<float>(series.advance() + recurrence.advance());
    // The two writes go to i mod 4 within indices 0 to 3 and again within 4 to 7: at i = 6 they
    // are 2 and 6. Both happen before the timed gathering is handed the history, and advance
    // follows once the step has been read.
    history.write(static_cast<std::size_t>(i) & 3, gate);
    history.write(4 + (static_cast<std::size_t>(i) & 3), gate);
    wide_history.write(static_cast<std::size_t>(i) & 3, gate);
    wide_history.write(4 + (static_cast<std::size_t>(i) & 3), gate);
    gather_inputs(slots, signals, InputContext{440.0f, gate}, inputs);
    gather_inputs_timed(slots, signals, history, InputContext{440.0f, gate}, inputs);
    gather_inputs_wide(slots, wide_signals, WideInputContext{440.0, gate}, wide_inputs, true);
    gather_inputs_wide_timed(slots, wide_signals, &wide_history, WideInputContext{440.0, gate}, wide_inputs, true);
    history.advance();
    wide_history.advance();
    const std::array<float, 3> tuning_inputs{440.0f, static_cast<float>(i % 3), 0.0f};
    sink += Tuning::frequency_hz(tuning, tuning_inputs, tuning_controls);
    sink += static_cast<float>(pitch.frequency_hz(expression.signal(0), 0.0).hz + expression.signal(1));
    const std::array<float, 4> left{0.1f * gate, 0.2f, 0.3f, 0.4f};
    // The last right entry steps from 0.4 to 0.5 after sample 2000, so the return stages also run
    // across a change in their input.
    const std::array<float, 4> right{0.1f, 0.2f, 0.3f, i > 2000 ? 0.5f : 0.4f};
    sink += shared.sample(left, right, 0.5f, 1.0f).right + legacy.sample(left, right, 0.5f, 1.0f).left;
    // True at 0, 1000, 2000, 3000 and 4000, which holds the checkpoint copy and the reseed to the
    // same rule in the middle of a run.
    if (i % 1000 == 0) {
      twin.copy_checkpoint(shared);
      noise.reseed(static_cast<std::uint64_t>(i));
    }
  }
  // Disarmed before the expectations, which may allocate themselves when they build a failure
  // message.
  guard.disarm();
  EXPECT_EQ(guard.allocations(), 0u);
  EXPECT_EQ(guard.frees(), 0u);
  // An infinity or NaN added in any pass leaves the sum non-finite, so this single check covers
  // every value added.
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace tambrelo
