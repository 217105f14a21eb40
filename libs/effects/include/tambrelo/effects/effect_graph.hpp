#pragma once
// A small fixed network of stereo effect nodes, run one frame at a time over a
// block. Graphs are built whole off the audio thread (effect_graph_builder.hpp);
// once installed, every operation below runs on the audio thread and none
// allocates, frees, locks or waits. An installed graph changes only through its
// parameters, a reset and its own running state.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/base/stereo_frame.hpp"
#include "tambrelo/effects/effect_kind.hpp"
#include "tambrelo/effects/kernel_block.hpp"
#include "tambrelo/effects/smoother.hpp"

namespace tambrelo {

enum class EffectErrorKind : std::uint8_t {
  Resource = 0,  // the storage pool refused the graph; detail: 0 layout, 1 limit
  Storage = 1,   // the storage could not be allocated; detail: node position
  Invalid = 2,   // a description broke an invariant; detail: the GraphCheck
  TooLarge = 3,
  UnsupportedVersion = 4,
  InvalidSampleRate = 5,
  UnequalChannels = 6,
};

struct EffectError {
  EffectErrorKind kind = EffectErrorKind::Invalid;
  std::uint32_t detail = 0;
  friend bool operator==(const EffectError&, const EffectError&) = default;
};

// Debug rendering for stop texts.
std::string debug(const EffectError& error);

// One parameter declaration with its smoothing state.
struct EffectParameter {
  Smoother value;              // current, target and coefficient
  double configured = 0.0;     // NaN when built without one
  double declaration_a = 0.0;  // compared only
  std::string name;
  std::string second_text;  // compared only
  double minimum = 0.0;
  double maximum = 0.0;
  double declaration_b = 0.0;  // compared only
  double declaration_c = 0.0;  // compared only
  std::uint8_t id = 0;
  std::uint8_t integer = 0;  // 1: values are rounded on setting
};

// Storage of a kernel state type.
struct StateStorage {
  std::uint64_t size = 0;
  std::uint64_t alignment = 0;
  friend bool operator==(const StateStorage&, const StateStorage&) = default;
};

// What a node's kernel state is made of: equal layouts mean interchangeable
// state. Compared field by field.
namespace state_layout {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
struct Width {
  StateStorage storage;
  friend bool operator==(const Width&, const Width&) = default;
};
struct Compressor {
  StateStorage storage;
  float sample_rate = 0.0f;
  friend bool operator==(const Compressor&, const Compressor&) = default;
};
struct MixCompressor {
  StateStorage storage;
  float sample_rate = 0.0f;
  friend bool operator==(const MixCompressor&, const MixCompressor&) = default;
};
struct Drive {
  StateStorage storage;
  friend bool operator==(const Drive&, const Drive&) = default;
};
struct Chorus {
  StateStorage storage;
  std::uint64_t capacity[2] = {0, 0};
  std::uint64_t length[2] = {0, 0};
  float sample_rate[2] = {0.0f, 0.0f};
  friend bool operator==(const Chorus&, const Chorus&) = default;
};
struct Phaser {
  StateStorage storage;
  std::uint32_t stages = 0;
  float left_rate = 0.0f;
  float right_rate = 0.0f;
  friend bool operator==(const Phaser&, const Phaser&) = default;
};
struct EqBand {
  StateStorage storage;
  double sample_rate = 0.0;
  friend bool operator==(const EqBand&, const EqBand&) = default;
};
struct Delay {
  StateStorage storage;
  std::uint64_t ring_length = 0;
  double sample_rate = 0.0;
  double feedback_coefficient = 0.0;
  double mix_coefficient = 0.0;
  friend bool operator==(const Delay&, const Delay&) = default;
};
struct PlateReverb {
  StateStorage storage;
  std::uint64_t ring_frames = 0;  // all seventeen rings
  std::uint64_t modulation_depth = 0;
  float sample_rate = 0.0f;
  friend bool operator==(const PlateReverb&, const PlateReverb&) = default;
};
}  // namespace state_layout

using NodeStateLayout =
    std::variant<state_layout::None, state_layout::Width, state_layout::Compressor, state_layout::MixCompressor,
                 state_layout::Drive, state_layout::Chorus, state_layout::Phaser, state_layout::EqBand,
                 state_layout::Delay, state_layout::PlateReverb>;

// The kind and its kernel state: what a hand-over exchanges between graphs.
struct NodeKernel {
  EffectKind kind = EffectKind::Input;
  KernelBlock block;  // empty for input, gain-balance and gain
};

// The layout built from a live kernel state.
NodeStateLayout live_state_layout(const NodeKernel& kernel) noexcept;

struct EffectNode {
  NodeKernel kernel;
  NodeStateLayout state_layout;
  std::uint64_t layout_stamp = 0;
  std::uint8_t kind_byte = 0;
  std::uint8_t shape_byte = 0;   // EQ shape or drive curve
  std::uint32_t size_value = 0;  // delay: binary32 bits of its size; phaser: stage count
  std::vector<EffectParameter> parameters;
  std::uint32_t node_id = 0;
  // The slot values last handed to the kernel, and whether every parameter
  // had reached its target then: a node at rest skips its parameter step,
  // which would hand the same values again.
  SlotValues slots{};
  bool resting = false;

