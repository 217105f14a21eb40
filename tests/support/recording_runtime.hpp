#pragma once
// A voice runtime for testing the modular instrument's own logic: its plan
// carries the sizes and the staging flag a test sets, and its voices log
// every call into a fixed array (nothing allocates), add their velocity while
// gated, fail on a chosen frame and answer probes from what was written to
// them, so the instrument's storage arithmetic, dispatch, staged and probe
// paths can be driven without real voices.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/control_values.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/modular_services.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"
#include "tambrelo/synth/modular/runtime/voice_bank.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"
#include "tambrelo/synth/modular/storage/parameter_matrix.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"
#include "tambrelo/synth/voice/held_note_stack.hpp"
#include "tambrelo/synth/voice/mono_voice.hpp"
#include "tambrelo/synth/voice/note_expression.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo::test {

// One voice: held from its start until its gate closes, then releasing until
// a test ends its envelope (`fall_silent`). While its gate is open it adds its
// velocity to every frame it renders, in blocks and in staged frames; a test
// can make a staged frame of its note fail, or come out not finite.
struct RecordingVoice {
  enum class Call : std::uint8_t {
    Start,
    StartIdentified,
    StartMono,
    Release,
    CloseGate,
    SetGlide,
    CopyState,
    Render,
    StagedFrame,
    SetParameter,
    Envelope,
    Reset,
    Probe,
    Smoothed,
    Stop,
    Tuning,
  };
  static constexpr std::size_t kCallKinds = 16;
  struct Entry {
    Call call = Call::Start;
    std::uint8_t key = 0;
    float velocity = 0.0f;
    std::uint32_t flags = 0;  // StartMono: the start flags; StagedFrame: 0 silent, 1 rendered, 2 failed
    std::uint32_t row = 0;    // SetParameter, Probe, Smoothed
    std::uint32_t column = 0;
    std::uint64_t frames = 0;  // Render: frames asked (the shorter buffer); StagedFrame: the note's frame
    ParameterValue value;      // SetParameter
  };
  static constexpr std::size_t kLogCapacity = 128;
  static constexpr std::size_t kParameterCapacity = 16;

  // A control's last written value.
  struct Parameter {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    ParameterValue value;
  };
  // What one staged frame of the note should do instead of rendering: fail
  // with the cause, or (no cause) store a NaN pair.
  struct Fault {
    std::uint64_t frame = 0;  // the note's frame, counted from its start
    std::optional<SourceRenderError> cause;
    std::uint32_t times = 1;  // how many attempts of that frame misbehave
    NodeId node{};
    std::uint32_t lane = 0;
  };

  // ---- state (what a twin copy takes) ----
  std::uint32_t twin_tag = 0;  // voices with the same tag are twins
  std::uint64_t factor = 1;    // the oversampling factor
  std::uint8_t gate_byte = 0;
  std::uint8_t fading_byte = 0;
  bool sounding = false;
  std::uint8_t key = 0;
  float velocity = 0.0f;
  std::array<float, 4> base{};  // the base expression of an identified start
  VoiceTransport voice_transport;
  NoteExpression note_expression;
  std::uint64_t frames = 0;                 // rendered since the note started, both ways
  std::uint8_t rendered = 0;                // rendered since the note started
  std::optional<std::uint64_t> starts = 0;  // the note counter
  MonoSettings glide;
  VoiceEnvelopeSettings envelope;
  double tuning_offset = 0.0;  // semitones
  std::array<Parameter, kParameterCapacity> parameters{};
  std::size_t parameter_count = 0;

  // ---- test controls (a twin copy leaves the destination's) ----
  std::optional<Fault> fault;
  RenderWork work_per_frame;  // added to the caller's work by each staged frame rendered
  bool observable = true;     // false: the probe finds no values (its refusal 5)
  double modulation = 0.0;    // what the probe's modulated value adds to the smoothed one

  // ---- the log (the destination's own; mutable so that probes are logged) ----
  mutable std::array<Entry, kLogCapacity> log{};
  mutable std::size_t calls = 0;  // may pass the capacity; later calls are counted only
  mutable std::array<std::uint32_t, kCallKinds> counts{};

  // The pool's view.
  bool active() const noexcept { return sounding; }
  bool releasing() const noexcept { return gate_byte == 0 || fading_byte != 0; }
  bool held() const noexcept { return sounding && !releasing(); }
  void start(std::uint8_t k, float /*cents*/, float v) noexcept {
    record(entry(Call::Start, k, v));
    open(k, v);
  }
  void start_with_expression(std::uint8_t k, float /*cents*/, float v, const std::array<float, 4>& b) noexcept {
    record(entry(Call::StartIdentified, k, v));
    open(k, v);
    base = b;
  }
  void release() noexcept {
    record(entry(Call::Release));
    gate_byte = 0;
  }

