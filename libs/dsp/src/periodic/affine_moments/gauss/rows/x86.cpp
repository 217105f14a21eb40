// The AVX2 form of the Gauss method: the eight nodes in vector lanes through
// the element-wise Horner step, then each node's eight moments as two groups
// of four lanes. Every committed group holds only finite ordered values, so
// it has the scalar form's bits; any other group is computed by the scalar
// formula.
#include <cmath>

#include "../../../../enclosure/packed/avx2_lanes.hpp"
#include "../../steps.hpp"
#include "tambrelo/dsp/enclosure/packed.hpp"

namespace tambrelo::dsp::affine_moments_detail {
namespace {

constexpr Enclosures8 binomial_enclosures = {{{1, 1}, {7, 7}, {21, 21}, {35, 35}, {35, 35}, {21, 21}, {7, 7}, {1, 1}}};

TAMBRELO_AVX2_INLINE __m256d usable_mask(Lanes v) { return _mm256_and_pd(finite_mask(v), ordered_mask(v)); }

// mul_exact_zero lane by lane, for finite operands.
TAMBRELO_AVX2_INLINE Lanes product_exact_zero4(Lanes a, Lanes b) {
  return select(product4(a, b), exact_zero_lanes(), _mm256_or_pd(zero_mask(a), zero_mask(b)));
}

Enclosures8 filled(Enclosure e) noexcept {
  Enclosures8 out{};
  out.fill(e);
  return out;
}

}  // namespace

__attribute__((target("avx2"))) void accumulate_node_moments_avx2(Enclosure v, const Powers8& tau_powers,
                                                                  const Powers8& s_powers, Enclosures8& acc) noexcept {
  // Lane k of a group needs (1 − τ)^(7 − k).
  Powers8 s_reversed{};
  for (std::size_t k = 0; k < 8; ++k) {
    s_reversed[k] = s_powers[7 - k];
  }
  const Lanes vs = broadcast(v);
  for (std::size_t first = 0; first < 8; first += 4) {
    const Lanes t = load4(&tau_powers[first]);
    const Lanes s = load4(&s_reversed[first]);
    const Lanes a = load4(&acc[first]);
    const __m256d inputs =
        _mm256_and_pd(_mm256_and_pd(usable_mask(vs), usable_mask(t)), _mm256_and_pd(usable_mask(s), usable_mask(a)));
    if (all_lanes(inputs)) {
      const Lanes p = product_exact_zero4(t, s);
      // The binomial factors are never zero.
      const Lanes q = select(product4(p, load4(&binomial_enclosures[first])), exact_zero_lanes(), zero_mask(p));
      const Lanes r = product_exact_zero4(vs, q);
      __m256d unordered = _mm256_setzero_pd();
      const Lanes sum = pass_through_sum4(a, r, unordered);
      const __m256d intermediates = _mm256_and_pd(_mm256_and_pd(finite_mask(p), finite_mask(q)), finite_mask(r));
      if (all_lanes(intermediates) && committable(sum, unordered)) {
        store4(&acc[first], sum);
        continue;
      }
    }
    accumulate_node_moments_group(v, tau_powers, s_powers, acc, first, 4);
  }
}

__attribute__((target("avx2"))) std::optional<Enclosures8> affine_cell_moments_avx2(
    const AffineMomentTable& table, const CellPolynomial& cell, const GaussSegment& segment) noexcept {
  const auto& c = cell.coefficients;
  // The trajectory at every node.
  Enclosures8 u{};
  Enclosures8 tau{};
  Enclosures8 s{};
  for (std::size_t i = 0; i < 8; ++i) {
    const TrajectoryPoint point = gauss_trajectory_point(segment, table.gauss_nodes[i]);
    u[i] = point.u;
    tau[i] = point.tau;
    s[i] = complement_time(point.tau);
  }
  // f at all nodes.
  Enclosures8 f = filled({c[7], c[7]});
  for (std::size_t j = 7; j-- > 0;) {
    horner_step_elementwise_avx2(u, filled({c[j], c[j]}), f);
  }
  for (const Enclosure& e : f) {
    if (!std::isfinite(e.lower) || !std::isfinite(e.upper)) {
      return std::nullopt;
    }
  }
  // Powers of τ and 1 − τ at all nodes: power j is row j.
  const Enclosures8 zeros = filled({0.0, 0.0});
  std::array<Enclosures8, 8> tau_rows{};
  std::array<Enclosures8, 8> s_rows{};
  tau_rows[0] = filled({1.0, 1.0});
  s_rows[0] = tau_rows[0];
  for (std::size_t j = 1; j < 8; ++j) {
    tau_rows[j] = tau_rows[j - 1];
    horner_step_elementwise_avx2(tau, zeros, tau_rows[j]);
    s_rows[j] = s_rows[j - 1];
    horner_step_elementwise_avx2(s, zeros, s_rows[j]);
  }
  // v = w·f at all nodes.
  Enclosures8 v = table.gauss_weights;
  horner_step_elementwise_avx2(f, zeros, v);
  // Node by node, in order, into the eight moments.
  Enclosures8 acc = zeros;
  for (std::size_t i = 0; i < 8; ++i) {
    Powers8 tau_powers{};
    Powers8 s_powers{};
    for (std::size_t j = 0; j < 8; ++j) {
      tau_powers[j] = tau_rows[j][i];
      s_powers[j] = s_rows[j][i];
    }
    accumulate_node_moments_avx2(v[i], tau_powers, s_powers, acc);
  }
  return enclosures8_if_finite(scale_enclosures8(acc, segment.dt));
}

}  // namespace tambrelo::dsp::affine_moments_detail
