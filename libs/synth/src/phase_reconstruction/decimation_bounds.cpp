/*
 * Runs a 32 to 1 decimation on enclosures instead of single numbers. Four half-band stages reduce
 * 32 frames to 16, 8, 4 and 2, each keeping its past in rings, and the last two enter a longer
 * ring from which a symmetric 129-tap low-pass yields one enclosure. Results are checked after
 * each stage, and a failure names the stage and the first bad lane. A separate step builds the
 * aligned input for both the point and the interval decimator from a 28-frame history.
 */
#include "tambrelo/synth/phase_reconstruction/decimation_bounds.hpp"

#include <cmath>
#include <optional>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"

namespace tambrelo::reconstruction {

namespace {

bool finite(const Enclosure& e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

template <std::size_t N>
std::optional<std::uint64_t> first_nonfinite(std::span<const Enclosure, N> values) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (!finite(values[i])) return i;
  }
  return std::nullopt;
}

tl::unexpected<PhaseReturnFailure> fail(PhaseReturnStage stage, std::uint64_t lane) noexcept {
  return tl::unexpected(PhaseReturnFailure{stage, lane});
}

// A NaN tap counts as not zero.
bool nonzero(double tap) noexcept { return !(tap == 0.0); }

// Push 2n frames; the centres and the window of the point stage.
template <std::size_t N>
const Enclosure* push(HalfbandBoundsStage& s, std::span<const Enclosure, 2 * N> x,
                      std::array<Enclosure, N>& centre) noexcept {
  // Even frames are written twice, 64 apart, so that a window crossing the end of the ring can
  // still be read as one run. Odd frames are needed only one per output, so a single ring of 32 is
  // enough.
  const std::uint64_t a = s.index;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t pe = (a + 1 + i) % 64;
    s.even[pe] = x[2 * i];
    s.even[pe + 64] = x[2 * i];
    s.odd[(a + 1 + i) % 32] = x[2 * i + 1];
  }
  const std::uint64_t now = (a + N) % 64;
  s.index = now;
  // Output j is centred on the odd frame halfway along its 32 even ones. For N = 16 and an old
  // index of 0, now is 16 and the first centre is at (64 + 16 - 16 - 15) % 32 = 17.
  for (std::size_t j = 0; j < N; ++j) centre[j] = s.odd[(now + 64 - 16 - (N - 1) + j) % 32];
  // The window has N + 31 entries and ends at the newest even frame. In the same example it starts
  // at 34 and ends at 80, the second copy of slot 16.
  return s.even.data() + (now + 64 - 30 - N) % 64;
}

// Stages 1 to 3: each tap over every output at once.
template <std::size_t N>
std::array<Enclosure, N> packed_stage(HalfbandBoundsStage& s, const DecimatorKernels& k,
                                      std::span<const Enclosure, 2 * N> x) noexcept {
  std::array<Enclosure, N> centre{};
  const Enclosure* w = push<N>(s, x, centre);
  std::array<Enclosure, N> acc{};
  for (std::size_t t = 0; t < 16; ++t) {
    // Skipping a zero tap saves the work, while a NaN tap still goes through and shows up in the
    // stage's check.
    if (!nonzero(k.halfband[t])) continue;
    dsp::symmetric_axpy_packed(k.avx2, k.halfband[t], std::span<const Enclosure>(w + t, N),
                               std::span<const Enclosure>(w + 31 - t, N), acc);
  }
  for (std::size_t j = 0; j < N; ++j) acc[j] = Enclosure::add_exact_zero(acc[j], scale_by_tap(0.5, centre[j]));
  return acc;
}

// Stage 4, the same sum written out per output.
std::array<Enclosure, 2> last_stage(HalfbandBoundsStage& s, const DecimatorKernels& k,
                                    std::span<const Enclosure, 4> x) noexcept {
  std::array<Enclosure, 2> centre{};
  // 33 entries serve two outputs, the second window starting one entry after the first.
  const std::span<const Enclosure, 33> w(push<2>(s, x, centre), 33);
  std::array<Enclosure, 2> out{};
  for (std::size_t j = 0; j < 2; ++j) {
    Enclosure acc{0.0, 0.0};
    for (std::size_t t = 0; t < 16; ++t) {
      if (!nonzero(k.halfband[t])) continue;
      // The taps are symmetric, so entries t and 31 - t are added first and multiplied once.
      const Enclosure pair = Enclosure::add_exact_zero(checked_at(w, j + t), checked_at(w, j + 31 - t));
      acc = Enclosure::add_exact_zero(acc, scale_by_tap(k.halfband[t], pair));
    }
    out[j] = Enclosure::add_exact_zero(acc, scale_by_tap(0.5, centre[j]));
  }
  return out;
}

}  // namespace

