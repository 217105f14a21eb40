#pragma once
// What the engine sees of the modular instrument. The modular host defines the
// contents of these records; the engine only passes them through, so most are
// declared here (or kept to the fields the engine reads). The parameter probe's
// query and answers are whole: the probe channel copies them through its ring.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include <tl/expected.hpp>

#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/modular/control_values.hpp"
#include "tambrelo/synth/modular/patch_ids.hpp"
#include "tambrelo/synth/voice/voice_selector.hpp"

namespace tambrelo {

struct Transport;

// The modular instrument's performance settings view (modular/performance_settings.hpp).
class PerformanceSettings;
// The staged mapping record (defined by the modular host); the engine reads its
// work model only.
struct MappingContinuation;

// ---- the parameter probe ----------------------------------------------------

inline constexpr std::size_t kProbeSlots = 8;

// One target of a probe: nothing, a node's parameter by column, or by the
// name code of the node kind's catalogue.
struct ParameterAddress {
  enum class Kind : std::uint8_t { Empty = 0, Column = 1, Code = 2 };
  Kind kind = Kind::Empty;
  NodeId node{};
  std::uint32_t index = 0;  // the column, or the name code

  static constexpr ParameterAddress column(NodeId node, std::uint32_t column) noexcept {
    return {Kind::Column, node, column};
  }
  static constexpr ParameterAddress code(NodeId node, std::uint16_t code) noexcept { return {Kind::Code, node, code}; }
};

// The note to look at (the newest, a voice by index, or a note identity) and
// up to eight parameters of its voice.
struct ParameterQuery {
  VoiceSelector note;
  std::array<ParameterAddress, kProbeSlots> slots{};
};

// Why a probe gave no answer: 0 from instruments without a probe; the modular
// instrument's codes in the low byte, with the slot index in the high byte for
// an unresolved address.
using ProbeRefusal = std::uint16_t;
namespace probe_refusal {
inline constexpr ProbeRefusal kNoAddress = 1;          // all eight slots empty
inline constexpr ProbeRefusal kUnresolvedAddress = 2;  // + slot index << 8
inline constexpr ProbeRefusal kNoNote = 3;             // no voice plays the note asked for
inline constexpr ProbeRefusal kNotRendered = 4;        // its voice has not rendered since the note started
inline constexpr ProbeRefusal kNotObservable = 5;      // its voice runtime exposes no values

constexpr ProbeRefusal unresolved(std::size_t slot) noexcept {
  return static_cast<ProbeRefusal>(kUnresolvedAddress | (slot << 8));
}
constexpr std::uint8_t code_of(ProbeRefusal refusal) noexcept { return static_cast<std::uint8_t>(refusal & 0xFF); }
constexpr std::uint8_t slot_of(ProbeRefusal refusal) noexcept { return static_cast<std::uint8_t>(refusal >> 8); }
}  // namespace probe_refusal

// A control's running smoother value, with the binary32 value beside it where
// the node keeps one.
struct SmoothedParameter {
  double value = 0.0;
  float value32 = 0.0f;
  std::uint8_t has_value32 = 0;
};

// The note the probe found.
struct ProbedNote {
  std::uint8_t identified = 0;  // 1: `note` is an identity, 0: a key
  std::uint8_t held = 0;        // its gate is open and it is not fading
  std::uint64_t note = 0;
};

// One slot's values; an empty slot stays all zero with `present` 0.
struct ProbedParameter {
  std::uint8_t present = 0;
  SmoothedParameter smoothed;
  double modulated = 0.0;    // what the voice reads after modulation
  ParameterValue base;       // authored, in the node's form
  ParameterValue effective;  // after the control law, in the node's form
};

struct ParameterAnswer {
  ProbedNote note;
  std::optional<std::uint64_t> note_counter;  // the voice's; absent once it would wrap
  std::uint8_t rate_class = 0;
  std::array<ProbedParameter, kProbeSlots> slots{};
};

// The same answer with every binary64 value rounded to binary32.
struct CompactProbedParameter {
  std::uint8_t present = 0;
  std::uint8_t has_smoothed32 = 0;
  float smoothed = 0.0f;
  float smoothed32 = 0.0f;
  float modulated = 0.0f;
  float base = 0.0f;
  float effective = 0.0f;
};

struct CompactParameterAnswer {
  ProbedNote note;
  std::optional<std::uint64_t> note_counter;
  std::uint8_t rate_class = 0;
  std::array<CompactProbedParameter, kProbeSlots> slots{};

  static CompactParameterAnswer narrowed(const ParameterAnswer& wide) noexcept {
    CompactParameterAnswer c{wide.note, wide.note_counter, wide.rate_class, {}};
    for (std::size_t i = 0; i < kProbeSlots; ++i) {
      const ProbedParameter& s = wide.slots[i];
      c.slots[i] = {s.present,           s.smoothed.has_value32,          static_cast<float>(s.smoothed.value),
                    s.smoothed.value32,  static_cast<float>(s.modulated), s.base.narrow(),
                    s.effective.narrow()};
    }
    return c;
  }
};

static_assert(std::is_trivially_copyable_v<ParameterQuery>);
static_assert(std::is_trivially_copyable_v<ParameterAnswer>);
static_assert(std::is_trivially_copyable_v<CompactParameterAnswer>);

inline constexpr std::uint32_t kStagedBlockFrames = 256;

struct StagedFrameAttempt {
  bool ok = true;
  SourceRenderError fault{};  // meaningful when !ok
  RenderWork work{};
};

// One voice's staged frame: rendered 1 when the voice sounded and stored its
// pair in the cells (0: cells and voice untouched); or where and why it
// failed, the voice left for the caller to name.
struct StagedFrame {
  std::uint8_t rendered = 0;
};
using StagedFrameResult = tl::expected<StagedFrame, InstrumentRenderFault>;

struct StagedOutput {
  std::span<const float> left;
  std::span<const float> right;
  bool silent_at_begin = false;
};

// The staged-render view of an instrument that renders frame by frame: each
// frame is attempted on the live instrument after a snapshot into its cold
// twin, then accepted, or undone from the twin by finish.
class StagedRender {
 public:
  virtual void begin(const Transport& transport, std::uint32_t frames) noexcept = 0;
  virtual StagedFrameAttempt attempt_frame() noexcept = 0;
  virtual void accept_frame() noexcept = 0;
  // Ends the block; an attempted frame that was not accepted is undone.
  virtual void finish() noexcept = 0;
  virtual StagedOutput output() const noexcept = 0;

 protected:
  ~StagedRender() = default;
};

// A kind-0 instrument event carries a control event whose u64 sub-kind comes
// first; sub-kind 7 is followed by a channel expression (four f32).
inline constexpr std::uint64_t kControlEventChannelExpression = 7;

}  // namespace tambrelo
