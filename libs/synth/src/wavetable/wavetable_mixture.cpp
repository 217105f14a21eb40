/*
 * Chooses the mip levels and frames that make up a wavetable sound over a range, or at a point, of
 * position and frequency, and bounds how far the result can move when those inputs drift.
 * select_wavetable_mixture crosses up to two frame entries with up to two band entries, giving at
 * most four terms whose weights are affine in position or frequency. A range that one affine form
 * cannot describe is refused, not approximated. variation_bound later works from the band, the
 * modes and the geometry address that the selection recorded, so it must be given the same
 * geometry object.
 */
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::reconstruction {
namespace {

constexpr Enclosure kOne{1.0, 1.0};
constexpr Enclosure kZero{0.0, 0.0};
// 2^-53 and 2^-1074, the rounding terms of the drift bounds.
constexpr double kHalfUlp = 0x1p-53;
constexpr Enclosure kTiny{0x1p-1074, 0x1p-1074};

bool finite(Enclosure e) noexcept { return std::isfinite(e.lower) && std::isfinite(e.upper); }

// The absolute range of [lower, upper].
Enclosure absolute(Enclosure x) noexcept {
  // A range that spans zero has its smallest magnitude at zero: [-3, 2] becomes [0, 3].
  if (x.lower >= 0.0) return x;
  if (x.upper <= 0.0) return {-x.upper, -x.lower};
  return {0.0, std::max(-x.lower, x.upper)};
}

// A frame or level index with its weight, which is slope × input + intercept; the last member of
// the weight says whether that input is position or frequency.
struct Entry {
  std::uint64_t index = 0;
  AffineWeight weight;
};

// Up to two frame or band entries; `available` false refuses the mixture.
struct Entries {
  std::array<Entry, 2> entry{};
  std::size_t count = 0;
  bool available = true;

  // There is no bounds check here: each path through the callers adds at most two entries.
  void add(std::uint64_t index, Enclosure slope, Enclosure intercept, std::uint8_t present) noexcept {
    entry[count++] = {index, {slope, intercept, present}};
  }
};

Entries unavailable() noexcept {
  Entries none;
  none.available = false;
  return none;
}

// Here n is the index of the last frame, so position 1 maps to frame n. Bit 0 of g asks for the
// single point p, which gives constant weights with zero slope; otherwise the weights must hold
// across the whole range from a to b.
Entries frame_entries(double a, double b, std::uint8_t g, double p, std::uint64_t n) noexcept {
  constexpr std::uint8_t kPosition = AffineWeight::kFollowsPosition;
  Entries out;
  const auto nd = static_cast<double>(n);
  if ((g & 1u) != 0) {
    // A point outside its own range is refused, and so is NaN, before it can reach the integer
    // conversion below.
    if (!(std::isfinite(p) && a <= p && p <= b)) return unavailable();
    const double x = nd * std::clamp(p, 0.0, 1.0);
    const auto f = static_cast<std::uint8_t>(std::clamp(x, 0.0, 255.0));
    const std::uint64_t g8 = std::min<std::uint64_t>(n, static_cast<std::uint8_t>(f + 1));
    // The fraction is the weight of the upper frame. With n = 4 and p = 0.5625, x is 2.25, so
    // frame 2 gets 0.75 and frame 3 gets 0.25.
    const double w = x - static_cast<double>(f);
    // On the last frame, or exactly on a frame, one entry of weight one is enough and no term of
    // weight zero is made.
    if (f == g8 || w == 0.0) {
      out.add(f, kZero, kOne, kPosition);
    } else if (w == 1.0) {
      out.add(g8, kZero, kOne, kPosition);
    } else {
      out.add(f, kZero, Enclosure::sub(kOne, Enclosure::point(w)), kPosition);
      out.add(g8, kZero, Enclosure::point(w), kPosition);
    }
    return out;
  }
  // Positions clamp to 0 and 1, so a range wholly at or beyond one end stays on one frame, as does
  // a table with a single frame.
  if (b <= 0.0 || n == 0) {
    out.add(0, kZero, kOne, kPosition);
    return out;
  }
  if (a >= 1.0) {
    out.add(n, kZero, kOne, kPosition);
    return out;
  }
  // A range that runs past 0 or 1 from inside would bend at the clamp, and one slope and intercept
  // cannot describe that.
  if (a < 0.0 || b > 1.0) return unavailable();
  // In frame units; a range may not cross a frame.
  const Enclosure x = Enclosure::clamp_to(dsp::round_outward(nd * a, nd * b), 0.0, nd);
  const double floor_lower = std::floor(x.lower);
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so such a value is
  // replaced by the maximum before the cast.
  const std::uint64_t fl = floor_lower >= 0x1p64 ? std::numeric_limits<std::uint64_t>::max()
                                                 : static_cast<std::uint64_t>(std::max(0.0, floor_lower));
  // n is at least 1 here. Capping at n - 1 keeps the upper neighbour inside the table when the
  // floor comes out as n itself.
  const std::uint64_t f = std::min(n - 1, fl);
  const std::uint64_t gi = f + 1;
  if (x.upper > static_cast<double>(gi)) return unavailable();
  // The two weights are gi − n·p and n·p − f, which add up to one. With n = 4 and positions 0.55
  // to 0.7, x runs from 2.2 to 2.8, so the weights are 3 − 4p for frame 2 and 4p − 2 for frame 3.
  out.add(f, Enclosure::point(-nd), Enclosure::point(static_cast<double>(gi)), kPosition);
  out.add(gi, Enclosure::point(nd), Enclosure::point(-static_cast<double>(f)), kPosition);
  return out;
}

// The first band whose harmonics × v stay within the band limit, else the last.
std::uint64_t band_of(const WavetableGeometry& geometry, double v) noexcept {
  const std::size_t count = geometry.bands.size();
  for (std::size_t i = 0; i < count; ++i) {
    // With a limit of 21600 and bands of 1000 and 500 harmonics, v = 30 fails the first (30000)
    // and passes the second (15000). A larger v can never give an earlier band.
    if (static_cast<double>(geometry.bands[i].harmonics) * v <= geometry.band_limit) return i;
  }
  // With no bands this would wrap around, so both callers rule out an empty list first.
  return count - 1;
}

// Works on two frequency ranges, c to d and e to f. Both must fall in one band, but the crossfade
// weights are fitted to c to d alone. When l is 1, the point q is used instead and must lie in
// both ranges. The chosen band goes out through the last parameter, which the caller drops if the
// entries are refused.
Entries band_entries_of(const WavetableGeometry& geometry, double c, double d, double e, double f, std::uint8_t l,
                        double q, std::uint64_t& band) noexcept {
  constexpr std::uint8_t kFrequency = AffineWeight::kFollowsFrequency;
  const std::size_t count = geometry.bands.size();
  Entries out;
  std::uint64_t r = 0;
  if (l == 1) {
    if (!(std::isfinite(q) && c <= q && q <= d && e <= q && q <= f)) return unavailable();
    TAMBRELO_INVARIANT(count != 0, "wavetable frequency point without bands");
    // Bands depend on magnitude alone, so a negative frequency selects the same levels as its
    // positive twin.
    const double aq = std::fabs(q);
    r = band = band_of(geometry, aq);
    const WavetableBandEntry& entry = geometry.bands[r];
    // The last band has no next level to fade to, and a band without width has no fade and would
    // divide by zero below.
    if (r + 1 == count || !(entry.crossfade_width > 0.0)) {
      out.add(r, kZero, kOne, kFrequency);
      return out;
    }
    // The fade rises from 0 at the band's start to 1 at its end. With start 21.6 and width 21.6, a
    // frequency of 32.4 gives 0.5, so levels r and r + 1 share equally.
    const double o = std::clamp((aq - entry.crossfade_start) / entry.crossfade_width, 0.0, 1.0);
    if (o == 0.0) {
      out.add(r, kZero, kOne, kFrequency);
    } else if (o == 1.0) {
      out.add(r + 1, kZero, kOne, kFrequency);
    } else {
      out.add(r, kZero, Enclosure::sub(kOne, Enclosure::point(o)), kFrequency);
      out.add(r + 1, kZero, Enclosure::point(o), kFrequency);
    }
    return out;
  }
  if (count == 0) return unavailable();
  const Enclosure abs_a = absolute({c, d});
  const Enclosure abs_b = absolute({e, f});
  const double lo = std::min(abs_a.lower, abs_b.lower);
  const double hi = std::max(abs_a.upper, abs_b.upper);
  r = band = band_of(geometry, lo);
  // band_of never falls as the frequency grows, so equal answers at both ends prove that
  // everything between them lies in the same band.
  if (band_of(geometry, hi) != r) return unavailable();
  const WavetableBandEntry& entry = geometry.bands[r];
  const double s = entry.crossfade_start;
  const double wd = entry.crossfade_width;
  if (r + 1 == count || !(wd > 0.0)) {
    out.add(r, kZero, kOne, kFrequency);
    return out;
  }
  const double t = abs_a.lower;
  const double w = abs_a.upper;
  // The whole c to d range ends at or before the start of the fade, so level r carries it alone.
  if (s >= w) {
    out.add(r, kZero, kOne, kFrequency);
    return out;
  }
  // The lower end of the enclosed difference is tested, so rounding cannot make a range look past
  // the fade when it is not. Beyond the fade, level r + 1 carries it alone.
  if (Enclosure::sub(Enclosure::point(t), Enclosure::point(s)).lower >= wd) {
    out.add(r + 1, kZero, kOne, kFrequency);
    return out;
  }
  // Straddling an end of the crossfade, or zero.
  if (s > t || Enclosure::sub(Enclosure::point(w), Enclosure::point(s)).upper > wd) return unavailable();
  // The weight depends on |f|, which is a straight line only on one side of zero. A range below
  // zero takes slope −1, and one that crosses zero is refused.
  double sign = 0.0;
  if (c >= 0.0) {
    sign = 1.0;
  } else if (d <= 0.0) {
    sign = -1.0;
  } else {
    return unavailable();
  }
  // The weight (|f| − s) ÷ wd of the frequency f for level R + 1.
  const Enclosure slope = Enclosure::div(Enclosure::point(sign), Enclosure::point(wd));
  // Start 21.6 and width 21.6 give the upper weight a slope of 1/21.6 and an intercept of −1,
  // which at 32.4 comes to 0.5.
  const Enclosure ratio = Enclosure::div(Enclosure::point(s), Enclosure::point(wd));
  // A very small width can push a quotient to infinity, and then the range is refused.
  if (!finite(slope) || !finite(ratio)) return unavailable();
  const AffineWeight up{slope, Enclosure::neg(ratio), kFrequency};
  // Built as the complement, so the pair stands for weights that add up to one at each frequency.
  const AffineWeight down = AffineWeight::complement(up);
  if (!finite(down.slope) || !finite(down.intercept) || !finite(up.intercept)) return unavailable();
  out.add(r, down.slope, down.intercept, kFrequency);
  out.add(r + 1, up.slope, up.intercept, kFrequency);
  return out;
}

}  // namespace

// One minus slope × input + intercept: the slope changes sign, the intercept becomes 1 −
// intercept, and the weight still follows the same input.
AffineWeight AffineWeight::complement(const AffineWeight& weight) noexcept {
  return {Enclosure::neg(weight.slope), Enclosure::sub(kOne, weight.intercept), weight.present};
}

// Each early return hands back the mixture as constructed, before any term, band or geometry
// address is written, so a refusal never leaves a half-filled record.
WavetableMixture select_wavetable_mixture(const WavetableGeometry& geometry, double a, double b, double c, double d,
                                          double e, double f, std::uint8_t g, double p, std::uint8_t l,
                                          double q) noexcept {
  WavetableMixture mixture;
  // 1. Finite ranges
  for (double v : {a, b, c, d, e, f}) {
    if (!std::isfinite(v)) return mixture;
  }
  const MipTable& table = *geometry.table;
  TAMBRELO_INVARIANT(!table.levels.empty(), "wavetable geometry without mip levels");
  // The first level's frame count stands for the whole table; the invariant in the loop below
  // confirms that each selected level really has the frame.
  const std::uint64_t n = table.levels[0].frames.size() - 1;
  // 2. and 3. Frame and band entries
  const Entries frames = frame_entries(a, b, g, p, n);
  if (!frames.available) return mixture;
  std::uint64_t band = 0;
  const Entries bands = band_entries_of(geometry, c, d, e, f, l, q, band);
  if (!bands.available) return mixture;
  // 4. Terms, band R first, frame F first
  for (std::size_t i = 0; i < bands.count; ++i) {
    const Entry& level = bands.entry[i];
    for (std::size_t j = 0; j < frames.count; ++j) {
      const Entry& frame = frames.entry[j];
      TAMBRELO_INVARIANT(level.index < table.levels.size() && frame.index < table.levels[level.index].frames.size(),
                         "selected wavetable frame missing from its level");
      TAMBRELO_INVARIANT(mixture.count < 4, "wavetable mixture of more than four terms");
      // The frame and level weights are stored side by side, not multiplied, since one follows
      // position and the other frequency.
      mixture.terms[mixture.count++] = {level.index, frame.index, frame.weight, level.weight};
    }
  }
  // 5. The record
  mixture.frequency = absolute({e, f});
  mixture.band = band;
  // Only the address is kept. The geometry has to outlive the mixture and stay where it is,
  // because variation_bound compares this pointer.
  mixture.geometry = &geometry;
  // Position looks at bit 0 of g alone, while frequency needs l to equal exactly 1; both match the
  // tests made when the entries were chosen.
  mixture.position_mode = (g & 1u) != 0 ? WavetableMixture::kPoint : WavetableMixture::kRange;
  mixture.frequency_mode = l == 1 ? WavetableMixture::kPoint : WavetableMixture::kRange;
  return mixture;
}

// Adds up the worst change from each source: phase drift times the slope bound, the residual, the
// shift between frames and the shift between bands. Point modes skip the last two, because their
// weights are constants. A foreign geometry, a negative or non-finite drift, or an overflowing sum
// gives no bound.
std::optional<double> WavetableMixture::variation_bound(const WavetableGeometry& geometry,
                                                        const WavetableMixture& mixture, double phase_drift,
                                                        double position_drift, double frequency_drift) noexcept {
  // 1. The mixture's own geometry, finite drifts (−0 passes)
  if (mixture.geometry != &geometry) return std::nullopt;
  for (double drift : {phase_drift, position_drift, frequency_drift}) {
    if (!(std::isfinite(drift) && drift >= 0.0)) return std::nullopt;
  }
  const MipTable& table = *geometry.table;
  // 2. The phase term and the residual
  Enclosure v = Enclosure::mul_exact_zero(Enclosure::point(phase_drift), Enclosure::point(table.slope_bound));
  v = Enclosure::add_exact_zero(v, Enclosure::point(table.residual_bound));
  // 3. The frame term
  if (!table.levels.empty() && table.levels[0].frames.size() > 1 && mixture.position_mode == kRange) {
    // A position drift is scaled to frame units: with five frames m is 4, so a drift of 0.01 moves
    // 0.04 of a frame step.
    const Enclosure m = Enclosure::point(static_cast<double>(table.levels[0].frames.size() - 1));
    // Half an ulp covers relative rounding of the scaled position, and the smallest subnormal
    // covers results too small for a relative bound.
    const Enclosure rounding =
        Enclosure::add_exact_zero(Enclosure::mul_exact_zero(m, Enclosure::point(kHalfUlp)), kTiny);
    const Enclosure drift =
        Enclosure::add_exact_zero(Enclosure::mul_exact_zero(m, Enclosure::point(position_drift)), rounding);
    v = Enclosure::add_exact_zero(v, Enclosure::mul_exact_zero(Enclosure::point(table.frame_step_bound), drift));
  }
  // 4. The band term
  if (mixture.band + 1 < geometry.bands.size() && mixture.frequency_mode == kRange) {
    const WavetableBandEntry& entry = geometry.bands[mixture.band];
    const double wd = entry.crossfade_width;
    if (wd > 0.0) {
      const Enclosure width = Enclosure::point(wd);
      // A frequency drift moves the fade weight by drift ÷ width: 2.16 across a width of 21.6 is
      // 0.1.
      Enclosure t = Enclosure::div(Enclosure::point(frequency_drift), width);
      const double s = entry.crossfade_start;
      // Rounding is added only where the frequencies reach into the fade. Wholly below its start
      // or beyond its end the clamped weight is constant.
      if (mixture.frequency.upper > s) {
        const Enclosure delta = Enclosure::sub(mixture.frequency, Enclosure::point(s));
        const double magnitude = std::max(std::fabs(delta.lower), std::fabs(delta.upper));
        if (delta.lower < wd) {
          const Enclosure relative = Enclosure::div(
              Enclosure::add_exact_zero(
                  Enclosure::mul_exact_zero(Enclosure::point(magnitude), Enclosure::point(kHalfUlp)), kTiny),
              width);
          const Enclosure absolute_term =
              Enclosure::add_exact_zero(Enclosure::mul_exact_zero(kOne, Enclosure::point(kHalfUlp)), kTiny);
          t = Enclosure::add_exact_zero(
              t, Enclosure::clamp_to(Enclosure::add_exact_zero(relative, absolute_term), 0.0, 1.0));
        }
      }
      // A weight lies between 0 and 1, so even a huge drift cannot change it by more than one
      // whole step.
      t = Enclosure::clamp_to(t, 0.0, 1.0);
      v = Enclosure::add_exact_zero(v, Enclosure::mul_exact_zero(Enclosure::point(entry.level_scale), t));
    }
  }
  // 5. The upper end
  if (!(std::isfinite(v.upper) && v.upper >= 0.0)) return std::nullopt;
  return v.upper;
}

}  // namespace tambrelo::reconstruction
