#pragma once
// What the engine sees of the modular instrument. The modular host defines the
// contents of these records; the engine only passes them through, so here they
// are declared (or kept to the fields the engine reads) and nothing more.

#include <cstdint>
#include <span>

#include "tambrelo/synth/engine/work_model.hpp"

namespace tambrelo {

struct Transport;

// The modular instrument's performance settings view (modular/performance_settings.hpp).
class PerformanceSettings;
// The staged mapping record (defined by the modular host); the engine reads its
// work model only.
struct MappingContinuation;
// The parameter probe query and its answers (defined by the modular host).
struct ParameterQuery;
struct ParameterAnswer;
struct CompactParameterAnswer;

inline constexpr std::uint32_t kStagedBlockFrames = 256;

struct StagedFrameAttempt {
  bool ok = true;
  SourceRenderError fault{};  // meaningful when !ok
  RenderWork work{};
};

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
