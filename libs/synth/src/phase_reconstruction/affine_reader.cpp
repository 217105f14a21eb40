/*
 * Integrates a wavetable mixture read at a phase that moves linearly in time, giving eight moment
 * enclosures for each requested sub-interval out of 32. Component weights, phase spans and error
 * allowances are fixed first, so a case outside the limits is declined before any cell is touched.
 * Each span is then cut where the phase crosses a cell boundary, and the weighted moments of the
 * pieces are summed in time order. Runs of whole cells may come from a moment tree; if that sum is
 * not admitted, the sub-interval can be redone cell by cell. Both passes share the counters in
 * work, which are not rolled back.
 */
#include "tambrelo/synth/phase_reconstruction/affine_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::MomentTree;

// Equals 4 components times 32 sub-intervals times 128 pieces, the largest count
// split_reader_pieces returns.
constexpr std::uint64_t kPieceLimit = 16384;  // over all components and sub-intervals

bool finite(Enclosure e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// An interval that straddles zero must start at 0, so [-3, 2] becomes [0, 3], while [-5, -2] flips
// to [2, 5].
Enclosure absolute(Enclosure x) noexcept {
  if (x.lower >= 0.0) return x;
  if (x.upper <= 0.0) return {-x.upper, -x.lower};
  return {0.0, std::max(-x.lower, x.upper)};
}

// clamp(([b, b] − [s, s]) ÷ [e, e], 0, 1): the time the phase meets the cell
// boundary b; the subtraction is left out when s is exactly 0.
std::optional<Enclosure> boundary_time(std::int64_t b, double s, double e) noexcept {
  // The speed e must be nonzero; a stationary reader has a single piece and so asks for no
  // boundary. With s = 3.5 and e = 2, boundary 4 is met at 0.5 / 2 = 0.25.
  const Enclosure boundary = Enclosure::point(static_cast<double>(b));
  const Enclosure distance = s == 0.0 ? boundary : Enclosure::sub(boundary, Enclosure::point(s));
  const Enclosure t = Enclosure::clamp_to(Enclosure::div(distance, Enclosure::point(e)), 0.0, 1.0);
  if (!finite(t)) return std::nullopt;
  return t;
}

// The C++ remainder takes the sign of the dividend, so a negative cell needs m added: with n = 8,
// cell -1 gives 7 and cell 8 gives 0. n must not be zero.
std::size_t wrap(std::int64_t j, std::size_t n) noexcept {
  const auto m = static_cast<std::int64_t>(n);
  const std::int64_t r = j % m;
  return static_cast<std::size_t>(r < 0 ? r + m : r);
}

// The block a run of whole cells may take from the moment tree at cell L,
// with at most `left` whole cells after the current one; none when there is
// no aligned node.
std::optional<MomentTree::Block> block_at(const MomentTree& tree, std::size_t l, std::size_t n, std::int32_t direction,
                                          std::size_t left) noexcept {
  // The cap n - l ends the run at the table's last cell instead of letting it wrap round to cell
  // 0.
  if (direction > 0) return MomentTree::aligned_block(tree, l, std::min(n - l, left));
  const std::size_t end = l + 1;
  // Moving down, the block must finish with cell l, so its length is the largest power of two that
  // divides end and exceeds neither end nor left. For l = 23 and left = 20, end is 24, k is min(3,
  // 4) = 3, and the block covers cells 16 to 23.
  const auto k = std::min<std::size_t>(static_cast<std::size_t>(std::countr_zero(end)),
                                       static_cast<std::size_t>(std::bit_width(std::min(end, left)) - 1));
  // Downward runs shorter than 8 cells are left to the single-cell path.
  if (k <= 2) return std::nullopt;
  const std::size_t length = std::size_t{1} << k;
  return MomentTree::aligned_block(tree, end - length, length);
}

}  // namespace

