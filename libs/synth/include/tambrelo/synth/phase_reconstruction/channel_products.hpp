#pragma once
// A trajectory channel (a polynomial of degree at most 19 in the centred time
// u, with enclosure coefficients) seen through its cached products
// c_k × C(k, j). Each product is made once, the first time an evaluation
// needs it, and never changes after; values, slopes, Taylor coefficients and
// restrictions are all Horner schemes over those cells. Fixed-size tables
// only: nothing allocates (audio thread). A view and its table belong to one
// integration call on one thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::reconstruction {

using dsp::Enclosure;

inline constexpr std::size_t kChannelCoefficients = 20;
using ChannelCoefficients = std::array<Enclosure, kChannelCoefficients>;

// C(k, j) for 0 <= k, j <= 19: Pascal's triangle, 0 above the diagonal.
inline constexpr std::array<std::array<std::uint64_t, 20>, 20> kBinomialTable = [] {
  std::array<std::array<std::uint64_t, 20>, 20> table{};
  for (std::size_t k = 0; k < 20; ++k) {
    table[k][0] = 1;
    for (std::size_t j = 1; j <= k; ++j) {
      table[k][j] = table[k - 1][j - 1] + (j < k ? table[k - 1][j] : 0);
    }
  }
  return table;
}();

// One once-filled product slot. A second fill, or a fill that re-enters the
// slot while it is being made, stops the program.
class ProductCell {
 public:
  bool filled() const noexcept { return state_ == kFilled; }
  // The held value; the cell must be filled.
  const Enclosure& value() const noexcept;
  void fill(Enclosure value) noexcept;
  // The held value, made by `make` first when the cell is empty.
  template <class Make>
  const Enclosure& get_or_fill(Make&& make) noexcept {
    if (state_ != kFilled) {
      begin_fill();
      value_ = make();
      state_ = kFilled;
    }
    return value_;
  }

 private:
  void begin_fill() noexcept;
  static constexpr std::uint8_t kEmpty = 0;
  static constexpr std::uint8_t kFilling = 1;
  static constexpr std::uint8_t kFilled = 2;
  Enclosure value_{0.0, 0.0};
  std::uint8_t state_ = kEmpty;
};

enum class ProductShape : std::uint8_t {
  Value = 0,  // 20 cells: cell(k, 0) at k
  Slope = 1,  // 19 cells: cell(k, 1) at k − 1
  Full = 2,   // 210 cells: cell(k, j) at j + k(k + 1)/2
};

template <ProductShape Shape, std::size_t N>
struct ProductTable {
  static constexpr ProductShape shape = Shape;
  std::array<ProductCell, N> cells{};
  // The interval products made while filling cells; zero cells make none.
  std::uint32_t products = 0;
};

using ValueProducts = ProductTable<ProductShape::Value, 20>;
using SlopeProducts = ProductTable<ProductShape::Slope, 19>;
using FullProducts = ProductTable<ProductShape::Full, 210>;

class ChannelView {
 public:
  template <ProductShape Shape, std::size_t N>
  ChannelView(const ChannelCoefficients& coefficients, ProductTable<Shape, N>& table, std::uint64_t degree) noexcept
      : coefficients_(&coefficients),
        cells_(table.cells.data()),
        products_(&table.products),
        degree_(degree),
        shape_(Shape) {}

  const ChannelCoefficients& coefficients() const noexcept { return *coefficients_; }
  std::uint64_t degree() const noexcept { return degree_; }
  ProductShape shape() const noexcept { return shape_; }

  // The channel over u (order 0, a value or full table).
  static Enclosure value(const ChannelView& view, unsigned order, Enclosure u) noexcept;
  // Its first derivative over u (order 1, a slope or full table).
  static Enclosure slope(const ChannelView& view, unsigned order, Enclosure u) noexcept;
  // T_j(u) = Σ_{k=j..degree} C(k, j)·c_k·u^(k−j) (a full table).
  static Enclosure taylor_coefficient(const ChannelView& view, std::size_t j, Enclosure u) noexcept;
  // T_0(u) … T_19(u): per order, or by packed Horner rows (AVX2 only).
  static ChannelCoefficients taylor_coefficients(const ChannelView& view, Enclosure u, bool packed) noexcept;
  // q_j = T_j(u) × s^j: the channel in v where the centred time is u + s·v.
  static ChannelCoefficients restrict(const ChannelView& view, Enclosure u, Enclosure s, bool packed) noexcept;

  // cell(k, j), filled on first use; an index outside the table's shape stops.
  Enclosure cell(std::size_t k, std::size_t j) const noexcept;

 private:
  const ChannelCoefficients* coefficients_;
  ProductCell* cells_;
  std::uint32_t* products_;
  std::uint64_t degree_;
  ProductShape shape_;
};

// The four channels of an output interval, in the order phase, amplitude,
// frequency, position, each over a full table.
struct PanelChannelSeries {
  ChannelCoefficients phase;
  ChannelCoefficients amplitude;
  ChannelCoefficients frequency;
  ChannelCoefficients position;
};
struct PanelLeadSeries {
  ChannelCoefficients phase;
  ChannelCoefficients amplitude;
};

// The centred output-interval time of panel [begin, end] of sub-interval
// `interval`: clamp((interval + [begin, end]) / 32, 0, 1) − 1/2.
Enclosure centred_panel_time(std::size_t interval, double begin, double end) noexcept;

// Every channel restricted to the panel [x, b] of sub-interval `component`,
// with c the panel scale in sub-interval units; none for a bad panel or a
// non-finite result.
std::optional<PanelChannelSeries> panel_channel_series(const std::array<ChannelView, 4>& views, bool packed,
                                                       std::size_t component, double x, double b, double c) noexcept;
std::optional<PanelLeadSeries> panel_lead_series(const std::array<ChannelView, 4>& views, bool packed,
                                                 std::size_t component, double x, double b, double c) noexcept;

}  // namespace tambrelo::reconstruction
