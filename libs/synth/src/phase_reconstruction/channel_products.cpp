/*
 * Re-expands channel polynomials around a panel's time enclosure u and rescales them by a step s,
 * giving each channel as a series in a local variable. The products of coefficient and binomial
 * live in cells filled on first read, so evaluations on the same view share them and the product
 * counter. A panel call checks its arguments, derives u and s, then restricts each view it needs:
 * Taylor coefficients at u by Horner, then powers of s. The scalar and packed routes read the same
 * cells, and a non-finite bound in a result ends the call with nullopt.
 */
#include "tambrelo/synth/phase_reconstruction/channel_products.hpp"

#include <cmath>
#include <span>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"

namespace tambrelo::reconstruction {

namespace {

constexpr Enclosure kZero{0.0, 0.0};
constexpr Enclosure kOne{1.0, 1.0};

// One Horner step under the exact-zero rule.
Enclosure horner(Enclosure acc, Enclosure u, Enclosure cell) noexcept {
  return Enclosure::add_exact_zero(Enclosure::mul_exact_zero(acc, u), cell);
}

bool finite(const Enclosure& e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

bool all_finite(const ChannelCoefficients& q) noexcept {
  for (const Enclosure& e : q) {
    if (!finite(e)) return false;
  }
  return true;
}

// q_j = T_j × p_j with p_0 = [1, 1] and p_{j+1} = p_j × s.
ChannelCoefficients scale_by_powers(const ChannelCoefficients& taylor, Enclosure s) noexcept {
  // With taylor = [1, 2, 3] and s = 0.5 this gives [1, 1, 0.75], up to rounding: a series in time
  // around u becomes one in a variable that counts steps of s.
  ChannelCoefficients q{};
  Enclosure p = kOne;
  for (std::size_t a = 0; a < kChannelCoefficients; ++a) {
    q[a] = Enclosure::mul_exact_zero(taylor[a], p);
    p = Enclosure::mul_exact_zero(p, s);
  }
  return q;
}

struct PanelTime {
  Enclosure u;
  Enclosure s;
};

std::optional<PanelTime> panel_time(std::size_t a, double x, double b, double c) noexcept {
  // Accepts interval indices 0 to 31 and positions ordered inside [0, 1]; x equal to b is allowed
  // and stands for a single point.
  if (a >= 32 || !std::isfinite(x) || !std::isfinite(b) || !(0.0 <= x && x <= b && b <= 1.0)) return std::nullopt;
  if (!std::isfinite(c) || !(c > 0.0)) return std::nullopt;
  const Enclosure s = Enclosure::div(Enclosure{c, c}, Enclosure{32.0, 32.0});
  return PanelTime{centred_panel_time(a, x, b), s};
}

}  // namespace

// Interval 16 with begin 0 and end 1 gives [16, 17] / 32 = [0.5, 0.53125], and after centring [0,
// 0.03125]. The clamp comes before the subtraction, so rounding at the edges cannot carry the time
// out of [0, 1].
Enclosure centred_panel_time(std::size_t interval, double begin, double end) noexcept {
  const Enclosure index = Enclosure::point(static_cast<double>(interval));
  const Enclosure t = Enclosure::div(Enclosure::add(index, Enclosure{begin, end}), Enclosure{32.0, 32.0});
  return Enclosure::sub(Enclosure::clamp_to(t, 0.0, 1.0), Enclosure{0.5, 0.5});
}

const Enclosure& ProductCell::value() const noexcept {
  // A cell still in the middle of its fill fails this test too, so a fill that reads its own cell
  // is caught.
  TAMBRELO_INVARIANT(state_ == kFilled, "product cell read before it was filled");
  return value_;
}

// Leaves the empty state before the value exists, so a nested or second fill of the same cell
// trips the invariant.
void ProductCell::begin_fill() noexcept {
  TAMBRELO_INVARIANT(state_ == kEmpty, "product cell filled twice");
  state_ = kFilling;
}

void ProductCell::fill(Enclosure value) noexcept {
  begin_fill();
  value_ = value;
  state_ = kFilled;
}

Enclosure ChannelView::cell(std::size_t k, std::size_t j) const noexcept {
  TAMBRELO_INVARIANT(k < kChannelCoefficients && j < kChannelCoefficients, "channel product index out of range");
  std::size_t index = 0;
  switch (shape_) {
    case ProductShape::Value:
      TAMBRELO_INVARIANT(j == 0, "value table holds order 0 only");
      index = k;
      break;
    case ProductShape::Slope:
      TAMBRELO_INVARIANT(j == 1 && k >= 1, "slope table holds order 1 only");
      index = k - 1;
      break;
    case ProductShape::Full:
      // Rows form a packed triangle, row k starting at k(k + 1)/2: (3, 1) is at 7 and (19, 19) at
      // 209, the last slot. Callers keep j <= k, because (2, 3) would land on 6, the slot of (3,
      // 0).
      index = j + k * (k + 1) / 2;
      TAMBRELO_INVARIANT(index < 210, "channel product index out of range");
      break;
  }
  return cells_[index].get_or_fill([&]() noexcept {
    const Enclosure& c = (*coefficients_)[k];
    const std::uint64_t binomial = kBinomialTable[k][j];
    // A zero coefficient or binomial gives an exact zero and is not counted as a product.
    if (c.is_exact_zero() || binomial == 0) return kZero;
    ++*products_;
    const double b = static_cast<double>(binomial);
    return Enclosure::mul(c, Enclosure{b, b});
  });
}

Enclosure ChannelView::value(const ChannelView& view, unsigned order, Enclosure u) noexcept {
  TAMBRELO_INVARIANT(order == 0, "channel value is of order 0");
  TAMBRELO_INVARIANT(view.shape_ != ProductShape::Slope, "channel value needs a value table");
  const std::uint64_t n = view.degree_;
  TAMBRELO_INVARIANT(n < 20, "channel degree above 19");
  Enclosure acc = view.cell(n, 0);
  // At an exactly zero u the constant cell is the answer. The loop still reads the cells between,
  // so that the fills and the product count match those of the Horner route.
  if (u.is_exact_zero()) {
    for (std::size_t k = n; k-- > 0;) view.cell(k, 0);
    return view.cell(0, 0);
  }
  for (std::size_t k = n; k-- > 0;) acc = horner(acc, u, view.cell(k, 0));
  return acc;
}

// Horner over the order 1 cells, which already hold k × c_k. For c_1 = 2, c_2 = 3 and u = 0.5 the
// cells are 2 and 6, and 6 × 0.5 + 2 = 5. A constant channel returns zero before a cell is read.
Enclosure ChannelView::slope(const ChannelView& view, unsigned order, Enclosure u) noexcept {
  TAMBRELO_INVARIANT(order == 1, "channel slope is of order 1");
  TAMBRELO_INVARIANT(view.shape_ != ProductShape::Value, "channel slope needs a slope table");
  const std::uint64_t n = view.degree_;
  if (n < 1) return kZero;
  TAMBRELO_INVARIANT(n < 20, "channel degree above 19");
  Enclosure acc = view.cell(n, 1);
  if (n == 1) return acc;
  if (u.is_exact_zero()) {
    for (std::size_t k = n; k-- > 1;) view.cell(k, 1);
    return view.cell(1, 1);
  }
  for (std::size_t k = n; k-- > 1;) acc = horner(acc, u, view.cell(k, 1));
  return acc;
}

// Sums cell(k, j) × u^(k - j) for k from j to the degree, highest k first. Orders above the degree
// are zero and touch no cell.
Enclosure ChannelView::taylor_coefficient(const ChannelView& view, std::size_t j, Enclosure u) noexcept {
  TAMBRELO_INVARIANT(view.shape_ == ProductShape::Full, "Taylor coefficients need a full table");
  const std::uint64_t n = view.degree_;
  if (n < j) return kZero;
  TAMBRELO_INVARIANT(j + n * (n + 1) / 2 < 210, "channel product index out of range");
  Enclosure acc = view.cell(n, j);
  if (j >= n) return acc;
  if (u.is_exact_zero()) {
    for (std::size_t k = n; k-- > j;) view.cell(k, j);
    return view.cell(j, j);
  }
  for (std::size_t k = n; k-- > j;) acc = horner(acc, u, view.cell(k, j));
  return acc;
}

ChannelCoefficients ChannelView::taylor_coefficients(const ChannelView& view, Enclosure u, bool packed) noexcept {
  ChannelCoefficients t{};
  const std::uint64_t d = view.degree_;
  if (!packed || d == 0) {
    for (std::size_t j = 0; j < kChannelCoefficients; ++j) t[j] = taylor_coefficient(view, j, u);
    return t;
  }
  TAMBRELO_INVARIANT(view.shape_ == ProductShape::Full, "Taylor coefficients need a full table");
  TAMBRELO_INVARIANT(d < 20, "channel degree above 19");
  // Every column starts from the top row at once; the loop below then folds in one lower row per
  // step.
  for (std::size_t i = 0; i <= d; ++i) t[i] = view.cell(d, i);
  ChannelCoefficients row{};
  for (std::size_t k = d; k-- > 0;) {
    for (std::size_t i = 0; i <= k; ++i) row[i] = view.cell(k, i);
    // Column i takes its last term at row i, so a step covers only columns 0 to k. With d = 2,
    // column 2 is finished at once, column 1 after row 1 and column 0 after row 0.
    dsp::horner_step_packed(true, u, std::span<const Enclosure>(row.data(), k + 1),
                            std::span<Enclosure>(t.data(), k + 1));
  }
  return t;
}

ChannelCoefficients ChannelView::restrict(const ChannelView& view, Enclosure u, Enclosure s, bool packed) noexcept {
  // A constant needs no expansion, so its coefficient is taken directly: no cell is filled, no
  // product counted, and the table may have any shape.
  if (view.degree_ == 0) {
    ChannelCoefficients taylor{};
    taylor[0] = (*view.coefficients_)[0];
    return scale_by_powers(taylor, s);
  }
  if (!packed) {
    ChannelCoefficients q{};
    Enclosure p = kOne;
    for (std::size_t a = 0; a < kChannelCoefficients; ++a) {
      q[a] = Enclosure::mul_exact_zero(taylor_coefficient(view, a, u), p);
      p = Enclosure::mul_exact_zero(p, s);
    }
    return q;
  }
  return scale_by_powers(taylor_coefficients(view, u, true), s);
}

std::optional<PanelLeadSeries> panel_lead_series(const std::array<ChannelView, 4>& views, bool packed,
                                                 std::size_t component, double x, double b, double c) noexcept {
  const auto time = panel_time(component, x, b, c);
  if (!time) return std::nullopt;
  PanelLeadSeries lead{ChannelView::restrict(views[0], time->u, time->s, packed),
                       ChannelView::restrict(views[1], time->u, time->s, packed)};
  // Checked here so that a caller wanting all four channels stops before the other two views are
  // evaluated.
  if (!all_finite(lead.phase) || !all_finite(lead.amplitude)) return std::nullopt;
  return lead;
}

std::optional<PanelChannelSeries> panel_channel_series(const std::array<ChannelView, 4>& views, bool packed,
                                                       std::size_t component, double x, double b, double c) noexcept {
  const auto lead = panel_lead_series(views, packed, component, x, b, c);
  if (!lead) return std::nullopt;
  // Dereferenced without a test because the lead series exists only if the same arguments already
  // passed panel_time.
  const PanelTime time = *panel_time(component, x, b, c);
  PanelChannelSeries series{lead->phase, lead->amplitude, ChannelView::restrict(views[2], time.u, time.s, packed),
                            ChannelView::restrict(views[3], time.u, time.s, packed)};
  if (!all_finite(series.frequency) || !all_finite(series.position)) return std::nullopt;
  return series;
}

}  // namespace tambrelo::reconstruction
