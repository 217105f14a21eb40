/*
 * A Built plans a program once and hands out voices from it. drive moves a voice in place and
 * appends one double for each value it produces, so two voices driven over the same sample numbers
 * can be judged by their records alone, while the expect_same_ helpers look inside the voices
 * instead. Those helpers nest: expect_same_state calls expect_same_start_state, which walks the
 * nodes through expect_same_node_state, which picks the comparison for the node's kind.
 * Floating-point state is compared by its bits, so a tiny drift fails. The `caches` argument runs
 * down through these calls and decides whether values that a reset leaves behind must match as
 * well.
 */
#pragma once
// Voices of a built program for the voice tests: the program, its voice plan
// and prepared resources; a stand-in for the block render that moves every
// piece of a voice's running state (each node through its dispatch, the
// envelope, glide, pitch, expression, histories and output stage) and records
// what they produce; a field-by-field comparison of two voices' state; and
// the small pieces the render tests build programs from.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/program_builder.hpp"
#include "tambrelo/base/same_bits.hpp"
#include "tambrelo/synth/modular/function_generator_node.hpp"
#include "tambrelo/synth/modular/nodes/additive_node.hpp"
#include "tambrelo/synth/modular/nodes/comb_resonator_node.hpp"
#include "tambrelo/synth/modular/nodes/contour_envelope_node.hpp"
#include "tambrelo/synth/modular/nodes/control_sequencer_node.hpp"
#include "tambrelo/synth/modular/nodes/filter_nodes.hpp"
#include "tambrelo/synth/modular/nodes/granular_node.hpp"
#include "tambrelo/synth/modular/nodes/moment_source.hpp"
#include "tambrelo/synth/modular/nodes/noise_node.hpp"
#include "tambrelo/synth/modular/nodes/sample_hold_bank_node.hpp"
#include "tambrelo/synth/modular/nodes/sample_player_node.hpp"
#include "tambrelo/synth/modular/nodes/source_nodes.hpp"
#include "tambrelo/synth/modular/nodes/spectral_morph_node.hpp"
#include "tambrelo/synth/modular/nodes/sync_oscillator_node.hpp"
#include "tambrelo/synth/modular/nodes/trigger_delay_node.hpp"
#include "tambrelo/synth/modular/nodes/unison_node.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace tambrelo::test {

// Moves the program into a block of const data, so the voices built from it read one program that
// none of them can change through this handle.
inline SharedBlock<ModularProgram> shared(ModularProgram program) {
  return SharedBlock<ModularProgram>(std::make_shared<const ModularProgram>(std::move(program)));
}

// A program, its voice plan and its prepared resources (without a pool).
struct Built {
  // Declared first because the constructor fills it in its initializer list, and the plan and the
  // resources are then worked out from it.
  SharedBlock<ModularProgram> program;
  VoiceStoragePlan plan;
  // Optional so that it can be built in the constructor body, after the plan it depends on exists.
  // The constructor always fills it, which is why voice() dereferences it without asking.
  std::optional<PreparedResources> resources;

  // Plans in three steps that must keep their order: the voice storage from the program, the
  // resource plan from the program and the storage plan's rate, then the resources themselves.
  // Both plans are taken with value(), so a test has to pass a program, voice count and rate that
  // can be planned.
  explicit Built(ModularProgram p, std::uint64_t voices = 4, float rate = 48'000.0f) : program(shared(std::move(p))) {
    // Reads *program and not p: p was moved from in the initializer list and no longer holds the
    // program.
    plan = plan_voice_storage(*program, rate, voices, program->voice_mode).value();
    // Takes the rate from the finished storage plan, not from the argument, so resources and voice
    // storage agree on one rate.
    const ResourcePlan resource_plan =
        plan_program_resources(program, plan.sample_rate, program->initial_macro_values()).value();
    resources.emplace(prepare_program_resources(resource_plan, resource_shape(*program), std::nullopt));
  }
  // Builds a new voice on each call. Two calls with the same index start from the same program,
  // resources and plan, which gives a test a pair to compare: drive one, reset or copy it, and
  // hold it against the other.
  ModularVoice voice(std::uint64_t index = 0) const { return ModularVoice(program.clone(), index, *resources, plan); }
};

// Port k of node i at sample n: crosses 0.5 often, so gates and triggers
// toggle; port 0 is large enough to be heard as a frequency.
inline float drive_pattern(std::uint64_t n, std::size_t node, std::size_t port) {
  const float x = 0.6f * std::sin(0.37f * static_cast<float>(n) + 1.3f * static_cast<float>(node) +
                                  0.7f * static_cast<float>(port)) +
                  0.4f;
  return port == 0 ? 300.0f * x : x;
}

// `samples` samples of everything that runs in a voice, each value appended
// to the record. Audio thread: allocates nothing once `record` has room.
inline void drive(ModularVoice& v, std::uint64_t first, std::uint64_t samples, std::vector<double>& record) {
  const ModularProgram& p = *v.program;
  RenderWork work;
  // Room for 32 inputs, the most a driven node may have. Both arrays are filled with the same
  // numbers, so the narrow and the wide dispatch see equal inputs.
  std::array<float, 32> in32{};
  std::array<double, 32> in64{};
  for (std::uint64_t n = first; n < first + samples; ++n) {
    // Gathered anew on each sample from the voice's own fields. The transport goes in as a
    // pointer, so the nodes of one sample all read the same position; it moves on only at the end
    // of the loop.
    PerformanceSignals signals;
    signals.transport = &v.transport();
    // The plain key frequency goes to the nodes. The glide and the pitch offset are stepped and
    // recorded further down but not fed back here, so a fault in either shows in its own value and
    // does not spread through the nodes.
    signals.frequency_hz = static_cast<float>(v.key_hz);
    signals.pitch = v.note_pitch;
    signals.gate = static_cast<float>(v.gate());
    signals.velocity = v.velocity;
    for (std::size_t lane = 0; lane < 4; ++lane) {
      signals.expression[lane] = static_cast<float>(v.note_expression.signal(lane));
    }
    // Inputs come from the pattern and not from the outputs of other nodes, so the program's
    // wiring between inputs plays no part and a difference in one node stays out of its
    // neighbours' inputs. The modulation of the wide branch is the exception: it reads the signals
    // the nodes leave behind.
    for (std::size_t i = 0; i < p.nodes.size(); ++i) {
      const ProgramNode& node = p.nodes[i];
      NodeStorage& storage = v.nodes[i];
      const std::size_t inputs = node.inputs.size();
      for (std::size_t k = 0; k < inputs; ++k) {
        // Node and port both shift the phase of the pattern, so neighbouring inputs do not toggle
        // together. The double is widened from the float and is therefore exactly equal to it.
        in32[k] = drive_pattern(n, i, k);
        in64[k] = in32[k];
      }
      // A voice with a carrier runs its nodes in double precision and keeps their outputs in the
      // carrier; one without runs in float on its own signals. The test is per voice, so nodes of
      // one voice never mix the two.
      if (v.carrier) {
        WideCarrier& c = *v.carrier;
        WidePerformanceSignals wide;
        wide.transport = signals.transport;
        wide.frequency_hz = signals.frequency_hz;
        wide.pitch = signals.pitch;
        wide.gate = signals.gate;
        wide.velocity = signals.velocity;
        for (std::size_t lane = 0; lane < 4; ++lane) wide.expression[lane] = signals.expression[lane];
        // Modulation is applied before the tick, so the node runs with this sample's control
        // values. It reads c.signals in place: nodes earlier in the program have already written
        // this sample's outputs there, while later ones still show the previous sample's. Changing
        // the node order therefore changes the record.
        const bool changed = apply_modulation_wide(storage, node.modulation, c.signals);
        // A view into the carrier's signals and not a copy: the node writes its outputs where the
        // modulation of later nodes, and the state comparison, will find them.
        const auto taps = std::span(c.signals).subspan(node.first_output, node.output_count);
        // A node that cannot be dispatched is reported, but the loop goes on, so the rest of the
        // voice still moves and the record keeps its length.
        EXPECT_TRUE(tick_node_wide(storage, std::span(in64).first(inputs), changed, wide, node.clock_source != 0,
                                   v.control_rate, taps, c.inputs32, c.outputs32, work, false));
        for (const double t : taps) record.push_back(t);
      } else {
        // Asked before the smoothers advance. A smoother could come to rest in this very step and
        // then no longer count as active, yet the node still has to be told that its controls
        // moved on this sample.
        const bool changed = storage.controls.any_active();
        if (changed) storage.controls.advance_smoothers();
        const auto taps = std::span(v.signals).subspan(node.first_output, node.output_count);
        EXPECT_TRUE(tick_node_binary32(storage, std::span(in32).first(inputs), changed, signals, node.clock_source != 0,
                                       v.control_rate, taps, work));
        for (const float t : taps) record.push_back(t);
      }
    }
    // The voice around the nodes.
    record.push_back(v.envelope.tick());
    record.push_back(v.pitch_offset.next());
    // One step of a one-pole smoother written out by hand: a fixed share of the remaining distance
    // is covered on each sample. With current 0, target 1 and coefficient 0.25 the values run
    // 0.25, 0.4375, 0.578 and so on.
    v.voice_gain.current += v.voice_gain.coefficient * (v.voice_gain.target - v.voice_gain.current);
    record.push_back(v.voice_gain.current);
    // The glide is stepped toward its stored target. Its result is recorded, and the slew's inner
    // state moves on, which the state comparison sees later.
    if (v.glide) record.push_back(v.glide->slew.tick({.target = v.glide->target}).value);
    if (v.carrier) record.push_back(v.carrier->pitch.frequency_hz(0.0, 0.0).hz);
    // The output stage says how many sub-samples make up one frame. The two arrays below have room
    // for four, and only the first `sub` of them are handed over.
    const std::size_t sub = v.output.sub_samples();
    std::array<float, 4> left{};
    std::array<float, 4> right{};
    for (std::size_t s = 0; s < sub; ++s) {
      // The factor is 4 whatever `sub` is, so frames never share a pattern index and the inputs of
      // a frame stay put when the sub-sample count changes. Frame 10 with two sub-samples uses
      // indices 40 and 41, frame 11 uses 44 and 45. Port 1 keeps the value unscaled, between -0.2
      // and 1.0.
      left[s] = drive_pattern(4 * n + s, 0, 1);
      // On each seventh frame both channels are identical and on the others they come from
      // different nodes' patterns, so the output stage meets equal channels as well as differing
      // ones, and switches between them often.
      right[s] = n % 7 == 0 ? left[s] : drive_pattern(4 * n + s, 1, 1);
    }
    const StereoFrame out = v.output.sample(std::span(left).first(sub), std::span(right).first(sub), 0.5f, 0.75f);
    record.push_back(out.left);
    record.push_back(out.right);
    // A history may exist and still hold no values, and then there is no slot to read or write.
    // The read comes first, so the recorded value comes from what earlier frames left and not from
    // this one. The write goes to the current position and only then does the position advance;
    // swapping these two would fill the wrong slot.
    if (v.timing32 && !v.timing32->values().empty()) {
      record.push_back(v.timing32->read(0, 3));
      v.timing32->write(v.timing32->position(), static_cast<float>(out.left));
      v.timing32->advance();
    }
    // Same steps for the carrier's history, but fed with the right channel in double precision
    // where the float history takes the left. The two histories thus hold different data, and
    // mixing them up would show.
    if (v.carrier && v.carrier->history && !v.carrier->history->values().empty()) {
      WideSignalHistory& h = *v.carrier->history;
      record.push_back(h.read(0, 3));
      h.write(h.position(), out.right);
      h.advance();
    }
    // Last, so that everything above belongs to the same transport position.
    advance_transport(v.transport());
  }
}