// An exact zero stays exact instead of being rounded outward. A negative tap swaps the ends, so -2
// × [1, 3] becomes [-6, -2] before rounding; a NaN product gives the entire line.
Enclosure scale_by_tap(double s, Enclosure e) noexcept {
  if (std::isfinite(s) && e.is_exact_zero()) return {0.0, 0.0};
  const double a = s * e.lower;
  const double b = s * e.upper;
  if (std::isnan(a) || std::isnan(b)) return Enclosure::entire();
  return dsp::round_outward(a < b ? a : b, a < b ? b : a);
}

tl::expected<DecimatorStep, DecimatorStepFailure> prepare_decimator_step(
    const DenseAlignmentHistory& history, std::span<const double, 32> values,
    std::span<const Enclosure, 32> frames) noexcept {
  using Input = DecimatorStepFailure::Input;
  // Point values are tested before the interval frames, so if both are bad the point values are
  // reported.
  for (std::size_t i = 0; i < 32; ++i) {
    if (!std::isfinite(values[i])) {
      return tl::unexpected(DecimatorStepFailure{Input::PointValues, {PhaseReturnStage::Input, i}});
    }
  }
  for (std::size_t i = 0; i < 32; ++i) {
    if (!finite(frames[i])) {
      return tl::unexpected(DecimatorStepFailure{Input::IntervalFrames, {PhaseReturnStage::Input, i}});
    }
  }
  DecimatorStep step;
  // The step consists of the 28 remembered frames followed by the first 4 new ones.
  for (std::size_t i = 0; i < 28; ++i) {
    step.bounds_input[i] = history.frames[i];
    step.point_input[i] = history.values[i];
  }
  for (std::size_t i = 0; i < 4; ++i) {
    step.bounds_input[28 + i] = frames[i];
    step.point_input[28 + i] = values[i];
  }
  // New frames 4 to 31 wait for the next step: frame 5 goes to history slot 1 and is input 1
  // there. The history passed in is not changed, so the caller has to adopt next_history.
  for (std::size_t i = 4; i < 32; ++i) {
    step.next_history.frames[i - 4] = checked_at(frames, i);
    step.next_history.values[i - 4] = values[i];
  }
  return step;
}

tl::expected<Enclosure, PhaseReturnFailure> decimate_bounds(DecimatorBoundsState& state,
                                                            const DecimatorKernels& kernels,
                                                            std::span<const Enclosure, 32> frames) noexcept {
  // 1. Inputs, before anything changes
  if (auto lane = first_nonfinite(frames)) return fail(PhaseReturnStage::Input, *lane);
  // 2. Stages 1 to 3, packed
  const auto h1 = packed_stage<16>(state.stages[0], kernels, frames);
  // From here on a failure leaves the stages run so far already advanced by this block; only the
  // input check returns with the state untouched.
  if (auto lane = first_nonfinite(std::span<const Enclosure, 16>(h1))) return fail(PhaseReturnStage::Halfband1, *lane);
  const auto h2 = packed_stage<8>(state.stages[1], kernels, std::span<const Enclosure, 16>(h1));
  if (auto lane = first_nonfinite(std::span<const Enclosure, 8>(h2))) return fail(PhaseReturnStage::Halfband2, *lane);
  const auto h3 = packed_stage<4>(state.stages[2], kernels, std::span<const Enclosure, 8>(h2));
  if (auto lane = first_nonfinite(std::span<const Enclosure, 4>(h3))) return fail(PhaseReturnStage::Halfband3, *lane);
  // 3. Stage 4
  const auto h4 = last_stage(state.stages[3], kernels, std::span<const Enclosure, 4>(h3));
  if (auto lane = first_nonfinite(std::span<const Enclosure, 2>(h4))) return fail(PhaseReturnStage::Halfband4, *lane);
  // 4. The final ring
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t p = (state.final_index + 1 + i) % 256;
    state.final_ring[p] = h4[i];
    state.final_ring[p + 256] = h4[i];
  }
  state.final_index = (state.final_index + 2) % 256;
  // 5. The low-pass
  const std::span<const Enclosure, 129> v(state.final_ring.data() + (state.final_index + 256 - 128) % 256, 129);
  const auto& g = kernels.lowpass;
  Enclosure acc{0.0, 0.0};
  for (std::size_t k = 0; k < 64; ++k) {
    if (!nonzero(g[k])) continue;
    const Enclosure pair = Enclosure::add_exact_zero(checked_at(v, k), checked_at(v, 128 - k));
    acc = Enclosure::add_exact_zero(acc, scale_by_tap(g[k], pair));
  }
  if (nonzero(g[64])) acc = Enclosure::add_exact_zero(acc, scale_by_tap(g[64], checked_at(v, 64)));
  if (!finite(acc)) return fail(PhaseReturnStage::FinalReturn, 0);
  return acc;
}

}  // namespace tambrelo::reconstruction
