/*
 * Turns one node kind into something a test can tick. node_of builds a one-node program and
 * returns its node, storage_of plans and builds that node's storage, and tick32 or tick64 then
 * runs a single sample. State lives in the caller's NodeStorage, so repeated ticks continue one
 * sequence. Both builders take the precision separately, so a binary64 test passes it to each.
 * Transport, spectrum and tables are function-local statics shared by the tests of one binary.
 */
#pragma once
// One node's storage built as the plan says, and one sample of it through
// either dispatch.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/program_builder.hpp"
#include "tambrelo/synth/modular/nodes/node_storage.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"

namespace tambrelo::test {

// Handed out by mutable reference, so a change made by one test is seen by later ones in the same
// process.
inline VoiceTransport& fixture_transport() {
  static VoiceTransport transport;
  return transport;
}

// Binary64 precision overrides whatever parameter law the caller put in laws. A source law other
// than LegacyPoint also gets an output layout, and a wavetable gets the level count of the same
// asset that storage_of supplies.
inline ProgramNode node_of(NodeKind kind, ControlPrecision precision = ControlPrecision::Binary32, NodeLaws laws = {}) {
  if (precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
  ProgramBuilder builder(precision);
  const std::size_t taps = kernel_taps(kind);
  builder.signals(taps).node(1, kind).laws(NodeId{1}, laws).outputs(NodeId{1}, 0, taps);
  if (laws.source_law != SourceLaw::LegacyPoint) builder.output_layout(OutputLayout{true, 0});
  if (kind.get_if<NodeKind::Wavetable>() != nullptr) builder.wavetables({two_frame_wavetable().geometry.level_count});
  auto program = builder.build_program();
  EXPECT_TRUE(program.has_value()) << program.error();
  return program->nodes.front();
}

// The prepared comb layout of a comb node at `rate` (none for other kinds).
inline std::optional<CombLayout> comb_layout_of(const ProgramNode& node, float rate) {
  ModularProgram program;
  program.nodes = {node};
  return plan_comb_layouts(program, rate).front();
}

// The bank a spectral morph node built alone reads: three frames of 64
// harmonic partials.
inline const SharedBlock<SpectralBank>& fixture_spectrum() {
  static const SharedBlock<SpectralBank> bank(std::make_shared<const SpectralBank>(harmonic_spectra(3, 64)));
  return bank;
}

// The reconstructed sources' tables, built once.
inline const SharedBlock<reconstruction::ReconstructionTables>& fixture_tables() {
  static const SharedBlock<reconstruction::ReconstructionTables> tables =
      reconstruction::ReconstructionTables::build(std::nullopt);
  return tables;
}

inline NodeStorage storage_of(const ProgramNode& node, ControlPrecision precision = ControlPrecision::Binary32,
                              double rate = 48000.0, std::uint32_t seed = 1, const ProgramSample* sample = nullptr) {
  const auto plan = plan_node_storage(node, static_cast<float>(rate), precision);
  EXPECT_TRUE(plan.has_value());
  const std::optional<CombLayout> comb = comb_layout_of(node, static_cast<float>(rate));
  NodeResources resources;
  // Points into the local optional, which therefore has to outlive the build call below.
  if (comb) resources.comb = &*comb;
  resources.sample = sample;
  resources.spectrum = &fixture_spectrum();
  resources.reconstruction = &fixture_tables();
  if (node.kind.get_if<NodeKind::Wavetable>() != nullptr) resources.wavetable_asset = &two_frame_wavetable();
  return build_node_storage(node, rate, seed, node.values, resources, *plan);
}

// Changing pitch leaves frequency_hz at 440, so the two are independent inputs here.
inline PerformanceSignals signals32(float pitch = 60.0f) {
  PerformanceSignals s;
  s.transport = &fixture_transport();
  s.frequency_hz = 440.0f;
  s.pitch = pitch;
  s.gate = 1.0f;
  s.velocity = 0.5f;
  return s;
}

inline WidePerformanceSignals widened(const PerformanceSignals& s) {
  WidePerformanceSignals w;
  w.transport = s.transport;
  w.frequency_hz = s.frequency_hz;
  w.pitch = s.pitch;
  w.gate = s.gate;
  w.velocity = s.velocity;
  for (std::size_t i = 0; i < 4; ++i) w.expression[i] = s.expression[i];
  return w;
}

inline std::vector<float> tick32(NodeStorage& storage, std::vector<float> inputs, std::size_t taps,
                                 const PerformanceSignals& signals = signals32()) {
  // Filled with -7 so that a tap the node leaves unwritten stands out.
  std::vector<float> out(taps, -7.0f);
  RenderWork work;
  EXPECT_TRUE(tick_node_binary32(storage, inputs, false, signals, false, 48000.0f, out, work).has_value());
  return out;
}

inline std::vector<double> tick64(NodeStorage& storage, const std::vector<float>& inputs, std::size_t taps,
                                  const PerformanceSignals& signals = signals32(), bool checked = false) {
  std::vector<double> in(inputs.begin(), inputs.end());
  std::vector<double> out(taps, -7.0);
  // Binary32 scratch for nodes that run through the adapter; 32 entries bound the inputs and taps
  // this helper can serve there.
  std::vector<float> in32(32);
  std::vector<float> out32(32);
  RenderWork work;
  EXPECT_TRUE(tick_node_wide(storage, in, false, widened(signals), false, 48000.0f, out, in32, out32, work, checked)
                  .has_value());
  return out;
}

}  // namespace tambrelo::test
