/*
 * Assembles ModularProgram values for the tests and checks them before they are used. The setters
 * of ProgramBuilder collect nodes and settings in one program; build_program copies it, derives
 * the evaluation order, unit-delay list, scratch length and output node unless they were
 * overridden, and passes the copy through check_program, which answers with the first fault as
 * text. Nodes refer to one another by signal slot, so the zoo and voice programs further down hand
 * out consecutive slots, wire by slot number and stop the run when a check fails. A node has to be
 * added before its setters are called, with ascending ids, and the signal count has to be set
 * before building.
 */
#include "support/program_builder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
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

// Takes one value from each catalogue row, in row order, which gives the list exactly the length
// check_node demands. A kind without parameters gets an empty list.
ParameterValues default_values(const NodeKind& kind, ControlPrecision precision) {
  const auto rows = parameter_descriptors(kind);
  // The list's width follows the program's precision, because check_node refuses Binary64 values
  // in a Binary32 program.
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

// The ring occupies ring_length entries from base on and has to end inside the history. Comparing
// base first keeps the subtraction from wrapping, and base + ring_length is never formed, so a
// huge base cannot overflow into a pass. With a history of 1024 and a ring of 256, base 768 fits
// and 769 does not.
bool ring_fits(const TimingPlan& timing, std::size_t base) {
  return base <= timing.history_size && timing.ring_length <= timing.history_size - base;
}

// Unit delays are what may close a cycle. They stay out of the evaluation order, have a list of
// their own, and are skipped when producers are collected.
bool is_unit_delay(const ProgramNode& node) { return node.kind.get_if<NodeKind::UnitDelay>() != nullptr; }

// The nodes other than unit delays whose taps a node reads.
std::vector<std::size_t> producers_of(const ModularProgram& p, const ProgramNode& reader) {
  std::vector<std::size_t> found;
  for (const InputSlot& input : reader.inputs) {
    for (const InputConnection& c : input.connections) {
      for (std::size_t q = 0; q < p.nodes.size(); ++q) {
        const ProgramNode& node = p.nodes[q];
        // Looks for the node whose slots first_output to first_output + output_count - 1 hold the
        // source. The first comparison must precede the subtraction, which would wrap for a
        // smaller source. A node at slot 5 with three taps matches sources 5, 6 and 7; a node
        // without taps matches none.
        if (is_unit_delay(node) || c.source < node.first_output || c.source - node.first_output >= node.output_count) {
          continue;
        }
        // Several connections to one producer list it once. A node that reads its own tap is
        // listed as its own producer, which later shows up as a cycle.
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
  // The producers are gathered once up front, since the passes below ask for them repeatedly and
  // each search walks the whole node list.
  for (std::size_t i = 0; i < n; ++i) producers[i] = producers_of(p, p.nodes[i]);
  std::vector<bool> placed(n, false);
  std::vector<std::size_t> order;
  // Each pass places one node and starts again from index 0, so the lowest ready index wins. If
  // node 0 reads node 2, and nodes 1 and 2 read nothing, the passes place 1, then 2, then 0. The
  // loop ends with the first pass that places nothing.
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (placed[i] || is_unit_delay(p.nodes[i])) continue;
      // A node without producers is ready at once, because all_of holds for an empty list. A node
      // that reads itself never becomes ready.
      const bool ready =
          std::all_of(producers[i].begin(), producers[i].end(), [&](std::size_t q) { return q != i && placed[q]; });
      if (!ready) continue;
      placed[i] = true;
      order.push_back(i);
      progress = true;
      break;
    }
  }
  // What is left lies on a cycle without a unit delay, or reads from one. Appending it keeps the
  // order complete, so check_order reports the offending pair of nodes rather than an omission.
  for (std::size_t i = 0; i < n; ++i) {
    if (!placed[i] && !is_unit_delay(p.nodes[i])) order.push_back(i);
  }
  return order;
}

// Returns the first fault as text, and an empty optional when there is none. The steps build on
// each other: first the order must hold each node other than a unit delay exactly once, then
// producers must come before readers, then the unit-delay list must be complete, and last the
// scratch must be long enough.
Check check_order(const ModularProgram& p) {
  const std::size_t n = p.nodes.size();
  // The value n marks a node that has not been placed. No real position can equal it, because more
  // than n entries would have to repeat a node, and the repeat is reported first.
  std::vector<std::size_t> position(n, n);
  for (std::size_t k = 0; k < p.evaluation_order.size(); ++k) {
    const std::size_t i = p.evaluation_order[k];
    // The index is tested before p.nodes[i] is touched, since an order given by a test may hold
    // anything.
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
  // By now each producer has a real position, so the comparison is meaningful. Using >= rather
  // than > also catches a node that reads its own output.
  for (const std::size_t i : p.evaluation_order) {
    for (const std::size_t q : producers_of(p, p.nodes[i])) {
      if (position[q] >= position[i]) {
        return fmt::format(
            "node {} reads node {}, which is not evaluated before it: cycles pass only through unit delays",
            debug(p.nodes[i].id), debug(p.nodes[q].id));
      }
    }
  }
  // The same three tests for the unit-delay list: index in range, right kind, no repeats. The
  // order of the list is left free.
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
  // The scratch must hold the inputs of the widest node. The length build_program derives is
  // exactly that maximum, so this can fail only for a length set through input_scratch.
  for (const ProgramNode& node : p.nodes) {
    if (node.inputs.size() > p.input_scratch_length) {
      return fmt::format("input scratch of {} is shorter than the {} inputs of node {}", p.input_scratch_length,
                         node.inputs.size(), debug(node.id));
    }
  }
  return std::nullopt;
}

// Field values a kind may carry (enumerations decoded from bytes included).
Check check_kind_fields(const ProgramNode& node, std::size_t wavetable_count, std::size_t sample_count,
                        std::size_t spectrum_count) {
  using K = NodeKind;
  const std::string who = debug(node.id);
  // Names the field and prints the whole kind, so a failing test shows the value that was refused.
  auto bad = [&](const char* field) {
    return Check(fmt::format("node {} has an invalid {} in {}", who, field, debug(node.kind)));
  };
  // The cast to a byte lets the test see values outside the enumeration, which a switch over its
  // names would miss. Codes 0 to 3 are accepted.
  auto waveform_ok = [](Waveform w) { return static_cast<std::uint8_t>(w) <= 3; };
  // std::visit needs the same return type from each branch, which is why the formatted messages
  // are wrapped in Check explicitly. Kinds without fields to test fall through to the generic
  // branch and pass.
  return std::visit(
      Overloaded{
          [&](const K::Oscillator& k) { return waveform_ok(k.waveform) ? Check() : bad("waveform"); },
          [&](const K::SyncOscillator& k) { return waveform_ok(k.waveform) ? Check() : bad("waveform"); },
          [&](const K::Unison& k) { return waveform_ok(k.waveform) ? Check() : bad("waveform"); },
          [&](const K::CombResonator& k) {
            // Both ends are allowed, so 20 and 1000 pass. The frequency is tested before the mode,
            // and a node with both wrong reports the frequency.
            if (k.minimum_frequency_hz < 20 || k.minimum_frequency_hz > 1000) return bad("minimum frequency");
            return static_cast<std::uint8_t>(k.mode) <= 2 ? Check() : bad("mode");
          },
          [&](const K::Wavetable& k) {
            // The id is an index into the program's wavetables: with one wavetable, only id 0
            // passes. Spectra and samples are held to the same rule.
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
            if (k.bank.value >= spectrum_count) {
              return Check(fmt::format("node {} reads {} of {} spectra", who, debug(k.bank), spectrum_count));
            }
            return static_cast<std::uint8_t>(k.interpolation) <= 1 ? Check() : bad("interpolation");
          },
          [&](const K::Granular& k) {
            // One to 64 grains, tested before the sample id.
            if (k.grains < 1 || k.grains > 64) return bad("grain count");
            return k.sample.value < sample_count ? Check() : bad("sample");
          },
          [&](const K::SamplePlayer& k) { return k.sample.value < sample_count ? Check() : bad("sample"); },
          [](const auto&) { return Check(); },
      },
      node.kind.value);
}

// A kind that has parameters must have them: a count out of range leaves
// its list empty.
bool kind_has_parameters(const NodeKind& kind) {
  // Codes 0, 22 and 30 are Performance, SampleHold and UnitDelay, whose empty parameter list is
  // correct. For other kinds check_node takes an empty list as the sign of a bad count.
  const std::uint8_t code = kind.code();
  return code != 0 && code != 22 && code != 30;
}

// The law bytes in the combinations the storage kinds exist for.
Check check_laws(const ModularProgram& p, const ProgramNode& node) {
  // Tests the law bytes one at a time against the kind and the program's precision. The plain
  // setting of a law is accepted on all kinds; the others are tied to the kinds whose kernels know
  // them.
  const std::string who = debug(node.id);
  const NodeLaws& laws = node.laws;
  const std::uint8_t code = node.kind.code();
  auto bad = [&](const char* field) {
    return Check(fmt::format("node {} kind {} does not allow its {}", who, debug(node.kind), field));
  };
  // Two separate conditions: the precision of the whole program, and the parameter law of this one
  // node. The binary64-only kernels need both.
  const bool wide_program = p.precision == ControlPrecision::Binary64;
  const bool wide_controls = laws.parameter_law == ParameterLaw::Binary64;
  if (static_cast<std::uint8_t>(laws.parameter_law) > 1) return bad("parameter law");
  if (static_cast<std::uint8_t>(laws.signal_law) > 1) return bad("signal law");
  // Reached only with a signal law of 0 or 1, so the message can speak of Binary64 with certainty.
  if (laws.signal_law == ControlPrecision::Binary64 && !wide_program) {
    return fmt::format("node {} has the Binary64 signal law in a Binary32 program", who);
  }
  // The rule runs one way. Binary64 values need the Binary64 parameter law, but Binary32 values
  // under that law pass.
  if (node.values.precision() == ControlPrecision::Binary64 && !wide_controls) {
    return fmt::format("node {} holds Binary64 values without the Binary64 parameter law", who);
  }
  // LegacyPoint passes for each kind. Reconstructed20 belongs to code 7 and Moment20 to code 9,
  // and a byte outside the three names ends in the default branch.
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
    // The kind is judged first, so a law on the wrong kind is reported as not allowed rather than
    // as a precision problem.
    if (!allowed) return bad(field);
    if (!wide_program || !wide_controls) {
      return Check(
          fmt::format("node {} has a binary64-only {} without binary64 controls in a Binary64 program", who, field));
    }
    return Check();
  };
  // Original arithmetic needs nothing further, Binary64 needs an FmOperator with wide controls,
  // and other values are refused.
  if (laws.fm_arithmetic == FmArithmetic::Binary64) {
    if (Check fault = wide_only(code == 7, "FM arithmetic")) return fault;
  } else if (laws.fm_arithmetic != FmArithmetic::Original) {
    return bad("FM arithmetic");
  }
  if (laws.filter_precision > 1) return bad("filter precision");
  // Precision 1 is for StateVariableFilter and LadderFilter, codes 13 and 14. On the plain Filter,
  // code 12, it is refused.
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
  // Unlike the filter and function precisions, a nonzero oscillator precision is not tied to a
  // Binary64 program; it needs only code 1. Both zoos rely on this when they add precisions 1 to 3
  // to Binary32 programs.
  if (laws.oscillator_precision != 0 && code != 1) return bad("oscillator precision");
  // The mode byte is tested for the LFO and the two sync kinds alone. Other kinds carry it through
  // untested: the kind zoo sets it to 1 on an Envelope and a MusicalClock.
  if (code == 10 && laws.mode > 1) return bad("phase law");  // Lfo
  if ((code == 2 || code == 3) && laws.mode > 1) return bad("sync law");
  return std::nullopt;
}

// The smallest input and tap counts a kernel can work with. check_node uses them as lower bounds,
// while ProgramBuilder::node and kernel_taps use the same numbers as the sizes of a new node, so a
// changed entry moves both.
struct KernelNeeds {
  std::size_t inputs;
  std::size_t taps;
  bool fewer_taps = false;  // the kernel writes as many of its taps as the node has
};

// The inputs and taps the kernels built so far read; the dispatch stops on
// fewer.
std::optional<KernelNeeds> kernel_needs(const NodeKind& kind) {
  // Chosen by the kind's numeric code. Where a count depends on a field, the matching get_if is
  // dereferenced without a test, which relies on the code and the held alternative agreeing.
  switch (kind.code()) {
    case 0: return KernelNeeds{0, 8};    // Performance
    case 1: return KernelNeeds{4, 1};    // Oscillator
    case 2: return KernelNeeds{12, 9};   // SyncOscillator
    case 3: return KernelNeeds{12, 11};  // MultiWaveOscillator
    case 6:                              // Unison: a stereo pair and each oscillator
      // A stack of 7 oscillators needs 9 taps and one of 12 needs 14.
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
      // Absolute reads one operand and the other operations two, so an Absolute node may have a
      // single input.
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
    case 36: return KernelNeeds{10, 4};                    // SamplePlayer
    case 37: return KernelNeeds{12, 5};                    // Granular
    case 23: {                                             // SampleHoldBank: three inputs and four taps a channel
      const std::size_t n = kind.get_if<NodeKind::SampleHoldBank>()->channels;
      // Three channels need 12 inputs and 14 taps, as the kind zoo's second bank has.
      return KernelNeeds{3 + 3 * n, 2 + 4 * n};
    }
    case 24: {  // TriggerDelay: three inputs and three taps a channel
      const std::size_t n = kind.get_if<NodeKind::TriggerDelay>()->channels;
      // Four channels need 14 inputs and 14 taps.
      return KernelNeeds{2 + 3 * n, 2 + 3 * n};
    }
    case 26: return KernelNeeds{2, 2};  // StepSequencer
    case 29: {                          // ControlSequencer: a jump input and a gate tap a step
      const std::size_t n = kind.get_if<NodeKind::ControlSequencer>()->steps;
      // Six steps need 13 inputs and 16 taps.
      return KernelNeeds{7 + n, 10 + n};
    }
    case 28: {  // SequentialSwitch: an input and a gate tap a stage
      const std::size_t n = kind.get_if<NodeKind::SequentialSwitch>()->channels;
      return KernelNeeds{4 + n, 4 + n};
    }
    case 20:                            // ColoredNoise
    case 21: return KernelNeeds{6, 3};  // PhysicalNoise
    case 8: return KernelNeeds{5, 1};   // Additive
    case 35: return KernelNeeds{6, 1};  // SpectralMorph
    case 7: return KernelNeeds{4, 1};   // FmOperator
    case 9: return KernelNeeds{5, 1};   // Wavetable
    // A code outside the table has no known needs. check_node then skips the kernel bounds, node()
    // creates no inputs and kernel_taps answers 0.
    default: return std::nullopt;
  }
}

// A modulation plan names parameters of the node's catalogue, each once,
// expressions of its own list and signals of the program; native sums need
// binary64 controls, and binary64 controls are modulated only where the
// program renders in binary64.
Check check_modulation(const ModularProgram& p, const ProgramNode& node, std::size_t parameters) {
  const ModulationPlan& plan = node.modulation;
  // A node without modulation passes before the precision rules below, so a Binary64 parameter law
  // alone is not a fault at this point.
  if (plan.empty()) return {};
  const std::string who = debug(node.id);
  const bool wide_controls = node.laws.parameter_law == ParameterLaw::Binary64;
  if (plan.native_mapping && !wide_controls) {
    return fmt::format("node {} sums its modulation natively without binary64 controls", who);
  }
  if (wide_controls && p.precision == ControlPrecision::Binary32) {
    return fmt::format("node {} modulates binary64 controls in a Binary32 program", who);
  }
  std::vector<bool> seen(parameters, false);
  // Numbers the targets for the messages, running on from the sparse list into the dense runs.
  // After two sparse targets, the first parameter of the first run is target 2.
  std::size_t target = 0;
  auto visit = [&](std::uint64_t parameter, std::uint64_t expression) -> Check {
    const std::size_t j = target++;
    // The bound is tested before seen is indexed with the same number.
    if (parameter >= parameters) {
      return fmt::format("node {} target {} modulates parameter {} of {}", who, j, parameter, parameters);
    }
    if (seen[parameter]) return fmt::format("node {} modulates parameter {} twice", who, parameter);
    seen[parameter] = true;
    if (expression >= plan.sources.size()) {
      return fmt::format("node {} target {} names expression {} of {}", who, j, expression, plan.sources.size());
    }
    return {};
  };
  for (const ModulationTarget& t : plan.targets) {
    if (Check fault = visit(t.parameter, t.expression)) return fault;
  }
  // A dense run covers consecutive parameters: first_parameter 10 with three expressions modulates
  // 10, 11 and 12. Each goes through the same visit as the sparse targets, so a parameter named in
  // both forms counts as a repeat.
  for (const DenseTargetRun& run : plan.dense_runs) {
    for (std::size_t k = 0; k < run.expressions.size(); ++k) {
      if (Check fault = visit(run.first_parameter + k, run.expressions[k])) return fault;
    }
  }
  // Walks the whole expression list, including expressions that no target names.
  for (std::size_t e = 0; e < plan.sources.size(); ++e) {
    for (const ModulationTerm& term : plan.sources[e].term_list()) {
      if (term.signal >= p.signal_count) {
        return fmt::format("node {} expression {} reads signal {} of {}", who, e, term.signal, p.signal_count);
      }
    }
  }
  return {};
}

// Checks one node against the program around it. The kind's fields come first, then the parameter
// count, the value widths, the place of its taps, modulation, laws, inputs, history and finally
// what its kernel reads and writes. The first fault ends the check, so a node with several reports
// the earliest in that order.
Check check_node(const ModularProgram& p, const ProgramNode& node) {
  const std::string who = debug(node.id);
  if (Check fault = check_kind_fields(node, p.wavetables.size(), p.samples.size(), p.spectra.size())) return fault;
  const auto rows = parameter_descriptors(node.kind);
  // The catalogue answers a count outside its range with an empty list. This is tested before the
  // sizes are compared, or an empty value list would match the empty catalogue and pass.
  if (rows.empty() && kind_has_parameters(node.kind)) {
    return fmt::format("node {} kind {} has a count outside its range", who, debug(node.kind));
  }
  if (node.values.size() != rows.size()) {
    return fmt::format("node {} holds {} values for {} parameters", who, node.values.size(), rows.size());
  }
  if (p.precision == ControlPrecision::Binary32 && node.values.precision() == ControlPrecision::Binary64) {
    return fmt::format("node {} holds Binary64 values in a Binary32 program", who);
  }
  // The first half guards the subtraction in the second, and the sum is formed only for the
  // message. With 10 signals, a node at slot 8 may have two taps but not three.
  if (node.first_output > p.signal_count || node.output_count > p.signal_count - node.first_output) {
    return fmt::format("node {} outputs {}..{} lie outside {} signals", who, node.first_output,
                       node.first_output + node.output_count, p.signal_count);
  }
  if (Check fault = check_modulation(p, node, rows.size())) return fault;
  if (Check fault = check_laws(p, node)) return fault;
  for (std::size_t slot = 0; slot < node.inputs.size(); ++slot) {
    const InputSlot& input = node.inputs[slot];
    if (static_cast<std::uint8_t>(input.default_source) > 4) {
      return fmt::format("node {} input {} has an invalid default source", who, slot);
    }
    // An input may borrow from an earlier slot only, which rules out two inputs that default to
    // each other. Slot 0 can therefore never use OtherInput.
    if (input.default_source == InputDefault::OtherInput && input.default_argument >= slot) {
      return fmt::format("node {} input {} defaults to input {}, which does not precede it", who, slot,
                         input.default_argument);
    }
    // A delayed gate is read from the recorded gate, so it needs both a timing plan and a
    // gate_base in it.
    if (input.gate_delay != 0 && !(p.timing && p.timing->gate_base)) {
      return fmt::format("node {} input {} delays its gate in a program that does not record the gate", who, slot);
    }
    for (const InputConnection& c : input.connections) {
      if (c.source >= p.signal_count) {
        return fmt::format("node {} input {} reads signal {} of {}", who, slot, c.source, p.signal_count);
      }
      // A connection without delay reads no history, so it passes without a timing plan and its
      // history_base is not looked at.
      if (c.delay != 0 && !p.timing) {
        return fmt::format("node {} input {} is delayed in a program without a timing plan", who, slot);
      }
      // The plan is dereferenced here, which the test before it makes valid: a delayed connection
      // without a plan has already returned.
      if (c.delay != 0 && !ring_fits(*p.timing, c.history_base)) {
        return fmt::format("node {} input {} reads history at {} beyond the timing plan", who, slot, c.history_base);
      }
    }
  }
  // The writing side of the delays: each record names a signal to keep and the ring it goes to.
  // The ring must fit the same history the delayed inputs read from.
  for (const HistoryRecord& r : node.history_records) {
    if (!p.timing) return fmt::format("node {} records history in a program without a timing plan", who);
    if (r.slot >= p.signal_count) return fmt::format("node {} records signal {} of {}", who, r.slot, p.signal_count);
    if (!ring_fits(*p.timing, r.base)) {
      return fmt::format("node {} records history at {} beyond the timing plan", who, r.base);
    }
  }
  // These are lower bounds, so more inputs or taps than the kernel needs are accepted.
  if (const std::optional<KernelNeeds> needs = kernel_needs(node.kind)) {
    if (node.inputs.size() < needs->inputs) {
      return fmt::format("node {} has {} inputs, its kernel reads {}", who, node.inputs.size(), needs->inputs);
    }
    // A kernel with fewer_taps set writes as many taps as the node has, so one is enough. The
    // StateVariableFilter passes with 1 of its 7, while a LadderFilter must have all 8.
    if (node.output_count < (needs->fewer_taps ? 1 : needs->taps)) {
      return fmt::format("node {} has {} taps, its kernel writes {}", who, node.output_count, needs->taps);
    }
  }
  return std::nullopt;
}

// Covers the initial macro settings and then the assignment lists. It runs after the nodes have
// passed, because columns are judged against their catalogues.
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
      // The node index has been tested just above, so the lookup is in range. The column must be
      // one of that node's catalogue rows.
      const std::size_t count = parameter_descriptors(p.nodes[a.node].kind).size();
      if (a.column >= count) {
        return fmt::format("macro {} assignment targets column {} of node {}, which has {} parameters", list.macro,
                           a.column, debug(p.nodes[a.node].id), count);
      }
      if (i > 0) {
        const MacroAssignment& prev = list.assignments[i - 1];
        // Pairs compare by node and then by column, and equal neighbours are allowed. The sequence
        // (2,1), (2,1), (3,0) passes; (3,0), (2,5) does not.
        if (std::pair(prev.node, prev.column) > std::pair(a.node, a.column)) {
          return fmt::format("macro {} assignments are not sorted by node and column", list.macro);
        }
      }
    }
  }
  return std::nullopt;
}

