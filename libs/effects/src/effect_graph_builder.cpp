/*
 * Turns a graph description into an EffectGraph that is ready to play, or into an EffectError.
 * build checks the rate, the graph's wiring and each node, measures the kernel blocks, reserves
 * their total from the pool, and then allocates and fills node by node. carve_kernel runs twice
 * for a node with a block, first to measure and then to construct, and both runs must get the same
 * arguments or the block would not fit its contents. effect_graph_layout derives from the same
 * description the layout that EffectGraph::matches_layout compares with.
 */
#include "tambrelo/effects/effect_graph_builder.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "tambrelo/effects/delay_kernel.hpp"
#include "tambrelo/effects/drive_kernel.hpp"
#include "tambrelo/effects/dynamics_kernel.hpp"
#include "tambrelo/effects/modulation_kernel.hpp"
#include "tambrelo/effects/plate_reverb_kernel.hpp"
#include "tambrelo/effects/stereo_kernels.hpp"
#include "tambrelo/filters/eq_biquad.hpp"

namespace tambrelo {
namespace {

// Raised whenever a kernel's state changes meaning, so that no graph built
// before hands its state to one built after.
constexpr std::uint64_t kKernelRevision = 1;
// Feedback, mix and chorus depth glides.
constexpr double kGlideMs = 20.0;
// The chorus's longest read: its fourth voice at the longest base delay plus
// the deepest modulation.
constexpr double kChorusLongestMs = (1.0 + 0.27 * 3.0) * 30.0 + 12.0;

// Reverb lengths and coefficients at 48 kHz, scaled to the rate.
constexpr std::size_t kReverbInput[] = {229, 173, 613, 449};
constexpr float kReverbInputCoefficient[] = {0.75f, 0.75f, 0.625f, 0.625f};
constexpr std::uint64_t kReverbBase[] = {673, 887, 1021, 1193};
constexpr float kReverbModulatedCoefficient = 0.7f;
// Given in frames at 48 kHz, so reverb_shape turns it into 24 at 96 kHz.
constexpr double kReverbModulationFrames = 12.0;
constexpr std::size_t kReverbTank[] = {1913, 2287, 1627, 2557};
constexpr std::size_t kReverbOutput[] = {953, 1201, 709, 1327};
constexpr float kReverbOutputCoefficient = 0.5f;
constexpr double kReverbLfoHz[] = {0.37, 0.41, 0.53, 0.61};
constexpr double kReverbDcHz = 10.0;

// Carries the failed check's number in detail, so the caller can tell the many Invalid cases
// apart.
EffectError invalid(GraphCheck check) { return {EffectErrorKind::Invalid, static_cast<std::uint32_t>(check)}; }

// Keeps a length constant in time: 229 frames become 458 at 96 kHz and 210 at 44.1 kHz. The result
// is never below two frames.
std::size_t scaled(std::size_t frames_at_48k, double rate) {
  return std::max<std::size_t>(
      2, static_cast<std::size_t>(std::llround(static_cast<double>(frames_at_48k) * rate / 48000.0)));
}

PlateReverbKernel::Shape reverb_shape(double rate) {
  PlateReverbKernel::Shape s;
  // Room for the 200 ms at which PlateReverbKernel::step_slots caps the pre-delay, plus one frame:
  // 9601 at 48 kHz. Raising that cap requires raising this too.
  s.pre_delay = static_cast<std::size_t>(std::ceil(0.2 * rate)) + 1;
  s.modulation_depth =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::llround(kReverbModulationFrames * rate / 48000.0)));
  for (std::size_t i = 0; i < 4; ++i) {
    s.input[i] = scaled(kReverbInput[i], rate);
    s.input_coefficient[i] = kReverbInputCoefficient[i];
    s.base_delay[i] = scaled(kReverbBase[i], rate);
    s.modulated_coefficient[i] = kReverbModulatedCoefficient;
    s.tank[i] = scaled(kReverbTank[i], rate);
    s.output[i] = scaled(kReverbOutput[i], rate);
    s.output_coefficient[i] = kReverbOutputCoefficient;
    // Radians per frame: 0.37 Hz at 48 kHz gives about 0.0000484.
    s.lfo_increment[i] = static_cast<float>(2.0 * 3.14159265358979323846 * kReverbLfoHz[i] / rate);
  }
  // One-pole coefficient for 10 Hz, about 0.00131 at 48 kHz.
  s.dc_coefficient = static_cast<float>(1.0 - std::exp(-2.0 * 3.14159265358979323846 * kReverbDcHz / rate));
  s.sample_rate = static_cast<float>(rate);
  return s;
}

