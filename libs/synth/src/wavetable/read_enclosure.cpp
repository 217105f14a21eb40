/*
 * Computes intervals meant to contain each value a wavetable read can take while its inputs vary
 * over ranges. history_hull turns a stretch of a phase trajectory into ranges for the inputs;
 * band_limited_read_enclosure takes such ranges, finds the mip levels the frequencies can select
 * and joins their reads. Each of those reads comes from frame_read_enclosure, which joins the
 * frame cells that the position range meets. A missing result means that no finite enclosure was
 * found.
 */
#include "tambrelo/synth/wavetable/read_enclosure.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kChannels = 5;

bool finite(Enclosure e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// y × [lo, hi] from its two end products, stepped outward.
Enclosure scaled(double y, Enclosure l) noexcept { return dsp::enclosure_detail::scaled_two_products(y, l); }

Enclosure hull_of(Enclosure a, Enclosure b) noexcept {
  return {std::min(a.lower, b.lower), std::max(a.upper, b.upper)};
}

// Y + τ × (Z − Y): the fade from Y toward Z.
Enclosure faded(Enclosure y, Enclosure tau, Enclosure z) noexcept {
  // The difference is formed first, so y enters twice and the result may be wider than the true
  // range, but it still covers it.
  return Enclosure::add_exact_zero(y, Enclosure::mul_exact_zero(tau, Enclosure::sub(z, y)));
}

}  // namespace

HistoryHull history_hull(const PhaseTrajectory& trajectory, Enclosure time) noexcept {
  // 1. Constant channels, and a linear phase
  std::array<bool, kChannels> constant{};
  bool interpolate = false;
  for (std::size_t c = 0; c < kChannels; ++c) {
    constant[c] = PhaseTrajectory::channel_is_constant(trajectory, c);
    // A linear phase has its own formula below, so it does not by itself call for the costly
    // basis.
    if (!constant[c] && !(c == 0 && trajectory.linear_phase)) interpolate = true;
  }
  // 2. The Lagrange basis at T, only when some channel needs it
  std::array<Enclosure, kTrajectoryNodes> basis{};
  if (interpolate) {
    for (std::size_t j = 0; j < kTrajectoryNodes; ++j) {
      Enclosure l{1.0, 1.0};
      // Node j sits at time j - 9, so node 9 is time 0.
      const double xj = static_cast<double>(j) - 9.0;
      for (std::size_t m = 0; m < kTrajectoryNodes; ++m) {
        if (m == j) continue;
        const double xm = static_cast<double>(m) - 9.0;
        // Each factor is zero at another node's time, and the product is 1 at the node's own time,
        // so the weighted sum passes through the stored values. Skipping m == j avoids a zero
        // divisor.
        l = Enclosure::mul(l, Enclosure::div(Enclosure::sub(time, Enclosure::point(xm)), Enclosure::point(xj - xm)));
      }
      basis[j] = l;
    }
  }
  // 3. Each channel's value over T
  std::array<Enclosure, kChannels> value{};
  for (std::size_t c = 0; c < kChannels; ++c) {
    if (c == 0 && trajectory.linear_phase) {
      const double a = trajectory.advance;
      const double p0 = time.lower * a;
      const double p1 = time.upper * a;
      // The ends are sorted because a negative advance reverses them: time [0, 1] with advance
      // -0.25 sweeps [-0.25, 0] before rounding outward.
      const Enclosure swept = dsp::round_outward(std::min(p0, p1), std::max(p0, p1));
      value[c] = Enclosure::add(Enclosure::point(trajectory.nodes[kIntervalStartNode].phase), swept);
    } else if (constant[c]) {
      // Any node would do for a constant channel, and taking the value as a point avoids the
      // widening of the weighted sum.
      value[c] = Enclosure::point(trajectory.nodes[0].channel(c));
    } else {
      Enclosure sum = scaled(trajectory.nodes[0].channel(c), basis[0]);
      for (std::size_t j = 1; j < kTrajectoryNodes; ++j) {
        sum = Enclosure::add(sum, scaled(trajectory.nodes[j].channel(c), basis[j]));
      }
      value[c] = sum;
    }
  }
  // 4. The offset in radians joins the phase in turns
  return {Enclosure::add(value[0], Enclosure::div(value[1], Enclosure::point(kTwoPi))), value[4], value[2], value[3]};
}

