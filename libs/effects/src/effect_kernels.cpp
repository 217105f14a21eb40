// Settings, resets and block carving of the effect node kernels. Settings that
// need exponentials, powers or trigonometry run only when a slot value changed.

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/effects/delay_kernel.hpp"
#include "tambrelo/effects/drive_kernel.hpp"
#include "tambrelo/effects/dynamics_kernel.hpp"
#include "tambrelo/effects/modulation_kernel.hpp"
#include "tambrelo/effects/plate_reverb_kernel.hpp"

namespace tambrelo {
namespace {

// The kernel state at the start of its block. Its last applied slot values
// start as NaN, so that the first parameter step applies every slot.
template <class T>
T* construct(BlockCarver& carver) noexcept {
  T* k = carver.object<T>();
  // Null means a measuring run. Callers that also need arrays go on carving them, or the measured
  // size would fall short.
  if (k == nullptr) return nullptr;
  new (k) T{};
  using Value = typename decltype(k->applied)::value_type;
  k->applied.fill(std::numeric_limits<Value>::quiet_NaN());
  return k;
}

// 1 - e^(-1/(seconds x rate)), with the time at least a microsecond.
float time_coefficient(float ms, float rate) noexcept {
  // 10 ms at 48 kHz gives 1 - e^(-1/480), about 0.00208. The lower bound keeps a time of zero from
  // dividing by zero.
  return 1.0f - std::exp(-1.0f / (std::max(ms / 1000.0f, 0.000001f) * rate));
}

// Takes N slots beginning at first; the caller must keep first + N within the slot array.
template <std::size_t N>
std::array<float, N> narrowed(const SlotValues& slots, std::size_t first = 0) noexcept {
  std::array<float, N> v{};
  for (std::size_t i = 0; i < N; ++i) v[i] = static_cast<float>(slots[first + i]);
  return v;
}

}  // namespace

// Gives the starting value of a parameter that has no configured one. The tables follow the slot
// order in which each kernel reads its settings, so reordering slots means reordering both.
double effect_slot_default(EffectKind kind, std::uint8_t shape, std::size_t slot) noexcept {
  static constexpr double kDelay[] = {350.0, 0.35, 0.25, 4500.0, 80.0, 0.0};
  static constexpr double kReverb[] = {0.5, 0.5, 0.25, 0.0};
  static constexpr double kCompressor[] = {1.0, -20.0, 4.0, 10.0, 120.0, 6.0, 0.0, 0.95, 60.0};
  static constexpr double kChorus[] = {2.0, 0.8, 0.5, 0.7, 0.35, 14.0, 6.0};
  static constexpr double kPhaser[] = {0.5, 1.0, 0.0, 0.5};
  // A slot past the end of its table gets 0.
  auto pick = [slot](const auto& table) { return slot < std::size(table) ? table[slot] : 0.0; };
  switch (kind) {
    case EffectKind::GainBalance: return slot == 0 ? 1.0 : 0.0;
    case EffectKind::Gain: return slot == 0 ? 1.0 : 0.0;
    case EffectKind::EqBand: {
      const double peaking[] = {1000.0, 0.0, 0.707};
      const double pass[] = {1000.0, 0.707};
      return shape <= 2 ? pick(peaking) : pick(pass);
    }
    case EffectKind::Delay: return pick(kDelay);
    case EffectKind::PlateReverb: return pick(kReverb);
    case EffectKind::StereoWidth: return slot == 0 ? 1.0 : 0.0;
    case EffectKind::Compressor: return pick(kCompressor);
    // This kind has no on/off slot, so it reads the compressor table shifted by one: slot 0 gives
    // -20 and slot 5 gives 0. Slot 6 is its mix and starts at 1.
    case EffectKind::MixCompressor: return slot < 6 ? kCompressor[slot + 1] : (slot == 6 ? 1.0 : 0.0);
    case EffectKind::Drive: return slot == 1 ? 1.0 : 0.0;
    case EffectKind::Chorus: return pick(kChorus);
    case EffectKind::Phaser: return pick(kPhaser);
    case EffectKind::Input: break;
  }
  return 0.0;
}

// Delay.

DelayKernel* DelayKernel::carve(BlockCarver& carver, std::size_t ring_length) noexcept {
  auto* k = construct<DelayKernel>(carver);
  // Carved before k is tested, so that a measuring run counts both rings.
  auto left = carver.array<float>(ring_length);
  auto right = carver.array<float>(ring_length);
  if (k != nullptr) {
    k->left = left;
    k->right = right;
  }
  return k;
}

void DelayKernel::step_slots(const SlotValues& slots) noexcept {
  for (std::size_t i = 0; i < 6; ++i) {
    // Compared by bits, so a slot that keeps the same NaN counts as unchanged; with != it would
    // run the exponentials again on every step.
    if (std::bit_cast<std::uint64_t>(slots[i]) != std::bit_cast<std::uint64_t>(applied[i])) {
      apply(slots);
      return;
    }
  }
}

// Turns six slots into targets and coefficients. A value that is not finite falls back to the
// number given beside it.
void DelayKernel::apply(const SlotValues& slots) noexcept {
  const double sr = sample_rate;
  const auto length = static_cast<double>(left.size());
  // 350 ms at 48 kHz is 16800 frames. The cap is the ring length less 2, so a ring of 24002 frames
  // allows at most 24000.
  target_delay = std::clamp(std::max(finite_or(slots[0], 350.0), 0.0) * sr / 1000.0, 1.0, length - 2.0);
  const double glide_ms = std::min(std::max(finite_or(slots[4], 80.0), 0.0), 5000.0);
  // A glide of 0 ms means an immediate jump and avoids dividing by zero; 80 ms at 48 kHz gives
  // about 0.00026.
  glide = glide_ms == 0.0 ? 1.0 : 1.0 - std::exp(-1.0 / (glide_ms / 1000.0 * sr));
  // The upper bound follows the rate and is 21600 Hz at 48 kHz.
  const double cutoff = sanitize(slots[3], 4500.0, 200.0, 0.45 * sr);
  damping = 1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / sr);
  target_feedback = std::min(std::max(finite_or(slots[1], 0.35), 0.0), 0.98);
  target_mix = std::min(std::max(finite_or(slots[2], 0.25), 0.0), 1.0);
  // A NaN compares false and so turns ping-pong off.
  ping_pong = slots[5] >= 0.5 ? 1 : 0;
  // While started is 0 the delay takes its target at once; after that only the target moves here.
  if (started == 0) current_delay = target_delay;
  std::copy_n(slots.begin(), 6, applied.begin());
}

