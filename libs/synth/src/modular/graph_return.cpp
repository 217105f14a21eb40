/*
 * Brings the oversampled stereo graph output down to one frame per call and applies gain and
 * level. A GraphReturn holds one of two forms for life, chosen at construction by whether kernels
 * are given: a legacy history, or a shared-kernel form with a decimator per channel. In the shared
 * form, gain passes through a delay line before decimation and level is applied after it. While
 * both channels carry identical bits since the last reset, only the left decimator runs.
 */
#include "tambrelo/synth/modular/graph_return.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/same_bits.hpp"

namespace tambrelo {

namespace {

// Masks for rings of 128 and 64 slots. Unsigned subtraction wraps correctly under them: position 2
// minus 5 gives slot 125. The rings must stay longer than the furthest delays read, 78 and 46.
constexpr std::size_t kFirMask = 127;
constexpr std::size_t kHalfbandMask = 63;
constexpr std::size_t kFirTaps = kDecimatorTaps;        // 79
constexpr std::size_t kHalfbandValues = kHalfbandTaps;  // 24
constexpr std::size_t kMaxSubSamples = 4;

const double* fir_taps(const HostReturnPlan& k) noexcept { return k.values.data() + kHalfbandValues; }

void enter_fir(ReturnDecimatorState& s, double x) noexcept {
  s.fir_position = (s.fir_position + 1) & kFirMask;
  s.fir[s.fir_position] = x;
}

// Sum of FIR[j] x ring[newest - j] from -0, j increasing.
double fir_output(const ReturnDecimatorState& s, const HostReturnPlan& k) noexcept {
  const double* taps = fir_taps(k);
  // Starting from -0 keeps the sign when every product is -0; a +0 start would turn that sum into
  // +0.
  double sum = -0.0;
  for (std::size_t j = 0; j < kFirTaps; ++j) sum += taps[j] * s.fir[(s.fir_position - j) & kFirMask];
  return sum;
}

// Scans from the end and returns none when all values are zero, so callers choose what an empty
// kernel means.
std::size_t last_nonzero(const double* values, std::size_t count, std::size_t none) noexcept {
  for (std::size_t j = count; j-- > 0;) {
    if (values[j] != 0.0) return j;
  }
  return none;
}

}  // namespace

// Copies only the sample rings and their positions; the kernel handle and mode stay those of this
// state.
void ReturnDecimatorState::copy_history_from(const ReturnDecimatorState& other) noexcept {
  fir = other.fir;
  fir_position = other.fir_position;
  halfband = other.halfband;
  halfband_position = other.halfband_position;
}

double halfband_decimate(ReturnDecimatorState& state, const HostReturnPlan& kernels, double x0, double x1) noexcept {
  state.halfband_position = (state.halfband_position + 1) & kHalfbandMask;
  state.halfband[state.halfband_position] = x0;
  state.halfband_position = (state.halfband_position + 1) & kHalfbandMask;
  state.halfband[state.halfband_position] = x1;
  // x[d]: the sample d places before the newest. The odd taps but the centre
  // are zero.
  const auto x = [&](std::size_t d) { return state.halfband[(state.halfband_position - d) & kHalfbandMask]; };
  double sum = -0.0;
  // The stored coefficients serve the even delays 0, 2 .. 46, and the centre at delay 23 has the
  // fixed weight 0.5.
  for (std::size_t j = 0; j < kHalfbandValues; ++j) sum += kernels.values[j] * x(2 * j);
  return 0.5 * x(23) + sum;
}

double decimate_output(ReturnDecimatorState& state, const HostReturnPlan& kernels, std::uint8_t mode,
                       std::span<const double> sub_samples) noexcept {
  if (mode == 0) return sub_samples[0];
  if (mode == 1) {
    enter_fir(state, sub_samples[0]);
    enter_fir(state, sub_samples[1]);
  } else {
    // The half-band stage reduces four samples to two, then the FIR reduces two to one. Both
    // stages keep history, so the pairs must be taken in time order.
    const double a = halfband_decimate(state, kernels, sub_samples[0], sub_samples[1]);
    const double b = halfband_decimate(state, kernels, sub_samples[2], sub_samples[3]);
    enter_fir(state, a);
    enter_fir(state, b);
  }
  return fir_output(state, kernels);
}

// Gives the longest delay with a nonzero tap, counted in sub-samples.
std::uint64_t return_latency(const HostReturnPlan& kernels, std::uint8_t oversampling_index) noexcept {
  if (oversampling_index == 0) return 0;
  const std::uint64_t f = last_nonzero(fir_taps(kernels), kFirTaps, 0);
  if (oversampling_index == 1) return f;
  // The second twelve half-band coefficients serve the delays 24 .. 46.
  const std::size_t j = last_nonzero(kernels.values.data() + 12, 12, kHalfbandValues);
  const std::uint64_t h = j == kHalfbandValues ? 23 : 2 * (12 + j);
  // The FIR runs at half the sub-sample rate here, so its delay counts double. With f = 78 and j =
  // 11, h is 46 and the result is 202.
  return 2 * f + h;
}

GraphReturn::GraphReturn(std::uint8_t oversampling_index, const SharedBlock<HostReturnPlan>* kernels,
                         const OutputLayout& layout)
    : form_(make_form(oversampling_index, kernels, layout)) {}

std::variant<LegacyStereoHistory, GraphReturn::SharedForm> GraphReturn::make_form(
    std::uint8_t oversampling_index, const SharedBlock<HostReturnPlan>* kernels, const OutputLayout& layout) {
  TAMBRELO_INVARIANT(oversampling_index <= 2, "index out of bounds");
  // 1. The form the layout was planned for.
  if (layout.shared_kernel != (kernels != nullptr)) stop_program("resources and output layout share one program");
  if (kernels == nullptr) return LegacyStereoHistory(oversampling_index);
  // 2. One handle per channel.
  const auto mode = oversampling_index;
  // 3., 4. Latency, gain delay and the silence hold.
  const std::uint64_t latency = return_latency(**kernels, oversampling_index);
  // Each channel clones its own kernel handle. The hold is converted from sub-samples to frames,
  // rounding down: no gain delay and a latency of 202 at index 2 give 202 >> 2 = 50.
  return SharedForm{.left = ReturnDecimatorState{{}, 0, {}, 0, kernels->clone(), mode},
                    .right = ReturnDecimatorState{{}, 0, {}, 0, kernels->clone(), mode},
                    .gain_delay = std::vector<float>(layout.gain_delay_length, 0.0f),
                    .gain_position = 0,
                    .sub_samples = std::size_t{1} << oversampling_index,
                    .latency = latency,
                    .hold = (layout.gain_delay_length + latency) >> oversampling_index,
                    .counter = 0,
                    .mono = true};
}

StereoFrame GraphReturn::sample_shared(SharedForm& f, std::span<const float> left, std::span<const float> right,
                                       float gain, float level) noexcept {
  const std::size_t n = f.sub_samples;
  TAMBRELO_INVARIANT(n <= kMaxSubSamples && left.size() >= n && right.size() >= n, "index out of bounds");
  // 1. The delayed gain per sub-sample.
  std::array<double, kMaxSubSamples> l{};
  std::array<double, kMaxSubSamples> r{};
  bool same = true;
  for (std::size_t i = 0; i < n; ++i) {
    float g = gain;
    if (!f.gain_delay.empty()) {
      TAMBRELO_INVARIANT(f.gain_position < f.gain_delay.size(), "index out of bounds");
      // Reading the slot before overwriting it delays the gain by exactly the ring's length in
      // sub-samples: with length 4 and two sub-samples per frame, a gain takes effect two calls
      // later. An empty ring means no delay.
      g = f.gain_delay[f.gain_position];
      f.gain_delay[f.gain_position] = gain;
      if (++f.gain_position == f.gain_delay.size()) f.gain_position = 0;
    }
    l[i] = static_cast<double>(left[i]) * static_cast<double>(g);
    r[i] = static_cast<double>(right[i]) * static_cast<double>(g);
    same = same && same_bits(l[i], r[i]);
  }
  // 2. Silence once the gain has stayed 0 for the hold.
  if (gain != 0.0f || std::isnan(gain)) {
    // A nonzero or NaN gain refills the counter, and each frame of zero gain takes one off. It
    // does not mute anything here; it is only reported through silence_counter().
    f.counter = f.hold;
  } else if (f.counter > 0) {
    --f.counter;
  }
  const HostReturnPlan& k = *f.left.kernels;
  const auto mode = f.left.mode;
  // 3. One decimator while the channels agree.
  if (same && f.mono) {
    const float y = static_cast<float>(decimate_output(f.left, k, mode, std::span(l).first(n))) * level;
    return {y, y};
  }
  // 4. The right channel starts from the left one's history.
  if (f.mono) {
    // The right ring has stood still while mono held, and the left one holds what both channels
    // received. The copy must come before the left decimation below, or the right channel would
    // inherit this frame's left samples. Mono then stays off until a reset or a checkpoint copy.
    f.right.copy_history_from(f.left);
    f.mono = false;
  }
  const float y_left = static_cast<float>(decimate_output(f.left, k, mode, std::span(l).first(n))) * level;
  const float y_right = static_cast<float>(decimate_output(f.right, k, mode, std::span(r).first(n))) * level;
  return {y_left, y_right};
}

StereoFrame GraphReturn::sample(std::span<const float> left, std::span<const float> right, float gain,
                                float level) noexcept {
  if (auto* shared = std::get_if<SharedForm>(&form_)) return sample_shared(*shared, left, right, gain, level);
  return std::get_if<LegacyStereoHistory>(&form_)->decimate(left, right, gain * level);
}

void GraphReturn::copy_checkpoint(const GraphReturn& from) noexcept {
  if (form_.index() != from.form_.index()) stop_program("same program and resources bind return law");
  if (auto* legacy = std::get_if<LegacyStereoHistory>(&form_)) {
    legacy->copy_checkpoint(*std::get_if<LegacyStereoHistory>(&from.form_));
    return;
  }
  SharedForm& to = *std::get_if<SharedForm>(&form_);
  const SharedForm& f = *std::get_if<SharedForm>(&from.form_);
  // Equal lengths keep the copy below within the existing buffer and the copied gain position in
  // range.
  if (to.gain_delay.size() != f.gain_delay.size()) stop_program("same program and resources bind return law");
  to.left.copy_history_from(f.left);
  to.right.copy_history_from(f.right);
  std::copy(f.gain_delay.begin(), f.gain_delay.end(), to.gain_delay.begin());
  to.gain_position = f.gain_position;
  to.sub_samples = f.sub_samples;
  to.hold = f.hold;
  to.counter = f.counter;
  to.mono = f.mono;
}

// Clears the signal history and returns to mono, but keeps the kernels, mode, latency and hold,
// which were fixed at construction.
void GraphReturn::reset() noexcept {
  if (auto* legacy = std::get_if<LegacyStereoHistory>(&form_)) {
    legacy->reset();
    return;
  }
  SharedForm& f = *std::get_if<SharedForm>(&form_);
  for (ReturnDecimatorState* channel : {&f.left, &f.right}) {
    channel->fir.fill(0.0);
    channel->fir_position = 0;
    channel->halfband.fill(0.0);
    channel->halfband_position = 0;
  }
  std::fill(f.gain_delay.begin(), f.gain_delay.end(), 0.0f);
  f.gain_position = 0;
  f.counter = 0;
  f.mono = true;
}

std::size_t GraphReturn::sub_samples() const noexcept {
  if (const auto* shared = std::get_if<SharedForm>(&form_)) return shared->sub_samples;
  return std::get_if<LegacyStereoHistory>(&form_)->sub_samples();
}

bool GraphReturn::mono() const noexcept {
  if (const auto* shared = std::get_if<SharedForm>(&form_)) return shared->mono;
  return std::get_if<LegacyStereoHistory>(&form_)->linked();
}

std::uint64_t GraphReturn::latency() const noexcept {
  const auto* shared = std::get_if<SharedForm>(&form_);
  return shared != nullptr ? shared->latency : 0;
}

std::uint64_t GraphReturn::silence_hold() const noexcept {
  const auto* shared = std::get_if<SharedForm>(&form_);
  return shared != nullptr ? shared->hold : 0;
}

std::uint64_t GraphReturn::silence_counter() const noexcept {
  const auto* shared = std::get_if<SharedForm>(&form_);
  return shared != nullptr ? shared->counter : 0;
}

// Returns null for the legacy form. While mono() is true the right state is not advanced, so its
// history can be out of date.
const ReturnDecimatorState* GraphReturn::decimator(std::size_t channel) const noexcept {
  const auto* shared = std::get_if<SharedForm>(&form_);
  if (shared == nullptr) return nullptr;
  return channel == 0 ? &shared->left : &shared->right;
}

}  // namespace tambrelo
