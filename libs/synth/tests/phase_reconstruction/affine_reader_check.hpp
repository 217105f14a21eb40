#pragma once
// The affine reader's moments against the MPFR quadrature of the cells'
// piecewise polynomial along the same affine phase; shared by the unit and
// the slow tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <vector>

#include "support/wavetable_oracle.hpp"
#include "tambrelo/synth/phase_reconstruction/affine_reader.hpp"

namespace tambrelo::reconstruction::test_reader {

inline IntegrationSettings moment_source_settings(double tolerance = 3.75e-7) {
  return *IntegrationSettings::make({tolerance, 0.25, 4096, 4096, 64, 32});
}

// A steady note: the phase a point.
inline AffineCarrier steady(double phase, double advance, double amplitude, double position, double hz) {
  return {{phase, phase}, advance, amplitude, position, hz};
}

inline WavetableMixture point_mixture(const WavetableGeometry& g, const AffineCarrier& c) {
  return select_wavetable_mixture(g, c.position, c.position, c.frequency, c.frequency, c.frequency, c.frequency, 1,
                                  c.position, 1, c.frequency);
}

// The reader integrates; each checked sub-interval holds the reference with
// radii at most the tolerance; the rest stay zero.
inline void check_reader(const WavetableGeometry& g, const AffineCarrier& carrier, std::size_t first, std::size_t end,
                         double k, std::span<const std::size_t> checked) {
  const IntegrationContext context{g, moment_source_settings()};
  const WavetableMixture mixture = point_mixture(g, carrier);
  ASSERT_TRUE(mixture.available());
  PhaseMixtureWork work;
  const MixtureOutcome outcome = integrate_affine_reader(context, carrier, mixture, first, end, k, work);
  ASSERT_TRUE(std::holds_alternative<MixtureIntegral>(outcome))
      << "phase " << carrier.phase.lower << " advance " << carrier.advance << " outcome " << outcome.index();
  const MixtureIntegral& integral = std::get<MixtureIntegral>(outcome);
  // The reference mixture: each term at the midpoint of the reader's weight.
  std::vector<tambrelo::test::ReferenceTerm> terms;
  for (std::size_t i = 0; i < mixture.count; ++i) {
    const MixtureTerm& t = mixture.terms[i];
    const dsp::Enclosure w = dsp::Enclosure::mul_exact_zero(
        dsp::Enclosure::mul_exact_zero(dsp::Enclosure::point(carrier.amplitude), t.frame_weight.intercept),
        t.level_weight.intercept);
    terms.push_back({g.table->source->views(t.level)[t.frame].cells, 0.5 * w.lower + 0.5 * w.upper});
  }
  tambrelo::test::MpVector exact(8, tambrelo::test::kOracleBits);
  for (std::size_t j = 0; j < 32; ++j) {
    const IntervalMoments& slot = integral.intervals[j];
    if (j < first || j >= end) {
      ASSERT_EQ(slot.panels, 0u) << j;
      for (const auto& m : slot.moments) ASSERT_TRUE(m.lower == 0.0 && m.upper == 0.0) << j;
      continue;
    }
    ASSERT_EQ(slot.panels, 1u);
    for (std::size_t k8 = 0; k8 < 8; ++k8) ASSERT_LE(slot.radii[k8], context.settings.limits().tolerance);
  }
  for (std::size_t j : checked) {
    if (j < first || j >= end) continue;
    tambrelo::test::reference_moments(exact, terms, carrier.phase.lower, carrier.advance, j);
    for (std::size_t k8 = 0; k8 < 8; ++k8) {
      const dsp::Enclosure m = integral.intervals[j].moments[k8];
      ASSERT_TRUE(tambrelo::test::holds(m, exact[k8]))
          << "sub-interval " << j << " moment " << k8 << " [" << m.lower << ", " << m.upper << "] exact "
          << mpfr_get_d(exact[k8], MPFR_RNDN) << " phase " << carrier.phase.lower << " advance " << carrier.advance;
    }
  }
}

}  // namespace tambrelo::reconstruction::test_reader
