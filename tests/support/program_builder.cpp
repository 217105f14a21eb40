#include "support/program_builder.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "support/mip_table_builder.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/overloaded.hpp"
#include "tambrelo/synth/latency/track_alignment.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"
#include "tambrelo/synth/modular/parameter_catalogue.hpp"

namespace tambrelo::test {

namespace {

ParameterValues default_values(const NodeKind& kind, ControlPrecision precision) {
  const auto rows = parameter_descriptors(kind);
  if (precision == ControlPrecision::Binary64) {
    std::vector<double> list;
    for (const ParameterDescriptor& row : rows) list.push_back(row.default_value);
    return {std::move(list)};
  }
  std::vector<float> list;
  for (const ParameterDescriptor& row : rows) list.push_back(row.default_value);
  return {std::move(list)};
}

using Check = std::optional<std::string>;

bool ring_fits(const TimingPlan& timing, std::size_t base) {
  return base <= timing.history_size && timing.ring_length <= timing.history_size - base;
}

bool is_unit_delay(const ProgramNode& node) { return node.kind.get_if<NodeKind::UnitDelay>() != nullptr; }

// The nodes other than unit delays whose taps a node reads.
std::vector<std::size_t> producers_of(const ModularProgram& p, const ProgramNode& reader) {
  std::vector<std::size_t> found;
  for (const InputSlot& input : reader.inputs) {
    for (const InputConnection& c : input.connections) {
      for (std::size_t q = 0; q < p.nodes.size(); ++q) {
        const ProgramNode& node = p.nodes[q];
        if (is_unit_delay(node) || c.source < node.first_output || c.source - node.first_output >= node.output_count) {
          continue;
        }
        if (std::find(found.begin(), found.end(), q) == found.end()) found.push_back(q);
      }
    }
  }
  return found;
}

// Producers first, lowest index first among the ready; nodes left on a cycle
// follow in index order, for the check to name.
std::vector<std::size_t> derived_order(const ModularProgram& p) {
  const std::size_t n = p.nodes.size();
  std::vector<std::vector<std::size_t>> producers(n);
  for (std::size_t i = 0; i < n; ++i) producers[i] = producers_of(p, p.nodes[i]);
  std::vector<bool> placed(n, false);
  std::vector<std::size_t> order;
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (placed[i] || is_unit_delay(p.nodes[i])) continue;
      const bool ready =
          std::all_of(producers[i].begin(), producers[i].end(), [&](std::size_t q) { return q != i && placed[q]; });
      if (!ready) continue;
      placed[i] = true;
      order.push_back(i);
      progress = true;
      break;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!placed[i] && !is_unit_delay(p.nodes[i])) order.push_back(i);
  }
  return order;
}

Check check_order(const ModularProgram& p) {
  const std::size_t n = p.nodes.size();
  std::vector<std::size_t> position(n, n);
  for (std::size_t k = 0; k < p.evaluation_order.size(); ++k) {
    const std::size_t i = p.evaluation_order[k];
    if (i >= n) return fmt::format("evaluation order names node {} of {}", i, n);
    const std::string who = debug(p.nodes[i].id);
    if (is_unit_delay(p.nodes[i])) return fmt::format("evaluation order holds unit delay {}", who);
    if (position[i] != n) return fmt::format("evaluation order names node {} twice", who);
    position[i] = k;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (position[i] == n && !is_unit_delay(p.nodes[i])) {
      return fmt::format("evaluation order leaves out node {}", debug(p.nodes[i].id));
    }
  }
  for (const std::size_t i : p.evaluation_order) {
    for (const std::size_t q : producers_of(p, p.nodes[i])) {
      if (position[q] >= position[i]) {
        return fmt::format(
            "node {} reads node {}, which is not evaluated before it: cycles pass only through unit delays",
            debug(p.nodes[i].id), debug(p.nodes[q].id));
      }
    }
  }
  std::vector<bool> listed(n, false);
  for (const std::size_t i : p.unit_delays) {
    if (i >= n) return fmt::format("unit-delay list names node {} of {}", i, n);
    const std::string who = debug(p.nodes[i].id);
    if (!is_unit_delay(p.nodes[i])) return fmt::format("unit-delay list names node {}, which is not a unit delay", who);
    if (listed[i]) return fmt::format("unit-delay list names node {} twice", who);
    listed[i] = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (is_unit_delay(p.nodes[i]) && !listed[i]) {
      return fmt::format("unit-delay list leaves out node {}", debug(p.nodes[i].id));
    }
  }
  for (const ProgramNode& node : p.nodes) {
    if (node.inputs.size() > p.input_scratch_length) {
      return fmt::format("input scratch of {} is shorter than the {} inputs of node {}", p.input_scratch_length,
                         node.inputs.size(), debug(node.id));
    }
  }
  return std::nullopt;
}

// Field values a kind may carry (enumerations decoded from bytes included).
Check check_kind_fields(const ProgramNode& node, std::size_t wavetable_count) {
  using K = NodeKind;
  const std::string who = debug(node.id);
  auto bad = [&](const char* field) {
    return Check(fmt::format("node {} has an invalid {} in {}", who, field, debug(node.kind)));
  };
  auto waveform_ok = [](Waveform w) { return static_cast<std::uint8_t>(w) <= 3; };
  return std::visit(
      Overloaded{
          [&](const K::Oscillator& k) { return waveform_ok(k.waveform) ? Check() : bad("waveform"); },
          [&](const K::SyncOscillator& k) { return waveform_ok(k.waveform) ? Check() : bad("waveform"); },
          [&](const K::Unison& k) { return waveform_ok(k.waveform) ? Check() : bad("waveform"); },
          [&](const K::CombResonator& k) {
            if (k.minimum_frequency_hz < 20 || k.minimum_frequency_hz > 1000) return bad("minimum frequency");
            return static_cast<std::uint8_t>(k.mode) <= 2 ? Check() : bad("mode");
          },
          [&](const K::Wavetable& k) {
            if (k.bank.value >= wavetable_count) {
              return Check(fmt::format("node {} reads {} of {} wavetables", who, debug(k.bank), wavetable_count));
            }
            return Check();
          },
          [&](const K::Lfo& k) { return static_cast<std::uint8_t>(k.shape) <= 1 ? Check() : bad("shape"); },
          [&](const K::Filter& k) { return static_cast<std::uint8_t>(k.mode) <= 2 ? Check() : bad("mode"); },
          [&](const K::LadderFilter& k) { return static_cast<std::uint8_t>(k.mode) <= 1 ? Check() : bad("mode"); },
          [&](const K::Math& k) { return static_cast<std::uint8_t>(k.operation) <= 6 ? Check() : bad("operation"); },
          [&](const K::ColoredNoise& k) {
            return k.sections >= 1 && k.sections <= 32 ? Check() : bad("section count");
          },
          [&](const K::PhysicalNoise& k) {
            return k.sections >= 1 && k.sections <= 32 ? Check() : bad("section count");
          },
          [&](const K::Slew& k) { return static_cast<std::uint8_t>(k.mode) <= 1 ? Check() : bad("mode"); },
          [&](const K::FunctionGenerator& k) { return static_cast<std::uint8_t>(k.mode) <= 1 ? Check() : bad("mode"); },
          [&](const K::SpectralMorph& k) {
            return static_cast<std::uint8_t>(k.interpolation) <= 1 ? Check() : bad("interpolation");
          },
          [&](const K::Granular& k) { return k.grains >= 1 && k.grains <= 64 ? Check() : bad("grain count"); },
          [](const auto&) { return Check(); },
      },
      node.kind.value);
}