// Empties the rings and ends all glides at their targets. Clearing started lets the next apply
// place the delay directly again.
void DelayKernel::reset() noexcept {
  write = 0;
  std::fill(left.begin(), left.end(), 0.0f);
  std::fill(right.begin(), right.end(), 0.0f);
  damp = {};
  current_delay = target_delay;
  started = 0;
  // A target that is not finite leaves the running value as it was.
  if (std::isfinite(target_feedback)) feedback = target_feedback;
  if (std::isfinite(target_mix)) mix = target_mix;
}

// Plate reverb.

PlateReverbKernel* PlateReverbKernel::carve(BlockCarver& carver, const Shape& shape) noexcept {
  auto* k = construct<PlateReverbKernel>(carver);
  auto pre = carver.array<float>(shape.pre_delay);
  // Indices 0 to 3 are the input rings, 4 to 7 the modulated, 8 to 11 the tank and 12 to 15 the
  // output rings. The assignments further down rely on this numbering.
  std::array<std::span<float>, 16> rings;
  for (std::size_t i = 0; i < 4; ++i) {
    rings[i] = carver.array<float>(shape.input[i]);
    // Holds the base delay plus the full modulation swing and one frame: 673 + 12 + 1 = 686 at 48
    // kHz.
    rings[4 + i] = carver.array<float>(shape.base_delay[i] + shape.modulation_depth + 1);
    rings[8 + i] = carver.array<float>(shape.tank[i]);
    rings[12 + i] = carver.array<float>(shape.output[i]);
  }
  // Only after the last array is carved may a measuring run leave.
  if (k == nullptr) return nullptr;
  k->pre_delay.data = pre;
  for (std::size_t i = 0; i < 4; ++i) {
    k->input_stages[i] = {{rings[i], 0}, shape.input_coefficient[i]};
    k->modulated[i] = {{rings[4 + i], 0}, shape.base_delay[i], shape.modulated_coefficient[i]};
    k->tank[i].data = rings[8 + i];
    k->output_stages[i] = {{rings[12 + i], 0}, shape.output_coefficient[i]};
  }
  k->lfo_increment = shape.lfo_increment;
  k->modulation_depth = shape.modulation_depth;
  k->dc_coefficient = shape.dc_coefficient;
  k->sample_rate = shape.sample_rate;
  return k;
}