// Runs the checks in an order where later ones lean on earlier ones: precision and sizes, nodes,
// macros, evaluation order, then tuning, performance settings, rendering shape and latency. A
// program with several faults reports the first of them.
Check check_program(const ModularProgram& p) {
  // Structure.
  if (static_cast<std::uint8_t>(p.precision) > 1) return std::string("invalid control precision");
  if (p.nodes.size() > kMaxProgramNodes) {
    return fmt::format("program has {} nodes, at most {}", p.nodes.size(), kMaxProgramNodes);
  }
  if (p.wavetables.size() > kMaxProgramWavetables) {
    return fmt::format("program has {} wavetables, at most {}", p.wavetables.size(), kMaxProgramWavetables);
  }
  // Comparing neighbours is enough to prove the ids strictly ascending. Equal neighbours get a
  // message of their own; ids 3, 5, 3 are reported as node 3 following node 5.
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
  // Any source law other than LegacyPoint, on at least one node, calls for the shared kernel.
  const bool shared_sources = std::any_of(p.nodes.begin(), p.nodes.end(), [](const ProgramNode& node) {
    return node.laws.source_law != SourceLaw::LegacyPoint;
  });
  // Both mismatches are faults: a layout that plans the kernel with no node using it, and a node
  // using it without a plan. Callers that set a Reconstructed20 or Moment20 law must set the
  // output layout as well.
  if (p.output_layout.shared_kernel != shared_sources) {
    return fmt::format("output layout {} the shared kernel, but {} node has a reconstructed or moment source law",
                       p.output_layout.shared_kernel ? "plans" : "lacks", shared_sources ? "a" : "no");
  }
  // Tuning and performance records.
  for (std::size_t key = 0; key < kTuningKeys; ++key) {
    if (!std::isfinite(p.tuning[key])) return fmt::format("tuning of key {} is not finite", key);
  }
  // Written as a negated conjunction, so NaN, which fails every comparison, ends up on the fault
  // side.
  if (!(std::isfinite(p.reference_hz) && p.reference_hz >= 1e-6 && p.reference_hz <= 1e6)) {
    return fmt::format("reference frequency {} outside 1e-6..1e6 Hz", p.reference_hz);
  }
  // The separate records are combined as one performance state, because validate() judges them
  // together.
  const PerformanceSettings settings =
      PerformanceSettings::from_state(p.amplitude, p.voice_mode, p.master_tuning, p.memory, p.reference_hz);
  if (!settings.validate()) return std::string("initial performance settings are not valid");
  // Rendering shape.
  if (p.oversampling_index > 2) return fmt::format("oversampling index {} outside 0..2", p.oversampling_index);
  if (p.output_delay_mode > 2) return fmt::format("output delay mode {} outside 0..2", p.output_delay_mode);
  // A power of two lets a ring position wrap with a bit mask. Lengths 1, 2 and 256 pass; 0 and 48
  // do not.
  if (p.timing && (p.timing->ring_length == 0 || !std::has_single_bit(p.timing->ring_length))) {
    return fmt::format("timing ring length {} is not a power of two", p.timing->ring_length);
  }
  // The gate's ring follows the same fitting rule as the signal rings. A plan without a gate_base
  // is accepted.
  if (p.timing && p.timing->gate_base && !ring_fits(*p.timing, *p.timing->gate_base)) {
    return fmt::format("timing gate history at {} lies beyond the timing plan", *p.timing->gate_base);
  }
  // A program may do without an output node. If it names one, the index is tested before the node
  // is read, and the node must be an Output with a left and a right tap.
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
  // The negated range test also turns away a NaN latency, and zero is allowed.
  if (!(latency >= 0.0f && latency <= kMaxInstrumentLatency)) {
    return fmt::format("invalid instrument latency: {}", latency);
  }
  return std::nullopt;
}

}  // namespace