// A kind that has parameters must have them: a count out of range leaves
// its list empty.
bool kind_has_parameters(const NodeKind& kind) {
  const std::uint8_t code = kind.code();
  return code != 0 && code != 22 && code != 30;
}

// The law bytes in the combinations the storage kinds exist for.
Check check_laws(const ModularProgram& p, const ProgramNode& node) {
  const std::string who = debug(node.id);
  const NodeLaws& laws = node.laws;
  const std::uint8_t code = node.kind.code();
  auto bad = [&](const char* field) {
    return Check(fmt::format("node {} kind {} does not allow its {}", who, debug(node.kind), field));
  };
  const bool wide_program = p.precision == ControlPrecision::Binary64;
  const bool wide_controls = laws.parameter_law == ParameterLaw::Binary64;
  if (static_cast<std::uint8_t>(laws.parameter_law) > 1) return bad("parameter law");
  if (static_cast<std::uint8_t>(laws.signal_law) > 1) return bad("signal law");
  if (laws.signal_law == ControlPrecision::Binary64 && !wide_program) {
    return fmt::format("node {} has the Binary64 signal law in a Binary32 program", who);
  }
  if (node.values.precision() == ControlPrecision::Binary64 && !wide_controls) {
    return fmt::format("node {} holds Binary64 values without the Binary64 parameter law", who);
  }
  switch (laws.source_law) {
    case SourceLaw::LegacyPoint: break;
    case SourceLaw::Reconstructed20:
      if (code != 7) return bad("source law");  // FmOperator
      break;
    case SourceLaw::Moment20:
      if (code != 9) return bad("source law");  // Wavetable
      break;
    default: return bad("source law");
  }
  // The binary64-only kernels read binary64 controls in a binary64 program.
  auto wide_only = [&](bool allowed, const char* field) {
    if (!allowed) return bad(field);
    if (!wide_program || !wide_controls) {
      return Check(
          fmt::format("node {} has a binary64-only {} without binary64 controls in a Binary64 program", who, field));
    }
    return Check();
  };
  if (laws.fm_arithmetic == FmArithmetic::Binary64) {
    if (Check fault = wide_only(code == 7, "FM arithmetic")) return fault;
  } else if (laws.fm_arithmetic != FmArithmetic::Original) {
    return bad("FM arithmetic");
  }
  if (laws.filter_precision > 1) return bad("filter precision");
  if (laws.filter_precision == 1) {
    if (Check fault = wide_only(code == 13 || code == 14, "filter precision")) return fault;
  }
  if (laws.function_precision > 1) return bad("function precision");
  if (laws.function_precision == 1) {
    if (Check fault = wide_only(code == 34, "function precision")) return fault;
  }
  if (laws.oscillator_precision > 3) {
    return fmt::format("node {} has oscillator precision {} outside 0..3", who, laws.oscillator_precision);
  }
  if (laws.oscillator_precision != 0 && code != 1) return bad("oscillator precision");
  if (code == 10 && laws.mode > 1) return bad("phase law");  // Lfo
  if ((code == 2 || code == 3) && laws.mode > 1) return bad("sync law");
  return std::nullopt;
}

struct KernelNeeds {
  std::size_t inputs;
  std::size_t taps;
  bool fewer_taps = false;  // the kernel writes as many of its taps as the node has
};

// The inputs and taps the kernels built so far read; the dispatch stops on
// fewer.
std::optional<KernelNeeds> kernel_needs(const NodeKind& kind) {
  switch (kind.code()) {
    case 0: return KernelNeeds{0, 8};    // Performance
    case 1: return KernelNeeds{4, 1};    // Oscillator
    case 2: return KernelNeeds{12, 9};   // SyncOscillator
    case 3: return KernelNeeds{12, 11};  // MultiWaveOscillator
    case 6:                              // Unison: a stereo pair and each oscillator
      return KernelNeeds{6, kind.get_if<NodeKind::Unison>()->oscillators + std::size_t{2}};
    case 4: return KernelNeeds{6, 4};         // Wavefolder
    case 5: return KernelNeeds{9, 10};        // CombResonator
    case 10: return KernelNeeds{0, 1};        // Lfo
    case 11: return KernelNeeds{1, 1};        // Envelope
    case 12: return KernelNeeds{3, 1};        // Filter
    case 13: return KernelNeeds{4, 7, true};  // StateVariableFilter
    case 14: return KernelNeeds{4, 8};        // LadderFilter
    case 15: return KernelNeeds{18, 15};      // FilterBank
    case 16: return KernelNeeds{4, 1};        // Mixer
    case 17: return KernelNeeds{2, 1};        // Vca
    case 18: {                                // Math
      const bool unary = kind.get_if<NodeKind::Math>()->operation == MathOperation::Absolute;
      return KernelNeeds{unary ? 1u : 2u, 1};
    }
    case 19: return KernelNeeds{0, 1};                     // Noise
    case 22: return KernelNeeds{2, 1};                     // SampleHold
    case 25: return KernelNeeds{6, 5};                     // Slew
    case 27: return KernelNeeds{0, kMusicalClockOutputs};  // MusicalClock
    case 30: return KernelNeeds{1, 1};                     // UnitDelay
    case 31: return KernelNeeds{0, 1};                     // Constant
    case 32: return KernelNeeds{2, 2};                     // Output
    case 33: return KernelNeeds{1, 1};                     // ContourEnvelope
    case 34: return KernelNeeds{5, 9};                     // FunctionGenerator
    case 7: return KernelNeeds{4, 1};                      // FmOperator
    case 9: return KernelNeeds{5, 1};                      // Wavetable
    default: return std::nullopt;
  }
}