void PlateReverbKernel::step_slots(const SlotValues& slots) noexcept {
  if (slots[0] == applied[0] && slots[1] == applied[1] && slots[2] == applied[2] && slots[3] == applied[3]) return;
  const auto v = narrowed<4>(slots);
  // A slot that is not finite keeps the earlier setting, here and in the three lines below.
  if (std::isfinite(v[0])) decay = std::clamp(v[0], 0.0f, 0.999f);
  if (std::isfinite(v[1])) damping = std::clamp(v[1], 0.0f, 0.999f);
  if (std::isfinite(v[2])) mix = std::clamp(v[2], 0.0f, 1.0f);
  if (std::isfinite(v[3])) pre_delay_ms = std::clamp(v[3], 0.0f, 200.0f);
  // The cutoff falls as damping rises: 11000 Hz at 0, 6250 Hz at 0.5 and about 1510 Hz at 0.999.
  damping_coefficient =
      1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * ((1.0f - damping) * 9500.0f + 1500.0f) / sample_rate);
  std::copy_n(slots.begin(), 4, applied.begin());
}

// Clears sound and filter memory and restarts the LFOs, but keeps settings and coefficients.
void PlateReverbKernel::reset() noexcept {
  auto clear = [](ReverbRing& r) {
    std::fill(r.data.begin(), r.data.end(), 0.0f);
    r.write = 0;
  };
  clear(pre_delay);
  for (std::size_t i = 0; i < 4; ++i) {
    clear(input_stages[i].ring);
    clear(modulated[i].ring);
    clear(tank[i]);
    clear(output_stages[i].ring);
  }
  damp_state = {};
  dc_state = {};
  // The four phases start a sixth of a turn apart, from 0 to half a turn.
  lfo_phase = {0.0f, 1.0471976f, 2.0943952f, 3.1415927f};
}

// Compressor and mix compressor.

void CompressorDetector::configure(const SlotValues& slots, std::size_t first, float rate) noexcept {
  // The compressor passes first = 1, because its slot 0 is the on/off switch; the mix compressor
  // passes 0.
  const auto v = narrowed<6>(slots, first);
  threshold = sanitize(v[0], -20.0f, -120.0f, 0.0f);
  ratio = sanitize(v[1], 4.0f, 1.0f, 100.0f);
  attack_ms = sanitize(v[2], 10.0f, 0.01f, 1000.0f);
  release_ms = sanitize(v[3], 120.0f, 1.0f, 5000.0f);
  knee = sanitize(v[4], 6.0f, 0.0f, 48.0f);
  makeup_db = sanitize(v[5], 0.0f, -24.0f, 48.0f);
  sample_rate = rate;
  attack_coefficient = time_coefficient(attack_ms, rate);
  release_coefficient = time_coefficient(release_ms, rate);
  // Decibels to a linear factor: 6 dB gives about 1.995.
  makeup = std::pow(10.0f, makeup_db / 20.0f);
}

