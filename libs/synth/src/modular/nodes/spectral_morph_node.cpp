/*
 * Sums a bank of sine partials whose ratios, levels and phases are blended between two
 * neighbouring spectral frames. A tick turns the morph control and its input into a scan position,
 * picks the frame pair and the fraction between them, then steps each partial through the shared
 * partial state. The controls are a head block followed by one block per partial, and the partial
 * bank sees just the latter. Phase restarts are deferred to the next tick, because start phases
 * depend on the blended ratios.
 */
#include "tambrelo/synth/modular/nodes/spectral_morph_node.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {

constexpr std::size_t kLevel = 3;
constexpr std::size_t kStartPhase = 5;
constexpr std::size_t kMorph = 7;
constexpr std::size_t kMorphAmount = 8;
constexpr std::size_t kScanStart = 9;
constexpr std::size_t kScanEnd = 10;

// A at frac 0, B at frac 1, else the line between.
double between(double a, double b, double frac) noexcept {
  // The exact ends keep the other frame out altogether, since 0 times an infinite value would give
  // NaN. In between, frac 0.25 gives 0.75 a + 0.25 b.
  if (frac == 0.0) return a;
  if (frac == 1.0) return b;
  return a * (1.0 - frac) + b * frac;
}

std::span<const float> partial_controls_of(std::span<const float> controls) noexcept {
  // Controls shorter than the head give an empty span instead of an offset past the end.
  return controls.subspan(std::min(controls.size(), kSpectralMorphControls));
}

}  // namespace

SpectralMorphNode::SpectralMorphNode(std::size_t count, std::span<const float> controls, float sample_rate,
                                     bool shared_cache, SharedBlock<SpectralBank> spectral_bank, MorphInterpolation law)
    : partials(count, partial_controls_of(controls), sample_rate, shared_cache),
      bank(std::move(spectral_bank)),
      interpolation(law) {
  // This only marks the restart; the first tick computes the phases.
  restart_phases(controls);
}

float SpectralMorphNode::tick(std::span<const float> inputs, std::span<const float> c, bool controls_changed) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kSpectralMorphInputs && c.size() >= kSpectralMorphControls,
                     "index out of bounds");
  const auto& frames = bank->frames;
  // An empty bank would make frames.size() - 1 wrap round to a huge index.
  TAMBRELO_INVARIANT(!frames.empty(), "index out of bounds");
  // 1.
  const double m = std::clamp(
      static_cast<double>(c[kMorph]) + static_cast<double>(c[kMorphAmount]) * static_cast<double>(inputs[5]), 0.0, 1.0);
  // The start may lie above the end, which scans backwards. A NaN morph passes through the clamp
  // above and is caught by the next line, which selects the first frame.
  double s = (1.0 - m) * static_cast<double>(c[kScanStart]) + m * static_cast<double>(c[kScanEnd]);
  s = std::isfinite(s) ? std::clamp(s, 0.0, 1.0) : 0.0;
  // 2.
  const double q = static_cast<double>(frames.size() - 1) * s;
  // With 5 frames and s = 0.625, q is 2.5, so i = 2, j = 3 and frac = 0.5. At s = 1, q is 4 and
  // both indices are 4 with frac 0, so the last frame is read exactly.
  const auto i = static_cast<std::size_t>(std::max(std::floor(q), 0.0));
  const std::size_t j = std::min(i + 1, frames.size() - 1);
  const double frac = q - static_cast<double>(i);
  TAMBRELO_INVARIANT(i < frames.size(), "index out of bounds");
  const std::vector<SpectralPartial>& a = frames[i];
  const std::vector<SpectralPartial>& b = frames[j];
  const std::span<const float> pcs = c.subspan(kSpectralMorphControls);
  // A trailing incomplete control block is dropped by the division, and partials beyond n are not
  // stepped.
  const std::size_t n = std::min(pcs.size() / kPartialControls, partials.states.size());
  TAMBRELO_INVARIANT(a.size() >= n && b.size() >= n, "compiled spectral bank matches partial controls");
  const auto ratio_of = [&](std::size_t k) {
    return between(static_cast<double>(a[k].ratio), static_cast<double>(b[k].ratio), frac);
  };
  // 3.
  if (restart_pending == 1) {
    // Each start phase scales with the partial's ratio: a start of 0.25 turn puts a partial of
    // total ratio 2 at 0.5. This must precede the step calls, which read the state.
    restart_pending = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double p = wrap_partial_phase(ratio_of(k) * static_cast<double>(pcs[kPartialControls * k]) * start_phase);
      partials.states[k].phase = std::isfinite(p) ? p : 0.0;
    }
  }
  const PartialContext context = partials.context(inputs, c, controls_changed);
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::span<const float> pc = pcs.subspan(kPartialControls * k, kPartialControls);
    // 4.
    const double ratio = ratio_of(k) * static_cast<double>(pc[0]);
    const auto level = static_cast<double>(pc[1]);
    // Blending x and y lets opposite phases cancel: x = 1 and x = -1 meet at 0 halfway, where the
    // polar branch below would keep the magnitude at 1.
    if (interpolation == MorphInterpolation::Cartesian) {
      // 5.
      const double x = between(a[k].x, b[k].x, frac) * level;
      const double y = between(a[k].y, b[k].y, frac) * level;
      // The offset is 0 because x and y already carry the frame's phase. A silent partial is still
      // stepped, with the flag set.
      const PartialTurn turn = partials.step(k, pc, ratio, x == 0.0 && y == 0.0, 0.0, context);
      if (turn.weight != 0.0) sum += (x * std::sin(turn.theta) + y * std::cos(turn.theta)) * turn.weight;
      continue;
    }
    // 6.
    const double magnitude = between(static_cast<double>(a[k].magnitude), static_cast<double>(b[k].magnitude), frac);
    // The phase runs from frame a along that frame's own step; exactly on a frame the stored
    // phase_f32 replaces it.
    double phase = a[k].phase + frac * a[k].phase_step;
    if (frac == 0.0) phase = static_cast<double>(a[k].phase_f32);
    if (frac == 1.0) phase = static_cast<double>(b[k].phase_f32);
    const double amp = level * magnitude;
    const PartialTurn turn = partials.step(k, pc, ratio, amp == 0.0, phase, context);
    if (turn.weight != 0.0) sum += amp * std::sin(turn.theta) * turn.weight;
  }
  // 7.
  return static_cast<float>(static_cast<double>(c[kLevel]) * sum);
}

void SpectralMorphNode::restart_phases(std::span<const float> controls) noexcept {
  TAMBRELO_INVARIANT(controls.size() > kStartPhase, "index out of bounds");
  // The start phase is captured now, so a later change of the control has no effect until the next
  // call.
  restart_pending = 1;
  start_phase = controls[kStartPhase];
}

void SpectralMorphNode::update_partial_envelopes(std::span<const float> controls) noexcept {
  partials.update_partial_envelopes(partial_controls_of(controls));
}

void SpectralMorphNode::reset(std::span<const float> controls) noexcept {
  restart_phases(controls);
  // The phases the next tick restarts, 0 as when built.
  for (PartialState& s : partials.states) s.phase = 0.0;
  partials.clear_envelopes();
}

void SpectralMorphNode::copy_state_from(const SpectralMorphNode& twin) noexcept {
  // The bank is not copied: this node goes on reading its own, with the twin's phases, envelopes
  // and pending restart.
  partials.copy_state_from(twin.partials);
  restart_pending = twin.restart_pending;
  start_phase = twin.start_phase;
  interpolation = twin.interpolation;
}

}  // namespace tambrelo
