#pragma once
// Builds an effect graph from a description, off the audio thread: checks
// every invariant a running graph relies on, sizes each kernel's state for the
// sample rate (one allocation per kernel), chooses the fixed values the
// kernels leave to it (reverb coefficients and lengths, modulation depths,
// LFO increments, glide coefficients) and, given a pool, reserves the graph's
// storage before allocating it.

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/effects/effect_graph.hpp"

namespace tambrelo {

struct ParameterDescription {
  std::uint8_t id = 0;
  std::string name;
  std::string second_text;
  double declaration_a = 0.0;
  double declaration_b = 0.0;
  double declaration_c = 0.0;
  double minimum = 0.0;
  double maximum = 0.0;
  bool integer = false;
  // The value the graph starts from and glides to after a hand-over; NaN
  // starts from the kind's default and keeps the old value after a hand-over.
  double configured = std::numeric_limits<double>::quiet_NaN();
  double smoothing_ms = 20.0;  // through Smoother's time constant
};

struct NodeDescription {
  std::uint8_t kind = 0;         // EffectKind
  std::uint8_t shape = 0;        // EQ shape, drive curve
  std::uint32_t size_value = 0;  // delay_size_value(ms), or the phaser's stage count
  std::uint32_t node_id = 0;
  std::vector<ParameterDescription> parameters;
  std::vector<EffectInput> inputs;
};

struct EffectGraphDescription {
  std::vector<NodeDescription> nodes;
  std::vector<std::uint64_t> order;
  std::uint64_t output = 0;
  std::uint32_t family = 0;
  std::uint32_t layout_identity = 0;
};

// A delay's size value: the longest delay its lines hold, in ms.
inline std::uint32_t delay_size_value(float longest_ms) noexcept { return std::bit_cast<std::uint32_t>(longest_ms); }

// The detail of EffectErrorKind::Invalid: the check that failed.
enum class GraphCheck : std::uint32_t {
  NoNodes = 1,
  OutputIndex = 2,
  OrderIndex = 3,
  OrderRepeated = 4,
  UnknownKind = 5,
  ShapeByte = 6,
  SizeValue = 7,
  NodeIdRepeated = 8,
  TooManyParameters = 9,
  TooFewParameters = 10,
  ParameterRange = 11,
  ParameterIdRepeated = 12,
  InputSource = 13,
  InputOrder = 14,
};

// Limits beyond which a description is TooLarge.
inline constexpr std::uint64_t kMaxEffectRingFrames = std::uint64_t{1} << 24;
inline constexpr std::uint32_t kMaxPhaserStages = 64;
inline constexpr std::size_t kMaxEffectNodes = 4096;
// Sample rates a graph can be built for.
inline constexpr double kMinEffectRate = 8000.0;
inline constexpr double kMaxEffectRate = 384000.0;

// The reservation pays for the kernel states; it is declared first so that
// it is given back after the graph has freed them.
struct BuiltEffectGraph {
  std::optional<SynthesisReservation> reservation;
  EffectGraph graph;
};

// Owner thread. Errors: InvalidSampleRate, Invalid{GraphCheck}, TooLarge,
// Resource{0 layout, 1 limit} from the pool, Storage{node} when allocating fails.
tl::expected<BuiltEffectGraph, EffectError> build_effect_graph(const EffectGraphDescription& description,
                                                               double sample_rate, ResourcePool* pool = nullptr);

// The control layout of the graph a description builds.
EffectGraphLayout effect_graph_layout(const EffectGraphDescription& description);

}  // namespace tambrelo
