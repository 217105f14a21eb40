/*
 * Builds Taylor series of up to four wavetable frames over a phase interval by summing their
 * harmonics in interval arithmetic. The numbered entry points all lead to one template, which
 * steps a shared rotor through the harmonics, adds each one's terms to the accumulators of the
 * frames that hold it, and finishes every frame separately. Rotor and factor rows are shared
 * across a batch, so its sounding frames must agree in slope and factors. A frame that cannot be
 * bounded yields an empty slot, while a silent frame yields a present series of zeros.
 */
#include "tambrelo/synth/phase_reconstruction/periodic_taylor.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "periodic_taylor_lanes.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/dsp/enclosure/complex_enclosure.hpp"
#include "tambrelo/dsp/rotor/phase_rotor.hpp"

namespace tambrelo::reconstruction {
namespace {

using dsp::ComplexEnclosure;
using dsp::PhaseRotor;

constexpr Enclosure kZero{0.0, 0.0};

PeriodicTaylorSlot zeros_of(const Enclosure& zero) noexcept {
  PeriodicTaylorSlot slot{PeriodicTaylorSlot::kPresent, {}};
  slot.series.coefficients.fill(zero);
  return slot;
}

// Turns one accumulated series into a slot. A single non-finite coefficient discards the whole
// series and returns an empty slot; otherwise each coefficient k is cut to the frame's own bound,
// [-b, b].
template <std::size_t N>
PeriodicTaylorSlot finish(const PeriodicTaylorView<N>& view, std::size_t index) noexcept {
  TAMBRELO_INVARIANT(index < N, "periodic taylor batch index beyond its batch");
  const WavetableFrame& frame = *view.frames[index];
  // 1. A silent frame is zero, whatever it accumulated.
  if (frame.silent == 1) return zeros_of(view.zero);
  // 2. Finite, then clamped to the frame's bounds.
  const PeriodicTaylorSeries& s = view.accumulators[index];
  PeriodicTaylorSlot slot{PeriodicTaylorSlot::kPresent, {}};
  for (std::size_t k = 0; k < kPeriodicTaylorTerms; ++k) {
    const Enclosure c = s.coefficients[k];
    if (!(std::isfinite(c.lower) && std::isfinite(c.upper))) return {};
    const double b = frame.taylor_bounds[k];
    slot.series.coefficients[k] = Enclosure::clamp_to(c, -b, b);
  }
  return slot;
}

// The preparation of N components over [lo, hi], in the order of its steps.
template <std::size_t N>
std::array<PeriodicTaylorSlot, N> prepare(const std::array<const WavetableFrame*, N>& c, double lo, double hi,
                                          bool packed) noexcept {
  std::array<PeriodicTaylorSlot, N> slots{};
  // 1. A finite interval
  if (!std::isfinite(lo) || !std::isfinite(hi)) return slots;
  // 2. All silent: zeros, no rotor
  const auto first_sounding = std::find_if(c.begin(), c.end(), [](const WavetableFrame* f) { return f->silent != 1; });
  if (first_sounding == c.end()) {
    slots.fill(zeros_of(kZero));
    return slots;
  }
  // 3. The base rotor covering [lo, hi]
  const Enclosure slope = (*first_sounding)->slope;
  const std::optional<PhaseRotor> base = PhaseRotor::covering(slope.lower, slope.upper, lo, hi);
  // Without a rotor no harmonic can be evaluated, yet silent frames still get their zeros; only
  // the sounding ones are left empty.
  if (!base) {
    for (std::size_t i = 0; i < N; ++i) slots[i] = silent_or_none_series(kZero, *c[i]);
    return slots;
  }
  // 4. The harmonic count and the factor rows (a tie goes to the later frame)
  std::uint64_t h = 0;
  const HarmonicFactorTable* rows = nullptr;
  for (const WavetableFrame* f : c) {
    // Silent frames do not extend the harmonic count. Starting from h = 0 with >= means that even
    // a sounding frame without harmonics supplies its rows. The longest frame's table is used for
    // all frames, so that it reaches every harmonic visited.
    if (f->silent != 1 && f->harmonic_count() >= h) {
      h = f->harmonic_count();
      rows = f->factors.get();
    }
  }
  // 5. and 6. The accumulators, harmonic by harmonic
  std::array<PeriodicTaylorSeries, N> s{};
  for (PeriodicTaylorSeries& series : s) series.coefficients.fill(kZero);
  periodic_taylor_detail::TaylorLanes lanes{};
  // A single frame gains nothing from lanes, so it takes the scalar path whatever packed says.
  const bool in_lanes = N > 1 && packed;
  PhaseRotor r = *base;
  for (std::uint64_t z = 0; z < h; ++z) {
    // The rotor is advanced before the skip test, because each step builds on the one before.
    // Skipping a step would leave every later harmonic at the wrong multiple of the base phase. At
    // z = 0 the base itself is used, so index z stands for multiple z + 1.
    if (z > 0) r = PhaseRotor::advance(r, *base);
    // A harmonic is left out only when no frame in the batch has a non-zero coefficient for it.
    const bool skipped = std::all_of(c.begin(), c.end(), [z](const WavetableFrame* f) {
      return z >= f->harmonic_count() || f->coefficients[z].is_zero();
    });
    if (skipped) continue;
    TAMBRELO_INVARIANT(rows != nullptr && z < rows->row_count(), "periodic taylor factor rows short of the harmonics");
    const std::array<Enclosure, 24>& row = rows->rows[z];
    const ComplexEnclosure rotor = PhaseRotor::enclosures(r);
    for (std::size_t i = 0; i < N; ++i) {
      const WavetableFrame& f = *c[i];
      const bool holds = z < f.harmonic_count() && !f.coefficients[z].is_zero();
      if (in_lanes) {
        // A component without this harmonic runs zero terms, which leave its series as it is.
        lanes.terms[0].lower[i] = lanes.terms[0].upper[i] = 0.0;
        lanes.terms[1].lower[i] = lanes.terms[1].upper[i] = 0.0;
      }
      if (!holds) continue;
      ComplexEnclosure p{};
      ComplexEnclosure::mul_point(f.coefficients[z].re, f.coefficients[z].im, rotor, p);
      // Two running terms, even and odd degrees.
      Enclosure even = Enclosure::scale(p.re, 2.0);
      Enclosure odd = Enclosure::neg(Enclosure::mul_exact_zero(Enclosure::scale(p.im, 2.0), row[0]));
      if (in_lanes) {
        // Degrees 0 and 1 are added here, component by component. The same two terms are left in
        // the lanes as the starting point for the higher degrees, which are added for all
        // components together after this loop.
        for (std::size_t k = 0; k < 2; ++k) {
          const Enclosure t = k == 0 ? even : odd;
          periodic_taylor_detail::Lanes& a = lanes.series[k];
          const Enclosure sum = Enclosure::add_exact_zero({a.lower[i], a.upper[i]}, t);
          a.lower[i] = sum.lower;
          a.upper[i] = sum.upper;
          lanes.terms[k].lower[i] = t.lower;
          lanes.terms[k].upper[i] = t.upper;
        }
        continue;
      }
      auto& a = s[i].coefficients;
      a[0] = Enclosure::add_exact_zero(a[0], even);
      a[1] = Enclosure::add_exact_zero(a[1], odd);
      for (std::size_t k = 2; k < kPeriodicTaylorTerms; ++k) {
        Enclosure& t = (k % 2 == 0) ? even : odd;
        // Each term comes from the one two degrees lower, with its sign flipped, since
        // differentiating a cosine or sine twice negates it. Degrees 0 to 3 thus carry Re, -Im,
        // -Re, +Im, and even and odd never mix.
        t = Enclosure::neg(Enclosure::mul_exact_zero(t, row[k - 1]));
        a[k] = Enclosure::add_exact_zero(a[k], t);
      }
    }
    // Must follow the loop over components, so that all lanes hold the terms of this harmonic, or
    // zeros, before the higher degrees are run.
    if (in_lanes) periodic_taylor_detail::accumulate_degrees_avx2(row, lanes);
  }
  // The lane sums are copied back into the per-frame series, so that the finish below is the same
  // for both paths.
  if (in_lanes) {
    for (std::size_t i = 0; i < N; ++i) {
      for (std::size_t k = 0; k < kPeriodicTaylorTerms; ++k) {
        s[i].coefficients[k] = {lanes.series[k].lower[i], lanes.series[k].upper[i]};
      }
    }
  }
  // 7. The batch finish
  const PeriodicTaylorView<N> view{c, kZero, s};
  for (std::size_t i = 0; i < N; ++i) slots[i] = finish<N>(view, i);  // the member of size N
  return slots;
}

}  // namespace

// The answer when no series can be computed: zeros for a silent frame, an empty slot for any
// other.
PeriodicTaylorSlot silent_or_none_series(const Enclosure& zero, const WavetableFrame& component) noexcept {
  return component.silent == 1 ? zeros_of(zero) : PeriodicTaylorSlot{};
}

std::array<PeriodicTaylorSlot, 1> prepare_periodic_taylor1(const WavetableFrame& component, double lo,
                                                           double hi) noexcept {
  return prepare<1>({&component}, lo, hi, false);
}
std::array<PeriodicTaylorSlot, 2> prepare_periodic_taylor2(const std::array<const WavetableFrame*, 2>& components,
                                                           double lo, double hi, bool packed) noexcept {
  return prepare<2>(components, lo, hi, packed);
}
std::array<PeriodicTaylorSlot, 3> prepare_periodic_taylor3(const std::array<const WavetableFrame*, 3>& components,
                                                           double lo, double hi, bool packed) noexcept {
  return prepare<3>(components, lo, hi, packed);
}
std::array<PeriodicTaylorSlot, 4> prepare_periodic_taylor4(const std::array<const WavetableFrame*, 4>& components,
                                                           double lo, double hi, bool packed) noexcept {
  return prepare<4>(components, lo, hi, packed);
}

// The finish functions from here on expose the last step alone, for a caller holding its own view
// of frames and accumulators. The index must be below the batch size.
PeriodicTaylorSlot finish_periodic_taylor1(const PeriodicTaylorView<1>& view, std::size_t index) noexcept {
  return finish<1>(view, index);
}
PeriodicTaylorSlot finish_periodic_taylor2(const PeriodicTaylorView<2>& view, std::size_t index) noexcept {
  return finish<2>(view, index);
}
PeriodicTaylorSlot finish_periodic_taylor3(const PeriodicTaylorView<3>& view, std::size_t index) noexcept {
  return finish<3>(view, index);
}
PeriodicTaylorSlot finish_periodic_taylor4(const PeriodicTaylorView<4>& view, std::size_t index) noexcept {
  return finish<4>(view, index);
}

// Chooses the entry point for the batch size at run time. A count outside 1 to 4 gives four empty
// slots, and with a smaller count the slots past it stay empty. A null frame, or a span shorter
// than count, breaks an invariant instead of giving an empty result.
std::array<PeriodicTaylorSlot, 4> prepare_periodic_taylor_batch(std::span<const WavetableFrame* const> components,
                                                                std::size_t count, double lo, double hi,
                                                                bool packed) noexcept {
  std::array<PeriodicTaylorSlot, 4> out{};
  if (count < 1 || count > 4) return out;
  TAMBRELO_INVARIANT(components.size() >= count, "periodic taylor batch component missing");
  for (std::size_t i = 0; i < count; ++i) {
    TAMBRELO_INVARIANT(components[i] != nullptr, "periodic taylor batch component missing");
  }
  // The source arrays differ in length with the batch size, so the copy is generic and fills out
  // from the front.
  auto copy = [&out](const auto& slots) { std::copy(slots.begin(), slots.end(), out.begin()); };
  switch (count) {
    case 1: copy(prepare_periodic_taylor1(*components[0], lo, hi)); break;
    case 2: copy(prepare_periodic_taylor2({components[0], components[1]}, lo, hi, packed)); break;
    case 3: copy(prepare_periodic_taylor3({components[0], components[1], components[2]}, lo, hi, packed)); break;
    default:
      copy(prepare_periodic_taylor4({components[0], components[1], components[2], components[3]}, lo, hi, packed));
      break;
  }
  return out;
}

}  // namespace tambrelo::reconstruction
