#pragma once
// The affine reader: a steady note's 32 sub-intervals integrated from the
// frames' table cells instead of their harmonic series. Over a sub-interval
// the phase crosses a run of cells affinely; each cell piece goes into the
// eight Bernstein moments by the cell moment routines, and runs of eight or
// more whole cells are taken in one step from the frame's moment tree. Fixed
// arrays only: nothing allocates (audio thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/periodic/affine_moments/gauss8_estimate.hpp"
#include "tambrelo/dsp/periodic/moment_tree/tree.hpp"
#include "tambrelo/synth/phase_reconstruction/affine_carrier.hpp"
#include "tambrelo/synth/phase_reconstruction/integration_context.hpp"
#include "tambrelo/synth/phase_reconstruction/interval_moments.hpp"
#include "tambrelo/synth/phase_reconstruction/phase_mixture_work.hpp"
#include "tambrelo/synth/wavetable/wavetable_mixture.hpp"

namespace tambrelo::reconstruction {

// The phase of one sub-interval as two points and how far the truth may lie from them.
struct PhaseSpan {
  double phase = 0.0;   // fractional turns at the sub-interval's start, in [0, 1]
  double rate = 0.0;    // turns per sub-interval
  double radius = 0.0;  // >= 0
};

// The cells one component crosses in one sub-interval.
struct ReaderPieces {
  double start = 0.0;      // N × phase, in cells
  double speed = 0.0;      // N × rate, cells per sub-interval
  std::int64_t first = 0;  // the first cell, not reduced modulo N
  std::int32_t direction = 1;
  std::uint32_t count = 1;  // 1 … 128
};

struct AffineReaderComponent {
  const FrameView* view = nullptr;
  std::optional<dsp::MomentTree> tree;
  std::optional<dsp::Gauss8Bounds> gauss;
  Enclosure weight{0.0, 0.0};  // amplitude × frame weight × level weight
};

// One sub-interval's eight moments, or not ok, or a failure.
struct ReaderSubinterval {
  enum class Status : std::uint8_t { Ok, NotOk, Failed };
  Status status = Status::Ok;
  Enclosures8 moments{};
  PhaseMixtureIntegrationError error{};  // when Failed
};

// Sub-intervals first … end − 1 (first < end <= 32, as the carrier checked)
// of the carrier's mixture; K is the carrier's tail bound.
MixtureOutcome integrate_affine_reader(const IntegrationContext& context, const AffineCarrier& carrier,
                                       const WavetableMixture& mixture, std::size_t first, std::size_t end, double K,
                                       PhaseMixtureWork& work) noexcept;

std::optional<PhaseSpan> subinterval_phase_span(const AffineCarrier& carrier, std::size_t i) noexcept;

// None unless N is a power of two from 8 to 65536 and 1 to 128 cells are crossed.
std::optional<ReaderPieces> split_reader_pieces(const PhaseSpan& span, std::size_t cells) noexcept;

// The position inside cell J, clamped to [0, 1], over the time range.
std::optional<Enclosure> reader_cell_position(const ReaderPieces& pieces, Enclosure time, std::int64_t cell) noexcept;

// The four component slots over one sub-interval; `avx2` is the cell moment
// routine's flag.
ReaderSubinterval evaluate_reader_subinterval(const std::array<AffineReaderComponent, 4>& components,
                                              const PhaseSpan& span, std::size_t index, bool avx2,
                                              PhaseMixtureWork& work, bool use_moments) noexcept;

}  // namespace tambrelo::reconstruction
