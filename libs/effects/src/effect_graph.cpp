/*
 * Runs a graph of effect nodes one stereo frame at a time and can hand running state from one
 * graph to another. process_block feeds process_frame, which walks order_, sums each node's
 * weighted inputs from outputs_, steps moving parameters through hand_slots into the kernel and
 * stores the result for later nodes. set_parameter moves only a smoother's target and wakes the
 * node, so a change reaches the kernel during the frames that follow. prime loads the slots, hands
 * them over and then resets, in that order. take_state_from swaps kernels and smoothers between
 * matched nodes once is_compatible has accepted both graphs.
 */
#include "tambrelo/effects/effect_graph.hpp"

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/effects/delay_kernel.hpp"
#include "tambrelo/effects/drive_kernel.hpp"
#include "tambrelo/effects/dynamics_kernel.hpp"
#include "tambrelo/effects/modulation_kernel.hpp"
#include "tambrelo/effects/plate_reverb_kernel.hpp"
#include "tambrelo/effects/stereo_kernels.hpp"
#include "tambrelo/filters/eq_biquad.hpp"

namespace tambrelo {
namespace {

// Passed as the limit to sanitize_sample at three points of a frame: the graph input, a node's
// summed input and a node's output.
constexpr double kSignalLimit = 1'000'000.0;

// Reads the block as T without a check, so the caller must first have matched T to k.kind and the
// block must exist. The uses below sit behind a switch or a test on the kind.
template <class T>
T& state(NodeKernel& k) noexcept {
  return *k.block.as<T>();
}
template <class T>
const T& state(const NodeKernel& k) noexcept {
  return *k.block.as<T>();
}

// Covers the kernel object alone. Rings and stage arrays carved behind it enter a layout through
// separate fields.
template <class T>
StateStorage storage_of() noexcept {
  return {sizeof(T), alignof(T)};
}

// Compares bit patterns, so two NaNs with the same bits are equal while 0.0 and -0.0 differ;
// operator== gives the opposite answer in both cases.
bool same_bits(double a, double b) noexcept {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Leaves out the configured value and the smoother, so graphs that differ only in settings still
// match, while a changed id, name, range or integer flag does not.
bool same_declaration(const EffectParameter& a, const EffectParameter& b) noexcept {
  return a.id == b.id && a.name == b.name && a.second_text == b.second_text &&
         same_bits(a.declaration_a, b.declaration_a) && same_bits(a.declaration_b, b.declaration_b) &&
         same_bits(a.declaration_c, b.declaration_c) && same_bits(a.minimum, b.minimum) &&
         same_bits(a.maximum, b.maximum) && a.integer == b.integer;
}

// A node's own check: its live kernel state is what its layout says.
bool passes_state_check(const EffectNode& node) noexcept {
  // Rests on the numeric order of EffectKind: a kind placed before StereoWidth passes without the
  // checks below.
  if (node.kind_byte < static_cast<std::uint8_t>(EffectKind::StereoWidth)) return true;
  if (!node.kernel.block || static_cast<std::uint8_t>(node.kernel.kind) != node.kind_byte) return false;
  // The layout is computed again from the live kernel and compared with the one stored at build
  // time, so a chorus holding a ring of another length fails here.
  if (!(live_state_layout(node.kernel) == node.state_layout)) return false;
  // The drive layout records storage only, so the curve of both channels is compared separately.
  if (node.kernel.kind == EffectKind::Drive) {
    const auto& d = state<DriveKernel>(node.kernel);
    return d.channels[0].curve == node.shape_byte && d.channels[1].curve == node.shape_byte;
  }
  // The layout takes the stage count from channel 0 alone, so both channels and the lengths of
  // their four arrays are checked here.
  if (node.kernel.kind == EffectKind::Phaser) {
    const auto& p = state<PhaserKernel>(node.kernel);
    for (const PhaserChannel& c : p.channels) {
      if (c.stages != node.size_value) return false;
      for (auto a : {c.x1, c.x2, c.y1, c.y2}) {
        if (a.size() != node.size_value) return false;
      }
    }
  }
  return true;
}

// The first old node that may hand its state to `node`.
const EffectNode* counterpart(const EffectNode& node, std::span<const EffectNode> old) noexcept {
  for (const EffectNode& o : old) {
    if (o.node_id != node.node_id || o.kind_byte != node.kind_byte) continue;
    const auto kind = static_cast<EffectKind>(node.kind_byte);
    // A changed shape, or a changed size on the next line, means no counterpart rather than an
    // incompatible pair: the new node keeps its fresh kernel and the rest of the hand-over can
    // still go ahead.
    if ((kind == EffectKind::EqBand || kind == EffectKind::Drive) && o.shape_byte != node.shape_byte) continue;
    if ((kind == EffectKind::Delay || kind == EffectKind::Phaser) && o.size_value != node.size_value) continue;
    return &o;
  }
  return nullptr;
}

bool nodes_compatible(const EffectNode& next, const EffectNode& old) noexcept {
  if (!passes_state_check(next) || !passes_state_check(old)) return false;
  // The stamp packs kernel revision, kind and shape. The layout adds sizes and, for kinds such as
  // delay, the sample rate, so a delay built at another rate is refused.
  if (next.layout_stamp != old.layout_stamp || !(next.state_layout == old.state_layout)) return false;
  // The counts must agree before the loop indexes both lists. Parameters are compared by position,
  // so the same set in another order is incompatible.
  if (next.parameters.size() != old.parameters.size()) return false;
  for (std::size_t i = 0; i < next.parameters.size(); ++i) {
    if (!same_declaration(next.parameters[i], old.parameters[i])) return false;
  }
  return true;
}

}  // namespace

std::string debug(const EffectError& error) {
  static constexpr const char* kNames[] = {"Resource",           "Storage",           "Invalid",        "TooLarge",
                                           "UnsupportedVersion", "InvalidSampleRate", "UnequalChannels"};
  const auto index = static_cast<std::size_t>(error.kind);
  // kNames is indexed by the enum value and has to stay in that order; a value past its end prints
  // as Invalid.
  const char* name = index < std::size(kNames) ? kNames[index] : "Invalid";
  // The detail is printed just for the kinds that carry one. A kernel block that could not be
  // allocated for node 3 prints as EffectError::Storage { detail: 3 }.
  switch (error.kind) {
    case EffectErrorKind::Resource:
    case EffectErrorKind::Storage:
    case EffectErrorKind::Invalid: return fmt::format("EffectError::{} {{ detail: {} }}", name, error.detail);
    default: return fmt::format("EffectError::{}", name);
  }
}

// Describes the kernel from its live fields and spans, not from the description it was built from.
// The builder stores the result in the node, and passes_state_check compares against it later. A
// node without a block yields None.
NodeStateLayout live_state_layout(const NodeKernel& k) noexcept {
  if (!k.block) return state_layout::None{};
  switch (k.kind) {
    case EffectKind::StereoWidth: return state_layout::Width{storage_of<WidthKernel>()};
    case EffectKind::Compressor:
      return state_layout::Compressor{storage_of<CompressorKernel>(), state<CompressorKernel>(k).sample_rate};
    case EffectKind::MixCompressor:
      return state_layout::MixCompressor{storage_of<MixCompressorKernel>(),
                                         state<MixCompressorKernel>(k).detector.sample_rate};
    case EffectKind::Drive: return state_layout::Drive{storage_of<DriveKernel>()};
    case EffectKind::Chorus: {
      const auto& c = state<ChorusKernel>(k);
      state_layout::Chorus l{storage_of<ChorusKernel>()};
      for (std::size_t i = 0; i < 2; ++i) {
        l.capacity[i] = l.length[i] = c.channels[i].ring.size();
        l.sample_rate[i] = c.channels[i].sample_rate;
      }
      return l;
    }
    case EffectKind::Phaser: {
      const auto& p = state<PhaserKernel>(k);
      return state_layout::Phaser{storage_of<PhaserKernel>(), p.channels[0].stages, p.channels[0].sample_rate,
                                  p.channels[1].sample_rate};
    }
    case EffectKind::EqBand: return state_layout::EqBand{storage_of<EqBiquad>(), state<EqBiquad>(k).sample_rate()};
    case EffectKind::Delay: {
      const auto& d = state<DelayKernel>(k);
      return state_layout::Delay{storage_of<DelayKernel>(), d.left.size(), d.sample_rate, d.feedback_coefficient,
                                 d.mix_coefficient};
    }
    case EffectKind::PlateReverb: {
      const auto& r = state<PlateReverbKernel>(k);
      // Adds up all 17 delay lines: the pre-delay and four each of input, modulated, tank and
      // output. With the builder's lengths at 48 kHz this is 9601 + 1464 + 3826 + 8384 + 4190 =
      // 27465 frames.
      std::uint64_t frames = r.pre_delay.data.size();
      for (std::size_t i = 0; i < 4; ++i) {
        frames += r.input_stages[i].ring.data.size() + r.modulated[i].ring.data.size() + r.tank[i].data.size() +
                  r.output_stages[i].ring.data.size();
      }
      return state_layout::PlateReverb{storage_of<PlateReverbKernel>(), frames, r.modulation_depth, r.sample_rate};
    }
    default: return state_layout::None{};
  }
}

// Works in place. The lengths are compared before a sample is written, so a refused call leaves
// both buffers as they were; empty buffers succeed.
tl::expected<void, EffectError> EffectGraph::process_block(std::span<float> left, std::span<float> right) noexcept {
  if (left.size() != right.size()) return tl::unexpected(EffectError{EffectErrorKind::UnequalChannels, 0});
  for (std::size_t i = 0; i < left.size(); ++i) {
    const StereoFrame out = process_frame(left[i], right[i]);
    left[i] = out.left;
    right[i] = out.right;
  }
  return {};
}

StereoFrame EffectGraph::process_frame(float left, float right) noexcept {
  const StereoFrame input{static_cast<float>(sanitize_sample(static_cast<double>(left), kSignalLimit)),
                          static_cast<float>(sanitize_sample(static_cast<double>(right), kSignalLimit))};
  // A node reads what its sources stored earlier in this same pass, so order_ must list sources
  // first, which the builder's check_graph enforces. Nodes absent from order_ are not run and keep
  // the silence that reset wrote.
  for (const std::uint64_t g : order_) {
    EffectNode& node = nodes_[g];
    // Input frame.
    StereoFrame in = input;
    if (node.kernel.kind != EffectKind::Input) {
      double l = 0.0;
      double r = 0.0;
      // A node without inputs keeps the zero sums and so receives silence. The sum stays in double
      // and is narrowed once at the end.
      for (const EffectInput& pair : inputs_[g]) {
        l += pair.weight * static_cast<double>(outputs_[pair.source].left);
        r += pair.weight * static_cast<double>(outputs_[pair.source].right);
      }
      in = {static_cast<float>(sanitize_sample(l, kSignalLimit)), static_cast<float>(sanitize_sample(r, kSignalLimit))};
    }
    // Parameter step.
    if (!node.resting) {
      const std::size_t count = std::min(node.parameters.size(), kEffectSlots);
      bool settled = true;
      for (std::size_t i = 0; i < count; ++i) {
        node.slots[i] = node.parameters[i].value.next();
        // next() has already run on the line above, so the short circuit skips only the settled()
        // query and never a smoothing step.
        settled = settled && node.parameters[i].value.settled();
      }
      hand_slots(node, node.slots);
      // Set after the hand-over, so the frame in which the last smoother settles still delivers
      // its end value. Later frames skip the step until set_parameter, prime or a state hand-over
      // clears the flag.
      node.resting = settled;
    }
    const SlotValues& slots = node.slots;
    // Kernel.
    EffectFrame out;
    NodeKernel& k = node.kernel;
    switch (k.kind) {
      case EffectKind::Input: out = {in.left, in.right}; break;
      case EffectKind::GainBalance: out = gain_balance_kernel(in.left, in.right, slots); break;
      case EffectKind::Gain: out = gain_kernel(in.left, in.right, slots); break;
      case EffectKind::EqBand: {
        const EqFrame y = state<EqBiquad>(k).process(in.left, in.right);
        out = {y.left, y.right};
        break;
      }
      case EffectKind::Delay: out = state<DelayKernel>(k).process(in.left, in.right); break;
      case EffectKind::PlateReverb: out = state<PlateReverbKernel>(k).process(in.left, in.right); break;
      case EffectKind::StereoWidth: out = state<WidthKernel>(k).process(in.left, in.right); break;
      case EffectKind::Compressor: out = state<CompressorKernel>(k).process(in.left, in.right); break;
      case EffectKind::MixCompressor: out = state<MixCompressorKernel>(k).process(in.left, in.right); break;
      case EffectKind::Drive: out = state<DriveKernel>(k).process(in.left, in.right); break;
      case EffectKind::Chorus: out = state<ChorusKernel>(k).process(in.left, in.right); break;
      case EffectKind::Phaser: out = state<PhaserKernel>(k).process(in.left, in.right); break;
    }
    // Store.
    outputs_[g] = {static_cast<float>(sanitize_sample(out.left, kSignalLimit)),
                   static_cast<float>(sanitize_sample(out.right, kSignalLimit))};
  }
  return outputs_[output_index_];
}

void EffectGraph::hand_slots(EffectNode& node, const SlotValues& slots) noexcept {
  NodeKernel& k = node.kernel;
  switch (k.kind) {
    case EffectKind::EqBand:
      // Shapes 0 to 2 use three slots; the other shapes declare two, so slot 1 moves to the third
      // argument and the second is fixed at 0. With the default values, shape 3 turns slots 1000
      // and 0.707 into set(1000, 0, 0.707, 3).
      if (node.shape_byte <= 2) {
        state<EqBiquad>(k).set(slots[0], slots[1], slots[2], node.shape_byte);
      } else {
        state<EqBiquad>(k).set(slots[0], 0.0, slots[1], node.shape_byte);
      }
      break;
    case EffectKind::Delay: state<DelayKernel>(k).step_slots(slots); break;
    case EffectKind::PlateReverb: state<PlateReverbKernel>(k).step_slots(slots); break;
    case EffectKind::StereoWidth: state<WidthKernel>(k).step_slots(slots); break;
    case EffectKind::Compressor: state<CompressorKernel>(k).step_slots(slots); break;
    case EffectKind::MixCompressor: state<MixCompressorKernel>(k).step_slots(slots); break;
    case EffectKind::Drive: state<DriveKernel>(k).step_slots(slots); break;
    case EffectKind::Chorus: state<ChorusKernel>(k).step_slots(slots); break;
    case EffectKind::Phaser: state<PhaserKernel>(k).step_slots(slots); break;
    case EffectKind::Input:
    case EffectKind::GainBalance:
    case EffectKind::Gain: break;  // read every frame by the kernel
  }
}

// Brings a freshly filled graph to its starting point without advancing the smoothers.
void EffectGraph::prime() noexcept {
  for (EffectNode& node : nodes_) {
    const std::size_t count = std::min(node.parameters.size(), kEffectSlots);
    for (std::size_t i = 0; i < count; ++i) node.slots[i] = node.parameters[i].value.current();
    // Must come before reset(): the delay and chorus resets copy their targets into the running
    // values, and those targets are set by this call.
    hand_slots(node, node.slots);
    node.resting = false;
  }
  reset();
}

// Shared by set_parameter and check_parameter, so both accept exactly the same requests.
const EffectParameter* EffectGraph::find_parameter(std::uint32_t node_id, std::uint8_t parameter_id,
                                                   double value) const noexcept {
  // Refused before the lookup, because NaN would pass through the clamp in set_parameter and
  // become a target.
  if (!std::isfinite(value)) return nullptr;
  const EffectNode* node = find_node(node_id);
  if (node == nullptr) return nullptr;
  for (const EffectParameter& p : node->parameters) {
    if (p.id == parameter_id) return &p;
  }
  return nullptr;
}

bool EffectGraph::set_parameter(std::uint32_t node_id, std::uint8_t parameter_id, double value) noexcept {
  auto* p = const_cast<EffectParameter*>(find_parameter(node_id, parameter_id, value));
  if (p == nullptr) return false;
  // A resting node does not step its smoothers, so without this the new target would have no
  // effect.
  const_cast<EffectNode*>(find_node(node_id))->resting = false;
  double v = std::clamp(value, p->minimum, p->maximum);
  // Rounded after the clamp: with a range of 0 to 4, an integer parameter turns 7.2 into 4 and 2.6
  // into 3.
  if (p->integer != 0) v = std::round(v);
  p->value.set_target(v);
  return true;
}

bool EffectGraph::check_parameter(std::uint32_t node_id, std::uint8_t parameter_id, double value) const noexcept {
  return find_parameter(node_id, parameter_id, value) != nullptr;
}

const EffectNode* EffectGraph::find_node(std::uint32_t node_id) const noexcept {
  for (const EffectNode& n : nodes_) {
    if (n.node_id == node_id) return &n;
  }
  return nullptr;
}

// Compares structure only; parameter values and declarations play no part. Nodes and inputs must
// appear in the same order.
bool EffectGraph::matches_layout(const EffectGraphLayout& layout) const noexcept {
  if (layout.layout_identity != layout_identity_ || layout.nodes.size() != nodes_.size()) return false;
  if (nodes_[output_index_].node_id != layout.output_node_id) return false;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const EffectNode& node = nodes_[i];
    const EffectLayoutNode& want = layout.nodes[i];
    const auto kind = static_cast<EffectKind>(node.kind_byte);
    if (want.kind_byte != node.kind_byte || want.node_id != node.node_id) return false;
    // Shape, and size on the next line, count only for the kinds that use them; a difference on
    // another kind is ignored.
    if ((kind == EffectKind::EqBand || kind == EffectKind::Drive) && want.shape_byte != node.shape_byte) return false;
    if ((kind == EffectKind::Delay || kind == EffectKind::Phaser) && want.size_value != node.size_value) return false;
    if (want.inputs.size() != inputs_[i].size()) return false;
    for (std::size_t j = 0; j < want.inputs.size(); ++j) {
      const EffectInput& pair = inputs_[i][j];
      // The layout names sources by node id while the graph stores indices, so the index is
      // checked for range and then translated.
      if (pair.source >= nodes_.size() || nodes_[pair.source].node_id != want.inputs[j].source_node_id) return false;
      if (!same_bits(pair.weight, want.inputs[j].weight)) return false;
    }
  }
  return true;
}

// Clears running state but keeps parameters, slots and kernel settings, so playing can resume at
// once with the same sound.
void EffectGraph::reset() noexcept {
  for (EffectNode& node : nodes_) {
    NodeKernel& k = node.kernel;
    switch (k.kind) {
      case EffectKind::EqBand: state<EqBiquad>(k).reset(); break;
      case EffectKind::Delay: state<DelayKernel>(k).reset(); break;
      case EffectKind::PlateReverb: state<PlateReverbKernel>(k).reset(); break;
      case EffectKind::Compressor: state<CompressorKernel>(k).reset(); break;
      case EffectKind::MixCompressor: state<MixCompressorKernel>(k).reset(); break;
      case EffectKind::Chorus: state<ChorusKernel>(k).reset(); break;
      case EffectKind::Phaser: state<PhaserKernel>(k).reset(); break;
      default: break;  // no running state
    }
  }
  // Also silences nodes outside order_, whose stored frame is never overwritten by process_frame.
  std::fill(outputs_.begin(), outputs_.end(), StereoFrame{});
}

bool EffectGraph::is_compatible(const EffectGraph& next, const EffectGraph& old) noexcept {
  if (next.family_ != old.family_) return false;
  for (const EffectNode& node : next.nodes_) {
    const EffectNode* o = counterpart(node, old.nodes_);
    // A node without a counterpart is fine; a single matched pair that disagrees rejects the whole
    // hand-over.
    if (o != nullptr && !nodes_compatible(node, *o)) return false;
  }
  return true;
}

bool EffectGraph::take_state_from(EffectGraph& next, EffectGraph& old) noexcept {
  // Every pair is checked before the first swap, so a refusal leaves both graphs untouched.
  if (!is_compatible(next, old)) return false;
  for (EffectNode& node : next.nodes_) {
    auto* o = const_cast<EffectNode*>(counterpart(node, old.nodes_));
    if (o == nullptr) continue;
    // Swapping rather than copying leaves the old graph with the new node's kernel, so both graphs
    // still own a complete set of blocks.
    std::swap(node.kernel, o->kernel);
    // Each kernel now sits beside slots it was not set from, so both nodes have to step and hand
    // over their slots again.
    node.resting = false;
    o->resting = false;
    for (EffectParameter& p : node.parameters) {
      for (EffectParameter& q : o->parameters) {
        if (q.id != p.id) continue;
        std::swap(p.value, q.value);
        // The smoother carries on from the old value and then heads for the new setting: an old
        // gain of 0.5 with 1.0 configured moves from 0.5 toward 1.0. A NaN here means nothing was
        // configured, and the old target stays. Setting it before the swap would change the wrong
        // smoother.
        if (std::isfinite(p.configured)) p.value.set_target(p.configured);
        break;
      }
    }
  }
  return true;
}

}  // namespace tambrelo