// The number of taps to reserve for a node of this kind. A StateVariableFilter gets its full 7
// although fewer would pass the check. The answer 0 means the kernel is not in the table.
std::size_t kernel_taps(const NodeKind& kind) {
  const std::optional<KernelNeeds> needs = kernel_needs(kind);
  return needs ? needs->taps : 0;
}

// The precision is fixed here because each node's default values and laws are made from it at the
// moment the node is added.
ProgramBuilder::ProgramBuilder(ControlPrecision precision) {
  program_.precision = precision;
  program_.tuning = equal_temperament(440.0);
}

// Default values in a Binary64 program are doubles, which check_laws accepts only under the
// Binary64 parameter law, so the two defaults have to go together.
NodeLaws ProgramBuilder::default_laws() const {
  NodeLaws laws;
  if (program_.precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
  return laws;
}

// Gives the first node with this id. The reference points into the node vector and becomes invalid
// when another node is added, so the setters use it at once and do not keep it.
ProgramNode& ProgramBuilder::find(NodeId id) {
  for (ProgramNode& node : program_.nodes) {
    if (node.id == id) return node;
  }
  // An unknown id appends a node of the default kind instead of failing. A setter called before
  // node(), or with a mistyped id, therefore leaves an extra node at the end, which the check of
  // ascending ids can then reject.
  program_.nodes.push_back(ProgramNode{
      id, NodeKind{}, default_values(NodeKind{}, program_.precision), {}, 0, 0, {}, default_laws(), 1, 0, {}});
  return program_.nodes.back();
}

// Appends without looking for the id, so a repeated id yields a second node that check_program
// reports. The new node gets its kernel's number of unconnected inputs and the catalogue's default
// values. Its taps are not placed here; that is left to outputs().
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

// Sets one parameter and adapts the node's list to the value where needed: a Binary64 value widens
// the list, and a column past the end lengthens it. Whether the result suits the node is decided
// at build time.
ProgramBuilder& ProgramBuilder::value(NodeId id, std::size_t column, ParameterValue value) {
  ProgramNode& node = find(id);
  // The whole list becomes double, since a list has one width. Float to double is exact, so the
  // other parameters keep their values. The new vector is complete before the assignment replaces
  // the one it is read from.
  if (value.is_binary64() && node.values.precision() == ControlPrecision::Binary32) {
    const auto& narrow = std::get<std::vector<float>>(node.values.values);
    node.values.values = std::vector<double>(narrow.begin(), narrow.end());
  }
  std::visit(
      [&](auto& list) {
        using T = typename std::decay_t<decltype(list)>::value_type;
        // New entries in between are zero, and the list no longer matches the catalogue. Setting
        // column 9 on a list of 7 leaves 10 values, which check_node refuses.
        if (column >= list.size()) list.resize(column + 1);
        // In a double list a Binary32 value keeps the float's exact value: 0.1f is stored as the
        // float nearest to 0.1, not as the double 0.1.
        list[column] = static_cast<T>(value.wide());
      },
      node.values.values);
  return *this;
}

// Replaces the whole list, whatever its length and width, so a test can also hand in one that the
// check must refuse.
ProgramBuilder& ProgramBuilder::values(NodeId id, ParameterValues values) {
  find(id).values = std::move(values);
  return *this;
}

// Replaces the default slots node() made, including their number. A list shorter than the kernel
// needs is refused at build time.
ProgramBuilder& ProgramBuilder::inputs(NodeId id, std::vector<InputSlot> inputs) {
  find(id).inputs = std::move(inputs);
  return *this;
}

// Replaces the whole record, not single laws. In a Binary64 program the caller must set the
// Binary64 parameter law again, or check_laws refuses the node's wide default values.
ProgramBuilder& ProgramBuilder::laws(NodeId id, NodeLaws laws) {
  find(id).laws = laws;
  return *this;
}

ProgramBuilder& ProgramBuilder::clock_source(NodeId id, std::uint8_t source) {
  find(id).clock_source = source;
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

// Places the node's taps on slots first to first + count - 1. Other nodes read them by these slot
// numbers.
ProgramBuilder& ProgramBuilder::outputs(NodeId id, std::size_t first, std::size_t count) {
  ProgramNode& node = find(id);
  node.first_output = first;
  node.output_count = count;
  return *this;
}

// The total is not derived from the nodes. It must reach past the highest tap and the highest slot
// read.
ProgramBuilder& ProgramBuilder::signals(std::size_t count) {
  program_.signal_count = count;
  return *this;
}

ProgramBuilder& ProgramBuilder::macro(std::uint8_t index, MappingValue value) {
  program_.macros.push_back({index, value});
  return *this;
}

// The node is given by its index in the program, not by its id. Assignments may arrive in any
// order, as each is inserted where check_macros expects it.
ProgramBuilder& ProgramBuilder::assign(std::uint8_t macro, std::size_t node, std::size_t column, MappingValue amount) {
  auto list = std::find_if(program_.assignments.begin(), program_.assignments.end(),
                           [&](const MacroAssignmentList& l) { return l.macro == macro; });
  if (list == program_.assignments.end()) {
    program_.assignments.push_back({macro, {}});
    // push_back may have moved the lists, so the iterator is taken afresh.
    list = program_.assignments.end() - 1;
  }
  const MacroAssignment added{amount, node, column};
  // upper_bound finds the place after entries with an equal pair, so repeated assignments keep the
  // order in which they were made. With (1,2) and (3,0) present, (1,5) goes between them.
  const auto at = std::upper_bound(list->assignments.begin(), list->assignments.end(), added,
                                   [](const MacroAssignment& a, const MacroAssignment& b) {
                                     return std::pair(a.node, a.column) < std::pair(b.node, b.column);
                                   });
  list->assignments.insert(at, added);
  return *this;
}

// Appended as it is, without sorting and without merging into an existing list for the macro,
// unlike assign().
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

// The shared_kernel flag has to agree with the nodes' source laws when the program is built.
ProgramBuilder& ProgramBuilder::output_layout(OutputLayout layout) {
  program_.output_layout = layout;
  return *this;
}

// Needed before an input may be delayed or a node may record history; the rings of both are tested
// against this plan.
ProgramBuilder& ProgramBuilder::timing(TimingPlan plan) {
  program_.timing = plan;
  return *this;
}

ProgramBuilder& ProgramBuilder::output_delay(std::uint8_t mode, std::uint32_t ticks) {
  program_.output_delay_mode = mode;
  program_.output_delay_ticks = ticks;
  return *this;
}

// Spectra are numbered in the order of these calls, so the first one is SpectrumId{0}. The bank
// becomes shared and immutable.
ProgramBuilder& ProgramBuilder::spectrum(SpectralBank bank) {
  program_.spectra.emplace_back(SharedBlock<SpectralBank>(std::make_shared<const SpectralBank>(std::move(bank))));
  return *this;
}

// Takes band counts, not tables. The number of entries decides which wavetable ids are valid; the
// zoo programs attach the tables themselves to the finished program.
ProgramBuilder& ProgramBuilder::wavetables(std::vector<std::size_t> band_counts) {
  program_.wavetables = std::move(band_counts);
  return *this;
}

ProgramBuilder& ProgramBuilder::work_model(WorkModel model) {
  program_.work_model = model;
  return *this;
}

// Samples are numbered in the order of these calls, starting with SampleId{0}.
ProgramBuilder& ProgramBuilder::sample(ProgramSample sample) {
  program_.samples.push_back(std::move(sample));
  return *this;
}

// Gives the sample a player or granular node refers to, and null for other kinds. The pointer
// refers into the program's own list and lasts as long as that list is unchanged. An id out of
// range throws from at().
const ProgramSample* sample_of(const ModularProgram& program, const ProgramNode& node) {
  if (const auto* player = node.kind.get_if<NodeKind::SamplePlayer>()) return &program.samples.at(player->sample.value);
  if (const auto* granular = node.kind.get_if<NodeKind::Granular>()) {
    return &program.samples.at(granular->sample.value);
  }
  return nullptr;
}

// Makes a stereo sample whose channels test different things: the left value tells the position in
// the sample, the right is a sine at root_hz that tells the pitch.
ProgramSample ramp_and_sine_sample(std::size_t frames, double root_hz, std::uint32_t rate, bool looping) {
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // Rises from 0 and stops short of 1: four frames give 0, 0.25, 0.5 and 0.75. Dividing in
    // double before narrowing keeps long ramps accurate.
    left[i] = static_cast<float>(static_cast<double>(i) / static_cast<double>(frames));
    right[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * root_hz * static_cast<double>(i) / rate));
  }
  auto prepared = prepare_sample(left, right, rate, looping);
  if (!prepared) stop_program("test sample");
  // The root frequency travels with the sample, so it matches the sine that was written.
  return ProgramSample{std::move(*prepared), root_hz};
}

