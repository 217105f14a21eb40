// Writes the fixed midpoint basis as C++ source: 400 outward-rounded
// hex-float pairs, row by row.
#include <cstdio>

#include "midpoint_basis_oracle.hpp"

int main() {
  using namespace tambrelo::reconstruction::test_basis;
  mpq_t q;
  mpq_init(q);
  for (std::size_t i = 0; i < 20; ++i) {
    std::printf("    {{ // row %zu\n", i);
    for (std::size_t k = 0; k < 20; ++k) {
      exact_coefficient(i, k, q);
      const Rounded r = outward(q);
      std::printf("        {%a, %a},\n", r.lower, r.upper);
    }
    std::printf("    }},\n");
  }
  mpq_clear(q);
  return 0;
}
