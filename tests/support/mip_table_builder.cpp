/*
 * Turns harmonic coefficients into a wavetable of several levels, each with about half the
 * harmonics of the one before, together with proven error bounds. A first pass over levels and
 * frames fits a degree 7 polynomial to each cell of the cycle and finds the largest error r over
 * them all. A second pass needs that final r: it fills the table with bounds, moment trees, grids
 * and hulls, and moves the cells into the shared source. The sample bank is then read from that
 * source. Bounds are rounded outward throughout, so plain arithmetic in their place would void
 * them.
 */
#include "support/mip_table_builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "tambrelo/dsp/enclosure/complex_enclosure.hpp"
#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"
#include "tambrelo/dsp/periodic/enclosure/hull.hpp"
#include "tambrelo/dsp/periodic/moment_tree/tree.hpp"
#include "tambrelo/dsp/rotor/phase_rotor.hpp"
#include "tambrelo/dsp/rotor/turn_trigonometry.hpp"
#include "tambrelo/synth/phase_reconstruction/simd_tier.hpp"

namespace tambrelo::test {
namespace {

using dsp::CellPolynomial;
using dsp::ComplexEnclosure;
using dsp::Enclosure;
using dsp::Enclosures8;
using dsp::PhaseRotor;
using reconstruction::FrameMoments;
using reconstruction::HarmonicCoefficient;
using reconstruction::HarmonicFactorTable;
using reconstruction::MipTable;
using reconstruction::WavetableFrame;

constexpr std::size_t kMaxFrames = 256;
constexpr std::size_t kTerms = 25;

// Upward rounded arithmetic on plain values; a zero operand is exact, so a
// silent frame keeps bounds of exactly 0.
double up(double x) noexcept { return dsp::enclosure_detail::step_up(x); }
double up_add(double a, double b) noexcept {
  return Enclosure::add_exact_zero(Enclosure::point(a), Enclosure::point(b)).upper;
}
double up_mul(double a, double b) noexcept {
  return Enclosure::mul_exact_zero(Enclosure::point(a), Enclosure::point(b)).upper;
}
double magnitude(Enclosure e) noexcept { return std::max(std::fabs(e.lower), std::fabs(e.upper)); }

// An upper bound of √(x² + y²) that neither underflows nor overflows early.
double modulus_up(double x, double y) noexcept {
  // Dividing by the larger part keeps the squares in range: at 1e200, x² alone would overflow. For
  // (3, 4), q is 0.75, the root of 1.5625 is 1.25, and the result is 5, rounded up. The root is
  // rounded to nearest, so it needs its own step up.
  const double m = std::max(std::fabs(x), std::fabs(y));
  const double s = std::min(std::fabs(x), std::fabs(y));
  if (m == 0.0) return 0.0;
  const double q = Enclosure::div(Enclosure::point(s), Enclosure::point(m)).upper;
  return up_mul(m, up(std::sqrt(up_add(1.0, up_mul(q, q)))));
}

// ω = 2π(z + 1), from the π enclosure.
Enclosure omega(std::size_t z) noexcept {
  return Enclosure::scale(dsp::pi_enclosure(), 2.0 * static_cast<double>(z + 1));
}

// B_k = Σ 2|c_z|·ω_z^k/k!, k = 0 … 24, each rounded up.
std::array<double, kTerms> taylor_bounds(const std::vector<HarmonicCoefficient>& c) noexcept {
  // The series is Σ 2·Re(c_z·e^(iω_zφ)), so B_k bounds its k-th derivative divided by k!. B_0
  // limits the value, B_1 the slope, and B_8 the remainder of the degree 7 cells. For the single
  // coefficient −0.5i, B_0 is about 1 and B_1 about 2π.
  std::array<double, kTerms> b{};
  for (std::size_t z = 0; z < c.size(); ++z) {
    const double amplitude = up_mul(2.0, modulus_up(c[z].re, c[z].im));
    if (amplitude == 0.0) continue;
    Enclosure power{1.0, 1.0};  // ω^k/k!
    for (std::size_t k = 0; k < kTerms; ++k) {
      if (k > 0) {
        power = Enclosure::div(Enclosure::mul(power, omega(z)), Enclosure::point(static_cast<double>(k)));
      }
      b[k] = up_add(b[k], up_mul(amplitude, power.upper));
    }
  }
  return b;
}

// Σ 2|a_z − b_z| over z < max(size), the shorter series taken as zero beyond its end.
double difference_bound(const std::vector<HarmonicCoefficient>& a, const std::vector<HarmonicCoefficient>& b) noexcept {
  // The factor e^(iωφ) has modulus 1, so this sum limits the distance between the two series at
  // every phase.
  double sum = 0.0;
  for (std::size_t z = 0; z < std::max(a.size(), b.size()); ++z) {
    const HarmonicCoefficient x = z < a.size() ? a[z] : HarmonicCoefficient{};
    const HarmonicCoefficient y = z < b.size() ? b[z] : HarmonicCoefficient{};
    const double re = magnitude(Enclosure::sub(Enclosure::point(x.re), Enclosure::point(y.re)));
    const double im = magnitude(Enclosure::sub(Enclosure::point(x.im), Enclosure::point(y.im)));
    sum = up_add(sum, up_mul(2.0, modulus_up(re, im)));
  }
  return sum;
}

// (ω/N)^j/j! per harmonic, j = 0 … 7: the Taylor steps in the cell coordinate.
std::vector<std::array<Enclosure, 8>> cell_powers(std::size_t harmonics, std::size_t cells) {
  std::vector<std::array<Enclosure, 8>> powers(harmonics);
  for (std::size_t z = 0; z < harmonics; ++z) {
    // The cell count is a power of two, so its reciprocal is exact and adds no error.
    const Enclosure rho = Enclosure::scale(omega(z), 1.0 / static_cast<double>(cells));
    powers[z][0] = {1.0, 1.0};
    for (std::size_t j = 1; j < 8; ++j) {
      powers[z][j] = Enclosure::div(Enclosure::mul(powers[z][j - 1], rho), Enclosure::point(static_cast<double>(j)));
    }
  }
  return powers;
}

// The radii of the eight coefficients are summed because u^i is at most 1 on [0, 1], so the sum
// limits the error from storing midpoints at any point of the cell.
struct CellResult {
  CellPolynomial cell;
  double radius_sum;
};

// The Taylor polynomial of the series about the midpoint of cell k, in the
// cell coordinate u ∈ [0, 1]: first in v = N(φ − φ_mid), then shifted by −1/2.
CellResult cell_polynomial(const std::vector<HarmonicCoefficient>& c, std::size_t k, std::size_t cells,
                           const std::vector<std::array<Enclosure, 8>>& powers) noexcept {
  // The midpoint is exact for a power of two: cell 0 of 16 has 0.5/16 = 0.03125.
  const double mid = (static_cast<double>(k) + 0.5) / static_cast<double>(cells);
  const Enclosure two_pi = dsp::two_pi_enclosure();
  const PhaseRotor base = *PhaseRotor::covering(two_pi.lower, two_pi.upper, mid, mid);
  std::array<Enclosure, 8> q{};
  q.fill({0.0, 0.0});
  PhaseRotor r = base;
  for (std::size_t z = 0; z < c.size(); ++z) {
    // Each step adds the angle of one more harmonic. It must come before the zero test, or the
    // harmonics after a zero coefficient would be evaluated at a lower harmonic's angle.
    if (z > 0) r = PhaseRotor::advance(r, base);
    if (c[z].is_zero()) continue;
    ComplexEnclosure p{};
    ComplexEnclosure::mul_point(c[z].re, c[z].im, PhaseRotor::enclosures(r), p);
    // 2·Re(i^j·P) times (ω/N)^j/j!.
    const std::array<Enclosure, 4> turns{Enclosure::scale(p.re, 2.0), Enclosure::scale(p.im, -2.0),
                                         Enclosure::scale(p.re, -2.0), Enclosure::scale(p.im, 2.0)};
    // Each derivative multiplies by i, so the real part runs through re, −im, −re, im and repeats:
    // j = 5 uses turns[1] again.
    for (std::size_t j = 0; j < 8; ++j) {
      q[j] = Enclosure::add_exact_zero(q[j], Enclosure::mul_exact_zero(turns[j % 4], powers[z][j]));
    }
  }
  // a_i = Σ_{j>=i} q_j·C(j, i)·(−1/2)^(j − i); each factor is exact.
  CellResult out{};
  out.radius_sum = 0.0;
  for (std::size_t i = 0; i < 8; ++i) {
    Enclosure a{0.0, 0.0};
    double binomial = 1.0;  // C(j, i)
    double half = 1.0;      // (−1/2)^(j − i)
    for (std::size_t j = i; j < 8; ++j) {
      // Both factors are carried from j − 1 to j. For i = 2 the binomial runs 1, 3, 6, so q_4
      // enters a_2 with 6·0.25 = 1.5.
      if (j > i) {
        binomial = binomial * static_cast<double>(j) / static_cast<double>(j - i);
        half *= -0.5;
      }
      a = Enclosure::add_exact_zero(a, Enclosure::scale(q[j], binomial * half));
    }
    // The stored coefficient is a plain double, and the interval's half width is charged to the
    // error. An exact zero is charged nothing, which keeps silent frames at an error of 0.
    const auto [m, radius] = Enclosure::midpoint_radius(a);
    out.cell.coefficients[i] = m;
    out.radius_sum = up_add(out.radius_sum, a.is_exact_zero() ? 0.0 : radius);
  }
  return out;
}

// |p| and |dp/du| over u ∈ [0, 1] by interval Horner.
dsp::Gauss8Bounds cell_bounds(const CellPolynomial& cell) noexcept {
  const Enclosure unit{0.0, 1.0};
  const auto& c = cell.coefficients;
  Enclosure value = Enclosure::point(c[7]);
  Enclosure slope = Enclosure::scale(Enclosure::point(c[7]), 7.0);
  // The loop visits k = 6 down to 0; the constant term adds nothing to the slope. The bounds hold
  // but may be wide: for u − u² the value comes out near 1, although the true maximum is 1/4.
  for (std::size_t k = 7; k-- > 0;) {
    value = Enclosure::add(Enclosure::point(c[k]), Enclosure::mul(value, unit));
    if (k > 0) {
      slope =
          Enclosure::add(Enclosure::scale(Enclosure::point(c[k]), static_cast<double>(k)), Enclosure::mul(slope, unit));
    }
  }
  return {magnitude(value), magnitude(slope)};
}

// The breadth-first tree: leaves of eight cells by the cell moments, parents
// from their two halves carried onto [0, ½] and [½, 1].
std::optional<std::vector<Enclosures8>> moment_nodes(const std::vector<CellPolynomial>& cells) {
  // The number of cells must be a power of two and at least 8. For 32 cells there are 7 nodes: the
  // root at 0, the halves at 1 and 2, and the leaves at 3 to 6.
  const std::size_t n = cells.size();
  std::vector<Enclosures8> nodes(n / 4 - 1);
  const auto index = [n](std::size_t e, std::size_t s) { return n / e - 1 + s / e; };
  const bool avx2 = reconstruction::table_features().avx2;  // lowered with the tables' tier
  for (std::size_t s = 0; s < n; s += 8) {
    Enclosures8 sum{};
    sum.fill({0.0, 0.0});
    // Cell m covers the part from m/8 to (m + 1)/8 of the leaf, so its moments are taken in the
    // leaf's own coordinate before they are added.
    for (std::size_t m = 0; m < 8; ++m) {
      const auto piece = dsp::affine_cell_moments(dsp::lazy_affine_moment_table(), cells[s + m], {0.0, 0.0}, {1.0, 1.0},
                                                  Enclosure::point(static_cast<double>(m) / 8.0),
                                                  Enclosure::point(static_cast<double>(m + 1) / 8.0), avx2);
      if (!piece) return std::nullopt;
      for (std::size_t k = 0; k < 8; ++k) sum[k] = Enclosure::add_exact_zero(sum[k], (*piece)[k]);
    }
    nodes[index(8, s)] = sum;
  }
  // Widths grow so that both children are finished before their parent reads them. With 8 cells
  // the loop does not run, and the one leaf is the root.
  for (std::size_t e = 16; e <= n; e *= 2) {
    for (std::size_t s = 0; s < n; s += e) {
      const auto left = dsp::bernstein7_transfer_moments(nodes[index(e / 2, s)], {0.0, 0.0}, {0.5, 0.5}, false);
      const auto right =
          dsp::bernstein7_transfer_moments(nodes[index(e / 2, s + e / 2)], {0.5, 0.5}, {1.0, 1.0}, false);
      if (!left || !right) return std::nullopt;
      Enclosures8 sum{};
      for (std::size_t k = 0; k < 8; ++k) sum[k] = Enclosure::add_exact_zero((*left)[k], (*right)[k]);
      nodes[index(e, s)] = sum;
    }
  }
  return nodes;
}

// The hull of the whole frame, cell by cell.
Enclosure frame_hull(const std::vector<dsp::FrameCell>& frame) noexcept {
  const auto n = static_cast<double>(frame.size());
  // Starts as an inverted interval, which the first cell replaces in both min and max.
  Enclosure hull{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (std::size_t k = 0; k < frame.size(); ++k) {
    const auto part = dsp::frame_cells_hull(frame, static_cast<double>(k) / n, static_cast<double>(k + 1) / n, 0.0);
    // A cell without a hull widens the result to the entire line, so the hull never comes out too
    // narrow.
    const Enclosure e = part ? *part : Enclosure::entire();
    hull = {std::min(hull.lower, e.lower), std::max(hull.upper, e.upper)};
  }
  return hull;
}

// Carries one frame of one level from the first pass to the second, which moves the cells out but
// only reads the coefficients.
struct LevelFrame {
  std::vector<HarmonicCoefficient> coefficients;
  std::array<double, kTerms> bounds{};
  std::vector<CellPolynomial> cells;
};

}  // namespace

// Gives a power of two from 8 to 65536, as the tree and the exact reciprocals need. 9 harmonics
// give 144, rounded up to 256; 5000 would give 131072 and are capped at 65536.
std::size_t mip_cells(std::size_t harmonics) noexcept {
  return std::min<std::size_t>(65536, std::max<std::size_t>(8, std::bit_ceil(16 * harmonics)));
}

// Bad input and bounds that are not finite come back as an error text. Frames may differ in
// length, and a frame may even be empty if another has a harmonic; missing harmonics count as
// zero. With 9 harmonics in the longest frame the levels hold 9, 5, 3, 2 and 1.
tl::expected<BuiltWavetable, std::string> build_mip_table(const std::vector<Harmonics>& frames, double sample_rate) {
  // Input
  if (frames.empty() || frames.size() > kMaxFrames) {
    return tl::unexpected(fmt::format("a wavetable needs 1 to 256 frames, not {}", frames.size()));
  }
  std::size_t h = 0;
  for (const Harmonics& f : frames) {
    h = std::max(h, f.size());
    for (const std::complex<double>& c : f) {
      if (!std::isfinite(c.real()) || !std::isfinite(c.imag())) {
        return tl::unexpected(std::string("wavetable coefficients must be finite"));
      }
    }
  }
  if (h == 0) return tl::unexpected(std::string("a wavetable needs at least one harmonic"));
  // Levels: H, ⌈H/2⌉, … 1
  std::vector<std::size_t> counts{h};
  while (counts.back() > 1) counts.push_back((counts.back() + 1) / 2);
  // Per level and frame: coefficients, bounds, cells; r over all cells
  std::vector<std::vector<LevelFrame>> level_frames(counts.size());
  double r = 0.0;
  for (std::size_t l = 0; l < counts.size(); ++l) {
    const std::size_t n = mip_cells(counts[l]);
    const auto powers = cell_powers(counts[l], n);
    // A phase is at most 1/(2N) from its cell's midpoint, so B_8 times this limits the Taylor
    // remainder. For N = 16, 2N is 32 with 5 trailing zeros, which gives 2^-40.
    const double remainder_scale = std::ldexp(1.0, -8 * std::countr_zero(2 * n));  // (2N)^-8
    for (std::size_t f = 0; f < frames.size(); ++f) {
      LevelFrame& lf = level_frames[l].emplace_back();
      for (std::size_t z = 0; z < std::min(counts[l], frames[f].size()); ++z) {
        lf.coefficients.push_back({frames[f][z].real(), frames[f][z].imag()});
      }
      lf.bounds = taylor_bounds(lf.coefficients);
      const double tail = up_mul(lf.bounds[8], remainder_scale);
      lf.cells.reserve(n);
      for (std::size_t k = 0; k < n; ++k) {
        const CellResult cell = cell_polynomial(lf.coefficients, k, n, powers);
        lf.cells.push_back(cell.cell);
        r = std::max(r, up_add(tail, cell.radius_sum));
        // r never shrinks, so more cells cannot help; the check below rejects the frame.
        if (!std::isfinite(r)) break;
      }
      const bool finite = std::isfinite(r) &&
                          std::all_of(lf.bounds.begin(), lf.bounds.end(), [](double b) { return std::isfinite(b); });
      if (!finite) {
        return tl::unexpected(fmt::format("wavetable bounds are not finite: frame {} of level {}", f, l));
      }
    }
  }
  // Comparing two stored polynomials involves the error of both, hence twice r. It is final only
  // here, after all cells of all levels have been seen.
  const double two_r = up_mul(2.0, r);
  // The table
  auto table = std::make_shared<MipTable>();
  auto factors = std::make_shared<HarmonicFactorTable>();
  // One row per harmonic of the finest level, shared by the frames of all levels.
  factors->rows.resize(h);
  for (std::size_t z = 0; z < h; ++z) {
    const Enclosure w = omega(z);
    const Enclosure w2 = Enclosure::mul(w, w);
    factors->rows[z][0] = w;
    // Entry k leads from ω^(k−1)/(k−1)! to ω^(k+1)/(k+1)!, two terms at a time: ω²/2 takes term 0
    // to term 2, and ω²/6 takes term 1 to term 3. Entry 0 is the single step from term 0 to term
    // 1.
    for (std::size_t k = 1; k < 24; ++k) {
      factors->rows[z][k] = Enclosure::div(w2, Enclosure::point(static_cast<double>(k * (k + 1))));
    }
  }
  std::vector<std::vector<std::vector<CellPolynomial>>> source_cells(counts.size());
  double value = 0.0;
  double slope = 0.0;
  double frame_step = 0.0;
  for (std::size_t l = 0; l < counts.size(); ++l) {
    reconstruction::MipLevel& level = table->levels.emplace_back();
    level.harmonics = counts[l];
    std::vector<FrameMoments>& moments = table->frame_moments.emplace_back();
    dsp::FrameGrid& grid = table->frame_grids.emplace_back();
    std::vector<Enclosure>& hulls = table->stored_hulls.emplace_back();
    double scale = 0.0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
      LevelFrame& lf = level_frames[l][f];
      WavetableFrame& frame = level.frames.emplace_back();
      frame.coefficients = lf.coefficients;
      frame.taylor_bounds = lf.bounds;
      frame.factors = factors;
      frame.slope = dsp::two_pi_enclosure();
      // A frame without coefficients also counts as silent, since all_of holds for an empty range.
      frame.silent = std::all_of(lf.coefficients.begin(), lf.coefficients.end(),
                                 [](const HarmonicCoefficient& c) { return c.is_zero(); })
                         ? 1
                         : 0;
      value = std::max(value, lf.bounds[0]);
      slope = std::max(slope, lf.bounds[1]);
      // The last frame has no successor, so a table of one frame keeps a step bound of 0. The next
      // frame is cut to this level's harmonics first, so that like is compared with like.
      if (f + 1 < frames.size()) {
        std::vector<HarmonicCoefficient> next;
        for (std::size_t z = 0; z < std::min(counts[l], frames[f + 1].size()); ++z) {
          next.push_back({frames[f + 1][z].real(), frames[f + 1][z].imag()});
        }
        frame_step = std::max(frame_step, up_add(difference_bound(next, lf.coefficients), two_r));
      }
      // Limits how far this level can differ from the next coarser one. Going from 9 to 5
      // harmonics drops indices 5 to 8. The coarsest level has no successor and keeps a scale of
      // 0.
      if (l + 1 < counts.size()) {
        double dropped = 0.0;
        for (std::size_t z = counts[l + 1]; z < lf.coefficients.size(); ++z) {
          dropped = up_add(dropped, up_mul(2.0, modulus_up(lf.coefficients[z].re, lf.coefficients[z].im)));
        }
        scale = std::max(scale, up_add(dropped, two_r));
      }
      // Moments, Gauss data, grid and hull from the same cells
      FrameMoments& record = moments.emplace_back();
      record.cell_count = lf.cells.size();
      auto nodes = moment_nodes(lf.cells);
      if (!nodes) return tl::unexpected(fmt::format("wavetable moments are not finite: frame {} of level {}", f, l));
      record.nodes = std::move(*nodes);
      dsp::Gauss8Bounds gauss{0.0, 0.0};
      std::vector<dsp::FrameCell>& grid_cells = grid.frames.emplace_back();
      grid_cells.reserve(lf.cells.size());
      for (const CellPolynomial& cell : lf.cells) {
        const dsp::Gauss8Bounds b = cell_bounds(cell);
        gauss = {std::max(gauss.value, b.value), std::max(gauss.slope, b.slope)};
        grid_cells.push_back({cell.coefficients});
      }
      record.gauss = gauss;
      hulls.push_back(frame_hull(grid_cells));
      // Moved last, because the moments, Gauss bounds and grid above still read these cells.
      source_cells[l].push_back(std::move(lf.cells));
    }
    table->level_scales.push_back(scale);
  }
  // The stored polynomials may exceed the exact series by up to r, so r is added to the series'
  // own bound.
  table->value_bound = up_add(value, r);
  table->slope_bound = slope;
  table->frame_step_bound = frame_step;
  table->residual_bound = r;
  table->reader_residual_bound = two_r;
  // Sums over finite per-frame bounds can still overflow, so the combined ones are checked again.
  for (double b : {table->value_bound, table->slope_bound, table->frame_step_bound, two_r}) {
    if (!std::isfinite(b)) return tl::unexpected(std::string("wavetable bounds are not finite"));
  }
  table->source = std::make_shared<reconstruction::WavetableSource>(std::move(source_cells));
  // The point-read bank: each level one block, a frame N samples of the cells at i/N.
  auto bank = std::make_shared<reconstruction::WavetableBank>();
  std::size_t bytes = sizeof(MipTable) + sizeof(reconstruction::WavetableBank) + factors->rows.size() * 24 * 16;
  for (std::size_t l = 0; l < counts.size(); ++l) {
    const std::span<const reconstruction::FrameView> views = table->source->views(l);
    const std::size_t n = views[0].count();
    reconstruction::WavetableLevel& level = bank->levels.emplace_back();
    level.harmonics = counts[l];
    level.samples = std::make_unique<float[]>(n * frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
      float* block = level.samples.get() + f * n;
      // Coefficient 0 is the polynomial at u = 0, the left edge of its cell, so no evaluation is
      // needed for the sample at i/N.
      for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<float>(views[f].cells[i].coefficients[0]);
      level.frames.emplace_back(block, n);
      // cells twice (source and grid), samples, tree nodes, coefficients
      bytes += n * (2 * sizeof(CellPolynomial) + sizeof(float)) + (n / 4 - 1) * sizeof(Enclosures8) +
               table->levels[l].frames[f].coefficients.size() * sizeof(HarmonicCoefficient);
    }
  }
  // Taken before the table is moved from in the initializer below, where the count is needed
  // twice.
  const std::uint64_t level_count = table->levels.size();
  BuiltWavetable built{{SharedBlock<MipTable>(std::move(table)), sample_rate, level_count,
                        reconstruction::UnboundWavetableGeometry::planned_storage(level_count).bytes},
                       std::move(bank),
                       bytes,
                       r};
  return built;
}

// With c_z = i/(π(z + 1)) the series is −Σ 2·sin(2πnφ)/(πn), a ramp rising from −1 to 1 over the
// cycle, cut off after the given number of harmonics.
Harmonics saw_harmonics(std::size_t harmonics) {
  Harmonics c(harmonics);
  for (std::size_t z = 0; z < harmonics; ++z) c[z] = {0.0, 1.0 / (3.141592653589793 * static_cast<double>(z + 1))};
  return c;
}

// 2·Re(−0.5i·e^(i2πφ)) is sin(2πφ), one cycle of amplitude 1.
Harmonics sine_harmonics() { return {{0.0, -0.5}}; }

// Frame 0 is the plain saw, and frame 4 has only the odd harmonics, turned by 1.5 radians. Frame 2
// has 9 harmonics instead of 16, so neighbours of unequal length occur in the table.
std::vector<Harmonics> morph_frames() {
  std::vector<Harmonics> frames;
  const Harmonics saw16 = saw_harmonics(16);
  for (int i = 0; i < 5; ++i) {
    const double t = i / 4.0;
    Harmonics c(i == 2 ? 9 : 16);
    for (std::size_t z = 0; z < c.size(); ++z) {
      const std::complex<double> square =
          z % 2 == 0 ? std::polar(2.0 / (3.141592653589793 * static_cast<double>(z + 1)), 1.5 * t) : 0.0;
      c[z] = (1.0 - t) * saw16[z] + t * square;
    }
    frames.push_back(c);
  }
  return frames;
}

}  // namespace tambrelo::test
