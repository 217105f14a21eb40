#include "tambrelo/synth/phase_reconstruction/sine_table.hpp"

#include <cmath>

namespace tambrelo::reconstruction {

namespace {
// The sample at k/1024 of a cycle, k taken cyclically.
double sample(std::size_t k) noexcept {
  return std::sin((static_cast<double>(k % kSineTableEntries) * 0x1p-10) * 6.283185307179586);
}
}  // namespace

SineTable SineTable::build() noexcept {
  SineTable table;
  for (std::size_t i = 0; i < kSineTableEntries; ++i) {
    // The cubic through the samples at i − 1, i, i + 1 and i + 2, at t = 0 for i.
    const double sm1 = sample(i + kSineTableEntries - 1);
    const double s0 = sample(i);
    const double s1 = sample(i + 1);
    const double s2 = sample(i + 2);
    auto& c = table.entries[i];
    c[0] = s0;
    c[1] = ((sm1 / -3.0 + s1) - s0 * 0.5) - s2 / 6.0;
    c[2] = (sm1 + s1) * 0.5 - s0;
    c[3] = (s0 - s1) * 0.5 + (s2 - sm1) / 6.0;
  }
  table.tier = sine_table_tier(table_features());
  return table;
}

}  // namespace tambrelo::reconstruction
