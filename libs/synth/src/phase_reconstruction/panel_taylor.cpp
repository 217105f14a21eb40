/*
 * Prepares the data of one time panel [b, e] inside the unit interval i: Bernstein weights, bounds
 * on the control channels, and the Taylor description that readings are made from. The weights are
 * computed apart and handed to prepare_panel_taylor, which stores them as given beside the channel
 * series and the normalised panel ends. lazy_panel_solution keeps the outcome of that step, good
 * or bad, in a cell. A PanelTaylor points back into the controls, so they must outlive it. The
 * range functions answer nullopt for a bad panel or a non-finite bound.
 */
#include "tambrelo/synth/phase_reconstruction/panel_taylor.hpp"

#include <cmath>

namespace tambrelo::reconstruction {

namespace {

constexpr Enclosure kZero{0.0, 0.0};
constexpr Enclosure kOne{1.0, 1.0};

// The exact-zero product of operands clamped non-negative: an upper end of
// exactly 0 means the operand is 0.
Enclosure mul_nonnegative(Enclosure a, Enclosure b) noexcept {
  if (a.upper == 0.0 || b.upper == 0.0) return kZero;
  return Enclosure::mul(a, b);
}

// The values passed here lie in [0, 1] mathematically, so the clamp removes only rounding excess.
// It also keeps the operands non-negative, as mul_nonnegative requires.
Enclosure unit(Enclosure a) noexcept { return Enclosure::clamp_to(a, 0.0, 1.0); }

bool finite(Enclosure a) noexcept { return std::isfinite(a.lower) && std::isfinite(a.upper); }

// Allows a panel of zero width, b == e, which prepare_panel_taylor refuses.
bool valid_panel(std::size_t i, double b, double e) noexcept {
  return i <= 31 && std::isfinite(b) && std::isfinite(e) && 0.0 <= b && b <= e && e <= 1.0;
}

// The channel's value over s, widened by a product with [1, 1] unless exactly zero.
Enclosure channel_range(const ChannelView& view, Enclosure s) noexcept {
  const Enclosure r = ChannelView::value(view, 0, s);
  return r.is_exact_zero() ? r : Enclosure::mul(r, kOne);
}

}  // namespace

// Encloses the integral over [b, e] of each of the eight degree-7 Bernstein functions. The
// integral equals (e - b) / 8 times a sum of eight terms, where term j evaluates the basis with j
// of its seven factors at e and the rest at b. For b = 0, e = 0.5 and k = 0 the terms are 1, 0.5,
// 0.25 and on to 1/128, together 1.9921875; times 0.0625 this gives about 0.1245.
PanelWeights bernstein_panel_weights(double b, double e) noexcept {
  PanelWeights sums{};
  sums.fill(kZero);
  if (b == e) return sums;
  // Over the whole interval each function integrates to exactly 1/8, so no rounding needs to
  // enter.
  if (b == 0.0 && e == 1.0) {
    sums.fill(Enclosure{0.125, 0.125});
    return sums;
  }
  const Enclosure lo = Enclosure::point(b);
  const Enclosure hi = Enclosure::point(e);
  for (std::size_t j = 0; j < 8; ++j) {
    std::array<Enclosure, 8> v{};
    v.fill(kZero);
    v[0] = kOne;
    for (std::size_t n = 0; n < 7; ++n) {
      const Enclosure t = n < j ? hi : lo;
      const Enclosure tc = unit(Enclosure::sub(kOne, t));
      // Runs downwards so that v[m - 1] still holds the value from the previous factor. v[0] is
      // updated last for the same reason, because v[1] needs its old value.
      for (std::size_t m = n + 1; m >= 1; --m) {
        v[m] = unit(Enclosure::add_exact_zero(mul_nonnegative(v[m], tc), mul_nonnegative(v[m - 1], t)));
      }
      v[0] = unit(mul_nonnegative(v[0], tc));
    }
    for (std::size_t k = 0; k < 8; ++k) sums[k] = Enclosure::add_exact_zero(sums[k], v[k]);
  }
  const Enclosure width = unit(Enclosure::sub(hi, lo));
  const Enclosure scale = dsp::round_outward(width.lower * 0.125, width.upper * 0.125);
  return scale_panel_weights(sums, scale);
}

PanelWeights scale_panel_weights(const PanelWeights& sums, Enclosure scale) noexcept {
  PanelWeights w{};
  // The basis functions are non-negative and integrate to 1/8 over [0, 1], so no panel inside it
  // can exceed that bound and the clamp loses nothing.
  for (std::size_t k = 0; k < 8; ++k) w[k] = Enclosure::clamp_to(mul_nonnegative(sums[k], scale), 0.0, 0.125);
  return w;
}

std::optional<std::pair<Enclosure, Enclosure>> panel_frequency_position_ranges(const ValidatedControls& controls,
                                                                               std::size_t i, double b,
                                                                               double e) noexcept {
  if (!valid_panel(i, b, e)) return std::nullopt;
  const Enclosure s = centred_panel_time(i, b, e);
  const auto range = [&](const ChannelView& view) {
    // A constant channel returns its coefficient as stored, which avoids the extra widening that
    // channel_range applies.
    return view.degree() == 0 ? view.coefficients()[0] : channel_range(view, s);
  };
  const Enclosure frequency = range(controls.views[2]);
  const Enclosure position = range(controls.views[3]);
  if (!finite(frequency) || !finite(position)) return std::nullopt;
  return std::pair{frequency, position};
}

std::optional<Enclosure> panel_amplitude_range(const ValidatedControls& controls, std::size_t i, double b,
                                               double e) noexcept {
  if (!valid_panel(i, b, e)) return std::nullopt;
  // Unlike the frequency and position ranges, a constant amplitude takes the widening path too.
  const Enclosure amplitude = channel_range(controls.views[1], centred_panel_time(i, b, e));
  if (!finite(amplitude)) return std::nullopt;
  return amplitude;
}

std::optional<std::pair<Enclosure, Enclosure>> panel_channel_pair(const ValidatedControls& controls, std::size_t i,
                                                                  double b, double e, double rate) noexcept {
  // The rate is only checked here; neither range depends on it. Writing the test as !(rate > 0.0)
  // refuses zero as well as negative values.
  if (!valid_panel(i, b, e) || !std::isfinite(rate) || !(rate > 0.0)) return std::nullopt;
  const Enclosure s = centred_panel_time(i, b, e);
  const Enclosure phase = channel_range(controls.views[0], s);
  const Enclosure amplitude = channel_range(controls.views[1], s);
  if (!finite(phase) || !finite(amplitude)) return std::nullopt;
  return std::pair{phase, amplitude};
}

tl::expected<PanelTaylor, PanelTaylorFailure> prepare_panel_taylor(const ValidatedControls& controls, std::size_t i,
                                                                   double b, double e,
                                                                   const PanelWeights& weights) noexcept {
  if (i >= 32) return tl::unexpected(PanelTaylorFailure::IntervalIndex);
  if (!std::isfinite(b) || !(b < e) || e > 1.0 || b < 0.0 || !std::isfinite(e)) {
    return tl::unexpected(PanelTaylorFailure::Panel);
  }
  const double half_width = (e - b) * 0.5;
  // A panel with b < e can still fail here: if e - b is the smallest subnormal number, halving it
  // rounds to zero, and the divisions below would have no valid divisor.
  if (!(half_width > 0.0)) return tl::unexpected(PanelTaylorFailure::Geometry);
  const double midpoint = 0.5 * e + b * 0.5;
  // Each end is halved before adding, and rounding could then push the result outside a very
  // narrow panel, hence the test against both ends.
  if (midpoint > e || std::isinf(half_width) || b > midpoint) return tl::unexpected(PanelTaylorFailure::Geometry);
  const auto series = panel_channel_series(controls.views, controls.packed, i, midpoint, midpoint, half_width);
  if (!series) return tl::unexpected(PanelTaylorFailure::Series);
  const Enclosure m = Enclosure::point(midpoint);
  const Enclosure h = Enclosure::point(half_width);
  // The ends are -1 and 1 in exact arithmetic, as for b = 0.25, e = 0.75 with midpoint 0.5 and
  // half width 0.25. They are computed as enclosures because the rounded midpoint and half width
  // may miss those values slightly.
  const Enclosure normalised_begin = Enclosure::div(Enclosure::sub(Enclosure::point(b), m), h);
  const Enclosure normalised_end = Enclosure::div(Enclosure::sub(Enclosure::point(e), m), h);
  if (!finite(normalised_begin) || !finite(normalised_end)) return tl::unexpected(PanelTaylorFailure::Geometry);
  return PanelTaylor{&controls,
                     &controls.full_interval,
                     controls.views,
                     controls.allowances,
                     i,
                     b,
                     e,
                     midpoint,
                     half_width,
                     *series,
                     normalised_begin,
                     normalised_end,
                     weights,
                     controls.packed};
}

// The first call fixes the content, including a failure, and later calls ignore their other
// arguments. A cell must therefore serve one set of controls, interval, panel and weights. The
// returned reference lives as long as the cell's content.
const tl::expected<PanelTaylor, PanelTaylorFailure>& lazy_panel_solution(PanelTaylorCell& cell,
                                                                         const ValidatedControls& controls,
                                                                         std::size_t i, double b, double e,
                                                                         const PanelWeights& weights) noexcept {
  if (!cell.content) cell.content.emplace(prepare_panel_taylor(controls, i, b, e, weights));
  return *cell.content;
}

}  // namespace tambrelo::reconstruction
