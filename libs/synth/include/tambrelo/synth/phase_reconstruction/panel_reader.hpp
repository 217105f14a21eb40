#pragma once
// Moments of polynomials in a panel's normalised time s: the powers of the
// phase deviation D(s) = φ(s) − φ(0), which turn a periodic Taylor series in
// the phase into a polynomial in s, and the table T[k][j] = ∫ s^j·B_k over
// the panel. The whole sub-interval's table is built once per output interval.

#include <array>
#include <cstdint>
#include <span>

#include <tl/expected.hpp>

#include "tambrelo/synth/phase_reconstruction/amplitude_solve.hpp"
#include "tambrelo/synth/phase_reconstruction/periodic_taylor.hpp"

namespace tambrelo::reconstruction {

// The only reader failure code.
inline constexpr std::uint8_t kReaderFailure = 2;

using ReaderRow = std::array<Enclosure, kReaderPowers>;
using PowerRows = std::array<ReaderRow, kReaderPowers>;

struct ReaderCache {
  static constexpr std::uint64_t kPowersOnly = 0;
  static constexpr std::uint64_t kOwnTable = 1;
  static constexpr std::uint64_t kUnused = 2;
  std::uint64_t tag = kUnused;
  BernsteinReaderTable table{};
  PowerRows powers{};
};

struct PanelReader {
  const PanelTaylor* panel;
  const PowerRows* powers;
  const BernsteinReaderTable* table;
};

struct ReaderMoments {
  std::array<Enclosure, kReaderMoments> moments{};
};

using PowerMoments = std::array<Enclosure, 31>;
using BernsteinShifts = std::array<std::array<Enclosure, 8>, kReaderMoments>;

// The running powers of the two ends, stepped by next_power_moment.
struct PowerMomentState {
  Enclosure p0, p1, s0, s1, w;
};

tl::expected<PanelReader, std::uint8_t> build_panel_reader(const PanelTaylor& panel, ReaderCache& cache) noexcept;
tl::expected<BernsteinReaderTable, std::uint8_t> build_panel_bernstein_reader(const PanelTaylor& panel) noexcept;
// The panel's table: the full-interval cell's for a panel of exactly
// [+0.0, 1.0], filled on first use; otherwise built into `own`.
tl::expected<const BernsteinReaderTable*, std::uint8_t> panel_reader_table(const PanelTaylor& panel,
                                                                           BernsteinReaderTable& own) noexcept;
// The 24 lowest coefficients of previous × d, by packed steps when `packed`.
ReaderRow next_deviation_power(bool packed, const ReaderRow& previous, const ChannelCoefficients& d) noexcept;
void lazy_full_interval_reader(FullIntervalCell& cell, const PanelTaylor& panel) noexcept;
// M_a = w·(s1^(a+1) − s0^(a+1))/(a + 1), a = 0 … 30.
PowerMoments panel_power_moments(Enclosure s0, Enclosure s1, Enclosure w) noexcept;
Enclosure next_power_moment(PowerMomentState& state, std::size_t a) noexcept;
ReaderRow panel_bernstein_row(const BernsteinShifts& beta, Enclosure zero, const PowerMoments& m,
                              std::size_t k) noexcept;

tl::expected<ReaderMoments, std::uint8_t> complete_component_reading(const ValidatedControls& controls,
                                                                     const AmplitudeSolution& solution,
                                                                     const WavetableFrame& frame,
                                                                     const PanelReader& reader,
                                                                     const PeriodicTaylorSlot& series) noexcept;

std::array<Enclosure, kReaderMoments> bernstein_moments(bool tier, std::span<const Enclosure, kReaderPowers> p,
                                                        const BernsteinReaderTable& table) noexcept;
ReaderRow truncated_product24(std::span<const Enclosure> a, std::span<const Enclosure> b) noexcept;
ReaderRow truncated_product24_tiered(bool tier, std::span<const Enclosure> a, std::span<const Enclosure> b) noexcept;
bool any_nonfinite_enclosure(std::span<const Enclosure> run1, std::span<const Enclosure> run2) noexcept;
bool any_bad_radius(std::span<const double> run1, std::span<const double> run2, std::span<const double> run3) noexcept;

}  // namespace tambrelo::reconstruction