std::optional<PhaseSpan> subinterval_phase_span(const AffineCarrier& carrier, std::size_t i) noexcept {
  const double a = carrier.advance;
  // 1. and 2. The phase at the sub-interval's start, and the step
  const double at = static_cast<double>(i) * 0.03125;
  Enclosure offset{0.0, 0.0};
  // 0.03125 is exactly 1/32, so at carries no error and the product with a is the one rounding to
  // widen for. A zero factor skips this and keeps the offset exactly zero.
  if (at != 0.0 && a != 0.0) {
    const double product = at * a;
    offset = dsp::round_outward(product, product);
  }
  const Enclosure phi = Enclosure::add_exact_zero(carrier.phase, offset);
  const Enclosure step = a == 0.0 ? Enclosure{0.0, 0.0} : Enclosure::div(Enclosure::point(a), Enclosure::point(32.0));
  if (!finite(phi) || !finite(step)) return std::nullopt;
  // 3. and 4. The reduced midpoint and the rate
  const double c = 0.5 * phi.upper + 0.5 * phi.lower;
  const double r = std::floor(c);
  // A tiny negative midpoint can round to p = 1: c = -1e-20 has floor -1. The checks below
  // therefore accept 1, and split_reader_pieces accepts s equal to n.
  const double p = c - r;
  if (!(std::isfinite(p) && p >= 0.0)) return std::nullopt;
  const double q = a * 0.03125;
  if (!std::isfinite(q) || !(p <= 1.0)) return std::nullopt;
  // 5. and 6. How far the points lie from the enclosures
  Enclosure delta = phi;
  if (r != 0.0) delta = Enclosure::sub(delta, Enclosure::point(r));
  if (p != 0.0) delta = Enclosure::sub(delta, Enclosure::point(p));
  const Enclosure epsilon = q == 0.0 ? step : Enclosure::sub(step, Enclosure::point(q));
  // Since t is at most 1, |delta + epsilon·t| cannot exceed |delta| + |epsilon|; taking the upper
  // end keeps the radius on the large side.
  const double radius = Enclosure::add_exact_zero(absolute(delta), absolute(epsilon)).upper;
  if (!(std::isfinite(radius) && radius >= 0.0)) return std::nullopt;
  return PhaseSpan{p, q, radius};
}

// Converts the span to cell units and counts the cells it visits. Cells are numbered without
// wrapping, so they may be negative or pass n. With s = 3.5 and e = 2 the end is 5.5, and cells 3,
// 4 and 5 give a count of 3.
std::optional<ReaderPieces> split_reader_pieces(const PhaseSpan& span, std::size_t cells) noexcept {
  if (cells < 8 || cells > 65536 || !std::has_single_bit(cells)) return std::nullopt;
  const auto n = static_cast<double>(cells);
  // The cell count is a power of two, so barring underflow these products are exact and add no
  // error that the radius would have to cover.
  const double s = n * span.phase;
  const double e = n * span.rate;
  if (!std::isfinite(s) || !std::isfinite(e) || s < 0.0 || s > n || std::fabs(e) > 128.0) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(std::floor(s));
  if (e == 0.0) return ReaderPieces{s, e, whole, 1, 1};
  const Enclosure end = Enclosure::add_exact_zero(Enclosure::point(s), Enclosure::point(e));
  if (!finite(end) || end.lower < -129.0 || end.upper > n + 129.0) return std::nullopt;
  // A downward start exactly on a boundary belongs to the cell below. From s = 3 with e = -2.5,
  // first is 2, last is 0 and the count is 3; starting at cell 3 would add an empty piece.
  const std::int64_t first = e < 0.0 && s == std::floor(s) ? whole - 1 : whole;
  // Flooring the outer end of the enclosure includes a cell that the true end may only just touch.
  const auto last = static_cast<std::int64_t>(std::floor(e > 0.0 ? end.upper : end.lower));
  const std::int32_t direction = e > 0.0 ? 1 : -1;
  const std::int64_t count = (last - first) * direction + 1;
  // A speed of 128 passes the earlier check, yet a start inside a cell can then touch 129 cells: s
  // = 0.5 ends at 128.5 and is refused here.
  if (count < 1 || count > 128) return std::nullopt;
  return ReaderPieces{s, e, first, direction, static_cast<std::uint32_t>(count)};
}

