/*
 * Maps one node and weight of the 16-point Gauss rule from [0, 1] onto a panel [a, b] inside it,
 * as enclosures of a + h·x and w·h, where h encloses b − a. An empty panel or an index above 15
 * gives an empty optional.
 */
#include "tambrelo/dsp/gauss16/rule.hpp"

#include <algorithm>
#include <cmath>

#include "tambrelo/dsp/gauss16/bernstein.hpp"

namespace tambrelo::dsp {

std::optional<std::pair<Enclosure, Enclosure>> gauss16_node(std::size_t index, double a, double b) noexcept {
  if (!std::isfinite(a) || !std::isfinite(b) || index > 15 || !(a < b) || b > 1.0 || a < 0.0) {
    return std::nullopt;
  }
  const Enclosure x = GAUSS16_NODES[index];
  const Enclosure w = GAUSS16_WEIGHTS[index];
  const Enclosure h = Enclosure::clamp_to(round_outward(b - a, b - a), 0.0, 1.0);
  // a + h·x, then brought back into the panel.
  const Enclosure p = Enclosure::mul(h, x);
  const double lower = p.lower + a;
  const double upper = p.upper + a;
  const Enclosure shifted = upper >= lower ? round_outward(lower, upper) : Enclosure::entire();
  // For the panel [0.25, 0.5], an entire-line sum becomes [0.25, 0.5]: a wide node, not a failure.
  const Enclosure node{std::min(std::max(shifted.lower, a), b), std::min(std::max(shifted.upper, a), b)};
  const Enclosure weight = Enclosure::clamp_to(Enclosure::mul(w, h), 0.0, 1.0);
  if (!std::isfinite(node.lower) || !std::isfinite(node.upper) || !std::isfinite(weight.lower) ||
      !std::isfinite(weight.upper)) {
    return std::nullopt;
  }
  return std::pair{node, weight};
}

}  // namespace tambrelo::dsp