// Drives into a record of its own. Room for 64 values per sample is only a starting size: 100
// samples reserve 6400 doubles, and a voice that yields more still gets a complete record because
// the vector grows. Use the other overload where the vector must not allocate during the drive.
inline std::vector<double> drive(ModularVoice& v, std::uint64_t first, std::uint64_t samples) {
  std::vector<double> record;
  record.reserve(samples * 64);
  drive(v, first, samples, record);
  return record;
}

// Both records bit for bit; the first difference is reported.
inline void expect_same_record(const std::vector<double>& a, const std::vector<double>& b, const std::string& name) {
  ASSERT_EQ(a.size(), b.size()) << name;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(same_bits(a[i], b[i])) << name << ": value " << i << " " << a[i] << " vs " << b[i];
  }
}

// Unlike expect_same_record this reports each differing element, since the elements of a state
// array need not follow from one another. Only a difference in size ends it early, because the
// loop indexes both spans with a's length. Calls name T explicitly: a container converts to a
// span, but T cannot be deduced through that conversion.
template <class T>
void expect_same_values(std::span<const T> a, std::span<const T> b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(same_bits(a[i], b[i])) << what << " [" << i << "]";
}

// A macro so that the failure carries the caller's line and the text of the compared expression,
// neither of which a function would see. The text is the source as written: inside a loop over
// member pointers it reads "x.*field" and does not tell which field of the list failed. The two
// arguments are each evaluated once; #a only quotes.
#define TAMBRELO_EXPECT_BITS(a, b, what) EXPECT_TRUE(::tambrelo::same_bits((a), (b))) << (what) << " " << #a

// Covers each of the kMaxHoldChannels channels, in use or not, so an unused channel must match as
// well. The latches are compared along with the held values: two banks that hold the same values
// but disagree on a latch would respond differently to the next input.
template <class T>
void expect_same_bank(const SampleHoldBankOf<T>& x, const SampleHoldBankOf<T>& y, const std::string& what) {
  EXPECT_EQ(x.started, y.started) << what;
  EXPECT_EQ(x.global_latch, y.global_latch) << what;
  EXPECT_EQ(x.clock_latch, y.clock_latch) << what;
  EXPECT_EQ(x.reset_latch, y.reset_latch) << what;
  for (std::size_t k = 0; k < kMaxHoldChannels; ++k) {
    TAMBRELO_EXPECT_BITS(x.held[k], y.held[k], what);
    TAMBRELO_EXPECT_BITS(x.outputs[k].mapped, y.outputs[k].mapped, what);
  }
}

// Where the switch stands is compared exactly, and the two floating-point fields by their bits.
// The direction is part of it: two switches on the same stage but with different `upward` are not
// in the same state.
inline void expect_same_switch(const SequentialSwitch& x, const SequentialSwitch& y, const std::string& what) {
  EXPECT_EQ(x.stage, y.stage) << what;
  EXPECT_EQ(x.upward, y.upward) << what;
  EXPECT_EQ(x.count, y.count) << what;
  EXPECT_EQ(x.clock_latch, y.clock_latch) << what;
  EXPECT_EQ(x.reset_latch, y.reset_latch) << what;
  TAMBRELO_EXPECT_BITS(x.threshold, y.threshold, what);
  TAMBRELO_EXPECT_BITS(x.width, y.width, what);
}

// The value alone would not be enough. The compensation is kept beside it, so two slews can show
// the same value and still move apart on later samples. The coefficients are compared next to the
// settings, so a set of coefficients that no longer belongs to its settings is found too.
inline void expect_same_slew(const SlewLimiter& a, const SlewLimiter& b, const std::string& what) {
  TAMBRELO_EXPECT_BITS(a.value(), b.value(), what);
  TAMBRELO_EXPECT_BITS(a.compensation(), b.compensation(), what);
  TAMBRELO_EXPECT_BITS(a.rise_coefficient(), b.rise_coefficient(), what);
  TAMBRELO_EXPECT_BITS(a.fall_coefficient(), b.fall_coefficient(), what);
  EXPECT_EQ(a.settings(), b.settings()) << what;
  EXPECT_EQ(a.mode(), b.mode()) << what;
}

// The envelope keeps its arithmetic in a variant: Adsr or LegacyAdsr. The precision check is fatal
// and comes first, because the code below picks the alternative from a and asks b for the same
// one, and std::get throws when b holds the other. Only Adsr has a compensation to compare.
inline void expect_same_envelope(const AdsrEnvelope& a, const AdsrEnvelope& b, const std::string& what) {
  ASSERT_EQ(a.binary64(), b.binary64()) << what;
  EXPECT_EQ(a.stage(), b.stage()) << what;
  TAMBRELO_EXPECT_BITS(a.level(), b.level(), what);
  EXPECT_EQ(a.settings(), b.settings()) << what;
  if (const auto* wide = std::get_if<Adsr>(&a.law())) {
    const Adsr& other = std::get<Adsr>(b.law());
    TAMBRELO_EXPECT_BITS(wide->compensation(), other.compensation(), what);
    TAMBRELO_EXPECT_BITS(wide->attack_coefficient(), other.attack_coefficient(), what);
    TAMBRELO_EXPECT_BITS(wide->release_coefficient(), other.release_coefficient(), what);
  } else {
    const auto& narrow = std::get<LegacyAdsr>(a.law());
    const auto& other = std::get<LegacyAdsr>(b.law());
    TAMBRELO_EXPECT_BITS(narrow.attack_coefficient(), other.attack_coefficient(), what);
    TAMBRELO_EXPECT_BITS(narrow.release_coefficient(), other.release_coefficient(), what);
  }
}

// Smoother rows field by field, bit for bit.
inline bool same_row(const Smoother32& a, const Smoother32& b) {
  return same_bits(a.current, b.current) && same_bits(a.target, b.target) && same_bits(a.coefficient, b.coefficient);
}
inline bool same_row(const Smoother64& a, const Smoother64& b) {
  return same_bits(a.current, b.current) && same_bits(a.target, b.target) && same_bits(a.coefficient, b.coefficient);
}
// This smoother keeps its current value in two parts. Both must match: the same sum split
// differently between hi and lo counts as a difference.
inline bool same_row(const ScaledSmoother& a, const ScaledSmoother& b) {
  return same_bits(a.hi, b.hi) && same_bits(a.lo, b.lo) && same_bits(a.target, b.target) &&
         same_bits(a.coefficient, b.coefficient);
}