// Computes start + speed·time - cell, the place inside the cell; the clamp trims any overshoot
// from widened enclosures. The cell must be the unwrapped number, because start and speed lie on
// the unwrapped axis.
std::optional<Enclosure> reader_cell_position(const ReaderPieces& pieces, Enclosure time, std::int64_t cell) noexcept {
  Enclosure position = Enclosure::add_exact_zero(Enclosure::point(pieces.start),
                                                 Enclosure::mul_exact_zero(Enclosure::point(pieces.speed), time));
  if (cell != 0) position = Enclosure::sub(position, Enclosure::point(static_cast<double>(cell)));
  if (!finite(position)) return std::nullopt;
  return Enclosure::clamp_to(position, 0.0, 1.0);
}

// NotOk means this route gave no usable enclosure, while Failed means a work counter could not be
// raised. Either may carry partial sums, so read the moments only when the status is Ok.
ReaderSubinterval evaluate_reader_subinterval(const std::array<AffineReaderComponent, 4>& components,
                                              const PhaseSpan& span, std::size_t index, bool avx2,
                                              PhaseMixtureWork& work, bool use_moments) noexcept {
  ReaderSubinterval out;
  out.moments.fill({0.0, 0.0});
  const auto not_ok = [&out] {
    out.status = ReaderSubinterval::Status::NotOk;
    return out;
  };
  const auto failed = [&out, &work, index] {
    out.status = ReaderSubinterval::Status::Failed;
    out.error = {PhaseMixtureFailure::WorkBudgetExceeded, index, 0.0, 1.0, work};
    return out;
  };
  for (const AffineReaderComponent& component : components) {
    // integrate_affine_reader counts pieces under this same test; keep the two in step.
    if (component.view == nullptr || component.weight.is_exact_zero()) continue;
    const std::size_t n = component.view->count();
    // 1. The pieces
    const std::optional<ReaderPieces> pieces = split_reader_pieces(span, n);
    if (!pieces) return not_ok();
    const std::int32_t direction = pieces->direction;
    // 2. Piece by piece
    Enclosure t_prev{0.0, 0.0};
    // g moves on by one cell or by a whole block, and t_prev holds the end time of the last piece
    // added, so the pieces cover 0 to 1 in order.
    for (std::uint32_t g = 0; g < pieces->count;) {
      const std::int64_t j = pieces->first + static_cast<std::int64_t>(g) * direction;
      const std::size_t l = wrap(j, n);
      // 3. A block of whole cells from the moment tree
      const std::size_t left = pieces->count - g - 1;
      // The first piece may start inside a cell and the last may stop inside one, so blocks wait
      // for g > 0 and left does not count the last piece.
      if (use_moments && g > 0 && left >= 8 && component.tree) {
        if (const auto block = block_at(*component.tree, l, n, direction, left)) {
          if (!PhaseMixtureWork::increment(work.reader_cell_boundaries)) return failed();
          const auto length = static_cast<std::int64_t>(block->length);
          // Gives the boundary where the run ends. Downward from j = 23 with length 8, the cells
          // are 23 to 16 and the boundary is 23 + 1 - 8 = 16.
          const std::optional<Enclosure> t_end =
              boundary_time(direction > 0 ? j + length : j + 1 - length, pieces->start, pieces->speed);
          if (!t_end) return not_ok();
          if (!PhaseMixtureWork::increment(work.reader_moment_blocks)) return failed();
          const std::optional<Enclosures8> piece =
              dsp::bernstein7_transfer_moments(*block->node, t_prev, *t_end, direction < 0);
          if (piece) {
            if (!PhaseMixtureWork::increase(work.reader_moment_cells, static_cast<std::uint32_t>(block->length))) {
              return failed();
            }
            // Summing into a copy leaves out.moments untouched on failure; the current cell is
            // then taken singly and must not be counted twice.
            Enclosures8 sum = out.moments;
            if (accumulate_scaled_moments(sum, component.weight, *piece)) {
              out.moments = sum;
              t_prev = *t_end;
              g += static_cast<std::uint32_t>(block->length);
              continue;
            }
          }
          // The piece is taken as a single cell; the counts made stay.
          if (!PhaseMixtureWork::increment(work.reader_moment_fallbacks)) return failed();
        }
      }
      // 4. A single cell
      Enclosure t_end{1.0, 1.0};
      if (g + 1 < pieces->count) {
        if (!PhaseMixtureWork::increment(work.reader_cell_boundaries)) return failed();
        // Moving up, the phase leaves cell j at boundary j + 1; moving down, it leaves at boundary
        // j. The last piece skips this and ends at exactly 1.
        const std::optional<Enclosure> t = boundary_time(j + (direction > 0 ? 1 : 0), pieces->start, pieces->speed);
        if (!t) return not_ok();
        t_end = *t;
      }
      const std::optional<Enclosure> p_in = reader_cell_position(*pieces, t_prev, j);
      const std::optional<Enclosure> p_out = reader_cell_position(*pieces, t_end, j);
      if (!p_in || !p_out || l >= n) return not_ok();
      if (!PhaseMixtureWork::increment(work.reader_cell_pieces)) return failed();
      const dsp::CellPolynomial& cell = component.view->cells[l];
      std::optional<Enclosures8> piece;
      // The Gauss route is tried first; an empty result falls through to the moment table below.
      if (use_moments && component.gauss) {
        piece = dsp::affine_gauss8_moments(cell, *component.gauss, *p_in, *p_out, t_prev, t_end);
      }
      if (!piece) {
        piece = dsp::affine_cell_moments(dsp::lazy_affine_moment_table(), cell, *p_in, *p_out, t_prev, t_end, avx2);
      }
      if (!piece || !accumulate_scaled_moments(out.moments, component.weight, *piece)) return not_ok();
      t_prev = t_end;
      ++g;
    }
  }
  return out;
}

