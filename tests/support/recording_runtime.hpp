#pragma once
// A voice runtime for testing the modular instrument's own logic: its plan
// carries the sizes and the staging flag a test sets, and its voices log
// every call into a fixed array (nothing allocates), so the instrument's
// storage arithmetic, dispatch and staged paths can be driven without real
// voices.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/musical_clock.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"
#include "tambrelo/synth/voice/held_note_stack.hpp"
#include "tambrelo/synth/voice/note_expression.hpp"

namespace tambrelo::test {

// One voice: held from its start until its gate closes, then releasing until
// a test ends its envelope (`fall_silent`).
struct RecordingVoice {
  enum class Call : std::uint8_t { Start, StartIdentified, StartMono, Release, CloseGate, SetGlide, CopyState };
  struct Entry {
    Call call = Call::Start;
    std::uint8_t key = 0;
    float velocity = 0.0f;
  };
  static constexpr std::size_t kLogCapacity = 64;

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
  std::array<Entry, kLogCapacity> log{};
  std::size_t calls = 0;  // may pass the capacity; later calls are counted only

  // The pool's view.
  bool active() const noexcept { return sounding; }
  bool releasing() const noexcept { return gate_byte == 0 || fading_byte != 0; }
  bool held() const noexcept { return sounding && !releasing(); }
  void start(std::uint8_t k, float /*cents*/, float v) noexcept {
    record(Call::Start, k, v);
    open(k, v);
  }
  void start_with_expression(std::uint8_t k, float /*cents*/, float v, const std::array<float, 4>& b) noexcept {
    record(Call::StartIdentified, k, v);
    open(k, v);
    base = b;
  }
  void release() noexcept {
    record(Call::Release, key, velocity);
    gate_byte = 0;
  }

  // The mono voice's view.
  bool sounds() const noexcept { return sounding; }
  std::uint8_t gate() const noexcept { return gate_byte; }
  bool fading() const noexcept { return fading_byte != 0; }
  void close_gate() noexcept {
    record(Call::CloseGate, key, velocity);
    gate_byte = 0;
  }
  void start_mono_note(const MonoNote& note, std::uint32_t /*flags*/) noexcept {
    record(Call::StartMono, note.key, note.velocity);
    open(note.key, note.velocity);
  }
  void set_glide(const MonoSettings& /*settings*/) noexcept { record(Call::SetGlide, key, velocity); }
  NoteExpression& expression() noexcept { return note_expression; }

  // The twins' view. The copy keeps the destination's tag and its own log
  // beside the copied note state, so a test can tell which voices were copied.
  bool is_twin_of(const RecordingVoice& other) const noexcept { return twin_tag == other.twin_tag; }
  bool copy_state_from(const RecordingVoice& other) noexcept {
    if (!is_twin_of(other)) return true;
    record(Call::CopyState, other.key, other.velocity);
    factor = other.factor;
    gate_byte = other.gate_byte;
    fading_byte = other.fading_byte;
    sounding = other.sounding;
    key = other.key;
    velocity = other.velocity;
    base = other.base;
    voice_transport = other.voice_transport;
    note_expression = other.note_expression;
    return false;
  }
  VoiceTransport& transport() noexcept { return voice_transport; }
  const VoiceTransport& transport() const noexcept { return voice_transport; }
  std::uint64_t oversampling_factor() const noexcept { return factor; }

  // Test controls.
  void fall_silent() noexcept {
    sounding = false;
    gate_byte = 0;
    fading_byte = 0;
  }
  void start_fading() noexcept {
    gate_byte = 0;
    fading_byte = 1;
  }
  std::size_t count(Call call) const noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < calls && i < kLogCapacity; ++i) n += log[i].call == call ? 1 : 0;
    return n;
  }

 private:
  void record(Call call, std::uint8_t k, float v) noexcept {
    if (calls < kLogCapacity) log[calls] = {call, k, v};
    ++calls;
  }
  void open(std::uint8_t k, float v) noexcept {
    key = k;
    velocity = v;
    gate_byte = 1;
    fading_byte = 0;
    sounding = true;
  }
};

struct RecordingPlan {
  float sample_rate = 48'000.0f;
  VoiceTopology topology;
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
  static tl::expected<Plan, StorageLayoutError> plan_voices(const ModularProgram& /*program*/, float sample_rate,
                                                            std::uint64_t voice_count, const MonoSettings& mode) {
    const Settings& s = settings();
    if (s.refusal) return tl::unexpected(*s.refusal);
    Plan plan;
    plan.sample_rate = sanitized_voice_rate(sample_rate);
    plan.topology = voice_topology(mode, voice_count);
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
};

}  // namespace tambrelo::test
