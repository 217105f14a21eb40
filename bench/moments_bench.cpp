// The cell moment kernels: both methods of the interval moments in their
// scalar and AVX2 forms, the binary64 Gauss-8 estimate that stands in for the
// interval Gauss method, one block transfer beside the 32 cell-by-cell moments
// it replaces, the Gauss-16 node, the Bernstein basis and the frame enclosure.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <vector>

#include "tambrelo/dsp/gauss16/bernstein.hpp"
#include "tambrelo/dsp/gauss16/rule.hpp"
#include "tambrelo/dsp/periodic/affine_moments/cell.hpp"
#include "tambrelo/dsp/periodic/affine_moments/gauss8_estimate.hpp"
#include "tambrelo/dsp/periodic/frames/grid.hpp"
#include "tambrelo/dsp/periodic/moment_tree/tree.hpp"

namespace tambrelo::dsp {
namespace {

constexpr std::size_t input_count = 16;

struct Piece {
  CellPolynomial cell;
  Enclosure p0, p1, t0, t1;
};

// Sixteen pieces with narrow enclosures, as a fast phase crossing cells gives.
std::array<Piece, input_count> pieces(bool whole) {
  std::array<Piece, input_count> out{};
  for (std::size_t i = 0; i < input_count; ++i) {
    const double f = static_cast<double>(i) / input_count;
    out[i].cell = {{0.3 - f, 1.1, -0.7 * f, 0.25, 0.5 * f, -0.125, 0.0625, -0.03125 * f}};
    out[i].p0 = {0.1 * f, 0.1 * f + 0x1p-40};
    out[i].p1 = {0.5 + 0.4 * f, 0.5 + 0.4 * f + 0x1p-40};
    out[i].t0 = whole ? Enclosure{0, 0} : Enclosure{0.25 * f, 0.25 * f + 0x1p-44};
    out[i].t1 = whole ? Enclosure{1, 1} : Enclosure{0.5 + 0.25 * f, 0.5 + 0.25 * f + 0x1p-44};
  }
  return out;
}

void BM_AffineCellMoments(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  const bool avx2 = state.range(1) != 0;
  if (avx2 && !cpu_has_avx2()) {
    state.SkipWithError("the processor has no AVX2");
    return;
  }
  const auto in = pieces(whole);
  const AffineMomentTable& table = lazy_affine_moment_table();
  std::size_t i = 0;
  for (auto _ : state) {
    const Piece& p = in[i++ % input_count];
    benchmark::DoNotOptimize(affine_cell_moments(table, p.cell, p.p0, p.p1, p.t0, p.t1, avx2));
  }
  state.SetLabel(std::string(whole ? "whole interval" : "Gauss") + (avx2 ? ", AVX2" : ", scalar"));
}
BENCHMARK(BM_AffineCellMoments)->ArgsProduct({{1, 0}, {0, 1}});

void BM_AffineGauss8Moments(benchmark::State& state) {
  const auto in = pieces(false);
  std::size_t i = 0;
  for (auto _ : state) {
    const Piece& p = in[i++ % input_count];
    benchmark::DoNotOptimize(affine_gauss8_moments(p.cell, {4.0, 8.0}, p.p0, p.p1, p.t0, p.t1));
  }
}
BENCHMARK(BM_AffineGauss8Moments);

// The block's moments of g ≡ 1 with a little width.
Enclosures8 block_moments() {
  Enclosures8 m{};
  for (std::size_t j = 0; j < 8; ++j) {
    m[j] = {0.125 - 0x1p-50 * static_cast<double>(j), 0.125 + 0x1p-50};
  }
  return m;
}

void BM_Bernstein7TransferMoments(benchmark::State& state) {
  const Enclosures8 node = block_moments();
  const auto in = pieces(false);
  std::size_t i = 0;
  for (auto _ : state) {
    const Piece& p = in[i++ % input_count];
    benchmark::DoNotOptimize(bernstein7_transfer_moments(node, p.t0, p.t1, (i & 1) != 0));
  }
  state.SetLabel("one transfer of a 32-cell block");
}
BENCHMARK(BM_Bernstein7TransferMoments);

// What the transfer replaces: the moments of the 32 cells one by one, each
// crossed in 1/32 of the piece.
void BM_CellByCellMoments32(benchmark::State& state) {
  const bool avx2 = state.range(0) != 0 && cpu_has_avx2();
  const AffineMomentTable& table = lazy_affine_moment_table();
  const CellPolynomial cell{{0.3, 1.1, -0.7, 0.25, 0.5, -0.125, 0.0625, -0.03125}};
  for (auto _ : state) {
    Enclosures8 sum{};
    for (int k = 0; k < 32; ++k) {
      const double a = 0.25 + 0.5 * k / 32.0;
      const double b = 0.25 + 0.5 * (k + 1) / 32.0;
      const auto m = affine_cell_moments(table, cell, {0, 0}, {1, 1}, {a, a}, {b, b}, avx2);
      sum[0] = Enclosure::add(sum[0], (*m)[0]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel(avx2 ? "32 cells, AVX2" : "32 cells, scalar");
}
BENCHMARK(BM_CellByCellMoments32)->Arg(0)->Arg(1);

void BM_Gauss16Node(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    const double a = 0.01 * static_cast<double>(i % 50);
    benchmark::DoNotOptimize(gauss16_node(i % 16, a, a + 0.25));
    ++i;
  }
}
BENCHMARK(BM_Gauss16Node);

void BM_Bernstein7Basis(benchmark::State& state) {
  std::size_t i = 0;
  for (auto _ : state) {
    const double a = 0.01 * static_cast<double>(i % 90);
    benchmark::DoNotOptimize(bernstein7_basis(a, a + 0x1p-20));
    ++i;
  }
}
BENCHMARK(BM_Bernstein7Basis);

void BM_FramePhaseEnclosure(benchmark::State& state) {
  // One frame of 64 cells; intervals of one to three cells, some across the
  // period boundary.
  std::vector<FrameCell> frame(64);
  for (std::size_t k = 0; k < frame.size(); ++k) {
    const double f = static_cast<double>(k) / 64;
    frame[k] = {{f, 0.5, -0.25 * f, 0.125, 0, -0.0625, 0, 0.01}};
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const double t0 = 0.9 + 0.003 * static_cast<double>(i % 40);
    benchmark::DoNotOptimize(frame_phase_enclosure(frame, t0, t0 + 0.02));
    ++i;
  }
}
BENCHMARK(BM_FramePhaseEnclosure);

}  // namespace
}  // namespace tambrelo::dsp