CompressorKernel* CompressorKernel::carve(BlockCarver& carver) noexcept { return construct<CompressorKernel>(carver); }

void CompressorKernel::step_slots(const SlotValues& slots) noexcept {
  const auto v = narrowed<9>(slots);
  // Compared after narrowing, so a change too small for a float does not recompute anything.
  if (v == applied) return;
  apply(v);
}

void CompressorKernel::apply(const std::array<float, 9>& v) noexcept {
  SlotValues wide{};
  // configure reads from SlotValues, so the narrowed values are widened again with their slot
  // numbers unchanged.
  for (std::size_t i = 0; i < 9; ++i) wide[i] = v[i];
  if (v[0] >= 0.5f) {
    // Switching the stage on starts it from no reduction at the build rate.
    const bool was_on = stage_on != 0;
    const float rate = was_on ? stage.sample_rate : std::max(sample_rate, 1000.0f);
    const float reduction = stage.reduction;
    stage.configure(wide, 1, rate);
    // A stage that was already on keeps its present reduction, so a settings change does not make
    // the level jump.
    stage.reduction = was_on ? reduction : 0.0f;
    stage_on = 1;
  } else {
    stage_on = 0;
  }
  // The ceiling and the limiter release are set even while the stage is off.
  ceiling = sanitize(v[7], 0.95f, 0.01f, 1.0f);
  const float release_ms = sanitize(v[8], 60.0f, 1.0f, 5000.0f);
  // The release is at least 1 ms, so no further lower bound is needed; 60 ms at 48 kHz gives about
  // 0.000347.
  limiter_release = 1.0f - std::exp(-1.0f / (release_ms * sample_rate / 1000.0f));
  applied = v;
}

MixCompressorKernel* MixCompressorKernel::carve(BlockCarver& carver) noexcept {
  return construct<MixCompressorKernel>(carver);
}

void MixCompressorKernel::step_slots(const SlotValues& slots) noexcept {
  const auto v = narrowed<6>(slots);
  if (v != applied) {
    const float reduction = detector.reduction;
    detector.configure(slots, 0, detector.sample_rate);
    detector.reduction = reduction;
    applied = v;
  }
  // Slot 6 is not among the six compared values, so it is copied on each step; inside the test
  // above, a change of mix alone would be missed.
  mix = static_cast<float>(slots[6]);
}

// Drive.

DriveKernel* DriveKernel::carve(BlockCarver& carver, std::uint8_t curve) noexcept {
  auto* k = construct<DriveKernel>(carver);
  if (k != nullptr) {
    // Both channels must carry the node's shape, since the graph's state check compares each of
    // them with it.
    for (DriveChannel& c : k->channels) c.curve = curve;
  }
  return k;
}

// Chorus.

ChorusKernel* ChorusKernel::carve(BlockCarver& carver, std::size_t ring_length, float sample_rate) noexcept {
  auto* k = construct<ChorusKernel>(carver);
  auto left = carver.array<float>(ring_length);
  auto right = carver.array<float>(ring_length);
  if (k != nullptr) {
    k->channels[0].ring = left;
    k->channels[1].ring = right;
    for (ChorusChannel& c : k->channels) c.sample_rate = sample_rate;
  }
  return k;
}

