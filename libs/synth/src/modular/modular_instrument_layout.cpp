// The size of the staged storage's record, taken from an instrument over a
// voice that only lays the bank out: the record holds the twin instrument,
// whose bank keeps its voices behind arrays, so every runtime's record is
// this size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/synth/modular/modular_instrument.hpp"

namespace tambrelo {
namespace {

// Gives the instrument template the voice members it names, with fixed answers and empty actions.
// Only the size of the enclosing record matters, so no behaviour is needed here.
struct LayoutVoice {
  bool active() const noexcept { return false; }
  bool releasing() const noexcept { return false; }
  bool held() const noexcept { return false; }
  void start(std::uint8_t, float, float) noexcept {}
  void release() noexcept {}
  bool sounds() const noexcept { return false; }
  std::uint8_t gate() const noexcept { return 0; }
  bool fading() const noexcept { return false; }
  void close_gate() noexcept {}
  void start_mono_note(const MonoNote&, std::uint32_t) noexcept {}
  void set_glide(const MonoSettings&) noexcept {}
  NoteExpression& expression() noexcept { return note_expression; }
  void start_with_expression(std::uint8_t, float, float, const NoteExpression::Values&) noexcept {}
  bool is_twin_of(const LayoutVoice&) const noexcept { return true; }
  bool copy_state_from(const LayoutVoice&) noexcept { return false; }
  VoiceTransport& transport() noexcept { return voice_transport; }
  const VoiceTransport& transport() const noexcept { return voice_transport; }
  std::uint64_t oversampling_factor() const noexcept { return 1; }
  void render(std::span<float>, std::span<float>) noexcept {}
  // Returns a value-initialised StagedFrame and leaves both float references unwritten.
  StagedFrameResult render_staged_frame(float&, float&, RenderWork&) noexcept { return StagedFrame{}; }
  void start_fading() noexcept {}
  void reset() noexcept {}
  bool rendered_since_start() const noexcept { return false; }
  std::optional<std::uint64_t> note_counter() const noexcept { return std::nullopt; }
  SmoothedParameter smoothed_value(std::size_t, std::uint32_t) const noexcept { return {}; }
  std::optional<double> probe_value(std::size_t, std::uint32_t) const noexcept { return std::nullopt; }

  // These two fields back expression() and transport(), which return references and so need
  // objects that live as long as the voice.
  NoteExpression note_expression;
  VoiceTransport voice_transport;
};

// Supplies the types and static functions that the instrument template takes from its runtime.
struct LayoutRuntime {
  using Plan = VoiceStoragePlan;
  using Voice = LayoutVoice;
  static tl::expected<Plan, StorageLayoutError> plan_voices(const ModularProgram&, float, std::uint64_t,
                                                            const MonoSettings&) {
    // Planning ends in this error for every program, so this runtime never yields a plan for
    // build_voice to use.
    return tl::unexpected(StorageLayoutError::InvalidShape);
  }
  static Voice build_voice(const Plan&, const SharedBlock<ModularProgram>&, const PreparedResources&,
                           const ParameterMatrix&, std::uint64_t) {
    return {};
  }
};

}  // namespace

// sizeof is settled at compile time, so no instrument is built and none of the functions above
// run. The figure fits other runtimes only while the bank holds its voices behind arrays; a voice
// stored inline would make the record's size depend on the voice type.
StorageSize checkpoint_record_storage() noexcept { return {sizeof(CheckpointFrame<LayoutRuntime>), 1}; }

}  // namespace tambrelo