  // The mono voice's view. A legato start retunes: the gate stays, the
  // velocity too when the flags keep it.
  bool sounds() const noexcept { return sounding; }
  std::uint8_t gate() const noexcept { return gate_byte; }
  bool fading() const noexcept { return fading_byte != 0; }
  void close_gate() noexcept {
    record(entry(Call::CloseGate));
    gate_byte = 0;
  }
  // All-sound-off: the voice fades until a test ends it (`fall_silent`).
  void start_fading() noexcept {
    record(entry(Call::Stop));
    gate_byte = 0;
    fading_byte = 1;
  }
  void start_mono_note(const MonoNote& note, std::uint32_t flags) noexcept {
    Entry e = entry(Call::StartMono, note.key, note.velocity);
    e.flags = flags;
    record(e);
    if ((flags & kMonoStartLegato) == 0) {
      open(note.key, note.velocity);
      base = note.base_expression;
      return;
    }
    key = note.key;
    if ((flags & kMonoStartKeepVelocity) == 0) velocity = note.velocity;
    count_start();
  }
  void set_glide(const MonoSettings& settings) noexcept {
    record(entry(Call::SetGlide));
    glide = settings;
  }
  NoteExpression& expression() noexcept { return note_expression; }
  void apply_envelope_settings(const VoiceEnvelopeSettings& settings) noexcept {
    record(entry(Call::Envelope));
    envelope = settings;
  }
  void set_tuning_offset(double semitones) noexcept {
    record(entry(Call::Tuning));
    tuning_offset = semitones;
  }

  // The twins' view. The copy keeps the destination's tag, test controls and
  // log beside the copied note state, so a test can tell which voices were
  // copied.
  bool is_twin_of(const RecordingVoice& other) const noexcept { return twin_tag == other.twin_tag; }
  bool copy_state_from(const RecordingVoice& other) noexcept {
    if (!is_twin_of(other)) return true;
    Entry e = entry(Call::CopyState, other.key, other.velocity);
    e.frames = other.frames;
    record(e);
    factor = other.factor;
    gate_byte = other.gate_byte;
    fading_byte = other.fading_byte;
    sounding = other.sounding;
    key = other.key;
    velocity = other.velocity;
    base = other.base;
    voice_transport = other.voice_transport;
    note_expression = other.note_expression;
    frames = other.frames;
    rendered = other.rendered;
    starts = other.starts;
    glide = other.glide;
    envelope = other.envelope;
    tuning_offset = other.tuning_offset;
    parameters = other.parameters;
    parameter_count = other.parameter_count;
    return false;
  }
  VoiceTransport& transport() noexcept { return voice_transport; }
  const VoiceTransport& transport() const noexcept { return voice_transport; }
  std::uint64_t oversampling_factor() const noexcept { return factor; }

  // Rendering. Each buffer is filled over its own length.
  void render(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    Entry e = entry(Call::Render);
    e.frames = n;
    record(e);
    if (!sounding) return;
    const float add = gate_byte == 1 ? velocity : 0.0f;
    for (float& x : left) x += add;
    for (float& x : right) x += add;
    frames += n;
    rendered = 1;
  }
  // The pair is stored, not added; a silent voice leaves cells and state
  // alone. A failing frame still moves the voice on, as a real one that
  // failed part-way does.
  StagedFrameResult render_staged_frame(float& left, float& right, RenderWork& work) noexcept {
    Entry e = entry(Call::StagedFrame);
    e.frames = frames;
    if (!sounding) {
      record(e);
      return StagedFrame{0};
    }
    const bool misbehaves = fault && fault->frame == frames && fault->times > 0;
    if (misbehaves) --fault->times;
    ++frames;
    rendered = 1;
    if (misbehaves && fault->cause) {
      e.flags = 2;
      record(e);
      return tl::unexpected(InstrumentRenderFault{std::nullopt, fault->node, fault->lane, *fault->cause});
    }
    e.flags = 1;
    record(e);
    RenderWork::accumulate(work, work_per_frame);
    const float value = misbehaves ? std::numeric_limits<float>::quiet_NaN() : gate_byte == 1 ? velocity : 0.0f;
    left = value;
    right = value;
    return StagedFrame{1};
  }

  // Controls. The last value written to a control is what the probe reads
  // back; writes beyond the table's capacity are logged only.
  void set_parameter(std::size_t row, std::uint32_t column, ParameterValue value) noexcept {
    const auto r = static_cast<std::uint32_t>(row);
    Entry e = entry_at(Call::SetParameter, r, column);
    e.value = value;
    record(e);
    Parameter* slot = find_parameter(r, column);
    if (slot == nullptr && parameter_count < kParameterCapacity) slot = &parameters[parameter_count++];
    if (slot != nullptr) *slot = {r, column, value};
  }
  void reset() noexcept {
    record(entry(Call::Reset));
    sounding = false;
    gate_byte = 0;
    fading_byte = 0;
    frames = 0;
    rendered = 0;
  }

  // The probe's view.
  bool rendered_since_start() const noexcept { return rendered != 0; }
  std::optional<std::uint64_t> note_counter() const noexcept { return starts; }
  SmoothedParameter smoothed_value(std::size_t row, std::uint32_t column) const noexcept {
    const auto r = static_cast<std::uint32_t>(row);
    record(entry_at(Call::Smoothed, r, column));
    const ParameterValue v = written(r, column);
    return {v.wide(), v.narrow(), static_cast<std::uint8_t>(v.is_binary64() ? 0 : 1)};
  }
  std::optional<double> probe_value(std::size_t row, std::uint32_t column) const noexcept {
    const auto r = static_cast<std::uint32_t>(row);
    record(entry_at(Call::Probe, r, column));
    if (!observable) return std::nullopt;
    return written(r, column).wide() + modulation;
  }