void ChorusKernel::step_slots(const SlotValues& slots) noexcept {
  const auto v = narrowed<7>(slots);
  if (v == applied) return;
  // 2.4 becomes 2 voices, while 0 or a value that is not finite becomes 1. The cap of 4 matches
  // the fourth voice from which the builder sizes the ring.
  const float voices = std::isfinite(v[0]) ? std::clamp(std::round(v[0]), 0.0f, 4.0f) : 1.0f;
  for (ChorusChannel& c : channels) {
    c.voices = voices < 1.0f ? 1 : static_cast<std::uint64_t>(voices);
    c.rate = sanitize(v[1], 0.8f, 0.01f, 16.0f);
    c.depth = sanitize(v[2], 0.5f, 0.0f, 1.0f);
    c.spread = sanitize(v[3], 0.7f, 0.0f, 1.0f);
    c.mix = sanitize(v[4], 0.35f, 0.0f, 1.0f);
    // The upper limits of 30 ms here and 12 ms below are the ones the builder's ring length is
    // computed from; raising either requires a longer ring.
    c.base_ms = sanitize(v[5], 14.0f, 1.0f, 30.0f);
    c.modulation_ms = sanitize(v[6], 6.0f, 0.0f, 12.0f);
    // Only the targets move here; reset is where this code brings the running depth and mix level
    // with them.
    c.target_depth = c.depth;
    c.target_mix = c.mix;
  }
  applied = v;
}

void ChorusKernel::reset() noexcept {
  for (ChorusChannel& c : channels) {
    std::fill(c.ring.begin(), c.ring.end(), 0.0f);
    c.write = 0;
    c.phase = 0.0f;
    if (std::isfinite(c.target_depth)) c.current_depth = c.target_depth;
    if (std::isfinite(c.target_mix)) c.current_mix = c.target_mix;
  }
}

// Phaser.

PhaserKernel* PhaserKernel::carve(BlockCarver& carver, std::uint32_t stages, float sample_rate) noexcept {
  auto* k = construct<PhaserKernel>(carver);
  std::array<std::span<float>, 8> arrays;
  // Four arrays for each of two channels, one element per stage. Channel 1 starts at index 4.
  for (auto& a : arrays) a = carver.array<float>(stages);
  if (k == nullptr) return nullptr;
  for (std::size_t c = 0; c < 2; ++c) {
    PhaserChannel& ch = k->channels[c];
    ch.x1 = arrays[4 * c];
    ch.x2 = arrays[4 * c + 1];
    ch.y1 = arrays[4 * c + 2];
    ch.y2 = arrays[4 * c + 3];
    ch.stages = stages;
    ch.sample_rate = sample_rate;
  }
  return k;
}

void PhaserKernel::step_slots(const SlotValues& slots) noexcept {
  const auto v = narrowed<4>(slots);
  if (v == applied) return;
  for (PhaserChannel& c : channels) {
    c.rate = v[0];
    c.depth = std::clamp(v[1], 0.0f, 1.0f);
    c.blend = std::clamp(v[2], -0.95f, 0.95f);
    c.mix = std::clamp(v[3], 0.0f, 1.0f);
  }
  // Stored last, so that the next step with equal values returns early.
  applied = v;
}

void PhaserKernel::reset() noexcept {
  for (PhaserChannel& c : channels) {
    // The list copies spans, not samples, so the fill reaches the carved arrays themselves.
    for (auto a : {c.x1, c.x2, c.y1, c.y2}) std::fill(a.begin(), a.end(), 0.0f);
    c.phase = 0.0f;
  }
}

// Blocks.

KernelBlock KernelBlock::allocate(std::size_t bytes, std::size_t alignment) {
  KernelBlock block;
  // Throws std::bad_alloc on failure, which the builder turns into a Storage error.
  auto* p = static_cast<std::byte*>(::operator new (bytes, std::align_val_t{alignment}));
  // The carve functions do not write to their rings, so the zeros set here are what makes a new
  // block start silent.
  std::fill_n(p, bytes, std::byte{0});
  // Memory from aligned new must be freed with the same alignment, so the deleter carries it.
  block.data_ = std::unique_ptr<std::byte, Free>(p, Free{alignment});
  block.bytes_ = bytes;
  return block;
}

}  // namespace tambrelo