// Replaces the derived order with node indices of the test's choosing. check_order still judges
// it, so this is the way to try an order that must be refused.
ProgramBuilder& ProgramBuilder::evaluation_order(std::vector<std::size_t> order) {
  order_ = std::move(order);
  return *this;
}

ProgramBuilder& ProgramBuilder::unit_delays(std::vector<std::size_t> nodes) {
  unit_delays_ = std::move(nodes);
  return *this;
}

// Replaces the derived length, which is the largest input count among the nodes.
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

// Works on a copy, so a builder can be built repeatedly and changed in between. Overrides take
// precedence over derived parts, and both go through the same check.
tl::expected<ModularProgram, std::string> ProgramBuilder::build_program() const {
  ModularProgram program = program_;
  program.evaluation_order = order_ ? *order_ : derived_order(program);
  if (unit_delays_) {
    program.unit_delays = *unit_delays_;
  } else {
    // Collects the unit delays in index order. The copy's list is expected to be empty at this
    // point, since the builder keeps an override in a separate member.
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
    // The first Output node by index is used. A program without one keeps output_node unset, which
    // check_program accepts.
    const auto output = std::find_if(program.nodes.begin(), program.nodes.end(), [](const ProgramNode& node) {
      return node.kind.get_if<NodeKind::Output>() != nullptr;
    });
    if (output != program.nodes.end()) program.output_node = static_cast<std::size_t>(output - program.nodes.begin());
  }
  // The fault text is moved into the error, and the half-finished copy is dropped with it.
  if (Check fault = check_program(program)) return tl::unexpected(std::move(*fault));
  return program;
}

