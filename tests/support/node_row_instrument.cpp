/*
 * Builds a three-node program (noise, saw oscillator, low-pass filter), allocates one storage row
 * per node, then drives the rows by hand, sample by sample. A note sets the pitch signals and
 * opens the gate; while it is open, render ticks the rows in order, each leaving its output in a
 * shared slot vector that the filter input and the mix read.
 */
#include "support/node_row_instrument.hpp"

#include <array>
#include <cmath>

#include "support/program_builder.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo::test {

NodeRowInstrument::NodeRowInstrument(float sample_rate) : sample_rate_(sample_rate) {
  ProgramBuilder builder;
  builder.signals(3)
      .node(1, NodeKind::Noise{})
      .outputs(NodeId{1}, 0, 1)
      .node(2, NodeKind::Oscillator{Waveform::Saw})
      .inputs(NodeId{2}, std::vector<InputSlot>(4))
      .outputs(NodeId{2}, 1, 1)
      .node(3, NodeKind::Filter{FilterMode::Lowpass})
      .inputs(NodeId{3}, std::vector<InputSlot>(3))
      .outputs(NodeId{3}, 2, 1)
      .value(NodeId{3}, 2, ParameterValue::binary32(1.0f));
  auto program = builder.build_program();
  if (!program) stop_program("node row program");
  program_ = std::move(*program);
  rows_.reserve(program_.nodes.size());
  std::uint32_t seed = 1;
  for (const ProgramNode& node : program_.nodes) {
    const auto plan = plan_node_storage(node, sample_rate, program_.precision);
    if (!plan) stop_program("node row plan");
    rows_.push_back(build_node_storage(node, sample_rate, seed, node.values, NodeResources{}, *plan));
    // The three rows get the seeds 1, 3 and 5, so every build renders the same noise.
    seed += 2;
  }
  slots_.assign(program_.signal_count, 0.0f);
  // Points into this object, so the instrument has to stay where it was constructed.
  signals_.transport = &transport_;
}

void NodeRowInstrument::note_on(std::uint8_t key, float cents, float velocity) noexcept {
  key_ = key;
  gate_ = true;
  signals_.pitch = static_cast<float>(key) + cents / 100.0f;
  // Key 81 with 0 cents gives pitch 81 and 440 · 2^(12/12) = 880 Hz.
  signals_.frequency_hz = 440.0f * std::exp2((signals_.pitch - 69.0f) / 12.0f);
  signals_.velocity = velocity;
  for (NodeStorage& row : rows_) snap_to_targets(row);
}

void NodeRowInstrument::note_off(std::uint8_t key) noexcept {
  // A newer note replaces key_, so releasing an older key leaves the newer one sounding.
  if (key == key_) gate_ = false;
}

void NodeRowInstrument::reset() noexcept {
  gate_ = false;
  for (NodeStorage& row : rows_) snap_to_targets(row);
}

void NodeRowInstrument::tick(std::size_t row, std::span<const float> inputs, std::size_t first_tap) noexcept {
  NodeStorage& storage = rows_[row];
  // Read before advancing, so the step on which a smoother arrives still counts as a change.
  const bool changed = storage.controls.any_active();
  if (changed) storage.controls.advance_smoothers();
  const std::span<float> taps(slots_.data() + first_tap, 1);
  const auto result = tick_node_binary32(storage, inputs, changed, signals_, false, sample_rate_, taps, work_);
  TAMBRELO_INVARIANT(result.has_value(), "node row render");
  ++ticks_;
}

void NodeRowInstrument::render(std::span<float> left, std::span<float> right) noexcept {
  if (!gate_) return;
  signals_.gate = 1.0f;
  for (std::size_t i = 0; i < left.size(); ++i) {
    tick(0, {}, 0);
    const std::array<float, 4> oscillator{signals_.frequency_hz, 0.0f, 0.0f, 0.0f};
    // Must run before the filter, which reads slot 1 from this same frame.
    tick(1, oscillator, 1);
    const std::array<float, 3> filter{slots_[1], 0.0f, 0.0f};
    tick(2, filter, 2);
    const float out = 0.05f * slots_[0] + 0.5f * slots_[2];
    left[i] += out;
    if (i < right.size()) right[i] += out;
  }
}

}  // namespace tambrelo::test
