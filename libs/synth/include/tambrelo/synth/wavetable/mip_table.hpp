#pragma once
// A wavetable as the reconstruction reads it: mip levels of frames given as
// harmonic series with bounds on their Taylor coefficients, the frames' table
// cells (degree-7 polynomial pieces) with their moment trees, Gauss data,
// frame grids and hulls, and the bounds the mixture geometry combines. Built
// once by its owner, then immutable and shared between voices and threads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"
#include "tambrelo/dsp/periodic/affine_moments/enclosures8.hpp"
#include "tambrelo/dsp/periodic/affine_moments/gauss8_estimate.hpp"
#include "tambrelo/dsp/periodic/frames/grid.hpp"
#include "tambrelo/dsp/periodic/moment_tree/tree.hpp"

namespace tambrelo::reconstruction {

using dsp::Enclosure;

// One row per harmonic (row z for harmonic z + 1): element 0 carries a
// harmonic's value term to its first-derivative term (ω = 2π(z + 1)), element
// k >= 1 the term of degree k − 1 to that of degree k + 1 (ω²/(k(k + 1))).
struct HarmonicFactorTable {
  std::vector<std::array<Enclosure, 24>> rows;
  std::uint64_t row_count() const noexcept { return rows.size(); }
};

struct HarmonicCoefficient {
  double re = 0.0;
  double im = 0.0;
  bool is_zero() const noexcept { return re == 0.0 && im == 0.0; }
};

// One frame of one level: w(φ) = Σ 2·Re(c_z·e^(i2π(z+1)φ)), φ in turns.
struct WavetableFrame {
  std::vector<HarmonicCoefficient> coefficients;  // the fundamental first; no constant term
  // B_k bounds |w^(k)|/k! at every phase (k = 0 … 24); B_0 = 0 marks a silent frame.
  std::array<double, 25> taylor_bounds{};
  std::shared_ptr<const HarmonicFactorTable> factors;
  Enclosure slope{0.0, 0.0};  // encloses 2π: how fast a harmonic-1 rotor turns per turn of phase
  std::uint8_t silent = 0;    // 1 when every coefficient is exactly zero

  std::uint64_t harmonic_count() const noexcept { return coefficients.size(); }
  // Every Taylor bound finite and not negative (−0.0 passes).
  static bool has_valid_bounds(const WavetableFrame& frame) noexcept;
};

// A frame's table cells: N polynomial pieces over the cell coordinate [0, 1].
struct FrameView {
  std::span<const dsp::CellPolynomial> cells;
  std::size_t count() const noexcept { return cells.size(); }
};

// The source wavetable: every frame's cells, per level, and a view of each.
class WavetableSource {
 public:
  using Cells = std::vector<dsp::CellPolynomial>;
  explicit WavetableSource(std::vector<std::vector<Cells>> cells);
  WavetableSource(const WavetableSource&) = delete;
  WavetableSource& operator=(const WavetableSource&) = delete;

  std::size_t level_count() const noexcept { return views_.size(); }
  std::span<const FrameView> views(std::size_t level) const noexcept { return views_[level]; }

 private:
  std::vector<std::vector<Cells>> cells_;
  std::vector<std::vector<FrameView>> views_;  // into cells_
};

// The moment record of one frame: its moment tree (nodes breadth first, n/4 − 1
// of them for n cells; none when empty) and its Gauss moment data.
struct FrameMoments {
  std::vector<dsp::Enclosures8> nodes;
  std::size_t cell_count = 0;
  std::optional<dsp::Gauss8Bounds> gauss;

  std::optional<dsp::MomentTree> tree() const noexcept {
    if (nodes.empty()) return std::nullopt;
    return dsp::MomentTree{nodes, cell_count};
  }
};

struct MipLevel {
  std::vector<WavetableFrame> frames;
  std::uint64_t harmonics = 0;
};

struct MipTable {
  std::shared_ptr<const WavetableSource> source;
  std::vector<MipLevel> levels;  // richest first; every level holds level 0's frame count or more
  std::vector<std::vector<FrameMoments>> frame_moments;  // per level, per frame, where there are some
  std::vector<double> level_scales;                      // one per level
  // Interval reads: per level the frames' cells as a grid, and per frame a
  // hull of its whole waveform for where the grid gives nothing.
  std::vector<dsp::FrameGrid> frame_grids;
  std::vector<std::vector<Enclosure>> stored_hulls;
  double value_bound = 0.0;            // |w| of any frame
  double slope_bound = 0.0;            // multiplies a phase drift (turns)
  double frame_step_bound = 0.0;       // multiplies a position drift in frame units
  double residual_bound = 0.0;         // added as it stands
  double reader_residual_bound = 0.0;  // the affine reader's share

  // The moment record of (level, frame), or null.
  const FrameMoments* moments(std::size_t level, std::size_t frame) const noexcept {
    if (level >= frame_moments.size() || frame >= frame_moments[level].size()) return nullptr;
    return &frame_moments[level][frame];
  }
};

}  // namespace tambrelo::reconstruction
