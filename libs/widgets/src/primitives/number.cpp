#include "tambrelo/widgets/primitives/number.hpp"

#include <charconv>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo::widgets {
namespace {

// Sign, the 309 digits of the largest double and the point.
constexpr std::size_t kIntegerRoom = 312;

}  // namespace

std::string format_number(double value, std::uint32_t decimals, std::optional<std::string_view> unit, bool show_plus,
                          const NumberFormatter& custom) {
  if (custom) {
    return custom(value);
  }
  TAMBRELO_INVARIANT(decimals <= kMaxNumberDecimals, "number formats with at most 65535 decimals");
  std::string out = show_plus && value > 0.0005 ? "+" : "";
  // The standard library's fixed form: exact at any precision (fmt 9 drops
  // digits from 767 decimals on).
  const std::size_t start = out.size();
  out.resize(start + kIntegerRoom + decimals);
  auto result = std::to_chars(out.data() + start, out.data() + out.size(), value, std::chars_format::fixed,
                              static_cast<int>(decimals));
  out.resize(static_cast<std::size_t>(result.ptr - out.data()));
  if (unit) {
    out += ' ';
    out += *unit;
  }
  return out;
}

}  // namespace tambrelo::widgets