Check check_node(const ModularProgram& p, const ProgramNode& node) {
  const std::string who = debug(node.id);
  if (Check fault = check_kind_fields(node, p.wavetables.size())) return fault;
  const auto rows = parameter_descriptors(node.kind);
  if (rows.empty() && kind_has_parameters(node.kind)) {
    return fmt::format("node {} kind {} has a count outside its range", who, debug(node.kind));
  }
  if (node.values.size() != rows.size()) {
    return fmt::format("node {} holds {} values for {} parameters", who, node.values.size(), rows.size());
  }
  if (p.precision == ControlPrecision::Binary32 && node.values.precision() == ControlPrecision::Binary64) {
    return fmt::format("node {} holds Binary64 values in a Binary32 program", who);
  }
  if (node.first_output > p.signal_count || node.output_count > p.signal_count - node.first_output) {
    return fmt::format("node {} outputs {}..{} lie outside {} signals", who, node.first_output,
                       node.first_output + node.output_count, p.signal_count);
  }
  if (!node.modulation.empty()) return fmt::format("node {} is modulated: voices build no modulation overlays", who);
  if (Check fault = check_laws(p, node)) return fault;
  for (std::size_t slot = 0; slot < node.inputs.size(); ++slot) {
    const InputSlot& input = node.inputs[slot];
    if (static_cast<std::uint8_t>(input.default_source) > 4) {
      return fmt::format("node {} input {} has an invalid default source", who, slot);
    }
    if (input.default_source == InputDefault::OtherInput && input.default_argument >= slot) {
      return fmt::format("node {} input {} defaults to input {}, which does not precede it", who, slot,
                         input.default_argument);
    }
    if (input.gate_delay != 0 && !(p.timing && p.timing->gate_base)) {
      return fmt::format("node {} input {} delays its gate in a program that does not record the gate", who, slot);
    }
    for (const InputConnection& c : input.connections) {
      if (c.source >= p.signal_count) {
        return fmt::format("node {} input {} reads signal {} of {}", who, slot, c.source, p.signal_count);
      }
      if (c.delay != 0 && !p.timing) {
        return fmt::format("node {} input {} is delayed in a program without a timing plan", who, slot);
      }
      if (c.delay != 0 && !ring_fits(*p.timing, c.history_base)) {
        return fmt::format("node {} input {} reads history at {} beyond the timing plan", who, slot, c.history_base);
      }
    }
  }
  for (const HistoryRecord& r : node.history_records) {
    if (!p.timing) return fmt::format("node {} records history in a program without a timing plan", who);
    if (r.slot >= p.signal_count) return fmt::format("node {} records signal {} of {}", who, r.slot, p.signal_count);
    if (!ring_fits(*p.timing, r.base)) {
      return fmt::format("node {} records history at {} beyond the timing plan", who, r.base);
    }
  }
  if (const std::optional<KernelNeeds> needs = kernel_needs(node.kind)) {
    if (node.inputs.size() < needs->inputs) {
      return fmt::format("node {} has {} inputs, its kernel reads {}", who, node.inputs.size(), needs->inputs);
    }
    if (node.output_count < (needs->fewer_taps ? 1 : needs->taps)) {
      return fmt::format("node {} has {} taps, its kernel writes {}", who, node.output_count, needs->taps);
    }
  }
  return std::nullopt;
}

Check check_macros(const ModularProgram& p) {
  for (const MacroSetting& macro : p.macros) {
    if (macro.index >= kMacroCount) return fmt::format("macro index {} outside 0..7", macro.index);
    if (p.precision == ControlPrecision::Binary32 && macro.value.is_binary64()) {
      return fmt::format("macro {} holds a Binary64 value in a Binary32 program", macro.index);
    }
  }
  for (const MacroAssignmentList& list : p.assignments) {
    if (list.macro >= kMacroCount) return fmt::format("macro index {} outside 0..7", list.macro);
    for (std::size_t i = 0; i < list.assignments.size(); ++i) {
      const MacroAssignment& a = list.assignments[i];
      if (a.node >= p.nodes.size()) {
        return fmt::format("macro {} assignment targets node {} of {}", list.macro, a.node, p.nodes.size());
      }
      const std::size_t count = parameter_descriptors(p.nodes[a.node].kind).size();
      if (a.column >= count) {
        return fmt::format("macro {} assignment targets column {} of node {}, which has {} parameters", list.macro,
                           a.column, debug(p.nodes[a.node].id), count);
      }
      if (i > 0) {
        const MacroAssignment& prev = list.assignments[i - 1];
        if (std::pair(prev.node, prev.column) > std::pair(a.node, a.column)) {
          return fmt::format("macro {} assignments are not sorted by node and column", list.macro);
        }
      }
    }
  }
  return std::nullopt;
}

Check check_program(const ModularProgram& p) {
  // Structure.
  if (static_cast<std::uint8_t>(p.precision) > 1) return std::string("invalid control precision");
  if (p.nodes.size() > kMaxProgramNodes) {
    return fmt::format("program has {} nodes, at most {}", p.nodes.size(), kMaxProgramNodes);
  }
  if (p.wavetables.size() > kMaxProgramWavetables) {
    return fmt::format("program has {} wavetables, at most {}", p.wavetables.size(), kMaxProgramWavetables);
  }
  for (std::size_t i = 1; i < p.nodes.size(); ++i) {
    if (p.nodes[i].id == p.nodes[i - 1].id) return fmt::format("duplicate node id {}", debug(p.nodes[i].id));
    if (p.nodes[i].id < p.nodes[i - 1].id) {
      return fmt::format("node {} follows node {}: ids must ascend", debug(p.nodes[i].id), debug(p.nodes[i - 1].id));
    }
  }
  for (const ProgramNode& node : p.nodes) {
    if (Check fault = check_node(p, node)) return fault;
  }
  if (Check fault = check_macros(p)) return fault;
  if (Check fault = check_order(p)) return fault;
  const bool shared_sources = std::any_of(p.nodes.begin(), p.nodes.end(), [](const ProgramNode& node) {
    return node.laws.source_law != SourceLaw::LegacyPoint;
  });
  if (p.output_layout.shared_kernel != shared_sources) {
    return fmt::format("output layout {} the shared kernel, but {} node has a reconstructed or moment source law",
                       p.output_layout.shared_kernel ? "plans" : "lacks", shared_sources ? "a" : "no");
  }
  // Tuning and performance records.
  for (std::size_t key = 0; key < kTuningKeys; ++key) {
    if (!std::isfinite(p.tuning[key])) return fmt::format("tuning of key {} is not finite", key);
  }
  if (!(std::isfinite(p.reference_hz) && p.reference_hz >= 1e-6 && p.reference_hz <= 1e6)) {
    return fmt::format("reference frequency {} outside 1e-6..1e6 Hz", p.reference_hz);
  }
  const PerformanceSettings settings =
      PerformanceSettings::from_state(p.amplitude, p.voice_mode, p.master_tuning, p.memory, p.reference_hz);
  if (!settings.validate()) return std::string("initial performance settings are not valid");
  // Rendering shape.
  if (p.oversampling_index > 2) return fmt::format("oversampling index {} outside 0..2", p.oversampling_index);
  if (p.output_delay_mode > 2) return fmt::format("output delay mode {} outside 0..2", p.output_delay_mode);
  if (p.timing && (p.timing->ring_length == 0 || !std::has_single_bit(p.timing->ring_length))) {
    return fmt::format("timing ring length {} is not a power of two", p.timing->ring_length);
  }
  if (p.timing && p.timing->gate_base && !ring_fits(*p.timing, *p.timing->gate_base)) {
    return fmt::format("timing gate history at {} lies beyond the timing plan", *p.timing->gate_base);
  }
  if (p.output_node) {
    if (*p.output_node >= p.nodes.size()) {
      return fmt::format("output node {} of {} nodes", *p.output_node, p.nodes.size());
    }
    const ProgramNode& output = p.nodes[*p.output_node];
    if (output.kind.get_if<NodeKind::Output>() == nullptr || output.output_count < 2) {
      return fmt::format("output node {} is not an Output node with two taps", debug(output.id));
    }
  }
  const float latency = p.latency_frames();
  if (!(latency >= 0.0f && latency <= kMaxInstrumentLatency)) {
    return fmt::format("invalid instrument latency: {}", latency);
  }
  return std::nullopt;
}

}  // namespace

