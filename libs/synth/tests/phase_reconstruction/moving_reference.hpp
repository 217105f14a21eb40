#pragma once
// The MPFR reference of a moving output interval: the eight moments of each
// sub-interval of a(t)·W(φ(t), p(t), f(t)), the channels being the exact
// interpolants of the trajectory's nodes and W the mixture law of the bound
// geometry on the reference waveform (the cells): the first band whose
// harmonics × |f| stay within the band limit, faded toward the next over its
// crossfade, and the two frames around the position. Integrated by Gauss on
// the pieces between cell borders, crossfade ends and frame points, so every
// piece is smooth. Shared by the unit and slow tests.

#include <gmp.h>
#include <mpfr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "panel_oracle.hpp"
#include "support/moment_oracle.hpp"
#include "support/wavetable_oracle.hpp"
#include "tambrelo/synth/phase_reconstruction/channel_products.hpp"
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"
#include "trajectory_check.hpp"

namespace tambrelo::reconstruction::test_moving {

using dsp::test::MpReal;
using dsp::test::MpVector;

inline constexpr mpfr_prec_t kBits = 160;

class MovingReference {
 public:
  MovingReference(const WavetableGeometry& geometry, const PhaseTrajectory& trajectory)
      : geometry_(geometry), coefficients_(4 * 20, kBits) {
    const AnchorChannel channels[] = {AnchorChannel::Phase, AnchorChannel::Amplitude, AnchorChannel::Frequency,
                                      AnchorChannel::Position};
    test_trajectory::Q q;
    for (std::size_t c = 0; c < 4; ++c) {
      for (std::size_t k = 0; k < 20; ++k) {
        test_trajectory::exact_coefficient(trajectory, channels[c], k, q.get());
        mpfr_set_q(coefficients_[c * 20 + k], q.get(), MPFR_RNDN);
        approximate_[c][k] = mpfr_get_d(coefficients_[c * 20 + k], MPFR_RNDN);
      }
    }
    const MipTable& table = *geometry.table;
    finest_ = 1;
    for (std::size_t l = 0; l < table.levels.size(); ++l) {
      finest_ = std::max(finest_, table.source->views(l)[0].cells.size());
    }
    for (const WavetableBandEntry& band : geometry.bands) {
      thresholds_.push_back(band.crossfade_start);
      thresholds_.push_back(band.crossfade_start + band.crossfade_width);
    }
  }

  // Moments k = 0 … 7 of sub-interval j: ∫₀¹ B_k(s)·a·W ds, t = (j + s)/32.
  void moments(std::size_t j, MpVector& out) {
    for (std::size_t k = 0; k < 8; ++k) mpfr_set_zero(out[k], 1);
    const std::vector<double> cuts = breakpoints(j);
    static dsp::test::GaussLegendreRule rule(24, kBits);
    MpReal s(kBits), t(kBits), width(kBits), value(kBits);
    for (std::size_t piece = 0; piece + 1 < cuts.size(); ++piece) {
      mpfr_set_d(width.get(), cuts[piece + 1], MPFR_RNDN);
      mpfr_sub_d(width.get(), width.get(), cuts[piece], MPFR_RNDN);
      for (std::size_t q = 0; q < rule.size(); ++q) {
        mpfr_mul(s.get(), rule.node(q), width.get(), MPFR_RNDN);
        mpfr_add_d(s.get(), s.get(), cuts[piece], MPFR_RNDN);
        mpfr_add_ui(t.get(), s.get(), j, MPFR_RNDN);
        mpfr_div_ui(t.get(), t.get(), 32, MPFR_RNDN);
        integrand(t.get(), value.get());
        mpfr_mul(value.get(), value.get(), rule.weight(q), MPFR_RNDN);
        mpfr_mul(value.get(), value.get(), width.get(), MPFR_RNDN);
        test_panel::add_bernstein_terms(out, value.get(), s.get());
      }
    }
  }

  // a(t)·W at output-interval time t.
  void integrand(mpfr_srcptr t, mpfr_ptr out) {
    MpReal u(kBits), phase(kBits), amplitude(kBits), frequency(kBits), position(kBits);
    mpfr_sub_d(u.get(), t, 0.5, MPFR_RNDN);
    channel(0, u.get(), phase.get());
    channel(1, u.get(), amplitude.get());
    channel(2, u.get(), frequency.get());
    channel(3, u.get(), position.get());
    waveform(phase.get(), position.get(), frequency.get(), out);
    mpfr_mul(out, out, amplitude.get(), MPFR_RNDN);
  }

 private:
  void channel(std::size_t c, mpfr_srcptr u, mpfr_ptr out) {
    mpfr_set_zero(out, 1);
    for (std::size_t k = 20; k-- > 0;) {
      mpfr_mul(out, out, u, MPFR_RNDN);
      mpfr_add(out, out, coefficients_[c * 20 + k], MPFR_RNDN);
    }
  }
  double approximate(std::size_t c, double t) const {
    const double u = t - 0.5;
    double v = 0.0;
    for (std::size_t k = 20; k-- > 0;) v = v * u + approximate_[c][k];
    return v;
  }