  // Test controls.
  void fall_silent() noexcept {
    sounding = false;
    gate_byte = 0;
    fading_byte = 0;
  }
  // Exact however many calls were made.
  std::size_t count(Call call) const noexcept { return counts[static_cast<std::size_t>(call)]; }
  // The logged entries (the first kLogCapacity calls).
  std::span<const Entry> entries() const noexcept { return {log.data(), std::min(calls, kLogCapacity)}; }

 private:
  Entry entry(Call call, std::uint8_t k, float v) const noexcept {
    Entry e;
    e.call = call;
    e.key = k;
    e.velocity = v;
    return e;
  }
  Entry entry(Call call) const noexcept { return entry(call, key, velocity); }
  Entry entry_at(Call call, std::uint32_t row, std::uint32_t column) const noexcept {
    Entry e = entry(call);
    e.row = row;
    e.column = column;
    return e;
  }
  void record(const Entry& entry) const noexcept {
    if (calls < kLogCapacity) log[calls] = entry;
    ++calls;
    ++counts[static_cast<std::size_t>(entry.call)];
  }
  void count_start() noexcept {
    frames = 0;
    rendered = 0;
    if (starts) starts = *starts == ~std::uint64_t{0} ? std::nullopt : std::optional(*starts + 1);
  }
  void open(std::uint8_t k, float v) noexcept {
    key = k;
    velocity = v;
    gate_byte = 1;
    fading_byte = 0;
    sounding = true;
    count_start();
  }
  Parameter* find_parameter(std::uint32_t row, std::uint32_t column) noexcept {
    for (std::size_t i = 0; i < parameter_count; ++i) {
      if (parameters[i].row == row && parameters[i].column == column) return &parameters[i];
    }
    return nullptr;
  }
  ParameterValue written(std::uint32_t row, std::uint32_t column) const noexcept {
    for (std::size_t i = 0; i < parameter_count; ++i) {
      if (parameters[i].row == row && parameters[i].column == column) return parameters[i].value;
    }
    return ParameterValue::binary32(0.0f);
  }
};

// What the instrument asks of a voice.
static_assert(InstrumentVoice<RecordingVoice>);

struct RecordingPlan {
  float sample_rate = 48'000.0f;
  VoiceTopology topology;
  std::vector<NodeStoragePlan> rows;  // the production plan's, for the instrument's matrices
  bool requires_staging = false;
  StorageSize live;
  StorageSize staged;
  StorageSize total;
};

struct RecordingRuntime {
  using Plan = RecordingPlan;
  using Voice = RecordingVoice;

  // What the next plans are made of; each test sets what it needs.
  struct Settings {
    StorageSize voice{512, 2};  // one voice
    StorageSize bank{64, 1};    // the bank's own arrays or record
    bool requires_staging = false;
    std::optional<StorageLayoutError> refusal;
  };
  static Settings& settings() {
    thread_local Settings current;
    return current;
  }

  // The rate and topology as the production plan settles them; the sizes
  // from the settings (small enough never to overflow).
  static tl::expected<Plan, StorageLayoutError> plan_voices(const ModularProgram& program, float sample_rate,
                                                            std::uint64_t voice_count, const MonoSettings& mode) {
    const Settings& s = settings();
    if (s.refusal) return tl::unexpected(*s.refusal);
    Plan plan;
    plan.sample_rate = sanitized_voice_rate(sample_rate);
    plan.topology = voice_topology(mode, voice_count);
    const float internal_rate = plan.sample_rate * static_cast<float>(program.oversampling_factor());
    for (const ProgramNode& node : program.nodes) {
      auto row = plan_node_storage(node, internal_rate, program.precision);
      if (!row) return tl::unexpected(row.error());
      plan.rows.push_back(*row);
    }
    plan.requires_staging = s.requires_staging;
    const std::uint64_t n = plan.topology.voices;
    plan.live = {s.voice.bytes * n + s.bank.bytes, s.voice.allocations * n + s.bank.allocations};
    plan.staged = {plan.live.bytes + kCheckpointRecord.bytes, plan.live.allocations + kCheckpointRecord.allocations};
    plan.total = plan.live;
    if (plan.requires_staging) {
      plan.total = {plan.live.bytes + plan.staged.bytes, plan.live.allocations + plan.staged.allocations};
    }
    return plan;
  }

  // A voice counting at the patch's oversampling factor; it allocates nothing.
  static Voice build_voice(const Plan& /*plan*/, const SharedBlock<ModularProgram>& patch,
                           const PreparedResources& /*resources*/, const ParameterMatrix& /*effective*/,
                           std::uint64_t /*index*/) {
    Voice voice;
    voice.factor = patch->oversampling_factor();
    return voice;
  }
};

}  // namespace tambrelo::test