// What a node's kernel block is carved from.
struct Sizing {
  std::size_t ring = 0;      // delay and chorus ring length
  std::uint32_t stages = 0;  // phaser
  PlateReverbKernel::Shape reverb;
};

// Counts the slots that the gain kernels and EffectGraph::hand_slots read by position, so it has
// to change together with them. EqBand needs three for shapes 0 to 2 and two for the others.
std::size_t minimum_parameters(EffectKind kind, std::uint8_t shape) {
  switch (kind) {
    case EffectKind::GainBalance: return 2;
    case EffectKind::Gain: return 1;
    case EffectKind::EqBand: return shape <= 2 ? 3 : 2;
    default: return 0;
  }
}

// Checks one node on its own; sizes its kernel.
std::optional<EffectError> check_node(const NodeDescription& n, double rate, Sizing& sizing) {
  // Comes first, because the cast and the choices by kind below assume a known value.
  if (n.kind >= kEffectKindCount) return invalid(GraphCheck::UnknownKind);
  const auto kind = static_cast<EffectKind>(n.kind);
  // EqBand accepts shapes 0 to 4 and Drive 0 to 3; other kinds must leave the shape at 0.
  const std::uint8_t max_shape = kind == EffectKind::EqBand ? 4 : kind == EffectKind::Drive ? 3 : 0;
  if (n.shape > max_shape) return invalid(GraphCheck::ShapeByte);
  if (kind == EffectKind::Delay) {
    // For a delay, size_value holds the bits of a float: the longest delay in milliseconds.
    const float ms = std::bit_cast<float>(n.size_value);
    if (!std::isfinite(ms) || ms < 0.0f) return invalid(GraphCheck::SizeValue);
    // 500 ms at 48 kHz gives 24000 + 2 = 24002 frames. The two spare frames match
    // DelayKernel::apply, which caps the delay at the ring length less 2.
    const double frames = std::ceil(static_cast<double>(ms) * rate / 1000.0) + 2.0;
    // Compared as a double before the conversion below, since a huge time might not fit the
    // integer type.
    if (frames > static_cast<double>(kMaxEffectRingFrames)) return EffectError{EffectErrorKind::TooLarge, 0};
    // A time of 0 ms gives 2 frames. Three are needed so that the clamp from 1 to length - 2 in
    // DelayKernel::apply has a valid range.
    sizing.ring = std::max<std::size_t>(3, static_cast<std::size_t>(frames));
  } else if (kind == EffectKind::Phaser) {
    if (n.size_value > kMaxPhaserStages) return EffectError{EffectErrorKind::TooLarge, 0};
    sizing.stages = n.size_value;
  } else if (n.size_value != 0) {
    return invalid(GraphCheck::SizeValue);
  }
  // The longest read is 1.81 x 30 + 12 = 66.3 ms, or 3182.4 frames at 48 kHz, which gives a ring
  // of 3183 + 6 = 3189.
  if (kind == EffectKind::Chorus)
    sizing.ring = static_cast<std::size_t>(std::ceil(kChorusLongestMs * rate / 1000.0)) + 6;
  if (kind == EffectKind::PlateReverb) sizing.reverb = reverb_shape(rate);

  if (n.parameters.size() > kEffectSlots) return invalid(GraphCheck::TooManyParameters);
  if (n.parameters.size() < minimum_parameters(kind, n.shape)) return invalid(GraphCheck::TooFewParameters);
  for (std::size_t i = 0; i < n.parameters.size(); ++i) {
    const ParameterDescription& p = n.parameters[i];
    // settle and set_parameter pass these bounds to std::clamp, which needs minimum <= maximum.
    // Equal bounds are allowed and pin the value.
    if (std::isnan(p.minimum) || std::isnan(p.maximum) || p.minimum > p.maximum) {
      return invalid(GraphCheck::ParameterRange);
    }
    for (std::size_t j = 0; j < i; ++j) {
      // find_parameter returns the first match, so a second parameter with the same id could not
      // be reached.
      if (n.parameters[j].id == p.id) return invalid(GraphCheck::ParameterIdRepeated);
    }
  }
  return std::nullopt;
}