  // The kernel state, or null when the node is of another kind.
  template <class Kernel>
  const Kernel* kernel_state() const noexcept {
    return kernel.kind == Kernel::kind && kernel.block ? kernel.block.as<Kernel>() : nullptr;
  }
};

struct EffectInput {
  std::uint64_t source = 0;  // node index
  double weight = 1.0;
};

// The portable description of a graph that a control set carries.
struct EffectLayoutInput {
  double weight = 1.0;
  std::uint32_t source_node_id = 0;
};
struct EffectLayoutNode {
  std::vector<EffectLayoutInput> inputs;
  std::uint8_t kind_byte = 0;
  std::uint8_t shape_byte = 0;
  std::uint32_t size_value = 0;
  std::uint32_t node_id = 0;
};
struct EffectGraphLayout {
  std::vector<EffectLayoutNode> nodes;
  std::uint32_t layout_identity = 0;
  std::uint32_t output_node_id = 0;
};

class EffectGraph {
 public:
  EffectGraph(EffectGraph&&) noexcept = default;
  EffectGraph& operator=(EffectGraph&&) noexcept = default;

  // Audio thread.

  // In place, frame by frame; unequal lengths change nothing.
  tl::expected<void, EffectError> process_block(std::span<float> left, std::span<float> right) noexcept;
  StereoFrame process_frame(float left, float right) noexcept;
  // Sets the target (clamped, rounded for integer parameters); false for a
  // value that is not finite or an unknown node or parameter.
  bool set_parameter(std::uint32_t node_id, std::uint8_t parameter_id, double value) noexcept;
  // Exactly what set_parameter would answer; changes nothing.
  bool check_parameter(std::uint32_t node_id, std::uint8_t parameter_id, double value) const noexcept;
  bool matches_layout(const EffectGraphLayout& layout) const noexcept;
  // Clears every kernel's running state and the node outputs; parameters stay.
  void reset() noexcept;
  static bool is_compatible(const EffectGraph& next, const EffectGraph& old) noexcept;
  // Moves the running state of every shared node from old into next, which
  // then glides to its own configured values; false (nothing moved) when the
  // graphs are not compatible.
  static bool take_state_from(EffectGraph& next, EffectGraph& old) noexcept;

  // Any thread that owns the graph.
  std::span<const std::uint64_t> order() const noexcept { return order_; }
  std::span<const std::vector<EffectInput>> inputs() const noexcept { return inputs_; }
  std::uint64_t output_index() const noexcept { return output_index_; }
  std::span<const EffectNode> nodes() const noexcept { return nodes_; }
  std::span<const StereoFrame> outputs() const noexcept { return outputs_; }
  std::uint32_t family() const noexcept { return family_; }
  std::uint32_t layout_identity() const noexcept { return layout_identity_; }
  const EffectNode* find_node(std::uint32_t node_id) const noexcept;

 private:
  friend class EffectGraphAssembly;
  EffectGraph() = default;

  // Hands the parameters' current values to every kernel without a smoothing
  // step, as a freshly built graph must.
  void prime() noexcept;
  void hand_slots(EffectNode& node, const SlotValues& slots) noexcept;
  const EffectParameter* find_parameter(std::uint32_t node_id, std::uint8_t parameter_id, double value) const noexcept;

  std::vector<std::uint64_t> order_;
  std::vector<std::vector<EffectInput>> inputs_;
  std::uint64_t output_index_ = 0;
  std::vector<EffectNode> nodes_;
  std::vector<StereoFrame> outputs_;
  std::uint32_t family_ = 0;
  std::uint32_t layout_identity_ = 0;
};

}  // namespace tambrelo