// Compares the smoothers, the values they feed and the record of which are active. The fatal
// checks guard what follows them: the variant index guards std::get, and the presence check on
// values64 guards the dereference of b's.
inline void expect_same_controls(const NodeControls& a, const NodeControls& b, const std::string& what) {
  ASSERT_EQ(a.smoothers.index(), b.smoothers.index()) << what;
  // Visits only a's rows and takes the same alternative from b by its type, which the index check
  // above made certain. The assertion inside returns from the lambda and not from the function, so
  // after a size mismatch the values and the active flags are still compared.
  std::visit(
      [&](const auto& rows) {
        const auto& other = std::get<std::decay_t<decltype(rows)>>(b.smoothers);
        ASSERT_EQ(rows.size(), other.size()) << what;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          EXPECT_TRUE(same_row(rows[i], other[i])) << what << " smoother " << i;
        }
      },
      a.smoothers);
  expect_same_values<float>(a.values32, b.values32, what + " values32");
  ASSERT_EQ(a.values64.has_value(), b.values64.has_value()) << what;
  if (a.values64) expect_same_values<double>(*a.values64, *b.values64, what + " values64");
  // The active state is kept in three fields, and each is compared. Equal smoothers with different
  // active bookkeeping would not be advanced alike on the next sample.
  EXPECT_EQ(a.active, b.active) << what;
  EXPECT_EQ(a.active_words, b.active_words) << what;
  EXPECT_EQ(a.active_summary, b.active_summary) << what;
}

// The phase is held as a pair, hi and lo, and compared part by part. Two phases with an equal sum
// but a different split fail, because they may round differently later.
inline void expect_same_phase(const CompensatedPhase& a, const CompensatedPhase& b, const std::string& what) {
  TAMBRELO_EXPECT_BITS(a.hi, b.hi, what);
  TAMBRELO_EXPECT_BITS(a.lo, b.lo, what);
  TAMBRELO_EXPECT_BITS(a.period, b.period, what);
}

// Both segments are compared whatever segment_count says, so the content of a segment beyond the
// count has to match too.
inline void expect_same_interval(const sync::SyncInterval& a, const sync::SyncInterval& b, const std::string& what) {
  EXPECT_EQ(a.state, b.state) << what;
  EXPECT_EQ(a.segment_count, b.segment_count) << what;
  TAMBRELO_EXPECT_BITS(a.start_phase, b.start_phase, what);
  TAMBRELO_EXPECT_BITS(a.width, b.width, what);
  TAMBRELO_EXPECT_BITS(a.phase_offset, b.phase_offset, what);
  for (std::size_t i = 0; i < 2; ++i) {
    for (const auto field :
         {&sync::SyncSegment::start, &sync::SyncSegment::end, &sync::SyncSegment::phase, &sync::SyncSegment::rate}) {
      TAMBRELO_EXPECT_BITS(a.segments[i].*field, b.segments[i].*field, what);
    }
  }
}

// Shared by the sync and the multi-wave oscillator, whose pair types differ but carry the same
// fields. The previous interval and the carry are compared with the phases, because a pair that
// agrees on its phases alone could still produce a different next sample.
template <class Pair>
void expect_same_sync_pair(const Pair& a, const Pair& b, const std::string& what) {
  EXPECT_EQ(a.law, b.law) << what;
  for (std::size_t k = 0; k < a.carry.size(); ++k) {
    for (std::size_t i = 0; i < 3; ++i) TAMBRELO_EXPECT_BITS(a.carry[k][i], b.carry[k][i], what);
  }
  EXPECT_EQ(a.primed, b.primed) << what;
  expect_same_interval(a.previous, b.previous, what);
  expect_same_phase(a.phases.leader, b.phases.leader, what);
  expect_same_phase(a.phases.follower, b.phases.follower, what);
  TAMBRELO_EXPECT_BITS(a.phases.sample_rate, b.phases.sample_rate, what);
  EXPECT_EQ(a.phases.direction, b.phases.direction) << what;
  // Each tuning cache holds a key and the factor belonging to it. Both are compared, so a factor
  // left over from another key is noticed even where the keys agree.
  for (const auto cache : {&Pair::main_tuning, &Pair::second_tuning}) {
    EXPECT_EQ((a.*cache).semitone_bits, (b.*cache).semitone_bits) << what;
    TAMBRELO_EXPECT_BITS((a.*cache).factor, (b.*cache).factor, what);
  }
  EXPECT_EQ(a.external_connected, b.external_connected) << what;
  EXPECT_EQ(a.external_edge, b.external_edge) << what;
  EXPECT_EQ(a.restart_edge, b.restart_edge) << what;
  EXPECT_EQ(a.free_once, b.free_once) << what;
}

// The row count is checked before the rows are indexed. The loop covers the stored rows rather
// than `count` of them. Keys are compared alongside the values derived from them: the spread,
// detune and pan of a row, the gain of the whole node and the pitch factor.
inline void expect_same_unison(const UnisonNode& a, const UnisonNode& b, const std::string& what) {
  ASSERT_EQ(a.count, b.count) << what;
  ASSERT_EQ(a.rows.size(), b.rows.size()) << what;
  for (std::size_t k = 0; k < a.rows.size(); ++k) {
    const UnisonRow& x = a.rows[k];
    const UnisonRow& y = b.rows[k];
    for (const auto field : {&UnisonRow::spread, &UnisonRow::detune_factor, &UnisonRow::left, &UnisonRow::right}) {
      TAMBRELO_EXPECT_BITS(x.*field, y.*field, what);
    }
    EXPECT_EQ(x.detune_key, y.detune_key) << what;
    EXPECT_EQ(x.pan_key, y.pan_key) << what;
    for (const auto field : {&OscillatorCore::sample_rate, &OscillatorCore::phase, &OscillatorCore::increment,
                             &OscillatorCore::pulse_width, &OscillatorCore::triangle, &OscillatorCore::leak}) {
      TAMBRELO_EXPECT_BITS(x.core.*field, y.core.*field, what);
    }
    EXPECT_EQ(x.core.waveform, y.core.waveform) << what;
  }
  TAMBRELO_EXPECT_BITS(a.ceiling, b.ceiling, what);
  TAMBRELO_EXPECT_BITS(a.count_gain, b.count_gain, what);
  EXPECT_EQ(a.gain_key, b.gain_key) << what;
  EXPECT_EQ(a.pitch.semitone_bits, b.pitch.semitone_bits) << what;
  TAMBRELO_EXPECT_BITS(a.pitch.factor, b.pitch.factor, what);
}

// One comparison for the narrow and the wide engine. The state, the position in the segment and
// the three latches are reached through the same accessors in both; only the ramp differs by
// width.
template <class Width>
inline void expect_same_engine(const MsegEngineCore<Width>& a, const MsegEngineCore<Width>& b,
                               const std::string& what) {
  TAMBRELO_EXPECT_BITS(a.value(), b.value(), what);
  EXPECT_EQ(a.elapsed(), b.elapsed()) << what;
  EXPECT_EQ(a.segment_length(), b.segment_length()) << what;
  EXPECT_EQ(a.state(), b.state()) << what;
  EXPECT_EQ(a.segment_index(), b.segment_index()) << what;
  EXPECT_EQ(a.segments(), b.segments()) << what;
  EXPECT_EQ(a.settings(), b.settings()) << what;
  EXPECT_EQ(a.gate_latch(), b.gate_latch()) << what;
  EXPECT_EQ(a.second_gate_latch(), b.second_gate_latch()) << what;
  EXPECT_EQ(a.reset_latch(), b.reset_latch()) << what;
  EXPECT_EQ(a.released(), b.released()) << what;
  // Must be `if constexpr`: the narrow engine's ramp is a CurvedRamp with public fields, the wide
  // one offers accessors and counts its steps, so neither branch would compile for the other type.
  if constexpr (std::is_same_v<Width, NarrowMseg>) {
    for (const auto field : {&CurvedRamp::start, &CurvedRamp::target, &CurvedRamp::progress, &CurvedRamp::compensation,
                             &CurvedRamp::factor, &CurvedRamp::increment}) {
      TAMBRELO_EXPECT_BITS(a.ramp().*field, b.ramp().*field, what);
    }
  } else {
    TAMBRELO_EXPECT_BITS(a.ramp().start(), b.ramp().start(), what);
    TAMBRELO_EXPECT_BITS(a.ramp().target(), b.ramp().target(), what);
    EXPECT_EQ(a.ramp().step(), b.ramp().step()) << what;
    EXPECT_EQ(a.ramp().count(), b.ramp().count()) << what;
  }
}

// The running state of every kind the runtime builds.
// The key-tracked filters' cutoff, gain and coefficient caches, the
// wavefolder's last settings and the comb's design and history are compared
// only with `caches`: a reset keeps
// them, and a fresh voice computes the same values on its first sample.
template <class Svf>
void expect_same_svf(const Svf& x, const Svf& y, bool caches, const std::string& what) {
  TAMBRELO_EXPECT_BITS(x.ic1eq, y.ic1eq, what);
  TAMBRELO_EXPECT_BITS(x.ic2eq, y.ic2eq, what);
  if (!caches) return;
  for (const auto field : {&Svf::sample_rate, &Svf::g, &Svf::cutoff, &Svf::k, &Svf::a1, &Svf::a2, &Svf::a3}) {
    TAMBRELO_EXPECT_BITS(x.*field, y.*field, what);
  }
}