std::optional<EffectError> check_graph(const EffectGraphDescription& d) {
  const std::size_t count = d.nodes.size();
  if (count == 0) return invalid(GraphCheck::NoNodes);
  if (count > kMaxEffectNodes) return EffectError{EffectErrorKind::TooLarge, 0};
  if (d.output >= count) return invalid(GraphCheck::OutputIndex);
  // Position of each node in the order; count for nodes never evaluated.
  std::vector<std::size_t> position(count, count);
  for (std::size_t i = 0; i < d.order.size(); ++i) {
    if (d.order[i] >= count) return invalid(GraphCheck::OrderIndex);
    // A value other than count means the node already has a place. The order may leave nodes out
    // but may not run one twice.
    if (position[d.order[i]] != count) return invalid(GraphCheck::OrderRepeated);
    position[d.order[i]] = i;
  }
  for (std::size_t g = 0; g < count; ++g) {
    for (std::size_t h = 0; h < g; ++h) {
      // Ids have to be unique, because parameter lookup and state hand-over both take the first
      // node that matches.
      if (d.nodes[h].node_id == d.nodes[g].node_id) return invalid(GraphCheck::NodeIdRepeated);
    }
    for (const EffectInput& pair : d.nodes[g].inputs) {
      if (pair.source >= count) return invalid(GraphCheck::InputSource);
      // With order 2, 0, 1, node 0 may read node 2 but not node 1. The >= also refuses a node that
      // reads itself, and a source outside the order, whose position is still count. A node that
      // is itself outside the order has its sources checked for range only.
      if (position[g] != count && position[pair.source] >= position[g]) return invalid(GraphCheck::InputOrder);
    }
  }
  return std::nullopt;
}

// Carves the node's kernel; the same call measures (no base) and builds.
void carve_kernel(BlockCarver& carver, EffectKind kind, std::uint8_t shape, const Sizing& s, double rate) {
  switch (kind) {
    case EffectKind::EqBand:
      // The carver yields null while measuring, so construction happens only in the second run.
      if (auto* k = carver.object<EqBiquad>()) new (k) EqBiquad(rate);
      break;
    case EffectKind::Delay:
      if (auto* k = DelayKernel::carve(carver, s.ring)) {
        k->sample_rate = rate;
        k->feedback_coefficient = k->mix_coefficient = Smoother::coefficient_for(kGlideMs, rate);
      }
      break;
    case EffectKind::PlateReverb: PlateReverbKernel::carve(carver, s.reverb); break;
    case EffectKind::StereoWidth: WidthKernel::carve(carver); break;
    case EffectKind::Compressor:
      // CompressorKernel::apply derives its coefficients from this rate, so it must be in place
      // before prime hands over the first slots.
      if (auto* k = CompressorKernel::carve(carver)) k->sample_rate = static_cast<float>(rate);
      break;
    case EffectKind::MixCompressor:
      // MixCompressorKernel::step_slots passes this field back into configure, so the build rate
      // has to be stored here first.
      if (auto* k = MixCompressorKernel::carve(carver)) k->detector.sample_rate = static_cast<float>(rate);
      break;
    case EffectKind::Drive: DriveKernel::carve(carver, shape); break;
    case EffectKind::Chorus:
      if (auto* k = ChorusKernel::carve(carver, s.ring, static_cast<float>(rate))) {
        const auto c = static_cast<float>(Smoother::coefficient_for(kGlideMs, rate));
        for (ChorusChannel& ch : k->channels) ch.depth_coefficient = ch.mix_coefficient = c;
      }
      break;
    case EffectKind::Phaser: PhaserKernel::carve(carver, s.stages, static_cast<float>(rate)); break;
    case EffectKind::Input:
    case EffectKind::GainBalance:
    case EffectKind::Gain: break;
  }
}