// The same program behind a shared, constant block, for callers that hold it together. Errors pass
// through unchanged.
tl::expected<SharedBlock<ModularProgram>, std::string> ProgramBuilder::build() const {
  auto program = build_program();
  if (!program) return tl::unexpected(std::move(program.error()));
  return SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(std::move(*program)));
}

// Makes spectra that differ from frame to frame, so a morph between them can be heard and
// measured. Partials move up and grow weaker with the frame index: in frame 2, partial index 1 has
// ratio 2.04, magnitude 0.25 and phase 0.3.
SpectralBank harmonic_spectra(std::size_t frames, std::size_t partials) {
  SpectralBank bank;
  for (std::size_t f = 0; f < frames; ++f) {
    std::vector<SpectralPartial> frame;
    for (std::size_t k = 0; k < partials; ++k) {
      const double ratio = static_cast<double>(k + 1) * (1.0 + 0.01 * static_cast<double>(f));
      const double magnitude = 1.0 / static_cast<double>(k + 1 + f);
      const double phase = 0.1 * static_cast<double>(k + f);
      SpectralPartial p;
      p.ratio = static_cast<float>(ratio);
      p.magnitude = static_cast<float>(magnitude);
      p.phase = phase;
      p.phase_f32 = static_cast<float>(phase);
      // Equal to the 0.1 by which a partial's phase grows from one frame to the next.
      p.phase_step = 0.1;
      // The same magnitude and phase in Cartesian form. The phase counts cycles, hence the factor
      // of two pi. Both forms are filled in because the zoo morphs in polar and in Cartesian
      // interpolation.
      p.x = magnitude * std::cos(6.283185307179586 * phase);
      p.y = magnitude * std::sin(6.283185307179586 * phase);
      frame.push_back(p);
    }
    bank.frames.push_back(std::move(frame));
  }
  return bank;
}

// Built on the first call and kept for the rest of the run, so callers share one table and the
// reference stays valid. C++ guarantees that a function's static is initialised once even with
// several threads.
const ProgramWavetable& two_frame_wavetable() {
  static const ProgramWavetable table = [] {
    // The first frame is a sine and the second a saw of 16 harmonics, so the frame position moves
    // between two clearly different timbres.
    auto built = build_mip_table({sine_harmonics(), saw_harmonics(16)});
    if (!built) stop_program("two-frame wavetable");
    return ProgramWavetable{SharedBlock<reconstruction::WavetableBank>(built->bank), built->geometry};
  }();
  return table;
}