// A cached pair: the semitones last seen and the factor that goes with them. Called only when
// caches are compared.
template <class T>
void expect_same_tracking(const CutoffTracking<T>& x, const CutoffTracking<T>& y, const std::string& what) {
  TAMBRELO_EXPECT_BITS(x.semitones, y.semitones, what);
  TAMBRELO_EXPECT_BITS(x.factor, y.factor, what);
}

// Both template arguments are deduced from the node's own gain type, so one function serves the
// gains of each precision and kind of key.
template <class T, bool kBits>
void expect_same_gain(const DecibelGain<T, kBits>& x, const DecibelGain<T, kBits>& y, const std::string& what) {
  TAMBRELO_EXPECT_BITS(x.db, y.db, what);
  TAMBRELO_EXPECT_BITS(x.gain, y.gain, what);
}

// Serves the standard and the precise state-variable node, which name their members alike. Without
// `caches` only the filter's memories are looked at; the tracking and both gains are pure caches
// here.
template <class Node>
void expect_same_svf_node(const Node& x, const Node& y, bool caches, const std::string& what) {
  expect_same_svf(x.svf, y.svf, caches, what);
  if (!caches) return;
  expect_same_tracking(x.tracking, y.tracking, what);
  expect_same_gain(x.input_gain, y.input_gain, what);
  expect_same_gain(x.output_gain, y.output_gain, what);
}

// Serves the standard and the precise ladder node, which both hold a Ladder. The mode and the four
// stages' s and y are running state and are compared in either case; the flags, coefficients and
// gains belong to the caches.
template <class Node>
void expect_same_ladder_node(const Node& x, const Node& y, bool caches, const std::string& what) {
  const Ladder& p = x.ladder;
  const Ladder& q = y.ladder;
  EXPECT_EQ(x.mode, y.mode) << what;
  for (std::size_t i = 0; i < 4; ++i) {
    TAMBRELO_EXPECT_BITS(p.s[i], q.s[i], what);
    TAMBRELO_EXPECT_BITS(p.y[i], q.y[i], what);
  }
  if (!caches) return;
  EXPECT_EQ(p.flags, q.flags) << what;
  for (const auto field : {&Ladder::sample_rate, &Ladder::g, &Ladder::k, &Ladder::input_gain}) {
    TAMBRELO_EXPECT_BITS(p.*field, q.*field, what);
  }
  expect_same_tracking(x.tracking, y.tracking, what);
  expect_same_gain(x.output_gain, y.output_gain, what);
}

// Overload for the filter bank, told apart from the sample-and-hold one by its argument types.
// Each section is two filters, and both are compared, so one call covers 2 * kFilterBankSections
// filters.
inline void expect_same_bank(const FilterBank& x, const FilterBank& y, bool caches, const std::string& what) {
  for (std::size_t i = 0; i < kFilterBankSections; ++i) {
    expect_same_svf(x.sections()[i].first, y.sections()[i].first, caches, what);
    expect_same_svf(x.sections()[i].second, y.sections()[i].second, caches, what);
  }
}

// Used for the envelope node and for each partial of the additive and spectral nodes. The settings
// bring their own bitwise comparison, so they too are held to the exact bits. The ramp is compared
// whole, including its compensation, since an equal level does not prove an equal path from there
// on.
inline void expect_same_contour(const ContourEnvelopeState& x, const ContourEnvelopeState& y, const std::string& what) {
  for (const auto field : {&ContourEnvelopeState::sample_rate, &ContourEnvelopeState::level}) {
    TAMBRELO_EXPECT_BITS(x.*field, y.*field, what);
  }
  EXPECT_EQ(x.elapsed, y.elapsed) << what;
  EXPECT_EQ(x.length, y.length) << what;
  for (const auto field : {&CurvedRamp::start, &CurvedRamp::target, &CurvedRamp::progress, &CurvedRamp::compensation,
                           &CurvedRamp::factor, &CurvedRamp::increment}) {
    TAMBRELO_EXPECT_BITS(x.ramp.*field, y.ramp.*field, what);
  }
  EXPECT_TRUE(x.settings.same_bits(y.settings)) << what;
  EXPECT_EQ(x.stage, y.stage) << what;
  EXPECT_EQ(x.gate, y.gate) << what;
}

// Each partial has a phase and an envelope of its own, so a pair of sets is compared partial by
// partial after the size check. Of `cache` only the presence is compared, not the address or the
// content, so two voices may each own one.
inline void expect_same_partials(const PartialSet& x, const PartialSet& y, bool caches, const std::string& what) {
  ASSERT_EQ(x.states.size(), y.states.size()) << what;
  for (std::size_t k = 0; k < x.states.size(); ++k) {
    TAMBRELO_EXPECT_BITS(x.states[k].phase, y.states[k].phase, what);
    expect_same_contour(x.states[k].envelope, y.states[k].envelope, what);
  }
  EXPECT_EQ(x.cache == nullptr, y.cache == nullptr) << what;
  if (caches) {
    EXPECT_EQ(x.tuning.semitone_bits, y.tuning.semitone_bits) << what;
  }
}

// The generator and the trigger latch decide which random values come next, the spectrum how they
// are coloured. The spectrum is one of two filter designs; the index check is fatal so that y can
// be read as the same design as x without a further test. Each of the kMaxNoiseSections sections
// is compared, in use or not.
inline void expect_same_noise(const NoiseNode& x, const NoiseNode& y, const std::string& what) {
  EXPECT_EQ(x.generator, y.generator) << what;
  EXPECT_EQ(x.seed_salt, y.seed_salt) << what;
  EXPECT_EQ(x.trigger_high, y.trigger_high) << what;
  ASSERT_EQ(x.spectrum.index(), y.spectrum.index()) << what;
  if (const auto* p = std::get_if<BilinearNoiseSpectrum>(&x.spectrum)) {
    const auto& q = *std::get_if<BilinearNoiseSpectrum>(&y.spectrum);
    EXPECT_EQ(p->settings, q.settings) << what;
    for (std::size_t i = 0; i < kMaxNoiseSections; ++i) {
      for (const auto field : {&BilinearNoiseSection::b0, &BilinearNoiseSection::b1, &BilinearNoiseSection::a1,
                               &BilinearNoiseSection::s}) {
        TAMBRELO_EXPECT_BITS(p->sections[i].*field, q.sections[i].*field, what);
      }
    }
    // The bilinear design is done here. Going on would dereference a null pointer, since x does
    // not hold the physical one.
    return;
  }
  const auto& p = *std::get_if<PhysicalNoiseSpectrum>(&x.spectrum);
  const auto& q = *std::get_if<PhysicalNoiseSpectrum>(&y.spectrum);
  EXPECT_EQ(p.settings, q.settings) << what;
  for (std::size_t i = 0; i < kMaxNoiseSections; ++i) {
    for (const auto field :
         {&PhysicalNoiseSection::a1, &PhysicalNoiseSection::a2, &PhysicalNoiseSection::s1, &PhysicalNoiseSection::s2,
          &PhysicalNoiseSection::b0, &PhysicalNoiseSection::b1, &PhysicalNoiseSection::b2}) {
      TAMBRELO_EXPECT_BITS(p.sections[i].*field, q.sections[i].*field, what);
    }
    TAMBRELO_EXPECT_BITS(p.pole0[i], q.pole0[i], what);
    TAMBRELO_EXPECT_BITS(p.pole_l[i], q.pole_l[i], what);
  }
}

// Word for word: for the states made of doubles and 64-bit words only.
template <class State>
bool same_words(const State& a, const State& b) {
  // Keeps the last 8-byte read inside the object.
  static_assert(sizeof(State) % 8 == 0);
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  for (std::size_t i = 0; i < sizeof(State); i += 8) {
    std::uint64_t u = 0;
    std::uint64_t v = 0;
    // Copied out with memcpy because reading a double through a pointer to an integer type would
    // break the aliasing rules.
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    if (u != v) return false;
  }
  return true;
}

// Each stored frame is compared, even where `primed` says the history has not started, so a reset
// has to bring the old frames back to their start values as well.
inline void expect_same_history(const ReconstructedHistory& a, const ReconstructedHistory& b, const std::string& what) {
  TAMBRELO_EXPECT_BITS(a.phase, b.phase, what);
  EXPECT_EQ(a.primed, b.primed) << what;
  for (std::size_t k = 0; k < kReconstructedFrames; ++k) {
    const ReconstructedFrame& x = a.frames[k];
    const ReconstructedFrame& y = b.frames[k];
    for (const auto field :
         {&ReconstructedFrame::phase_modulation, &ReconstructedFrame::level, &ReconstructedFrame::frame_position,
          &ReconstructedFrame::frequency, &ReconstructedFrame::phase, &ReconstructedFrame::increment}) {
      TAMBRELO_EXPECT_BITS(x.*field, y.*field, what);
    }
  }
}

// The history, the scratch area and the rate. The scratch is compared word for word, so values
// left there by the last sample count as state too.
inline void expect_same_reconstructed(const ReconstructedSource& a, const ReconstructedSource& b,
                                      const std::string& what) {
  expect_same_history(a.history(), b.history(), what);
  EXPECT_TRUE(same_words(a.scratch(), b.scratch())) << what << " scratch";
  TAMBRELO_EXPECT_BITS(a.sample_rate(), b.sample_rate(), what);
}

