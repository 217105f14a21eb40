#pragma once
// The 16-point Gauss-Legendre rule on a panel [a, b] of the unit sample
// interval, as enclosures. Pure over constant tables; any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {

// Entry i encloses (1 + ξ_i)/2 and w_i/2 for the roots ξ_0 < … < ξ_15 of the
// Legendre polynomial P16 and their weights on [-1, 1]: each entry is the
// pair of adjacent binary64 values around the exact value, computed once at
// 256 bits.
inline constexpr std::array<Enclosure, 16> GAUSS16_NODES = {{
    Enclosure{0x1.5b4f66ca1e083p-8, 0x1.5b4f66ca1e084p-8},
    Enclosure{0x1.c60a99e906503p-6, 0x1.c60a99e906504p-6},
    Enclosure{0x1.132ff2bac6df4p-4, 0x1.132ff2bac6df5p-4},
    Enclosure{0x1.f4ee8896e3652p-4, 0x1.f4ee8896e3653p-4},
    Enclosure{0x1.874b732542e9p-3, 0x1.874b732542e91p-3},
    Enclosure{0x1.157ed32de2c46p-2, 0x1.157ed32de2c47p-2},
    Enclosure{0x1.6fd1a8cdee642p-2, 0x1.6fd1a8cdee643p-2},
    Enclosure{0x1.cf5a853312acp-2, 0x1.cf5a853312ac1p-2},
    Enclosure{0x1.1852bd6676a9fp-1, 0x1.1852bd6676aap-1},
    Enclosure{0x1.48172b9908cdep-1, 0x1.48172b9908cdfp-1},
    Enclosure{0x1.754096690e9dcp-1, 0x1.754096690e9ddp-1},
    Enclosure{0x1.9e2d2336af45bp-1, 0x1.9e2d2336af45cp-1},
    Enclosure{0x1.c1622eed23935p-1, 0x1.c1622eed23936p-1},
    Enclosure{0x1.dd9a01a8a7241p-1, 0x1.dd9a01a8a7242p-1},
    Enclosure{0x1.f1cfab30b7cd7p-1, 0x1.f1cfab30b7cd8p-1},
    Enclosure{0x1.fd4961326bc3ep-1, 0x1.fd4961326bc3fp-1},
}};
inline constexpr std::array<Enclosure, 16> GAUSS16_WEIGHTS = {{
    Enclosure{0x1.bcddab4b7c21p-7, 0x1.bcddab4b7c211p-7},
    Enclosure{0x1.fdfb1a2c1265cp-6, 0x1.fdfb1a2c1265dp-6},
    Enclosure{0x1.85c4ee79cc257p-5, 0x1.85c4ee79cc258p-5},
    Enclosure{0x1.fe7af2bad3869p-5, 0x1.fe7af2bad386ap-5},
    Enclosure{0x1.325f61bca3cbep-4, 0x1.325f61bca3cbfp-4},
    Enclosure{0x1.5a6ebbb5a75fcp-4, 0x1.5a6ebbb5a75fdp-4},
    Enclosure{0x1.75f8c77e0c00fp-4, 0x1.75f8c77e0c01p-4},
    Enclosure{0x1.83feae80e4dfbp-4, 0x1.83feae80e4dfcp-4},
    Enclosure{0x1.83feae80e4dfbp-4, 0x1.83feae80e4dfcp-4},
    Enclosure{0x1.75f8c77e0c00fp-4, 0x1.75f8c77e0c01p-4},
    Enclosure{0x1.5a6ebbb5a75fcp-4, 0x1.5a6ebbb5a75fdp-4},
    Enclosure{0x1.325f61bca3cbep-4, 0x1.325f61bca3cbfp-4},
    Enclosure{0x1.fe7af2bad3869p-5, 0x1.fe7af2bad386ap-5},
    Enclosure{0x1.85c4ee79cc257p-5, 0x1.85c4ee79cc258p-5},
    Enclosure{0x1.fdfb1a2c1265cp-6, 0x1.fdfb1a2c1265dp-6},
    Enclosure{0x1.bcddab4b7c21p-7, 0x1.bcddab4b7c211p-7},
}};

namespace gauss16_detail {
constexpr bool all_valid(const std::array<Enclosure, 16>& table) {
  for (const Enclosure& e : table) {
    if (!Enclosure::make(e.lower, e.upper)) {
      return false;
    }
  }
  return true;
}
}  // namespace gauss16_detail
static_assert(gauss16_detail::all_valid(GAUSS16_NODES) && gauss16_detail::all_valid(GAUSS16_WEIGHTS));

// Node and weight i of the rule mapped onto [a, b]; nothing unless i <= 15,
// a and b are finite and 0 <= a < b <= 1.
std::optional<std::pair<Enclosure, Enclosure>> gauss16_node(std::size_t index, double a, double b) noexcept;

}  // namespace tambrelo::dsp