std::optional<Enclosure> band_limited_read_enclosure(const MipTable& table, Enclosure phase, Enclosure position,
                                                     Enclosure frequency, double sample_rate) noexcept {
  // 1. Usable ranges and rate
  if (!finite(phase) || !finite(position) || !finite(frequency) || !std::isfinite(sample_rate) ||
      !(sample_rate > 0.0)) {
    return std::nullopt;
  }
  // 2. The frequency's magnitude [h, l]
  double h = frequency.lower;
  double l = frequency.upper;
  if (frequency.lower < 0.0) {
    if (frequency.upper <= 0.0) {
      h = -frequency.upper;
      l = -frequency.lower;
    } else {
      // A range that crosses zero has magnitudes from 0 up: [-200, 300] becomes [0, 300].
      h = 0.0;
      l = std::max(-frequency.lower, frequency.upper);
    }
  }
  // 3. The band limit
  const double m = 0.45 * sample_rate;
  const std::size_t levels = table.levels.size();
  if (levels == 0) return std::nullopt;
  // 4.–6. Every level some frequency of [h, l] selects, and the hull of their reads
  std::optional<Enclosure> hull;
  for (std::size_t level = 0; level < levels; ++level) {
    const bool last = level + 1 == levels;
    const auto n = static_cast<double>(table.levels[level].harmonics);
    const double previous = level > 0 ? static_cast<double>(table.levels[level - 1].harmonics) : 0.0;
    // The level can be chosen if its harmonics fit under the limit at the lowest frequency; the
    // last level takes whatever is left. At 48000 Hz the limit is 21600, so 64 harmonics fit up to
    // 337.5 Hz.
    if (!(last || m >= n * h)) continue;
    // It is reached only if the level before fails at the highest frequency. With levels of 64 and
    // 32 harmonics, [300, 400] Hz selects both, as 64 x 400 = 25600 exceeds 21600.
    if (level > 0 && !(m < l * previous)) continue;
    // Narrows the range to the frequencies that select this level, here about [300, 337.5] for the
    // first and [337.5, 400] for the second. The quotient's lower end is used so that rounding
    // cannot drop a frequency at the border.
    const double o =
        level == 0 ? h : std::max(h, Enclosure::div(Enclosure::point(m), Enclosure::point(previous)).lower);
    const double t =
        last ? l
             : std::min(l, Enclosure::div(Enclosure::add(Enclosure::point(m), {0.0, 0.0}), Enclosure::point(n)).upper);
    if (!std::isfinite(o) || !std::isfinite(t) || !(o <= t)) continue;
    std::optional<Enclosure> y = frame_read_enclosure(table, level, phase, position);
    if (!y) return std::nullopt;
    if (!last) {
      const double g = m / n;
      // The first level has none before it, so its fade starts at half its own top frequency:
      // 168.75 for a top of 337.5, which puts 300 Hz about 0.78 of the way.
      const double fade_start = level == 0 ? g * 0.5 : m / previous;
      Enclosure tau{0.0, 0.0};
      // Neighbouring levels with equal harmonic counts leave no width to divide by, so the weight
      // stays 0.
      if (g - fade_start > 0.0) {
        tau = Enclosure::clamp_to(
            Enclosure::div(Enclosure::sub({o, t}, Enclosure::point(fade_start)), Enclosure::point(g - fade_start)), 0.0,
            1.0);
      }
      const std::optional<Enclosure> z = frame_read_enclosure(table, level + 1, phase, position);
      if (!z) return std::nullopt;
      y = faded(*y, tau, *z);
    }
    hull = hull ? hull_of(*hull, *y) : *y;
  }
  if (!hull || !finite(*hull)) return std::nullopt;
  return hull;
}

std::optional<Enclosure> frame_read_enclosure(const MipTable& table, std::size_t level, Enclosure phase,
                                              Enclosure position) noexcept {
  // The three vectors run in parallel by level, and the loop below also needs a stored hull for
  // each frame.
  TAMBRELO_INVARIANT(
      level < table.levels.size() && level < table.stored_hulls.size() && level < table.frame_grids.size(),
      "read enclosure level outside the mip table");
  const std::size_t frames = table.levels[level].frames.size();
  const std::vector<Enclosure>& hulls = table.stored_hulls[level];
  const dsp::FrameGrid& grid = table.frame_grids[level];
  TAMBRELO_INVARIANT(frames > 0 && hulls.size() >= frames, "read enclosure level without its frame hulls");
  // 1. The frame coordinate range
  const auto g = static_cast<double>(frames - 1);
  // The second clamp is needed because the product is rounded outward and may pass the last frame.
  const Enclosure x =
      Enclosure::clamp_to(Enclosure::mul(Enclosure::clamp_to(position, 0.0, 1.0), Enclosure::point(g)), 0.0, g);
  // 2.–4. Each frame cell the range meets, faded toward the next frame
  std::optional<Enclosure> hull;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto fi = static_cast<double>(i);
    const double x0 = std::max(x.lower, fi);
    // Cell i spans i to i + 1, cut at the last frame. With 4 frames, position [0.5, 0.7] becomes
    // about [1.5, 2.1], which meets cell 1 over [1.5, 2] and cell 2 over [2, 2.1].
    const double x1 = std::min({x.upper, fi + 1.0, g});
    if (!std::isfinite(x0) || !std::isfinite(x1) || x0 > x1) continue;
    Enclosure a = grid.enclosure_or(i, phase.lower, phase.upper, hulls[i]);
    // The last frame has no neighbour to fade toward, so it stands alone.
    if (i + 1 < frames) {
      const Enclosure b = grid.enclosure_or(i + 1, phase.lower, phase.upper, hulls[i + 1]);
      const Enclosure delta = Enclosure::clamp_to(Enclosure::sub({x0, x1}, Enclosure::point(fi)), 0.0, 1.0);
      a = faded(a, delta, b);
    }
    hull = hull ? hull_of(*hull, a) : a;
  }
  return hull;
}

}  // namespace tambrelo::reconstruction