// Compares by kind: the fatal check comes first because as<> and boxed_as<> read b's storage as
// the type that a's kind names. Small states lie in the node itself and are read with as<>, boxed
// ones through boxed_as<>. `caches` defaults to true, the strict form for a copy; false is for a
// reset voice held against a fresh one. Each case returns, and a kind without a case fails at the
// end, so a new kind needs its own entry here.
inline void expect_same_node_state(const NodeState& a, const NodeState& b, const std::string& what,
                                   bool caches = true) {
  ASSERT_EQ(a.kind(), b.kind()) << what;
  switch (a.kind()) {
    // The node holds a narrow core and a wide one side by side, and both are compared whatever the
    // mode is, so the core that is not running must match as well. These tuning caches do not
    // depend on `caches`.
    case NodeStorageKind::Oscillator: {
      const auto& x = a.as<OscillatorNodeState>();
      const auto& y = b.as<OscillatorNodeState>();
      EXPECT_EQ(x.tuning.semitone_bits, y.tuning.semitone_bits) << what;
      TAMBRELO_EXPECT_BITS(x.tuning.factor, y.tuning.factor, what);
      TAMBRELO_EXPECT_BITS(x.core.phase, y.core.phase, what);
      TAMBRELO_EXPECT_BITS(x.core.increment, y.core.increment, what);
      TAMBRELO_EXPECT_BITS(x.core.pulse_width, y.core.pulse_width, what);
      TAMBRELO_EXPECT_BITS(x.core.triangle, y.core.triangle, what);
      TAMBRELO_EXPECT_BITS(x.core.leak, y.core.leak, what);
      EXPECT_EQ(x.frequency_bits, y.frequency_bits) << what;
      ASSERT_EQ(x.mode, y.mode) << what;
      EXPECT_EQ(x.wide_tuning.key, y.wide_tuning.key) << what;
      TAMBRELO_EXPECT_BITS(x.wide_tuning.factor, y.wide_tuning.factor, what);
      for (const auto field :
           {&WideOscillatorCore::frequency, &WideOscillatorCore::increment, &WideOscillatorCore::pulse_width,
            &WideOscillatorCore::triangle, &WideOscillatorCore::compensation, &WideOscillatorCore::leak}) {
        TAMBRELO_EXPECT_BITS(x.wide.*field, y.wide.*field, what);
      }
      TAMBRELO_EXPECT_BITS(x.wide.phase.hi, y.wide.phase.hi, what);
      TAMBRELO_EXPECT_BITS(x.wide.phase.lo, y.wide.phase.lo, what);
      EXPECT_EQ(x.wide_frequency_bits, y.wide_frequency_bits) << what;
      return;
    }
    case NodeStorageKind::SyncOscillator:
      expect_same_sync_pair(a.boxed_as<SyncOscillatorNode>().pair, b.boxed_as<SyncOscillatorNode>().pair, what);
      EXPECT_EQ(a.boxed_as<SyncOscillatorNode>().waveform, b.boxed_as<SyncOscillatorNode>().waveform) << what;
      return;
    case NodeStorageKind::MultiWaveOscillator:
      expect_same_sync_pair(a.boxed_as<MultiWaveOscillatorNode>().pair, b.boxed_as<MultiWaveOscillatorNode>().pair,
                            what);
      return;
    case NodeStorageKind::Unison: expect_same_unison(a.boxed_as<UnisonNode>(), b.boxed_as<UnisonNode>(), what); return;
    // The law is a variant, float or double. Once the index is known to agree, std::get on y
    // cannot throw. The float law keeps a phase and an increment, the double one a split phase and
    // a rate.
    case NodeStorageKind::Lfo: {
      const LfoNode& x = a.as<LfoNodeState>().lfo;
      const LfoNode& y = b.as<LfoNodeState>().lfo;
      ASSERT_EQ(x.law.index(), y.law.index()) << what;
      if (const auto* narrow = std::get_if<LfoBinary32Law>(&x.law)) {
        TAMBRELO_EXPECT_BITS(narrow->phase, std::get<LfoBinary32Law>(y.law).phase, what);
        TAMBRELO_EXPECT_BITS(narrow->increment, std::get<LfoBinary32Law>(y.law).increment, what);
      } else {
        const auto& p = std::get<LfoBinary64Law>(x.law);
        const auto& q = std::get<LfoBinary64Law>(y.law);
        TAMBRELO_EXPECT_BITS(p.phase.hi, q.phase.hi, what);
        TAMBRELO_EXPECT_BITS(p.phase.lo, q.phase.lo, what);
        TAMBRELO_EXPECT_BITS(p.rate, q.rate, what);
      }
      return;
    }
    // The gate and the applied settings are kept by the node around its envelope, so they are
    // compared on top of the envelope's own state.
    case NodeStorageKind::Envelope: {
      const auto& x = a.as<EnvelopeNode>();
      const auto& y = b.as<EnvelopeNode>();
      expect_same_envelope(x.envelope(), y.envelope(), what);
      EXPECT_EQ(x.gate(), y.gate()) << what;
      EXPECT_EQ(x.applied_settings(), y.applied_settings()) << what;
      return;
    }
    // This filter ignores `caches`: its tracking factor and its coefficients have to match even
    // for a reset voice, unlike those of the key-tracked filters below.
    case NodeStorageKind::Filter: {
      const auto& x = a.as<FilterNode>();
      const auto& y = b.as<FilterNode>();
      TAMBRELO_EXPECT_BITS(x.semitones, y.semitones, what);
      TAMBRELO_EXPECT_BITS(x.factor, y.factor, what);
      for (const auto field : {&Svf::sample_rate, &Svf::g, &Svf::cutoff, &Svf::k, &Svf::a1, &Svf::a2, &Svf::a3,
                               &Svf::ic1eq, &Svf::ic2eq}) {
        TAMBRELO_EXPECT_BITS(x.svf.*field, y.svf.*field, what);
      }
      EXPECT_EQ(x.svf.response, y.svf.response) << what;
      return;
    }
    case NodeStorageKind::Wavefolder: {
      const auto& x = a.as<WavefolderNode>();
      const auto& y = b.as<WavefolderNode>();
      // The settings are the last sample's, taken again on every sample.
      for (const auto field :
           {&WavefolderSettings::drive, &WavefolderSettings::bias, &WavefolderSettings::threshold,
            &WavefolderSettings::mix, &WavefolderSettings::output_gain, &WavefolderSettings::output_offset}) {
        if (caches) {
          TAMBRELO_EXPECT_BITS(x.settings.*field, y.settings.*field, what);
        }
      }
      // These two are memory of the last sample, not settings, so they are compared whether or not
      // caches are.
      TAMBRELO_EXPECT_BITS(x.previous_input, y.previous_input, what);
      TAMBRELO_EXPECT_BITS(x.previous_argument, y.previous_argument, what);
      EXPECT_EQ(x.trigger_high, y.trigger_high) << what;
      return;
    }
    // The write position, fill count and damping memory are compared in either case, and so is the
    // size of the history, because a reset must not change the buffer's length. The content of the
    // history and the design follow only with `caches`.
    case NodeStorageKind::CombResonator: {
      const auto& x = a.boxed_as<CombResonatorNode>();
      const auto& y = b.boxed_as<CombResonatorNode>();
      EXPECT_EQ(x.layout, y.layout) << what;
      EXPECT_EQ(x.mode, y.mode) << what;
      EXPECT_EQ(x.write, y.write) << what;
      EXPECT_EQ(x.filled, y.filled) << what;
      EXPECT_EQ(x.clear_high, y.clear_high) << what;
      TAMBRELO_EXPECT_BITS(x.damping_memory, y.damping_memory, what);
      ASSERT_EQ(x.history.size(), y.history.size()) << what;
      if (!caches) return;  // a cleared history is not read again before it is written
      expect_same_values<double>(x.history, y.history, what + " comb history");
      TAMBRELO_EXPECT_BITS(x.semitones, y.semitones, what);
      TAMBRELO_EXPECT_BITS(x.factor, y.factor, what);
      TAMBRELO_EXPECT_BITS(x.design.weight, y.design.weight, what);
      TAMBRELO_EXPECT_BITS(x.design.feedback, y.design.feedback, what);
      EXPECT_EQ(x.design.delay, y.design.delay) << what;
      TAMBRELO_EXPECT_BITS(x.parameters.frequency_hz, y.parameters.frequency_hz, what);
      TAMBRELO_EXPECT_BITS(x.parameters.mix, y.parameters.mix, what);
      return;
    }
    case NodeStorageKind::StateVariableFilter:
      expect_same_svf_node(a.boxed_as<StateVariableFilterNode>(), b.boxed_as<StateVariableFilterNode>(), caches, what);
      return;
    case NodeStorageKind::PreciseStateVariableFilter:
      expect_same_svf_node(a.boxed_as<PreciseStateVariableFilterNode>(), b.boxed_as<PreciseStateVariableFilterNode>(),
                           caches, what);
      return;
    case NodeStorageKind::LadderFilter:
      expect_same_ladder_node(a.as<LadderFilterNode>(), b.as<LadderFilterNode>(), caches, what);
      return;
    case NodeStorageKind::PreciseLadderFilter:
      expect_same_ladder_node(a.as<PreciseLadderFilterNode>(), b.as<PreciseLadderFilterNode>(), caches, what);
      return;
    // The sections sort out their own memories and caches inside expect_same_bank. The output gain
    // is a cache as a whole, hence the test here.
    case NodeStorageKind::FilterBank: {
      const auto& x = a.boxed_as<FilterBankNode>();
      const auto& y = b.boxed_as<FilterBankNode>();
      expect_same_bank(x.bank, y.bank, caches, what);
      if (caches) expect_same_gain(x.output_gain, y.output_gain, what);
      return;
    }
    // The whole state of this noise is its generator word and its seed. Equal words mean equal
    // noise from here on, so nothing else is needed.
    case NodeStorageKind::Noise:
      EXPECT_EQ(a.as<NoiseState>().x, b.as<NoiseState>().x) << what;
      EXPECT_EQ(a.as<NoiseState>().seed, b.as<NoiseState>().seed) << what;
      return;
    case NodeStorageKind::Slew: expect_same_slew(a.as<SlewLimiter>(), b.as<SlewLimiter>(), what); return;
    case NodeStorageKind::FunctionGenerator:
      expect_same_engine(a.boxed_as<NarrowFunctionGeneratorNode>().engine,
                         b.boxed_as<NarrowFunctionGeneratorNode>().engine, what);
      return;
    case NodeStorageKind::WideFunctionGenerator:
      expect_same_engine(a.boxed_as<FunctionGeneratorNode>().engine, b.boxed_as<FunctionGeneratorNode>().engine, what);
      return;
    case NodeStorageKind::ContourEnvelope:
      expect_same_contour(a.boxed_as<ContourEnvelopeNode>().envelope, b.boxed_as<ContourEnvelopeNode>().envelope, what);
      return;
    case NodeStorageKind::SampleHold:
      TAMBRELO_EXPECT_BITS(a.as<SampleHoldState>().held, b.as<SampleHoldState>().held, what);
      EXPECT_EQ(a.as<SampleHoldState>().trigger_high, b.as<SampleHoldState>().trigger_high) << what;
      return;
    // The clock's cached position is compared together with its valid flag and does not depend on
    // `caches`, so a reset has to bring it back too.
    case NodeStorageKind::MusicalClock: {
      const auto& x = a.as<MusicalClockNode>();
      const auto& y = b.as<MusicalClockNode>();
      TAMBRELO_EXPECT_BITS(x.phase(), y.phase(), what);
      EXPECT_EQ(x.cache().valid, y.cache().valid) << what;
      TAMBRELO_EXPECT_BITS(x.cache().position, y.cache().position, what);
      TAMBRELO_EXPECT_BITS(x.cache().fraction, y.cache().fraction, what);
      return;
    }
    case NodeStorageKind::UnitDelay:
      TAMBRELO_EXPECT_BITS(a.as<UnitDelayState>().value, b.as<UnitDelayState>().value, what);
      return;
    // A utility node keeps no signal memory here; what is compared is its operation and the two
    // curve constants worked out for it.
    case NodeStorageKind::Utility: {
      const auto& x = a.as<UtilityNode>();
      const auto& y = b.as<UtilityNode>();
      EXPECT_EQ(x.operation, y.operation) << what;
      TAMBRELO_EXPECT_BITS(x.curve_exponent, y.curve_exponent, what);
      TAMBRELO_EXPECT_BITS(x.curve_denominator, y.curve_denominator, what);
      return;
    }
    case NodeStorageKind::SamplePlayer: {
      const auto& x = a.boxed_as<SamplePlayerNode>();
      const auto& y = b.boxed_as<SamplePlayerNode>();
      const SamplePlayerState& p = x.player;
      const SamplePlayerState& q = y.player;
      TAMBRELO_EXPECT_BITS(x.root_hz, y.root_hz, what);
      TAMBRELO_EXPECT_BITS(p.rate_ratio, q.rate_ratio, what);
      TAMBRELO_EXPECT_BITS(p.position, q.position, what);
      TAMBRELO_EXPECT_BITS(p.phase, q.phase, what);
      EXPECT_EQ(p.region_start, q.region_start) << what;
      EXPECT_EQ(p.region_end, q.region_end) << what;
      EXPECT_EQ(p.mode, q.mode) << what;
      // Compared by address: both players must point to the same prepared object, and an equal one
      // elsewhere fails. Voices from one Built are therefore the ones to compare.
      EXPECT_EQ(p.prepared.get(), q.prepared.get()) << what;
      for (const auto flag :
           {&SamplePlayerState::started, &SamplePlayerState::ended, &SamplePlayerState::restart_request,
            &SamplePlayerState::gate_was_high, &SamplePlayerState::retrigger_was_high}) {
        EXPECT_EQ(p.*flag, q.*flag) << what;
      }
      if (!caches) return;  // a reset keeps the tuning cache
      EXPECT_EQ(x.tuning.semitone_bits, y.tuning.semitone_bits) << what;
      TAMBRELO_EXPECT_BITS(x.tuning.factor, y.tuning.factor, what);
      return;
    }
    // The cloud's own fields come first, then the slots. The launch accumulator and its
    // compensation decide when the next grain is born and the counters tell how many came and
    // went, so clouds that agree on their sounding grains can still differ here.
    case NodeStorageKind::Granular: {
      const auto& x = a.boxed_as<GranularNode>();
      const auto& y = b.boxed_as<GranularNode>();
      const GrainCloud& p = x.cloud;
      const GrainCloud& q = y.cloud;
      TAMBRELO_EXPECT_BITS(x.root_hz, y.root_hz, what);
      for (const auto field : {&GrainCloud::output_rate, &GrainCloud::rate_ratio, &GrainCloud::launch_accumulator,
                               &GrainCloud::launch_compensation, &GrainCloud::next_interval, &GrainCloud::scan_offset,
                               &GrainCloud::scan}) {
        TAMBRELO_EXPECT_BITS(p.*field, q.*field, what);
      }
      for (const auto field : {&GrainCloud::launched, &GrainCloud::completed, &GrainCloud::cut, &GrainCloud::dropped,
                               &GrainCloud::active}) {
        EXPECT_EQ(p.*field, q.*field) << what;
      }
      EXPECT_EQ(p.base_seed, q.base_seed) << what;
      for (const auto flag : {&GrainCloud::scan_started, &GrainCloud::restart_request, &GrainCloud::gate_was_high,
                              &GrainCloud::retrigger_was_high}) {
        EXPECT_EQ(p.*flag, q.*flag) << what;
      }
      ASSERT_EQ(p.slots.size(), q.slots.size()) << what;
      for (std::size_t i = 0; i < p.slots.size(); ++i) {
        const GrainSlot& g = p.slots[i];
        const GrainSlot& h = q.slots[i];
        // Compared before the skip, so a grain that sounds in only one of the clouds is always
        // reported. The skip then needs to look at g alone.
        EXPECT_EQ(g.active, h.active) << what << " slot " << i;
        if (!g.active) continue;  // an idle slot's fields are read again only after a birth
        EXPECT_EQ(g.edge_mode, h.edge_mode) << what;
        EXPECT_EQ(g.elapsed, h.elapsed) << what;
        EXPECT_EQ(g.window.shape.key(), h.window.shape.key()) << what;
        EXPECT_EQ(g.window.id, h.window.id) << what;
        for (const auto field :
             {&GrainSlot::region_start, &GrainSlot::bound, &GrainSlot::period, &GrainSlot::position, &GrainSlot::phase,
              &GrainSlot::pitch_ratio, &GrainSlot::gain, &GrainSlot::pan_left, &GrainSlot::pan_right}) {
          TAMBRELO_EXPECT_BITS(g.*field, h.*field, what);
        }
      }
      // A reset keeps the settings, the last seed (so its generator already
      // holds the word a fresh cloud takes at its first sample), the memo and
      // the tuning cache.
      if (!caches) return;
      EXPECT_EQ(p.last_seed, q.last_seed) << what;
      EXPECT_EQ(p.rng, q.rng) << what;
      EXPECT_EQ(p.memo.next_id, q.memo.next_id) << what;
      EXPECT_EQ(p.memo.cursor, q.memo.cursor) << what;
      EXPECT_EQ(x.tuning.semitone_bits, y.tuning.semitone_bits) << what;
      return;
    }
    case NodeStorageKind::SampleHoldBank:
      expect_same_bank(a.boxed_as<SampleHoldBankNode>().bank, b.boxed_as<SampleHoldBankNode>().bank, what);
      return;
    case NodeStorageKind::TriggerDelay: {
      const TriggerDelay& x = a.boxed_as<TriggerDelayNode>().delay;
      const TriggerDelay& y = b.boxed_as<TriggerDelayNode>().delay;
      EXPECT_EQ(x.global_latch, y.global_latch) << what;
      for (std::size_t k = 0; k < kMaxTriggerDelayChannels; ++k) {
        const TriggerDelayChannel& p = x.channel[k];
        const TriggerDelayChannel& q = y.channel[k];
        EXPECT_EQ(p.latch, q.latch) << what;
        EXPECT_EQ(p.pending, q.pending) << what;
        EXPECT_EQ(p.chain, q.chain) << what;
        EXPECT_EQ(p.delay, q.delay) << what;
        EXPECT_EQ(p.pending_pulse, q.pending_pulse) << what;
        EXPECT_EQ(p.pulse, q.pulse) << what;
      }
      return;
    }
    case NodeStorageKind::ControlSequencer: {
      const ControlSequencer& x = a.boxed_as<ControlSequencerNode>().sequencer;
      const ControlSequencer& y = b.boxed_as<ControlSequencerNode>().sequencer;
      TAMBRELO_EXPECT_BITS(x.phase, y.phase, what);
      TAMBRELO_EXPECT_BITS(x.compensation, y.compensation, what);
      TAMBRELO_EXPECT_BITS(x.length, y.length, what);
      EXPECT_EQ(x.current, y.current) << what;
      EXPECT_EQ(x.stop_state, y.stop_state) << what;
      EXPECT_EQ(x.running, y.running) << what;
      EXPECT_EQ(x.has_step, y.has_step) << what;
      EXPECT_EQ(x.upward, y.upward) << what;
      EXPECT_EQ(x.clock_latch, y.clock_latch) << what;
      EXPECT_EQ(x.jump_latch, y.jump_latch) << what;
      return;
    }
    case NodeStorageKind::StepSequencer: {
      const auto& x = a.as<StepSequencerNode>();
      const auto& y = b.as<StepSequencerNode>();
      TAMBRELO_EXPECT_BITS(x.phase, y.phase, what);
      TAMBRELO_EXPECT_BITS(x.compensation, y.compensation, what);
      EXPECT_EQ(x.step, y.step) << what;
      EXPECT_EQ(x.clock_latch, y.clock_latch) << what;
      EXPECT_EQ(x.started, y.started) << what;
      return;
    }
    case NodeStorageKind::SequentialSwitch:
      expect_same_switch(a.as<SequentialSwitch>(), b.as<SequentialSwitch>(), what);
      return;
    // One storage type for several small wide nodes, told apart by `variant`. The switch state is
    // compared for each variant. The bank sits behind a pointer that may be null, and its content
    // is compared rather than its address, since each voice may have its own.
    case NodeStorageKind::WideValueState: {
      const WideValueState& x = a.as<WideValueState>();
      const WideValueState& y = b.as<WideValueState>();
      ASSERT_EQ(x.variant, y.variant) << what;
      TAMBRELO_EXPECT_BITS(x.value, y.value, what);
      EXPECT_EQ(x.latch, y.latch) << what;
      expect_same_switch(x.switch_state, y.switch_state, what);
      if (x.bank != nullptr) expect_same_bank(x.bank->bank, y.bank->bank, what);
      return;
    }
    case NodeStorageKind::Additive:
      expect_same_partials(a.boxed_as<AdditiveNode>().partials, b.boxed_as<AdditiveNode>().partials, caches, what);
      return;
    // The pending restart and the start phase are kept outside the partials and would act on a
    // later sample, so equal partials alone would not prove equal nodes.
    case NodeStorageKind::SpectralMorph: {
      const auto& x = a.boxed_as<SpectralMorphNode>();
      const auto& y = b.boxed_as<SpectralMorphNode>();
      EXPECT_EQ(x.restart_pending, y.restart_pending) << what;
      TAMBRELO_EXPECT_BITS(x.start_phase, y.start_phase, what);
      expect_same_partials(x.partials, y.partials, caches, what);
      return;
    }
    case NodeStorageKind::ColoredNoise:
      expect_same_noise(a.boxed_as<NoiseNode>(), b.boxed_as<NoiseNode>(), what);
      return;
    // One kind with two forms: a boxed reconstructed source or a plain SourceNode in place. Both
    // voices must use the same form before either is read.
    case NodeStorageKind::FmSource: {
      ASSERT_EQ(a.boxed() != nullptr, b.boxed() != nullptr) << what;
      // Points at the tuning caches of whichever form is in use, so the comparison under `caches`
      // is written once. Both branches below set the two pointers before they are read.
      const TuningCache* tuning[2] = {nullptr, nullptr};
      if (a.boxed() != nullptr) {
        expect_same_reconstructed(a.boxed_as<ReconstructedSourceNode>().source,
                                  b.boxed_as<ReconstructedSourceNode>().source, what);
        tuning[0] = &a.boxed_as<ReconstructedSourceNode>().tuning;
        tuning[1] = &b.boxed_as<ReconstructedSourceNode>().tuning;
      } else {
        TAMBRELO_EXPECT_BITS(a.as<SourceNode>().phase, b.as<SourceNode>().phase, what);
        tuning[0] = &a.as<SourceNode>().tuning;
        tuning[1] = &b.as<SourceNode>().tuning;
      }
      if (caches) {
        EXPECT_EQ(tuning[0]->semitone_bits, tuning[1]->semitone_bits) << what;
        TAMBRELO_EXPECT_BITS(tuning[0]->factor, tuning[1]->factor, what);
      }
      return;
    }
    // With a reconstructed source the phase lives in its history; without one the node's own phase
    // is the state. The presence check makes it certain that y has the same form as x.
    case NodeStorageKind::NativeFm: {
      const auto& x = a.boxed_as<NativeFmSource>();
      const auto& y = b.boxed_as<NativeFmSource>();
      ASSERT_EQ(x.law, y.law) << what;
      ASSERT_EQ(x.source.has_value(), y.source.has_value()) << what;
      if (x.source) {
        expect_same_reconstructed(*x.source, *y.source, what);
      } else {
        TAMBRELO_EXPECT_BITS(x.phase, y.phase, what);
      }
      if (caches) {
        EXPECT_EQ(x.tuning.key, y.tuning.key) << what;
        TAMBRELO_EXPECT_BITS(x.tuning.factor, y.tuning.factor, what);
      }
      TAMBRELO_EXPECT_BITS(x.sample_rate, y.sample_rate, what);
      return;
    }
    // Again two forms under one kind. The boxed form returns early and does not look at `caches`,
    // as it compares no tuning. The plain form compares its bank and phase, and its tuning only
    // with caches.
    case NodeStorageKind::Wavetable: {
      ASSERT_EQ(a.boxed() != nullptr, b.boxed() != nullptr) << what;
      if (a.boxed() != nullptr) {
        const MomentSource& x = a.boxed_as<MomentWavetableNode>().source;
        const MomentSource& y = b.boxed_as<MomentWavetableNode>().source;
        expect_same_history(x.history(), y.history(), what);
        EXPECT_TRUE(same_words(x.path(), y.path())) << what << " path";
        TAMBRELO_EXPECT_BITS(x.sample_rate(), y.sample_rate(), what);
        return;
      }
      const auto& x = a.as<WavetableSourceNode>();
      const auto& y = b.as<WavetableSourceNode>();
      EXPECT_EQ(x.bank, y.bank) << what;
      TAMBRELO_EXPECT_BITS(x.phase, y.phase, what);
      if (caches) {
        EXPECT_EQ(x.tuning.semitone_bits, y.tuning.semitone_bits) << what;
        TAMBRELO_EXPECT_BITS(x.tuning.factor, y.tuning.factor, what);
      }
      return;
    }
    // Catches a kind that gained storage but no comparison; without this it would pass as equal.
    default: FAIL() << what << ": a kind the runtime does not build";
  }
}