// Lays out one node per kind and variant on consecutive slots, with no wires between them, for
// tests that need a wide choice of kinds in a valid program rather than a sound. Binary64 programs
// get extra nodes for the kernels that only they may hold.
ModularProgram kind_zoo_program(ControlPrecision precision) {
  // One row of the table below: the kind with its input and tap counts and the two law fields that
  // vary. filter_precision comes last with a default, so most rows can leave it out.
  struct Entry {
    NodeKind kind;
    std::size_t inputs;
    std::size_t taps;
    std::uint8_t mode;
    std::uint8_t filter_precision = 0;
  };
  // The counts are written out instead of being taken from kernel_needs, so the build fails when a
  // kernel's needs grow beyond what a row states.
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
      {NodeKind::SamplePlayer{SampleId{0}}, 10, 4, 0},
      {NodeKind::Granular{SampleId{0}, 3}, 12, 5, 0},
      {NodeKind::Granular{SampleId{0}, 13}, 12, 5, 0},
      {NodeKind::SampleHoldBank{1}, 6, 6, 0},
      {NodeKind::SampleHoldBank{3}, 12, 14, 0},
      {NodeKind::TriggerDelay{1}, 5, 5, 0},
      {NodeKind::TriggerDelay{4}, 14, 14, 0},
      {NodeKind::SequentialSwitch{1}, 5, 5, 0},
      {NodeKind::SequentialSwitch{5}, 9, 9, 0},
      {NodeKind::StepSequencer{}, 2, 2, 0},
      {NodeKind::ControlSequencer{1}, 8, 11, 0},
      {NodeKind::ControlSequencer{6}, 13, 16, 0},
      {NodeKind::ColoredNoise{8}, 6, 3, 0},
      {NodeKind::PhysicalNoise{5}, 6, 3, 0},
      {NodeKind::Additive{3}, 5, 1, 0},
      {NodeKind::Additive{6}, 5, 1, 0},
      {NodeKind::SpectralMorph{3, SpectrumId{0}, MorphInterpolation::Polar}, 6, 1, 0},
      {NodeKind::SpectralMorph{5, SpectrumId{0}, MorphInterpolation::Cartesian}, 6, 1, 0},
  };
  if (precision == ControlPrecision::Binary64) {  // the binary64-only kinds
    entries.push_back({NodeKind::StateVariableFilter{}, 4, 7, 0, 1});
    entries.push_back({NodeKind::LadderFilter{LadderMode::Highpass}, 4, 8, 0, 1});
  }
  ProgramBuilder builder(precision);
  // Must supply SampleId{0} and SpectrumId{0}, which the player, granular and morph rows name, or
  // check_kind_fields refuses them. The spectra have six partials, enough for the morphs of three
  // and five.
  builder.sample(ramp_and_sine_sample(4800, 220.0, 48000, true));
  builder.spectrum(harmonic_spectra(3, 6));
  // The next free slot. It grows by each node's taps, so the nodes' ranges touch but never
  // overlap, and its final value is the program's signal count.
  std::size_t slot = 0;
  std::uint32_t id = 1;
  for (const Entry& e : entries) {
    builder.node(id, e.kind);
    builder.inputs(NodeId{id}, std::vector<InputSlot>(e.inputs));
    builder.outputs(NodeId{id}, slot, e.taps);
    NodeLaws laws;
    laws.mode = e.mode;
    laws.filter_precision = e.filter_precision;
    // laws() replaces the record that node() prepared, so the Binary64 parameter law has to be set
    // again here.
    if (precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
    builder.laws(NodeId{id}, laws);
    // Gives distinct odd seeds: id 1 gets 3 and id 2 gets 5.
    builder.seed(NodeId{id}, 2 * id + 1);
    slot += e.taps;
    ++id;
  }
  // The oscillator's binary64 precisions.
  for (const std::uint8_t oscillator_precision : {1, 2, 3}) {
    // The numbers 1 to 3 serve twice, as precision and as waveform code, so each precision comes
    // with a different waveform. The four inputs are those node() creates.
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
    // Accepted because the program is Binary64 and the parameter law was set to match; check_laws
    // asks for both.
    laws.function_precision = 1;
    builder.laws(NodeId{id}, laws);
    slot += 9;
    ++id;
    // The binary64 value states: sample and hold, bank, switch, unit delay.
    for (const NodeKind& kind : {NodeKind(NodeKind::SampleHold{}), NodeKind(NodeKind::SampleHoldBank{2}),
                                 NodeKind(NodeKind::SequentialSwitch{3}), NodeKind(NodeKind::UnitDelay{})}) {
      // The inputs come from node() and the taps from the same table: 1 for the sample and hold,
      // 10 for the bank of two, 7 for the switch of three and 1 for the unit delay.
      const std::size_t taps = kernel_taps(kind);
      builder.node(id, kind).outputs(NodeId{id}, slot, taps);
      NodeLaws wide;
      wide.parameter_law = ParameterLaw::Binary64;
      // The Binary64 signal law is allowed only in a Binary64 program, which the enclosing
      // condition ensures.
      wide.signal_law = ControlPrecision::Binary64;
      builder.laws(NodeId{id}, wide);
      slot += taps;
      ++id;
    }
  }
  // FM operators on both source laws, and natively in binary64 programs.
  if (precision == ControlPrecision::Binary64) ++id;  // past the function generator
  std::vector<std::pair<FmArithmetic, SourceLaw>> operators = {{FmArithmetic::Original, SourceLaw::LegacyPoint},
                                                               {FmArithmetic::Original, SourceLaw::Reconstructed20}};
  if (precision == ControlPrecision::Binary64) {
    // Binary64 FM arithmetic needs a Binary64 program with wide controls, so these two join the
    // list only here.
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
  // The operators above include a Reconstructed20 law in both precisions, so the layout must plan
  // the shared kernel or check_program refuses the program.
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
  // One entry makes WavetableId{0} valid. The band count comes from the very table attached below,
  // so the two agree.
  builder.wavetables({two_frame_wavetable().geometry.level_count});
  builder.signals(slot);
  auto program = builder.build_program();
  if (!program) stop_program("kind zoo program");
  // The builder knows only the band counts, so the table itself is attached after the check.
  program->wavetable_assets = {two_frame_wavetable()};
  return *program;
}

namespace {

// The playing zoo, with `moment` a Moment20 wavetable among its sources.
ModularProgram zoo_that_plays(std::uint8_t rate_class, ControlPrecision precision, bool moment) {
  using K = NodeKind;
  // Wires the kinds into one voice that sounds. Each node is added with add(), whose result is the
  // slot later nodes read from, so the code runs from sources to output in the order of
  // evaluation. The two feedback loops are the exception and work with slots computed in advance.
  ProgramBuilder b(precision);
  b.sample(ramp_and_sine_sample(48000, 220.0));
  b.spectrum(harmonic_spectra(5, 4));
  // The next free slot and id are shared by the code below, which also uses next_id - 1 to reach
  // the node added last.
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
    // Starts from plain laws and sets the parameter law for the precision, because laws() replaces
    // what node() prepared.
    NodeLaws laws;
    laws.mode = mode;
    laws.oscillator_precision = oscillator_precision;
    if (precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
    b.laws(id, laws).seed(id, 7 * id.value + 3);
    // Values are given as floats in both precisions. In a Binary64 program they go into double
    // lists without rounding, so both programs play the same settings.
    for (const auto& [column, x] : values) b.value(id, column, ParameterValue::binary32(x));
    next_slot += taps;
    return first;
  };
  // Slots without a wire that fall back on the voice's pitch and gate. They are copied into each
  // node that follows the played note.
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
  // A mixer takes four inputs, so the many sources are summed in a tree of mixers that ends in
  // `all`.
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
  // The filter bank needs 18 inputs and has one wired. The others keep their empty slots, since
  // check_node counts slots and not connections.
  std::vector<InputSlot> bank_inputs(18);
  bank_inputs[0] = wire(noise);
  const std::size_t bank = add(K::FilterBank{}, std::move(bank_inputs), {{6, 0.8f}, {7, 0.5f}, {9, 2.0f}, {14, 0.5f}});
  // Wavefolder: 0 drive, 1 bias, 3 mix; its drive swept.
  const std::size_t folded =
      add(K::Wavefolder{}, {wire(sine), wire(sweep, 4.0f), {}, {}, {}, {}}, {{0, 3.0f}, {1, 0.2f}, {3, 0.8f}});
  // A tap is addressed by adding its index to the node's first slot: ladder + 4 is the fifth of
  // the ladder's eight taps.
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
  // The mixer's slot is needed before the mixer exists. The unit delay has one tap, so if it lands
  // on slot 100 the mixer gets 101. Nothing may be added between the two, or the delay would read
  // some other node.
  const std::size_t filters_slot = delayed + kernel_taps(K::UnitDelay{});
  // The returned slot equals `delayed` and is not kept. The forward reference passes check_order
  // because unit delays are outside the evaluation order.
  add(K::UnitDelay{}, {wire(filters_slot, 0.3f)}, {});
  // Closes the loop through its fourth input. It lands on filters_slot because it directly follows
  // the unit delay.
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
  // Seven oscillators give nine taps; the first two are the stereo pair that the mixer below takes
  // in.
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
  // Segment k sits in columns 10 + 3k to 12 + 3k: 10 ms up to 1, 200 ms to 0.4 and, from column
  // 16, 300 ms down to 0. Column 15 is left out, so the second segment keeps the catalogue's
  // curvature.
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
  // A cloud of up to 16 grains over the test sample, 60 a second of 80 ms,
  // spread in position, pitch and pan. Columns: 8 density, 9 duration, 10
  // position, 11 pitch and 13 pan spreads, 25 seed.
  const std::size_t grains = add(K::Granular{SampleId{0}, 16},
                                 {pitch, {}, {}, {}, {}, {}, {}, gate, {}, {}, {}, by_default(InputDefault::One)},
                                 {{8, 60.0f}, {9, 80.0f}, {10, 0.3f}, {11, 50.0f}, {13, 0.8f}, {25, 7.0f}});
  const std::size_t cycled = add(K::Mixer{}, {wire(chopped), wire(opened), wire(grains), wire(grains + 1)},
                                 {{0, 0.5f}, {1, 0.4f}, {2, 0.2f}, {3, 0.2f}});
  const std::size_t shapes = add(K::Mixer{}, {wire(swell), wire(lag), wire(plucked), wire(cycled)},
                                 {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f}});
  // The sample player: a second of the test sample looped forward over its
  // middle with a 20 ms seam, at the voice's pitch; its sine (tap 1) heard.
  // Columns: 4 speed, 5 and 6 region, 8 mode, 9 overlap ms.
  const std::size_t sampled =
      add(K::SamplePlayer{SampleId{0}}, {pitch, {}, {}, {}, {}, gate, {}, {}, by_default(InputDefault::One), {}},
          {{5, 0.1f}, {6, 0.9f}, {8, 1.0f}, {9, 20.0f}});
  // Clocked controls on the clock's pulse, each heard through the mixer. A
  // bank of two (the second tracking while its own clock, the vibrato, is
  // high), two trigger delays in series and a ping-pong switch of three.
  const std::size_t holds =
      add(K::SampleHoldBank{2}, {wire(clock + 1), {}, gate, wire(noise), {}, {}, wire(sweep), wire(vibrato), {}},
          {{6, 0.1f}, {7, 3.0f}, {10, 2.0f}, {11, 0.1f}});
  const std::size_t delays = add(K::TriggerDelay{2}, {{}, gate, wire(clock + 1), {}, {}, {}, {}, {}},
                                 {{0, 2.0f}, {2, 20.0f}, {3, 30.0f}, {8, 15.0f}, {9, 10.0f}, {13, 0.7f}});
  const std::size_t stepped =
      add(K::SequentialSwitch{3}, {wire(clock + 1), {}, gate, {}, wire(saw), wire(sine), wire(triangle)},
          {{2, 2.0f}, {6, 0.8f}, {9, -1.0f}});
  const std::size_t pulsed = add(K::Vca{}, {wire(noise), wire(delays + 2)}, {{0, 0.5f}});
  const std::size_t echoed = add(K::Vca{}, {wire(sine), wire(delays + 5)}, {{0, 0.5f}});
  const std::size_t held_tone = add(K::Vca{}, {wire(triangle), wire(holds + 7)}, {{0, 0.5f}});
  // Step sequencers on their own clock and on the musical clock's pulse,
  // playing a saw and gating it.
  const std::size_t sequenced = add(K::StepSequencer{}, {{}, by_default(InputDefault::One)},
                                    {{0, 6.0f}, {1, 4.0f}, {2, 0.6f}, {4, 7.0f}, {5, 12.0f}, {6, -5.0f}});
  const std::size_t clocked_steps =
      add(K::StepSequencer{}, {wire(clock + 1), by_default(InputDefault::One)}, {{1, 3.0f}, {3, 3.0f}, {4, -2.0f}});
  // next_id - 1 is the node added last, here clocked_steps, so this call has to stay directly
  // after that add.
  b.clock_source(NodeId{next_id - 1}, 1);
  const std::size_t sequence_saw =
      add(K::Oscillator{Waveform::Saw}, {pitch, wire(sequenced), {}, {}}, {{1, -12.0f}, {3, 0.5f}});
  const std::size_t stepped_saw =
      add(K::Oscillator{Waveform::Saw}, {pitch, wire(clocked_steps), {}, {}}, {{1, 12.0f}, {3, 0.3f}});
  const std::size_t gated_sequence = add(K::Vca{}, {wire(sequence_saw), wire(sequenced + 1)}, {{0, 0.5f}});
  const std::size_t gated_steps = add(K::Vca{}, {wire(stepped_saw), wire(clocked_steps + 1)}, {{0, 0.5f}});
  // Stays 0 in a Binary32 program. Slot 0 is the vibrato there, so the mixer below must not wire
  // this value unless the precision is Binary64.
  std::size_t wide_clocked = 0;
  if (precision == ControlPrecision::Binary64) {
    // The same controls under the binary64 signal law, and a binary64 unit
    // delay in a loop through its reader.
    const auto wide = [&](NodeKind kind, std::vector<InputSlot> inputs,
                          std::initializer_list<std::pair<std::size_t, float>> values) {
      // add() gives the node the laws common to the zoo, and the record set below then replaces
      // them. Nothing is lost, since these nodes use mode 0 and oscillator precision 0.
      const std::size_t first = add(kind, std::move(inputs), values);
      NodeLaws laws;
      laws.parameter_law = ParameterLaw::Binary64;
      laws.signal_law = ControlPrecision::Binary64;
      b.laws(NodeId{next_id - 1}, laws);
      return first;
    };
    const std::size_t wide_held = wide(K::SampleHold{}, {wire(noise), wire(clock + 1)}, {});
    const std::size_t wide_bank =
        wide(K::SampleHoldBank{1}, {wire(clock + 1), {}, gate, wire(sweep), {}, {}}, {{4, 0.5f}});
    const std::size_t wide_stepped =
        wide(K::SequentialSwitch{2}, {wire(clock + 1), {}, gate, {}, wire(pulse), wire(wide_held)}, {{9, 0.5f}});
    const std::size_t wide_delayed = next_slot;
    // The same computation in advance as in the first loop: the unit delay takes one slot and the
    // mixer that reads it must be the next node added.
    const std::size_t wide_mix_slot = wide_delayed + kernel_taps(K::UnitDelay{});
    wide(K::UnitDelay{}, {wire(wide_mix_slot, 0.2f)}, {});
    // Lands on wide_mix_slot and reads the unit delay at its fourth input, which closes the second
    // loop.
    wide_clocked = add(K::Mixer{}, {wire(wide_held), wire(wide_bank + 3), wire(wide_stepped), wire(wide_delayed)},
                       {{0, 0.2f}, {1, 0.2f}, {2, 0.3f}, {3, 0.3f}});
  }
  const std::size_t clocked_controls = add(K::Mixer{}, {wire(stepped), wire(pulsed), wire(echoed), wire(held_tone)},
                                           {{0, 0.3f}, {1, 0.2f}, {2, 0.3f}, {3, 0.3f}});
  // In a Binary32 program the second input is an empty slot, so the mixer has the same shape in
  // both precisions.
  const std::size_t clocked =
      add(K::Mixer{},
          {wire(clocked_controls), precision == ControlPrecision::Binary64 ? wire(wide_clocked) : InputSlot{},
           wire(gated_sequence), wire(gated_steps)},
          {{0, 0.8f}, {1, 0.6f}, {2, 0.4f}, {3, 0.4f}});
  // A control sequencer of four steps at 5 Hz, ping-pong, sweeping a
  // low-pass (row 1, semitones) and setting the level (row 2) of a saw.
  const std::size_t sequence =
      add(K::ControlSequencer{4}, {{}, {}, by_default(InputDefault::One), {}, {}, {}, {}, {}, {}, {}, {}},
          {{0, 5.0f},
           {3, 2.0f},
           {14, 0.0f},
           {15, 1.0f},
           {20, 12.0f},
           {21, 0.5f},
           {26, 24.0f},
           {27, 0.8f},
           {29, 2.0f},
           {32, 6.0f},
           {33, 0.3f},
           {37, 1.0f}});
  // The sequence has six columns a step from column 14: step k holds row 1 at 14 + 6k and row 2 at
  // 15 + 6k. The cutoff therefore moves by 0, 12, 24 and 6 semitones, and the level below follows
  // 1, 0.5, 0.8 and 0.3.
  const std::size_t swept_saw =
      add(K::Filter{FilterMode::Lowpass}, {wire(saw), wire(sequence), {}}, {{0, 400.0f}, {1, 0.5f}});
  const std::size_t sequenced_level = add(K::Vca{}, {wire(swept_saw), wire(sequence + 1)}, {{0, 0.8f}});
  const std::size_t clocked_all =
      add(K::Mixer{}, {wire(clocked), wire(sequenced_level), wire(sampled + 1), {}}, {{0, 1.0f}, {1, 0.4f}, {2, 0.5f}});
  // Coloured and physical noise: 0 level, 1 slope, 2..4 range and unity, 5
  // seed, 6 restart on note, 7 offset; inputs 0 reseed, 1 slope offset, 2..4
  // range and unity offsets, 5 amplitude. The pink one reseeds on the clock.
  const InputSlot one = by_default(InputDefault::One);
  const std::size_t pink = add(K::ColoredNoise{8}, {wire(clock + 1), wire(sweep, 2.0f), {}, {}, {}, one},
                               {{0, 0.5f}, {5, 42.0f}, {6, 1.0f}});
  const std::size_t physical = add(K::PhysicalNoise{12}, {{}, {}, wire(vibrato, 12.0f), {}, wire(sweep, 6.0f), one},
                                   {{1, -6.0f}, {2, 200.0f}, {3, 8000.0f}});
  // Additive: 0..6 the oscillator's head (3 level, 5 start phase, 6 restart),
  // then per partial 0 ratio, 1 level, 2 phase offset, 3 envelope amount,
  // 4..12 envelope, 13 reset on gate. An organ of six partials with the
  // upper ones under their envelopes, its phase modulated by the vibrato.
  const std::size_t organ = add(K::Additive{6}, {pitch, {}, {}, wire(vibrato, 0.2f), {}},
                                {{3, 0.5f},
                                 {6, 1.0f},
                                 {7 + 14 + 1, 0.5f},
                                 {7 + 28 + 1, -0.3f},
                                 {7 + 28 + 3, 1.0f},
                                 {7 + 56 + 1, 0.2f},
                                 {7 + 56 + 3, 0.8f},
                                 {7 + 56 + 8, 0.2f},
                                 {7 + 70 + 1, 0.1f}});
  // Spectral morph: 7 morph position, 8 its CV amount, 9 and 10 the scan,
  // then per partial the additive's columns; swept through its frames by
  // the triangle LFO, its envelopes on the gate.
  const std::size_t morph =
      add(K::SpectralMorph{4, SpectrumId{0}, MorphInterpolation::Polar}, {pitch, {}, {}, {}, gate, wire(sweep)},
          {{3, 0.4f}, {6, 1.0f}, {8, 2.0f}, {11 + 3, 0.5f}});
  const std::size_t organ_and_morph = add(K::Mixer{}, {wire(organ), wire(morph), {}, {}}, {{0, 1.0f}, {1, 0.8f}});
  const std::size_t spectra = add(K::Mixer{}, {wire(pink), wire(physical + 1), wire(pink + 2), wire(organ_and_morph)},
                                  {{0, 0.3f}, {1, 0.2f}, {2, 0.05f}, {3, 0.5f}});
  const std::size_t spectra_and_clocked =
      add(K::Mixer{}, {wire(spectra), wire(clocked_all), {}, {}}, {{0, 1.0f}, {1, 1.2f}});
  // An FM pair: 3 level, 4 phase modulation index, 5 start phase, 6 restart;
  // the modulator at 3.5 times the pitch into the carrier's input 3.
  const std::size_t modulator = add(K::FmOperator{}, {pitch, {}, {}, {}}, {{0, 3.5f}, {3, 0.8f}});
  const std::size_t carrier =
      add(K::FmOperator{}, {pitch, {}, {}, wire(modulator)}, {{3, 0.5f}, {4, 1.5f}, {5, 0.25f}, {6, 1.0f}});
  // A wavetable from sine to saw: 3 level, 4 frame position, 7 phase
  // modulation index; input 4 the position offset, swept.
  const std::size_t table = add(K::Wavetable{WavetableId{0}}, {pitch, {}, {}, wire(modulator), wire(sweep)},
                                {{3, 0.6f}, {4, 0.2f}, {7, 0.5f}});
  // Without `moment` this stays an unconnected slot, so the mixer below needs no second version.
  InputSlot integrated;
  if (moment) {
    integrated = wire(add(K::Wavetable{WavetableId{0}}, {pitch, {}, {}, {}, wire(sweep)}, {{3, 0.5f}, {4, 0.3f}}));
    NodeLaws laws;
    laws.source_law = SourceLaw::Moment20;
    if (precision == ControlPrecision::Binary64) laws.parameter_law = ParameterLaw::Binary64;
    // Replaces the laws add() gave the node just made, which is why the parameter law is set again
    // above.
    b.laws(NodeId{next_id - 1}, laws);
    // Set together with the Moment20 law. In the other variant all source laws are LegacyPoint and
    // a planned shared kernel would be refused.
    b.output_layout(OutputLayout{true, 0});
  }
  const std::size_t sources = add(K::Mixer{}, {wire(carrier), wire(table), integrated, wire(spectra_and_clocked)},
                                  {{0, 0.6f}, {1, 0.6f}, {2, 0.6f}, {3, 1.0f}});
  const std::size_t shaped_and_precise =
      add(K::Mixer{}, {wire(shaped_filters), wire(precise), wire(shapes), wire(sources)},
          {{0, 0.6f}, {1, 0.6f}, {2, 0.6f}, {3, 0.5f}});
  const std::size_t all = add(K::Mixer{}, {wire(clamped), wire(gated), wire(capped), wire(shaped_and_precise)},
                              {{0, 0.7f}, {1, 0.3f}, {2, 0.2f}, {3, 0.3f}});
  // Output: 0 gain, 1 balance.
  add(K::Output{}, {wire(all), wire(all)}, {{0, 0.8f}, {1, 0.2f}});
  // Has to come after the last add, so that the count includes the output node's two taps.
  b.signals(next_slot).oversampling(rate_class);
  b.amplitude(AmplitudeSettings{.attack = 10.0f,
                                .decay = 200.0f,
                                .sustain = 0.8f,
                                .release = 300.0f,
                                .velocity_amount = 0.5f,
                                .voice_gain = 0.6f});
  // Registers the one table both wavetable nodes name; the table itself follows after the build.
  b.wavetables({two_frame_wavetable().geometry.level_count});
  auto program = b.build_program();
  // A fault here means the zoo's wiring and the checks disagree, so the run stops with the text of
  // the check.
  if (!program) stop_program_fmt("playing zoo program: {}", program.error());
  program->wavetable_assets = {two_frame_wavetable()};
  return *program;
}

}  // namespace