// The result is all or nothing: one sub-interval that is not admitted declines the whole range. On
// success only the entries from first to end - 1 are written.
MixtureOutcome integrate_affine_reader(const IntegrationContext& context, const AffineCarrier& carrier,
                                       const WavetableMixture& mixture, std::size_t first, std::size_t end, double K,
                                       PhaseMixtureWork& work) noexcept {
  // The limit of 32 is also the size of spans and allowances, which are indexed directly by
  // sub-interval.
  TAMBRELO_INVARIANT(first < end && end <= 32, "affine reader sub-intervals out of range");
  const auto failed = [&work](std::size_t at) -> MixtureOutcome {
    return PhaseMixtureIntegrationError{PhaseMixtureFailure::WorkBudgetExceeded, at, 0.0, 1.0, work};
  };
  const double tolerance = context.settings.limits().tolerance;
  const WavetableGeometry& geometry = context.geometry;
  const MipTable& table = *geometry.table;
  // 1. The attempt
  if (!PhaseMixtureWork::increment(work.reader_affine_attempts)) return failed(first);
  // 2. Components: the carrier's mixtures are points, so each weight is its intercept.
  std::array<AffineReaderComponent, 4> components{};
  bool capable = false;
  for (std::size_t i = 0; i < mixture.count; ++i) {
    const MixtureTerm& term = mixture.terms[i];
    AffineReaderComponent& component = components[i];
    component.view = WavetableGeometry::frame_view(geometry, term.level, term.frame);
    // A null view must stop the attempt here, because the later loops read null as an unused slot
    // and would drop the term.
    if (component.view == nullptr) return MixtureDeclined{};
    component.weight = Enclosure::mul_exact_zero(
        Enclosure::mul_exact_zero(Enclosure::point(carrier.amplitude), term.frame_weight.intercept),
        term.level_weight.intercept);
    if (!finite(component.weight)) return MixtureDeclined{};
    if (const FrameMoments* moments = table.moments(term.level, term.frame)) {
      component.tree = moments->tree();
      component.gauss = moments->gauss;
    }
    // 4. (below) The moment capability
    capable = capable || ((component.tree || component.gauss) && !component.weight.is_exact_zero());
  }
  // 3. Spans, allowances and piece counts, before any cell
  std::array<PhaseSpan, 32> spans{};
  std::array<double, 32> allowances{};
  std::uint64_t pieces = 0;
  const Enclosure amplitude = Enclosure::point(std::fabs(carrier.amplitude));
  for (std::size_t i = first; i < end; ++i) {
    const std::optional<PhaseSpan> span = subinterval_phase_span(carrier, i);
    if (!span) return MixtureDeclined{};
    // The allowance is an eighth of |amplitude|·(slope_bound·radius + reader_residual_bound) + K.
    // With amplitude 1, slope bound 2, radius and residual bound 1e-6 and K = 0, w is about
    // 3.75e-7.
    const Enclosure drift = Enclosure::add_exact_zero(
        Enclosure::mul_exact_zero(Enclosure::point(table.slope_bound), Enclosure::point(span->radius)),
        Enclosure::point(table.reader_residual_bound));
    const Enclosure x = Enclosure::add_exact_zero(Enclosure::mul_exact_zero(amplitude, drift), Enclosure::point(K));
    const double w = Enclosure::mul_exact_zero({0.125, 0.125}, x).upper;
    // Putting the negation outside makes a NaN decline as well.
    if (!(std::isfinite(w) && w >= 0.0 && w <= tolerance)) return MixtureDeclined{};
    for (const AffineReaderComponent& component : components) {
      if (component.view == nullptr || component.weight.is_exact_zero()) continue;
      const std::optional<ReaderPieces> split = split_reader_pieces(*span, component.view->count());
      if (!split) return MixtureDeclined{};
      pieces += split->count;
      if (pieces > kPieceLimit) return MixtureDeclined{};
    }
    spans[i] = *span;
    allowances[i] = w;
  }
  // 5. Each sub-interval, by the moment trees first, cell by cell when that is not admitted
  MixtureIntegral integral;
  const bool avx2 = context.settings.packed();
  for (std::size_t m = first; m < end; ++m) {
    // Comparing this count after the pass shows whether any tree block was tried.
    const std::uint32_t blocks_before = work.reader_moment_blocks;
    const ReaderSubinterval by_blocks = evaluate_reader_subinterval(components, spans[m], m, avx2, work, true);
    if (by_blocks.status == ReaderSubinterval::Status::Failed) return by_blocks.error;
    if (by_blocks.status == ReaderSubinterval::Status::Ok) {
      if (const auto slot = admit_interval_moments(by_blocks.moments, allowances[m], tolerance)) {
        integral.intervals[m] = *slot;
        continue;
      }
    }
    if (work.reader_moment_blocks != blocks_before) {
      if (!PhaseMixtureWork::increment(work.reader_moment_fallbacks)) return failed(m);
    } else if (!capable) {
      // With no tree and no Gauss data on a live component, the second pass would repeat the first
      // exactly, so there is nothing left to try.
      return MixtureDeclined{};
    }
    const ReaderSubinterval by_cells = evaluate_reader_subinterval(components, spans[m], m, avx2, work, false);
    if (by_cells.status == ReaderSubinterval::Status::Failed) return by_cells.error;
    if (by_cells.status != ReaderSubinterval::Status::Ok) return MixtureDeclined{};
    const auto slot = admit_interval_moments(by_cells.moments, allowances[m], tolerance);
    if (!slot) return MixtureDeclined{};
    integral.intervals[m] = *slot;
  }
  // 6. The admitted intervals
  const auto admitted = static_cast<std::uint32_t>(end - first);
  // These counters rise only after the whole range has been admitted.
  if (!PhaseMixtureWork::increase(work.affine_admitted_intervals, admitted)) return failed(first);
  if (!PhaseMixtureWork::increase(work.reader_affine_admitted_intervals, admitted)) return failed(first);
  // 7. Integrated
  integral.candidate_panels = work.candidate_panels;
  return integral;
}

}  // namespace tambrelo::reconstruction