// Each of the four lanes has three layers of smoothers plus the channel's value and its smoother.
// For the layers both the current and the target value are compared: two lanes can stand at the
// same value while one is still on its way elsewhere.
inline void expect_same_expression(const NoteExpression& a, const NoteExpression& b) {
  using Layer = std::array<Smoother, 4> NoteExpression::*;
  for (std::size_t i = 0; i < 4; ++i) {
    for (const Layer layers : {&NoteExpression::lanes, &NoteExpression::note_start, &NoteExpression::note_offset}) {
      TAMBRELO_EXPECT_BITS((a.*layers)[i].current(), (b.*layers)[i].current(), "expression");
      TAMBRELO_EXPECT_BITS((a.*layers)[i].target(), (b.*layers)[i].target(), "expression");
    }
    TAMBRELO_EXPECT_BITS(a.channel[i], b.channel[i], "expression");
    TAMBRELO_EXPECT_BITS(a.channel_smoothed[i].current(), b.channel_smoothed[i].current(), "expression");
  }
  EXPECT_EQ(a.note_active, b.note_active);
  EXPECT_EQ(a.started, b.started);
  EXPECT_EQ(a.keep_lanes, b.keep_lanes);
}

// The cached base and semitones are the keys under which cached_hz was computed, so all three are
// compared; they have no `caches` switch, and a reset has to restore them. The glide is optional,
// and two voices without one are done after the presence check.
inline void expect_same_pitch(const VoicePitch& a, const VoicePitch& b) {
  TAMBRELO_EXPECT_BITS(a.base_hz, b.base_hz, "pitch");
  TAMBRELO_EXPECT_BITS(a.offset_semitones, b.offset_semitones, "pitch");
  TAMBRELO_EXPECT_BITS(a.pitch, b.pitch, "pitch");
  TAMBRELO_EXPECT_BITS(a.cached_base_hz, b.cached_base_hz, "pitch");
  TAMBRELO_EXPECT_BITS(a.cached_semitones, b.cached_semitones, "pitch");
  TAMBRELO_EXPECT_BITS(a.cached_hz, b.cached_hz, "pitch");
  ASSERT_EQ(a.glide.has_value(), b.glide.has_value());
  if (!a.glide) return;
  const GlideState& x = *a.glide;
  const GlideState& y = *b.glide;
  EXPECT_EQ(x.settings, y.settings);
  expect_same_slew(x.slew, y.slew, "pitch glide");
  TAMBRELO_EXPECT_BITS(x.reference_hz, y.reference_hz, "pitch glide");
  TAMBRELO_EXPECT_BITS(x.position, y.position, "pitch glide");
  TAMBRELO_EXPECT_BITS(x.distance, y.distance, "pitch glide");
  EXPECT_EQ(x.legato, y.legato);
  EXPECT_EQ(x.has_previous, y.has_previous);
  EXPECT_EQ(x.at_target, y.at_target);
}