// The variant without the Moment20 wavetable, in either precision. Its sources stay on their point
// law.
ModularProgram playing_zoo_program(std::uint8_t rate_class, ControlPrecision precision) {
  return zoo_that_plays(rate_class, precision, false);
}

// The variant with the Moment20 wavetable, hence with the shared kernel in the output layout, in
// Binary32 alone.
ModularProgram staged_zoo_program(std::uint8_t rate_class) {
  return zoo_that_plays(rate_class, ControlPrecision::Binary32, true);
}

}  // namespace tambrelo::test

namespace tambrelo::test {

namespace {

// Nodes on consecutive signal slots, each with its kernel's taps, then the
// output node; the voice under the given amplitude envelope.
class VoiceChain {
 public:
  using Values = std::initializer_list<std::pair<std::size_t, float>>;

  // The node's first slot.
  std::size_t add(NodeKind kind, std::vector<InputSlot> inputs, Values values, NodeLaws laws = {}) {
    // Works like add() in the playing zoo, but the caller gives the complete laws, and these
    // replace the ones node() prepared.
    const NodeId id{next_id_++};
    const std::size_t first = next_slot_;
    const std::size_t taps = kernel_taps(kind);
    builder_.node(id, kind).inputs(id, std::move(inputs)).outputs(id, first, taps).laws(id, laws);
    for (const auto& [column, x] : values) builder_.value(id, column, ParameterValue::binary32(x));
    next_slot_ += taps;
    return first;
  }