std::size_t kernel_taps(const NodeKind& kind) {
  const std::optional<KernelNeeds> needs = kernel_needs(kind);
  return needs ? needs->taps : 0;
}

ProgramBuilder::ProgramBuilder(ControlPrecision precision) {
  program_.precision = precision;
  program_.tuning = equal_temperament(440.0);
}

NodeLaws ProgramBuilder::default_laws() const {
  NodeLaws laws;
  if (program_.precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
  return laws;
}

ProgramNode& ProgramBuilder::find(NodeId id) {
  for (ProgramNode& node : program_.nodes) {
    if (node.id == id) return node;
  }
  program_.nodes.push_back(ProgramNode{
      id, NodeKind{}, default_values(NodeKind{}, program_.precision), {}, 0, 0, {}, default_laws(), 1, 0, {}});
  return program_.nodes.back();
}

ProgramBuilder& ProgramBuilder::node(NodeId id, NodeKind kind) {
  const std::optional<KernelNeeds> needs = kernel_needs(kind);
  program_.nodes.push_back(ProgramNode{id,
                                       kind,
                                       default_values(kind, program_.precision),
                                       std::vector<InputSlot>(needs ? needs->inputs : 0),
                                       0,
                                       0,
                                       {},
                                       default_laws(),
                                       1,
                                       0,
                                       {}});
  return *this;
}

ProgramBuilder& ProgramBuilder::value(NodeId id, std::size_t column, ParameterValue value) {
  ProgramNode& node = find(id);
  if (value.is_binary64() && node.values.precision() == ControlPrecision::Binary32) {
    const auto& narrow = std::get<std::vector<float>>(node.values.values);
    node.values.values = std::vector<double>(narrow.begin(), narrow.end());
  }
  std::visit(
      [&](auto& list) {
        using T = typename std::decay_t<decltype(list)>::value_type;
        if (column >= list.size()) list.resize(column + 1);
        list[column] = static_cast<T>(value.wide());
      },
      node.values.values);
  return *this;
}

ProgramBuilder& ProgramBuilder::values(NodeId id, ParameterValues values) {
  find(id).values = std::move(values);
  return *this;
}

ProgramBuilder& ProgramBuilder::inputs(NodeId id, std::vector<InputSlot> inputs) {
  find(id).inputs = std::move(inputs);
  return *this;
}

ProgramBuilder& ProgramBuilder::laws(NodeId id, NodeLaws laws) {
  find(id).laws = laws;
  return *this;
}

ProgramBuilder& ProgramBuilder::seed(NodeId id, std::uint32_t seed) {
  find(id).seed = seed;
  return *this;
}

ProgramBuilder& ProgramBuilder::modulation(NodeId id, ModulationPlan plan) {
  find(id).modulation = std::move(plan);
  return *this;
}

ProgramBuilder& ProgramBuilder::outputs(NodeId id, std::size_t first, std::size_t count) {
  ProgramNode& node = find(id);
  node.first_output = first;
  node.output_count = count;
  return *this;
}

ProgramBuilder& ProgramBuilder::signals(std::size_t count) {
  program_.signal_count = count;
  return *this;
}

ProgramBuilder& ProgramBuilder::macro(std::uint8_t index, MappingValue value) {
  program_.macros.push_back({index, value});
  return *this;
}

ProgramBuilder& ProgramBuilder::assign(std::uint8_t macro, std::size_t node, std::size_t column, MappingValue amount) {
  auto list = std::find_if(program_.assignments.begin(), program_.assignments.end(),
                           [&](const MacroAssignmentList& l) { return l.macro == macro; });
  if (list == program_.assignments.end()) {
    program_.assignments.push_back({macro, {}});
    list = program_.assignments.end() - 1;
  }
  const MacroAssignment added{amount, node, column};
  const auto at = std::upper_bound(list->assignments.begin(), list->assignments.end(), added,
                                   [](const MacroAssignment& a, const MacroAssignment& b) {
                                     return std::pair(a.node, a.column) < std::pair(b.node, b.column);
                                   });
  list->assignments.insert(at, added);
  return *this;
}

ProgramBuilder& ProgramBuilder::assignment_list(MacroAssignmentList list) {
  program_.assignments.push_back(std::move(list));
  return *this;
}

ProgramBuilder& ProgramBuilder::tuning(const std::array<double, kTuningKeys>& table, double reference_hz) {
  program_.tuning = table;
  program_.reference_hz = reference_hz;
  return *this;
}

ProgramBuilder& ProgramBuilder::amplitude(const AmplitudeSettings& settings) {
  program_.amplitude = settings;
  return *this;
}

ProgramBuilder& ProgramBuilder::mono(const MonoSettings& settings) {
  program_.voice_mode = settings;
  return *this;
}

ProgramBuilder& ProgramBuilder::memory(const PerformanceMemory& memory) {
  program_.memory = memory;
  return *this;
}

ProgramBuilder& ProgramBuilder::master_tuning(const PerformanceTuning& tuning) {
  program_.master_tuning = tuning;
  return *this;
}

ProgramBuilder& ProgramBuilder::oversampling(std::uint8_t index) {
  program_.oversampling_index = index;
  return *this;
}

ProgramBuilder& ProgramBuilder::output_layout(OutputLayout layout) {
  program_.output_layout = layout;
  return *this;
}

ProgramBuilder& ProgramBuilder::timing(TimingPlan plan) {
  program_.timing = plan;
  return *this;
}

ProgramBuilder& ProgramBuilder::output_delay(std::uint8_t mode, std::uint32_t ticks) {
  program_.output_delay_mode = mode;
  program_.output_delay_ticks = ticks;
  return *this;
}

ProgramBuilder& ProgramBuilder::wavetables(std::vector<std::size_t> band_counts) {
  program_.wavetables = std::move(band_counts);
  return *this;
}

ProgramBuilder& ProgramBuilder::work_model(WorkModel model) {
  program_.work_model = model;
  return *this;
}

ProgramBuilder& ProgramBuilder::evaluation_order(std::vector<std::size_t> order) {
  order_ = std::move(order);
  return *this;
}

ProgramBuilder& ProgramBuilder::unit_delays(std::vector<std::size_t> nodes) {
  unit_delays_ = std::move(nodes);
  return *this;
}

ProgramBuilder& ProgramBuilder::input_scratch(std::size_t length) {
  scratch_ = length;
  return *this;
}

ProgramBuilder& ProgramBuilder::output_node(std::optional<std::size_t> node) {
  output_node_ = node;
  return *this;
}

ProgramBuilder& ProgramBuilder::history_records(NodeId id, std::vector<HistoryRecord> records) {
  find(id).history_records = std::move(records);
  return *this;
}

tl::expected<ModularProgram, std::string> ProgramBuilder::build_program() const {
  ModularProgram program = program_;
  program.evaluation_order = order_ ? *order_ : derived_order(program);
  if (unit_delays_) {
    program.unit_delays = *unit_delays_;
  } else {
    for (std::size_t i = 0; i < program.nodes.size(); ++i) {
      if (is_unit_delay(program.nodes[i])) program.unit_delays.push_back(i);
    }
  }
  std::size_t longest = 0;
  for (const ProgramNode& node : program.nodes) longest = std::max(longest, node.inputs.size());
  program.input_scratch_length = scratch_ ? *scratch_ : longest;
  if (output_node_) {
    program.output_node = *output_node_;
  } else {
    const auto output = std::find_if(program.nodes.begin(), program.nodes.end(), [](const ProgramNode& node) {
      return node.kind.get_if<NodeKind::Output>() != nullptr;
    });
    if (output != program.nodes.end()) program.output_node = static_cast<std::size_t>(output - program.nodes.begin());
  }
  if (Check fault = check_program(program)) return tl::unexpected(std::move(*fault));
  return program;
}

tl::expected<SharedBlock<ModularProgram>, std::string> ProgramBuilder::build() const {
  auto program = build_program();
  if (!program) return tl::unexpected(std::move(program.error()));
  return SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(std::move(*program)));
}