// T is deduced from the optional histories, so the float and the double history share this
// overload; the one for reconstructed sources takes other types. Two absent histories agree. The
// position is compared as well as the values, because equal contents read from another position
// give another delay line.
template <class T>
void expect_same_history(const std::optional<BasicSignalHistory<T>>& a, const std::optional<BasicSignalHistory<T>>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) return;
  expect_same_values<T>(a->values(), b->values(), "history");
  EXPECT_EQ(a->position(), b->position());
  EXPECT_EQ(a->mask(), b->mask());
}

// What a reset returns to its start: nodes, signals, histories, pitch and
// glide, output stage, envelope, gains, gate and fade.
// `caches`: as for the node states (a reset keeps the filters' caches).
inline void expect_same_start_state(const ModularVoice& a, const ModularVoice& b, bool caches = true) {
  ASSERT_EQ(a.nodes.size(), b.nodes.size());
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    const std::string what = "node " + std::to_string(i);
    expect_same_controls(a.nodes[i].controls, b.nodes[i].controls, what);
    expect_same_node_state(a.nodes[i].state, b.nodes[i].state, what, caches);
    // Only whether there is an overlay is compared at this level. Its content is left to
    // expect_same_state.
    EXPECT_EQ(a.nodes[i].overlay == nullptr, b.nodes[i].overlay == nullptr) << what;
  }
  expect_same_values<float>(a.signals, b.signals, "signals");
  ASSERT_EQ(a.carrier == nullptr, b.carrier == nullptr);
  if (a.carrier) {
    expect_same_values<double>(a.carrier->signals, b.carrier->signals, "carrier signals");
    expect_same_history(a.carrier->history, b.carrier->history);
    expect_same_pitch(a.carrier->pitch, b.carrier->pitch);
  }
  expect_same_history(a.timing32, b.timing32);
  ASSERT_EQ(a.glide == nullptr, b.glide == nullptr);
  if (a.glide) {
    EXPECT_EQ(a.glide->settings, b.glide->settings);
    expect_same_slew(a.glide->slew, b.glide->slew, "glide");
    TAMBRELO_EXPECT_BITS(a.glide->target, b.glide->target, "glide");
    EXPECT_EQ(a.glide->has_target, b.glide->has_target);
    EXPECT_EQ(a.glide->overlapping, b.glide->overlapping);
  }
  EXPECT_EQ(a.output.silence_counter(), b.output.silence_counter());
  EXPECT_EQ(a.output.mono(), b.output.mono());
  expect_same_envelope(a.envelope, b.envelope, "amplitude envelope");
  // same_row gives one verdict for current, target and coefficient together, so a failure here
  // does not say which of them differs.
  EXPECT_TRUE(same_row(a.voice_gain, b.voice_gain));
  EXPECT_TRUE(same_row(a.velocity_amount, b.velocity_amount));
  TAMBRELO_EXPECT_BITS(a.pitch_offset.current(), b.pitch_offset.current(), "offset");
  TAMBRELO_EXPECT_BITS(a.pitch_offset.target(), b.pitch_offset.target(), "offset");
  EXPECT_EQ(a.offset_active, b.offset_active);
  EXPECT_EQ(a.sounded, b.sounded);
  EXPECT_EQ(a.gate(), b.gate());
  EXPECT_EQ(a.fading(), b.fading());
  TAMBRELO_EXPECT_BITS(a.fade, b.fade, "fade");
}