// Must agree with the cases of carve_kernel that carve nothing. Kinds without a block are left out
// of the reservation and get a layout of None.
bool has_block(EffectKind kind) {
  return kind != EffectKind::Input && kind != EffectKind::GainBalance && kind != EffectKind::Gain;
}

// Clamps and then rounds as set_parameter does, so a configured value and the same value set later
// end up equal.
double settle(double value, const ParameterDescription& p) {
  double v = std::clamp(value, p.minimum, p.maximum);
  return p.integer ? std::round(v) : v;
}

EffectParameter make_parameter(const ParameterDescription& p, EffectKind kind, std::uint8_t shape, std::size_t slot,
                               double rate) {
  const bool configured = std::isfinite(p.configured);
  // Without a finite configured value the slot's default is used, and it too is fitted to the
  // declared range: a gain default of 1.0 with a maximum of 0.5 starts at 0.5.
  const double start = settle(configured ? p.configured : effect_slot_default(kind, shape, slot), p);
  EffectParameter e;
  e.value = Smoother(start, p.smoothing_ms, rate);
  // NaN marks a value that was not configured; take_state_from then keeps the old graph's target.
  e.configured = configured ? start : std::numeric_limits<double>::quiet_NaN();
  e.declaration_a = p.declaration_a;
  e.name = p.name;
  e.second_text = p.second_text;
  e.minimum = p.minimum;
  e.maximum = p.maximum;
  e.declaration_b = p.declaration_b;
  e.declaration_c = p.declaration_c;
  e.id = p.id;
  e.integer = p.integer ? 1 : 0;
  return e;
}

}  // namespace