  // One value of the node added last.
  void set(std::size_t column, float x) { builder_.value(NodeId{next_id_ - 1}, column, ParameterValue::binary32(x)); }

  // Closes the chain: adds the output node on the two given slots, then sets the signal count,
  // which is final only now. Passing the same slot twice gives a mono voice. `what` names the
  // voice in the message if the check fails.
  ModularProgram finish(const char* what, std::size_t left, std::size_t right, std::uint8_t rate_class = 0,
                        const AmplitudeSettings& amplitude = {}) {
    add(NodeKind::Output{}, {wire(left), wire(right)}, {});
    builder_.signals(next_slot_).oversampling(rate_class).amplitude(amplitude);
    auto program = builder_.build_program();
    if (!program) stop_program_fmt("{} program: {}", what, program.error());
    return *program;
  }

 private:
  ProgramBuilder builder_;
  std::size_t next_slot_ = 0;
  // Ids start at 1 and grow by one per node. set() writes to next_id_ - 1, so it needs at least
  // one add() before it.
  std::uint32_t next_id_ = 1;
};

// The envelope of the voices whose own envelope shapes the sound.
constexpr AmplitudeSettings kHoldingAmplitude{
    .attack = 0.5f, .decay = 1.0f, .sustain = 1.0f, .release = 300.0f, .velocity_amount = 1.0f, .voice_gain = 0.5f};

// Plain laws apart from the mode byte, for the kinds that choose their law by it.
NodeLaws mode_laws(std::uint8_t mode) {
  NodeLaws laws;
  laws.mode = mode;
  return laws;
}

}  // namespace

// The simplest voice: one saw at the played pitch with its catalogue values. Precisions 0 to 3
// pass the check, and a larger one stops the run.
ModularProgram saw_voice_program(std::uint8_t oscillator_precision) {
  VoiceChain c;
  NodeLaws laws;
  laws.oscillator_precision = oscillator_precision;
  const std::size_t saw =
      c.add(NodeKind::Oscillator{Waveform::Saw}, {by_default(InputDefault::VoicePitch), {}, {}, {}}, {}, laws);
  return c.finish("saw voice", saw, saw);
}

// The law goes into the mode byte, where check_laws accepts 0 or 1 for this kind. Of the twelve
// inputs only the pitch is set, and the rest keep empty slots.
ModularProgram hard_sync_voice_program(std::uint8_t law) {
  VoiceChain c;
  std::vector<InputSlot> inputs(12);
  inputs[0] = by_default(InputDefault::VoicePitch);
  const std::size_t sync = c.add(NodeKind::SyncOscillator{Waveform::Saw}, std::move(inputs), {}, mode_laws(law));
  return c.finish("hard sync voice", sync, sync);
}

ModularProgram unison_voice_program() {
  VoiceChain c;
  const std::size_t stack =
      c.add(NodeKind::Unison{Waveform::Saw, 7}, {by_default(InputDefault::VoicePitch), {}, {}, {}, {}, {}}, {});
  // The first two taps are the stereo pair and go left and right. The seven single oscillators on
  // the taps after them are not heard.
  return c.finish("unison voice", stack, stack + 1);
}

// rate_class becomes the oversampling index, which must lie in 0 to 2. With q it lets a test
// compare the filter at several rates and resonances.
ModularProgram reference_filter_voice_program(std::uint8_t rate_class, float q) {
  VoiceChain c;
  const std::size_t saw =
      c.add(NodeKind::Oscillator{Waveform::Saw}, {by_default(InputDefault::VoicePitch), {}, {}, {}}, {});
  // 0 cutoff, 1 Q; tap 0 the low-pass at its default mix.
  const std::size_t low = c.add(NodeKind::StateVariableFilter{}, {wire(saw), {}, {}, {}}, {{0, 2000.0f}, {1, q}});
  return c.finish("reference filter voice", low, low, rate_class);
}

// A saw through the ladder with its stages linear, so the voice contains no saturation from the
// filter. Tap 0 goes to both sides.
ModularProgram ladder_voice_program() {
  VoiceChain c;
  const std::size_t saw =
      c.add(NodeKind::Oscillator{Waveform::Saw}, {by_default(InputDefault::VoicePitch), {}, {}, {}}, {});
  // 0 cutoff, 1 resonance, 4 stage saturation (0: linear stages).
  const std::size_t low =
      c.add(NodeKind::LadderFilter{LadderMode::Lowpass}, {wire(saw), {}, {}, {}}, {{0, 2000.0f}, {1, 0.5f}, {4, 0.0f}});
  return c.finish("ladder voice", low, low);
}

// Plucks a comb with a short burst of noise. The envelope rises in 0.5 ms and falls to a sustain
// of 0 in 10 ms, so after that the comb gets no more input and what sounds is its own ringing,
// with a decay target of 1000 ms.
ModularProgram comb_pluck_program() {
  VoiceChain c;
  const std::size_t noise = c.add(NodeKind::Noise{}, {}, {});
  // 0 attack, 1 decay, 2 sustain, 3 release (ms).
  const std::size_t burst =
      c.add(NodeKind::Envelope{}, {by_default(InputDefault::Gate)}, {{0, 0.5f}, {1, 10.0f}, {2, 0.0f}, {3, 10.0f}});
  const std::size_t excitation = c.add(NodeKind::Vca{}, {wire(noise), wire(burst)}, {});
  std::vector<InputSlot> inputs(9);
  inputs[0] = wire(excitation);
  inputs[1] = by_default(InputDefault::VoicePitch);
  // 3 decay target (ms), 4 damping.
  const std::size_t comb =
      c.add(NodeKind::CombResonator{40, CombMode::DecayPositive}, std::move(inputs), {{3, 1000.0f}, {4, 0.0f}});
  return c.finish("comb pluck", comb, comb);
}

// Shapes a saw with the contour envelope. Delay, attack, hold and decay add up to 5 + 10 + 20 +
// 200 = 235 ms before the sustain level of 0.6 is reached.
ModularProgram contour_voice_program() {
  VoiceChain c;
  const std::size_t saw =
      c.add(NodeKind::Oscillator{Waveform::Saw}, {by_default(InputDefault::VoicePitch), {}, {}, {}}, {});
  // 0 delay, 1 attack, 2 hold, 3 decay, 4 sustain, 5 release, 6..8 curvatures.
  const std::size_t contour =
      c.add(NodeKind::ContourEnvelope{}, {by_default(InputDefault::Gate)},
            {{0, 5.0f}, {1, 10.0f}, {2, 20.0f}, {3, 200.0f}, {4, 0.6f}, {5, 300.0f}, {6, -2.0f}, {7, 3.0f}, {8, 3.0f}});
  const std::size_t shaped = c.add(NodeKind::Vca{}, {wire(saw), wire(contour)}, {});
  // The voice's own amplitude opens quickly and holds at full level, so the contour is what shapes
  // the note. Its 300 ms release is as long as the contour's, which leaves the contour's release
  // audible.
  return c.finish("contour voice", shaped, shaped, 0, kHoldingAmplitude);
}

// Shapes a saw with a looping function generator. The four segments last 30 + 50 + 40 + 80 = 200
// ms, so a held note swells five times a second.
ModularProgram function_voice_program() {
  VoiceChain c;
  const std::size_t saw =
      c.add(NodeKind::Oscillator{Waveform::Saw}, {by_default(InputDefault::VoicePitch), {}, {}, {}}, {});
  // 2 loop mode (1: while the gate is high), 3 and 4 the loop's bounds.
  const std::size_t cycle = c.add(NodeKind::FunctionGenerator{4, FunctionGeneratorMode::OneShot},
                                  {by_default(InputDefault::Gate), {}, {}, {}, {}}, {{2, 1.0f}, {3, 0.0f}, {4, 3.0f}});
  // Duration (ms), target and curvature of each segment, from column 10.
  constexpr std::array<std::array<float, 3>, 4> kSegments{
      {{30.0f, 1.0f, -3.0f}, {50.0f, 0.2f, 2.0f}, {40.0f, 0.8f, 0.0f}, {80.0f, 0.0f, 4.0f}}};
  for (std::size_t k = 0; k < kSegments.size(); ++k) {
    // Segment k starts at column 10 + 3k: the target of segment 2 is column 17, set to 0.8. set()
    // reaches the node added last, so this loop must run before the VCA is added.
    for (std::size_t field = 0; field < 3; ++field) c.set(10 + 3 * k + field, kSegments[k][field]);
  }
  const std::size_t shaped = c.add(NodeKind::Vca{}, {wire(saw), wire(cycle)}, {});
  return c.finish("function voice", shaped, shaped, 0, kHoldingAmplitude);
}

// Sends the pitch through a linear slew before it reaches the oscillator, so a new note glides in.
// At 2000 units a second in both directions, a change of 200 takes 0.1 s.
ModularProgram slew_voice_program() {
  VoiceChain c;
  // 0 rise, 1 fall (per second).
  const std::size_t glide =
      c.add(NodeKind::Slew{SlewMode::Linear}, {by_default(InputDefault::VoicePitch), {}, {}, {}, {}, {}},
            {{0, 2000.0f}, {1, 2000.0f}});
  const std::size_t saw = c.add(NodeKind::Oscillator{Waveform::Saw}, {wire(glide), {}, {}, {}}, {});
  return c.finish("slew voice", saw, saw);
}

}  // namespace tambrelo::test