// A modulation overlay's saved bases, bounds, offsets, flag, law and tier.
inline void expect_same_overlay(const EffectiveOverlay& a, const EffectiveOverlay& b, const std::string& what) {
  expect_same_values<float>(a.bases, b.bases, what + " bases");
  ASSERT_EQ(a.wide_bases.has_value(), b.wide_bases.has_value()) << what;
  if (a.wide_bases) expect_same_values<double>(*a.wide_bases, *b.wide_bases, what + " wide bases");
  EXPECT_EQ(a.bounds, b.bounds) << what;
  ASSERT_EQ(a.offsets.has_value(), b.offsets.has_value()) << what;
  if (a.offsets) expect_same_values<double>(*a.offsets, *b.offsets, what + " offsets");
  EXPECT_EQ(a.pending_bases, b.pending_bases) << what;
  EXPECT_EQ(a.offset_law, b.offset_law) << what;
  EXPECT_EQ(a.kernel, b.kernel) << what;
}

// Every field a twin copy carries.
inline void expect_same_state(const ModularVoice& a, const ModularVoice& b) {
  expect_same_start_state(a, b);
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    // Tests both sides because a missing overlay has already been reported by
    // expect_same_start_state, and here there would be nothing to compare it with.
    if (a.nodes[i].overlay && b.nodes[i].overlay) {
      expect_same_overlay(*a.nodes[i].overlay, *b.nodes[i].overlay, "node " + std::to_string(i));
    }
  }
  expect_same_values<float>(a.inputs, b.inputs, "inputs");
  if (a.carrier) {
    expect_same_values<double>(a.carrier->inputs, b.carrier->inputs, "carrier inputs");
    expect_same_values<float>(a.carrier->inputs32, b.carrier->inputs32, "carrier inputs32");
    expect_same_values<float>(a.carrier->outputs32, b.carrier->outputs32, "carrier outputs32");
  }
  EXPECT_TRUE(a.transport().frames == b.transport().frames);
  TAMBRELO_EXPECT_BITS(a.transport().beat_origin, b.transport().beat_origin, "transport");
  TAMBRELO_EXPECT_BITS(a.transport().tempo, b.transport().tempo, "transport");
  EXPECT_EQ(a.transport().running, b.transport().running);
  EXPECT_EQ(a.note_serial, b.note_serial);
  EXPECT_EQ(a.has_musical_clock, b.has_musical_clock);
  // Remembered pitch and frequency results with their keys. A copy that lost one might still sound
  // right, because it would compute the value again, so the record alone would not reveal it.
  TAMBRELO_EXPECT_BITS(a.pitch_key, b.pitch_key, "pitch cache");
  TAMBRELO_EXPECT_BITS(a.pitch_hz, b.pitch_hz, "pitch cache");
  TAMBRELO_EXPECT_BITS(a.freq_key_base, b.freq_key_base, "pitch cache");
  TAMBRELO_EXPECT_BITS(a.freq_key_semitones, b.freq_key_semitones, "pitch cache");
  TAMBRELO_EXPECT_BITS(a.freq_hz, b.freq_hz, "pitch cache");
  TAMBRELO_EXPECT_BITS(a.offset_target, b.offset_target, "offset");
  TAMBRELO_EXPECT_BITS(a.key_hz, b.key_hz, "note");
  TAMBRELO_EXPECT_BITS(a.note_offset, b.note_offset, "note");
  TAMBRELO_EXPECT_BITS(a.note_pitch, b.note_pitch, "note");
  TAMBRELO_EXPECT_BITS(a.velocity, b.velocity, "note");
  EXPECT_EQ(a.envelope_settings, b.envelope_settings);
  TAMBRELO_EXPECT_BITS(a.voice_gain_target, b.voice_gain_target, "gains");
  TAMBRELO_EXPECT_BITS(a.velocity_amount_target, b.velocity_amount_target, "gains");
  TAMBRELO_EXPECT_BITS(a.fade_coefficient, b.fade_coefficient, "fade");
  expect_same_expression(a.note_expression, b.note_expression);
}

// Attack 0.5 ms, decay 1 ms to a sustain of 1, unit voice gain: from
// kSteadyFrames frames after a note start on at 48 kHz the envelope holds 1
// exactly and a frame is its sub-sample times the velocity response.
inline AmplitudeSettings steady_amplitude(float velocity_amount = 0.0f) {
  return AmplitudeSettings{0.5f, 1.0f, 1.0f, 30'000.0f, velocity_amount, 1.0f};
}
// A count of frames, not a time. At 48 kHz an attack of 0.5 ms is 24 frames and a decay of 1 ms is
// 48, together 72, which leaves 128 frames for the envelope to settle. At 96 kHz the same times
// take 144 frames and leave only 56, so the number must be checked again for another rate.
inline constexpr std::size_t kSteadyFrames = 200;

}  // namespace tambrelo::test