  void waveform(mpfr_srcptr phase, mpfr_srcptr position, mpfr_srcptr frequency, mpfr_ptr out) {
    const std::vector<WavetableBandEntry>& bands = geometry_.bands;
    const double f = std::fabs(mpfr_get_d(frequency, MPFR_RNDN));
    std::size_t band = bands.size() - 1;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      if (static_cast<double>(bands[i].harmonics) * f <= geometry_.band_limit) {
        band = i;
        break;
      }
    }
    MpReal mix(kBits), next(kBits);
    frame_mix(band, phase, position, out);
    if (band + 1 == bands.size() || !(bands[band].crossfade_width > 0.0)) return;
    mpfr_abs(mix.get(), frequency, MPFR_RNDN);
    mpfr_sub_d(mix.get(), mix.get(), bands[band].crossfade_start, MPFR_RNDN);
    mpfr_div_d(mix.get(), mix.get(), bands[band].crossfade_width, MPFR_RNDN);
    if (mpfr_cmp_ui(mix.get(), 0) <= 0) return;
    if (mpfr_cmp_ui(mix.get(), 1) > 0) mpfr_set_ui(mix.get(), 1, MPFR_RNDN);
    frame_mix(band + 1, phase, position, next.get());
    mpfr_sub(next.get(), next.get(), out, MPFR_RNDN);
    mpfr_fma(out, next.get(), mix.get(), out, MPFR_RNDN);
  }

  void frame_mix(std::size_t level, mpfr_srcptr phase, mpfr_srcptr position, mpfr_ptr out) {
    const std::size_t n = geometry_.table->levels[0].frames.size() - 1;
    const auto views = geometry_.table->source->views(level);
    MpReal x(kBits), b(kBits);
    mpfr_set(x.get(), position, MPFR_RNDN);
    if (mpfr_cmp_ui(x.get(), 0) < 0) mpfr_set_ui(x.get(), 0, MPFR_RNDN);
    if (mpfr_cmp_ui(x.get(), 1) > 0) mpfr_set_ui(x.get(), 1, MPFR_RNDN);
    mpfr_mul_ui(x.get(), x.get(), n, MPFR_RNDN);
    const std::size_t frame = std::min<std::size_t>(n == 0 ? 0 : n - 1, mpfr_get_ui(x.get(), MPFR_RNDD));
    tambrelo::test::cells_value(out, views[frame].cells, phase);
    if (n == 0) return;
    tambrelo::test::cells_value(b.get(), views[frame + 1].cells, phase);
    mpfr_sub(b.get(), b.get(), out, MPFR_RNDN);
    mpfr_sub_ui(x.get(), x.get(), frame, MPFR_RNDN);
    mpfr_fma(out, b.get(), x.get(), out, MPFR_RNDN);
  }

  // Where in s ∈ [0, 1] of sub-interval j the integrand is not smooth: the
  // finest level's cell borders (every coarser border is one of them), the
  // crossfade ends and the frame points, located by bisection in binary64.
  std::vector<double> breakpoints(std::size_t j) const {
    const auto time = [j](double s) { return (static_cast<double>(j) + s) / 32.0; };
    const double n = static_cast<double>(geometry_.table->levels[0].frames.size() - 1);
    const auto key = [&](double s, std::size_t which) -> double {
      const double t = time(s);
      if (which == 0) return std::floor(approximate(0, t) * static_cast<double>(finest_));
      if (which == 1) return std::floor(approximate(3, t) * n);
      double count = 0.0;
      const double f = std::fabs(approximate(2, t));
      for (const double th : thresholds_) count += f > th ? 1.0 : 0.0;
      return count;
    };
    std::vector<double> cuts{0.0, 1.0};
    constexpr int kGrid = 64;
    for (std::size_t which = 0; which < 3; ++which) {
      for (int g = 0; g < kGrid; ++g) {
        double lo = g / static_cast<double>(kGrid);
        const double hi = (g + 1) / static_cast<double>(kGrid);
        // Every change inside the grid step, one after another.
        for (int found = 0; found < 16 && key(lo, which) != key(hi, which); ++found) {
          double a = lo;
          double b = hi;
          const double ka = key(a, which);
          for (int it = 0; it < 60; ++it) {
            const double m = 0.5 * (a + b);
            if (key(m, which) == ka) {
              a = m;
            } else {
              b = m;
            }
          }
          cuts.push_back(0.5 * (a + b));
          lo = b;
        }
      }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
  }

  const WavetableGeometry& geometry_;
  MpVector coefficients_;
  std::array<std::array<double, 20>, 4> approximate_{};
  std::size_t finest_ = 1;
  std::vector<double> thresholds_;
};

}  // namespace tambrelo::reconstruction::test_moving