const ProgramWavetable& two_frame_wavetable() {
  static const ProgramWavetable table = [] {
    auto built = build_mip_table({sine_harmonics(), saw_harmonics(16)});
    if (!built) stop_program("two-frame wavetable");
    return ProgramWavetable{SharedBlock<reconstruction::WavetableBank>(built->bank), built->geometry};
  }();
  return table;
}

ModularProgram kind_zoo_program(ControlPrecision precision) {
  struct Entry {
    NodeKind kind;
    std::size_t inputs;
    std::size_t taps;
    std::uint8_t mode;
    std::uint8_t filter_precision = 0;
  };
  std::vector<Entry> entries = {
      {NodeKind::Oscillator{Waveform::Saw}, 4, 1, 0},
      {NodeKind::Oscillator{Waveform::Pulse}, 4, 1, 0},
      {NodeKind::Lfo{LfoShape::Sine}, 0, 1, 0},
      {NodeKind::Lfo{LfoShape::Triangle}, 0, 1, 1},
      {NodeKind::Envelope{}, 1, 1, 0},
      {NodeKind::Envelope{}, 1, 1, 1},
      {NodeKind::Filter{FilterMode::Lowpass}, 3, 1, 0},
      {NodeKind::Filter{FilterMode::Bandpass}, 3, 1, 0},
      {NodeKind::Filter{FilterMode::Highpass}, 3, 1, 0},
      {NodeKind::Wavefolder{}, 6, 4, 0},
      {NodeKind::CombResonator{40, CombMode::Feedback}, 9, 10, 0},
      {NodeKind::CombResonator{100, CombMode::DecayNegative}, 9, 10, 0},
      {NodeKind::StateVariableFilter{}, 4, 7, 0},
      {NodeKind::LadderFilter{LadderMode::Lowpass}, 4, 8, 0},
      {NodeKind::LadderFilter{LadderMode::Highpass}, 4, 8, 0},
      {NodeKind::FilterBank{}, 18, 15, 0},
      {NodeKind::Noise{}, 0, 1, 0},
      {NodeKind::SampleHold{}, 2, 1, 0},
      {NodeKind::MusicalClock{}, 0, 6, 1},
      {NodeKind::UnitDelay{}, 1, 1, 0},
      {NodeKind::Performance{}, 0, 8, 0},
      {NodeKind::Mixer{}, 4, 1, 0},
      {NodeKind::Vca{}, 2, 1, 0},
      {NodeKind::Math{MathOperation::Clamp}, 2, 1, 0},
      {NodeKind::Math{MathOperation::Minimum}, 2, 1, 0},
      {NodeKind::Constant{}, 0, 1, 0},
      {NodeKind::Output{}, 2, 2, 0},
      {NodeKind::SyncOscillator{Waveform::Saw}, 12, 9, 0},
      {NodeKind::SyncOscillator{Waveform::Pulse}, 12, 9, 1},
      {NodeKind::MultiWaveOscillator{}, 12, 11, 0},
      {NodeKind::MultiWaveOscillator{}, 12, 11, 1},
      {NodeKind::Unison{Waveform::Saw, 1}, 6, 3, 0},
      {NodeKind::Unison{Waveform::Triangle, 12}, 6, 14, 0},
      {NodeKind::Slew{SlewMode::Linear}, 6, 5, 0},
      {NodeKind::Slew{SlewMode::Exponential}, 6, 5, 0},
      {NodeKind::ContourEnvelope{}, 1, 1, 0},
      {NodeKind::FunctionGenerator{4, FunctionGeneratorMode::OneShot}, 5, 9, 0},
      {NodeKind::FunctionGenerator{3, FunctionGeneratorMode::Gated}, 5, 9, 0},
  };
  if (precision == ControlPrecision::Binary64) {  // the binary64-only kinds
    entries.push_back({NodeKind::StateVariableFilter{}, 4, 7, 0, 1});
    entries.push_back({NodeKind::LadderFilter{LadderMode::Highpass}, 4, 8, 0, 1});
  }
  ProgramBuilder builder(precision);
  std::size_t slot = 0;
  std::uint32_t id = 1;
  for (const Entry& e : entries) {
    builder.node(id, e.kind);
    builder.inputs(NodeId{id}, std::vector<InputSlot>(e.inputs));
    builder.outputs(NodeId{id}, slot, e.taps);
    NodeLaws laws;
    laws.mode = e.mode;
    laws.filter_precision = e.filter_precision;
    if (precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
    builder.laws(NodeId{id}, laws);
    builder.seed(NodeId{id}, 2 * id + 1);
    slot += e.taps;
    ++id;
  }
  // The oscillator's binary64 precisions.
  for (const std::uint8_t oscillator_precision : {1, 2, 3}) {
    builder.node(id, NodeKind::Oscillator{static_cast<Waveform>(oscillator_precision)});
    builder.outputs(NodeId{id}, slot, 1);
    NodeLaws laws;
    laws.oscillator_precision = oscillator_precision;
    if (precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
    builder.laws(NodeId{id}, laws);
    slot += 1;
    ++id;
  }
  if (precision == ControlPrecision::Binary64) {
    // The binary64 function generator, which only binary64 programs hold.
    builder.node(id, NodeKind::FunctionGenerator{5, FunctionGeneratorMode::Gated});
    builder.inputs(NodeId{id}, std::vector<InputSlot>(5));
    builder.outputs(NodeId{id}, slot, 9);
    NodeLaws laws;
    laws.parameter_law = ParameterLaw::Binary64;
    laws.function_precision = 1;
    builder.laws(NodeId{id}, laws);
    slot += 9;
  }
  // FM operators on both source laws, and natively in binary64 programs.
  if (precision == ControlPrecision::Binary64) ++id;  // past the function generator
  std::vector<std::pair<FmArithmetic, SourceLaw>> operators = {{FmArithmetic::Original, SourceLaw::LegacyPoint},
                                                               {FmArithmetic::Original, SourceLaw::Reconstructed20}};
  if (precision == ControlPrecision::Binary64) {
    operators.emplace_back(FmArithmetic::Binary64, SourceLaw::LegacyPoint);
    operators.emplace_back(FmArithmetic::Binary64, SourceLaw::Reconstructed20);
  }
  for (const auto& [arithmetic, law] : operators) {
    builder.node(id, NodeKind::FmOperator{});
    builder.inputs(NodeId{id}, std::vector<InputSlot>(4));
    builder.outputs(NodeId{id}, slot, 1);
    NodeLaws laws;
    laws.fm_arithmetic = arithmetic;
    laws.source_law = law;
    if (precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
    builder.laws(NodeId{id}, laws);
    slot += 1;
    ++id;
  }
  builder.output_layout(OutputLayout{true, 0});
  // A wavetable on its point law.
  builder.node(id, NodeKind::Wavetable{WavetableId{0}});
  builder.inputs(NodeId{id}, std::vector<InputSlot>(5));
  builder.outputs(NodeId{id}, slot, 1);
  NodeLaws table_laws;
  if (precision == ControlPrecision::Binary64) table_laws.parameter_law = ParameterLaw::Binary64;
  builder.laws(NodeId{id}, table_laws);
  slot += 1;
  ++id;
  builder.wavetables({two_frame_wavetable().geometry.level_count});
  builder.signals(slot);
  auto program = builder.build_program();
  if (!program) stop_program("kind zoo program");
  program->wavetable_assets = {two_frame_wavetable()};
  return *program;
}

namespace {

// The playing zoo, with `moment` a Moment20 wavetable among its sources.
ModularProgram zoo_that_plays(std::uint8_t rate_class, ControlPrecision precision, bool moment) {
  using K = NodeKind;
  ProgramBuilder b(precision);
  std::size_t next_slot = 0;
  std::uint32_t next_id = 1;
  // A node on the next free slots; returns its first slot.
  const auto add = [&](NodeKind kind, std::vector<InputSlot> inputs,
                       std::initializer_list<std::pair<std::size_t, float>> values, std::uint8_t mode = 0,
                       std::uint8_t oscillator_precision = 0) {
    const NodeId id{next_id++};
    const std::size_t first = next_slot;
    const std::size_t taps = kernel_taps(kind);
    b.node(id, kind).inputs(id, std::move(inputs)).outputs(id, first, taps);
    NodeLaws laws;
    laws.mode = mode;
    laws.oscillator_precision = oscillator_precision;
    if (precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
    b.laws(id, laws).seed(id, 7 * id.value + 3);
    for (const auto& [column, x] : values) b.value(id, column, ParameterValue::binary32(x));
    next_slot += taps;
    return first;
  };
  const InputSlot pitch = by_default(InputDefault::VoicePitch);
  const InputSlot gate = by_default(InputDefault::Gate);
  // Columns: oscillators 0 ratio, 1 transpose, 2 fine tune, 3 level, 4 pulse
  // width, 5 start phase, 6 restart; LFOs 0 rate, 1 depth, 2 offset, 3 restart.
  const std::size_t vibrato = add(K::Lfo{LfoShape::Sine}, {}, {{0, 5.0f}, {1, 0.5f}, {2, 0.5f}, {3, 1.0f}});
  const std::size_t sweep = add(K::Lfo{LfoShape::Triangle}, {}, {{0, 0.7f}, {1, 0.3f}, {2, 0.1f}}, 1);
  const std::size_t saw = add(K::Oscillator{Waveform::Saw}, {pitch, {}, {}, {}}, {{2, 3.0f}, {3, 0.6f}});
  const std::size_t pulse =
      add(K::Oscillator{Waveform::Pulse}, {pitch, {}, {}, wire(vibrato, 0.1f)}, {{1, 12.0f}, {3, 0.4f}, {4, 0.3f}});
  const std::size_t triangle =
      add(K::Oscillator{Waveform::Triangle}, {pitch, wire(sweep, 0.2f), {}, {}}, {{1, -12.0f}, {3, 0.7f}});
  const std::size_t sine =
      add(K::Oscillator{Waveform::Sine}, {pitch, {}, {}, {}}, {{2, -7.0f}, {3, 0.8f}, {5, 0.25f}, {6, 1.0f}});
  const std::size_t contour = add(K::Envelope{}, {gate}, {{0, 20.0f}, {1, 300.0f}, {2, 0.5f}, {3, 400.0f}, {4, 0.9f}});
  const std::size_t oscillators = add(K::Mixer{}, {wire(saw), wire(pulse), wire(triangle), wire(sine)},
                                      {{0, 0.5f}, {1, 0.4f}, {2, 0.3f}, {3, 0.3f}});
  const std::size_t noise = add(K::Noise{}, {}, {{0, 0.5f}});
  // Filters: 0 cutoff, 1 resonance, 2 key tracking.
  const std::size_t low = add(K::Filter{FilterMode::Lowpass}, {wire(oscillators), wire(sweep, 12.0f), {}},
                              {{0, 3000.0f}, {1, 0.4f}, {2, 0.5f}});
  const std::size_t band = add(K::Filter{FilterMode::Bandpass}, {wire(noise), {}, {}}, {{0, 1500.0f}, {1, 0.6f}});
  const std::size_t high = add(K::Filter{FilterMode::Highpass}, {wire(oscillators), {}, {}}, {{0, 800.0f}, {1, 0.1f}});
  // State-variable filter: 0 cutoff, 1 Q, 2 key tracking, 3..5 mix gains;
  // ladder: 0 cutoff, 1 resonance, 3 drive, 6 slope; bank: 6 dry/wet, 7 key
  // tracking, 9.. band levels.
  const std::size_t svf = add(K::StateVariableFilter{}, {wire(oscillators), wire(sweep, 24.0f), {}, {}},
                              {{0, 900.0f}, {1, 4.0f}, {2, 1.0f}, {3, 0.6f}, {4, 0.5f}, {5, 0.2f}});
  const std::size_t ladder = add(K::LadderFilter{LadderMode::Lowpass}, {wire(oscillators), wire(vibrato, 2.0f), {}, {}},
                                 {{0, 2000.0f}, {1, 0.7f}, {3, 6.0f}, {6, 15.0f}});
  std::vector<InputSlot> bank_inputs(18);
  bank_inputs[0] = wire(noise);
  const std::size_t bank = add(K::FilterBank{}, std::move(bank_inputs), {{6, 0.8f}, {7, 0.5f}, {9, 2.0f}, {14, 0.5f}});
  // Wavefolder: 0 drive, 1 bias, 3 mix; its drive swept.
  const std::size_t folded =
      add(K::Wavefolder{}, {wire(sine), wire(sweep, 4.0f), {}, {}, {}, {}}, {{0, 3.0f}, {1, 0.2f}, {3, 0.8f}});
  const std::size_t shaped_filters = add(K::Mixer{}, {wire(svf), wire(ladder + 4), wire(bank), wire(folded)},
                                         {{0, 0.4f}, {1, 0.3f}, {2, 0.3f}, {3, 0.2f}});
  const std::size_t held = add(K::SampleHold{}, {wire(noise), wire(vibrato)}, {});
  // 0 cycles per quarter, 1 phase offset, 2 pulse duty; tap 1 the pulse.
  const std::size_t clock = add(K::MusicalClock{}, {}, {{0, 2.0f}, {1, 0.1f}, {2, 0.25f}}, 1);
  const std::size_t performance = add(K::Performance{}, {}, {});
  // Comb: 3 decay target, 4 damping, 7 mix; excited by the noise, tuned to
  // the voice, cleared by the clock's pulse.
  const std::size_t comb =
      add(K::CombResonator{30, CombMode::DecayPositive},
          {wire(noise, 0.2f), pitch, {}, {}, {}, {}, {}, {}, wire(clock + 1)}, {{3, 400.0f}, {4, 0.4f}, {7, 0.9f}});
  // The feedback loop: the filters' mixer reads its own output a sample late.
  const std::size_t delayed = next_slot;
  const std::size_t filters_slot = delayed + kernel_taps(K::UnitDelay{});
  add(K::UnitDelay{}, {wire(filters_slot, 0.3f)}, {});
  const std::size_t filters =
      add(K::Mixer{}, {wire(low), wire(band), wire(high), wire(delayed)}, {{0, 0.8f}, {1, 0.5f}, {2, 0.3f}, {3, 0.4f}});
  // VCA: 0 gain, 1 control bias, 2 exponential response.
  const std::size_t shaped = add(K::Vca{}, {wire(filters), wire(contour)}, {{0, 0.9f}, {1, 0.05f}, {2, 2.0f}});
  const std::size_t bound = add(K::Constant{}, {}, {{0, 0.8f}});
  const std::size_t clamped = add(K::Math{MathOperation::Clamp}, {wire(shaped), wire(bound)}, {{0, 1.1f}});
  const std::size_t ticks =
      add(K::Math{MathOperation::Multiply}, {wire(held), wire(clock + 1)}, {{0, 0.2f}, {1, 0.01f}});
  const std::size_t gated = add(K::Vca{}, {wire(ticks), wire(performance + 2)}, {{0, 0.8f}});
  const std::size_t capped = add(K::Math{MathOperation::Minimum}, {wire(comb), wire(performance + 3)}, {{0, 0.5f}});
  // The oscillator on the binary64 core: binary32 and binary64 tuning.
  const std::size_t precise_saw = add(K::Oscillator{Waveform::Saw}, {pitch, {}, {}, {}}, {{2, 5.0f}, {3, 0.5f}}, 0, 1);
  const std::size_t precise_pulse = add(K::Oscillator{Waveform::Pulse}, {pitch, {}, {}, wire(vibrato, 0.2f)},
                                        {{1, -12.0f}, {3, 0.5f}, {5, 0.3f}, {6, 1.0f}}, 0, 2);
  const std::size_t precise_triangle =
      add(K::Oscillator{Waveform::Triangle}, {pitch, wire(sweep, 0.1f), {}, {}}, {{1, 7.0f}, {3, 0.6f}}, 0, 3);
  // Sync oscillators on both laws (7 "Following frequency ratio", 11 mode,
  // 12 target, 13 pull) and a unison stack (7 detune, 8 spread).
  const std::size_t hard_sync = add(K::SyncOscillator{Waveform::Saw},
                                    {pitch, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}}, {{3, 0.5f}, {7, 2.3f}}, 1);
  const std::size_t soft_sync =
      add(K::MultiWaveOscillator{}, {pitch, {}, {}, {}, {}, {}, {}, {}, {}, {}, wire(vibrato), {}},
          {{3, 0.5f}, {7, 0.5f}, {11, 3.0f}, {12, 0.2f}, {13, 0.6f}, {14, 0.3f}});
  const std::size_t unison = add(K::Unison{Waveform::Saw, 7}, {pitch, {}, {}, {}, wire(sweep, 5.0f), {}},
                                 {{3, 0.6f}, {7, 20.0f}, {8, 0.8f}, {9, 0.5f}});
  const std::size_t stacks = add(K::Mixer{}, {wire(hard_sync), wire(soft_sync + 1), wire(unison), wire(unison + 1)},
                                 {{0, 0.3f}, {1, 0.3f}, {2, 0.3f}, {3, 0.2f}});
  const std::size_t precise =
      add(K::Mixer{}, {wire(precise_saw), wire(precise_pulse), wire(precise_triangle), wire(stacks)},
          {{0, 0.3f}, {1, 0.3f}, {2, 0.3f}, {3, 0.5f}});
  // Control shapes, each heard through a VCA. Slews: 0 rise, 1 fall, 2 reset
  // value, 3 reset on note, 4 gain, 5 offset; inputs 0 target, 1 reset, 2
  // jump, 3 hold.
  const std::size_t smoothed =
      add(K::Slew{SlewMode::Linear}, {wire(held, 1.0f, 0.5f), {}, {}, {}, {}, {}}, {{0, 8.0f}, {1, 4.0f}, {3, 1.0f}});
  const std::size_t lagged = add(K::Slew{SlewMode::Exponential}, {wire(sweep), gate, {}, wire(clock + 1), {}, {}},
                                 {{0, 30.0f}, {1, 80.0f}, {2, 0.2f}, {3, 1.0f}, {4, 2.0f}});
  const std::size_t swell = add(K::Vca{}, {wire(saw), wire(smoothed)}, {{0, 0.6f}});
  const std::size_t lag = add(K::Vca{}, {wire(triangle), wire(lagged)}, {{0, 0.6f}});
  // Contour: 0 delay, 1 attack, 2 hold, 3 decay, 4 sustain, 5 release, 6..8
  // curvatures, 9 reset on gate, 10 level.
  const std::size_t pluck = add(K::ContourEnvelope{}, {gate},
                                {{0, 15.0f},
                                 {1, 4.0f},
                                 {2, 20.0f},
                                 {3, 250.0f},
                                 {4, 0.3f},
                                 {5, 120.0f},
                                 {6, -2.0f},
                                 {7, 4.0f},
                                 {8, 3.0f},
                                 {9, 1.0f},
                                 {10, 0.9f}});
  const std::size_t plucked = add(K::Vca{}, {wire(pulse), wire(pluck)}, {{0, 0.7f}});
  // Function generators: 0 initial, 1 multiplier, 2 loop mode, 3 and 4 loop
  // bounds, 5 hold, 6 release, 7 restart level, 8 gain, 9 offset, then per
  // segment duration, target, curvature. A loop of four while the gate is
  // high, and one that holds and jumps to its release segment.
  const std::size_t cycle = add(K::FunctionGenerator{4, FunctionGeneratorMode::OneShot}, {gate, {}, {}, {}, {}},
                                {{2, 1.0f},
                                 {3, 0.0f},
                                 {4, 3.0f},
                                 {10, 30.0f},
                                 {11, 1.0f},
                                 {12, -3.0f},
                                 {13, 50.0f},
                                 {14, 0.2f},
                                 {15, 2.0f},
                                 {16, 0.0f},
                                 {17, 0.8f},
                                 {19, 40.0f},
                                 {20, 0.0f}});
  const std::size_t swept = add(K::FunctionGenerator{3, FunctionGeneratorMode::Gated}, {gate, {}, {}, {}, {}},
                                {{5, 2.0f},
                                 {6, 2.0f},
                                 {10, 10.0f},
                                 {11, 1.0f},
                                 {12, 4.0f},
                                 {13, 200.0f},
                                 {14, 0.4f},
                                 {16, 300.0f},
                                 {17, 0.0f},
                                 {18, -4.0f}});
  const std::size_t chopped = add(K::Vca{}, {wire(sine), wire(cycle)}, {{0, 0.6f}});
  const std::size_t opened = add(K::Vca{}, {wire(noise), wire(swept)}, {{0, 0.3f}});
  const std::size_t cycled = add(K::Mixer{}, {wire(chopped), wire(opened), {}, {}}, {{0, 0.5f}, {1, 0.4f}});
  const std::size_t shapes = add(K::Mixer{}, {wire(swell), wire(lag), wire(plucked), wire(cycled)},
                                 {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f}});
  // An FM pair: 3 level, 4 phase modulation index, 5 start phase, 6 restart;
  // the modulator at 3.5 times the pitch into the carrier's input 3.
  const std::size_t modulator = add(K::FmOperator{}, {pitch, {}, {}, {}}, {{0, 3.5f}, {3, 0.8f}});
  const std::size_t carrier =
      add(K::FmOperator{}, {pitch, {}, {}, wire(modulator)}, {{3, 0.5f}, {4, 1.5f}, {5, 0.25f}, {6, 1.0f}});
  // A wavetable from sine to saw: 3 level, 4 frame position, 7 phase
  // modulation index; input 4 the position offset, swept.
  const std::size_t table = add(K::Wavetable{WavetableId{0}}, {pitch, {}, {}, wire(modulator), wire(sweep)},
                                {{3, 0.6f}, {4, 0.2f}, {7, 0.5f}});
  InputSlot integrated;
  if (moment) {
    integrated = wire(add(K::Wavetable{WavetableId{0}}, {pitch, {}, {}, {}, wire(sweep)}, {{3, 0.5f}, {4, 0.3f}}));
    NodeLaws laws;
    laws.source_law = SourceLaw::Moment20;
    if (precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
    b.laws(NodeId{next_id - 1}, laws);
    b.output_layout(OutputLayout{true, 0});
  }
  const std::size_t sources =
      add(K::Mixer{}, {wire(carrier), wire(table), integrated, {}}, {{0, 0.6f}, {1, 0.6f}, {2, 0.6f}});
  const std::size_t shaped_and_precise =
      add(K::Mixer{}, {wire(shaped_filters), wire(precise), wire(shapes), wire(sources)},
          {{0, 0.6f}, {1, 0.6f}, {2, 0.6f}, {3, 0.5f}});
  const std::size_t all = add(K::Mixer{}, {wire(clamped), wire(gated), wire(capped), wire(shaped_and_precise)},
                              {{0, 0.7f}, {1, 0.3f}, {2, 0.2f}, {3, 0.3f}});
  // Output: 0 gain, 1 balance.
  add(K::Output{}, {wire(all), wire(all)}, {{0, 0.8f}, {1, 0.2f}});
  b.signals(next_slot).oversampling(rate_class);
  b.amplitude(AmplitudeSettings{.attack = 10.0f,
                                .decay = 200.0f,
                                .sustain = 0.8f,
                                .release = 300.0f,
                                .velocity_amount = 0.5f,
                                .voice_gain = 0.6f});
  b.wavetables({two_frame_wavetable().geometry.level_count});
  auto program = b.build_program();
  if (!program) stop_program_fmt("playing zoo program: {}", program.error());
  program->wavetable_assets = {two_frame_wavetable()};
  return *program;
}

}  // namespace

ModularProgram playing_zoo_program(std::uint8_t rate_class, ControlPrecision precision) {
  return zoo_that_plays(rate_class, precision, false);
}

ModularProgram staged_zoo_program(std::uint8_t rate_class) {
  return zoo_that_plays(rate_class, ControlPrecision::Binary32, true);
}

}  // namespace tambrelo::test