// Fills EffectGraph's members directly, so it has to keep nodes_, inputs_ and outputs_ equally
// long and in the description's index order, which is what order_ and the input sources refer to.
class EffectGraphAssembly {
 public:
  static tl::expected<BuiltEffectGraph, EffectError> build(const EffectGraphDescription& d, double rate,
                                                           ResourcePool* pool) {
    // Checks, before anything is reserved or allocated.
    if (!std::isfinite(rate) || rate < kMinEffectRate || rate > kMaxEffectRate) {
      return tl::unexpected(EffectError{EffectErrorKind::InvalidSampleRate, 0});
    }
    if (auto error = check_graph(d)) return tl::unexpected(*error);
    std::vector<Sizing> sizing(d.nodes.size());
    for (std::size_t g = 0; g < d.nodes.size(); ++g) {
      if (auto error = check_node(d.nodes[g], rate, sizing[g])) return tl::unexpected(*error);
    }

    // Measure every kernel block, then reserve them together.
    std::vector<BlockCarver> measured(d.nodes.size());
    StorageSize total;
    for (std::size_t g = 0; g < d.nodes.size(); ++g) {
      const auto kind = static_cast<EffectKind>(d.nodes[g].kind);
      if (!has_block(kind)) continue;
      // These carvers have no base, so this run only adds up size and alignment.
      carve_kernel(measured[g], kind, d.nodes[g].shape, sizing[g], rate);
      total.bytes += measured[g].size();
      total.allocations += 1;
    }
    BuiltEffectGraph built{std::nullopt, EffectGraph()};
    if (pool != nullptr) {
      // One reservation covers all kernel blocks, so a refusal comes before the first of them is
      // allocated. Without a pool the step is skipped.
      auto reservation = pool->reserve(total.bytes, total.allocations);
      if (!reservation) {
        return tl::unexpected(
            EffectError{EffectErrorKind::Resource, static_cast<std::uint32_t>(reservation.error().index())});
      }
      // Kept beside the graph in the result; a failure further down destroys both together.
      built.reservation = std::move(*reservation);
    }

    // Allocate and fill the graph.
    EffectGraph& graph = built.graph;
    graph.order_ = d.order;
    graph.output_index_ = d.output;
    graph.family_ = d.family;
    graph.layout_identity_ = d.layout_identity;
    graph.outputs_.assign(d.nodes.size(), StereoFrame{});
    graph.inputs_.reserve(d.nodes.size());
    graph.nodes_.reserve(d.nodes.size());
    for (std::size_t g = 0; g < d.nodes.size(); ++g) {
      const NodeDescription& n = d.nodes[g];
      const auto kind = static_cast<EffectKind>(n.kind);
      graph.inputs_.push_back(n.inputs);
      EffectNode& node = graph.nodes_.emplace_back();
      node.kernel.kind = kind;
      if (has_block(kind)) {
        try {
          node.kernel.block = KernelBlock::allocate(measured[g].size(), measured[g].alignment());
        } catch (const std::bad_alloc&) {
          // The detail is the node's index. Blocks already allocated for earlier nodes are
          // released with the unfinished graph.
          return tl::unexpected(EffectError{EffectErrorKind::Storage, static_cast<std::uint32_t>(g)});
        }
        BlockCarver carver(node.kernel.block.data());
        carve_kernel(carver, kind, n.shape, sizing[g], rate);
      }
      // Read after carving, because the layout takes ring lengths and rates from the live kernel.
      node.state_layout = live_state_layout(node.kernel);
      // Revision from bit 16 up, then kind, then shape in the low byte: revision 1, kind 3, shape
      // 2 gives 65536 + 768 + 2 = 66306.
      node.layout_stamp = (kKernelRevision << 16) | (std::uint64_t{n.kind} << 8) | n.shape;
      node.kind_byte = n.kind;
      node.shape_byte = n.shape;
      node.size_value = n.size_value;
      node.node_id = n.node_id;
      node.parameters.reserve(n.parameters.size());
      for (std::size_t i = 0; i < n.parameters.size(); ++i) {
        node.parameters.push_back(make_parameter(n.parameters[i], kind, n.shape, i, rate));
      }
    }
    // Comes last, since it needs the parameters of every node and their carved kernels.
    graph.prime();
    return built;
  }
};

tl::expected<BuiltEffectGraph, EffectError> build_effect_graph(const EffectGraphDescription& description,
                                                               double sample_rate, ResourcePool* pool) {
  return EffectGraphAssembly::build(description, sample_rate, pool);
}

// Does no checking, so it also accepts descriptions that build would refuse: an output out of
// range leaves output_node_id at its initial value, and a source out of range is written as id 0.
EffectGraphLayout effect_graph_layout(const EffectGraphDescription& d) {
  EffectGraphLayout layout;
  layout.layout_identity = d.layout_identity;
  if (d.output < d.nodes.size()) layout.output_node_id = d.nodes[d.output].node_id;
  for (const NodeDescription& n : d.nodes) {
    EffectLayoutNode& node = layout.nodes.emplace_back();
    node.kind_byte = n.kind;
    node.shape_byte = n.shape;
    node.size_value = n.size_value;
    node.node_id = n.node_id;
    for (const EffectInput& pair : n.inputs) {
      const std::uint32_t id = pair.source < d.nodes.size() ? d.nodes[pair.source].node_id : 0;
      node.inputs.push_back({pair.weight, id});
    }
  }
  return layout;
}

}  // namespace tambrelo
