// Every operation against MPFR on a million seeded random and adversarial
// operand pairs: containment of the exact range, at most one step beyond the
// tightest binary64 bracket, and the entire line exactly where the result is
// invalid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "support/enclosure_expect.hpp"
#include "support/enclosure_oracle.hpp"
#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp {
namespace {

using test::Operation;

constexpr int pairs_per_operation = 1'000'000;

// The ends start crossed, at +infinity and -infinity, so that the first included value replaces
// both.
struct Bracket {
  double lower = std::numeric_limits<double>::infinity();   // exact minimum rounded down
  double upper = -std::numeric_limits<double>::infinity();  // exact maximum rounded up
  double nearest_lower = 0;                                 // round-to-nearest of the first pair
  double nearest_upper = 0;
  bool nan = false;
};

// A NaN compares false and leaves the ends alone, which is why it is recorded in its own flag.
void include(Bracket& b, const test::Roundings& r) {
  b.nan = b.nan || r.nan;
  b.lower = r.down < b.lower ? r.down : b.lower;
  b.upper = r.up > b.upper ? r.up : b.upper;
}

// The extremes of a op b over the operands' end points.
Bracket bracket(Operation op, Enclosure a, Enclosure b) {
  Bracket out;
  // A sum or difference needs just two corners. For [1, 2] - [3, 5] the lower end is 1 - 5 = -4
  // and the upper end 2 - 3 = -1.
  if (op == Operation::Add || op == Operation::Sub) {
    const double second_lower = op == Operation::Add ? b.lower : b.upper;
    const double second_upper = op == Operation::Add ? b.upper : b.lower;
    const test::Roundings lo = test::round_operation(op, a.lower, second_lower);
    const test::Roundings hi = test::round_operation(op, a.upper, second_upper);
    include(out, lo);
    include(out, hi);
    // The calls above serve to collect the NaN flag; the ends are then tied to their own corner,
    // so a crossed result stays visible.
    out.lower = lo.down;
    out.upper = hi.up;
    out.nearest_lower = lo.nearest;
    out.nearest_upper = hi.nearest;
    return out;
  }
  // Signs decide which corner is extreme, so all four are tried: [-2, 3]·[-5, 4] gives 10, -8, -15
  // and 12, hence [-15, 12]. For a quotient this holds only if the divisor excludes zero, which
  // invalid() rules on.
  for (double x : {a.lower, a.upper}) {
    for (double y : {b.lower, b.upper}) {
      include(out, test::round_operation(op, x, y));
    }
  }
  return out;
}

bool invalid(Operation op, Enclosure b, const Bracket& br) {
  switch (op) {
    case Operation::Add:
    // Written as a negated comparison so that a NaN on either side counts as invalid too.
    case Operation::Sub: return br.nan || !(br.nearest_upper >= br.nearest_lower);
    case Operation::Mul: return br.nan;
    // A zero at an end point is enough, so a divisor of [0, 2] is invalid as well.
    case Operation::Div: return (b.lower <= 0.0 && b.upper >= 0.0) || br.nan;
  }
  return false;
}

Enclosure apply(Operation op, Enclosure a, Enclosure b) {
  switch (op) {
    case Operation::Add: return Enclosure::add(a, b);
    case Operation::Sub: return Enclosure::sub(a, b);
    case Operation::Mul: return Enclosure::mul(a, b);
    case Operation::Div: return Enclosure::div(a, b);
  }
  return Enclosure::entire();
}

class EnclosureRigourTest : public ::testing::TestWithParam<Operation> {};

TEST_P(EnclosureRigourTest, ContainsTheExactRangeWithinOneStep) {
  const Operation op = GetParam();
  // The operation is part of the seed, so each one gets its own repeatable sequence.
  test::OperandSource source(0xe7c1'0000 + static_cast<std::uint64_t>(op));
  int failures = 0;
  int invalid_seen = 0;
  // Ten failures end the run, which keeps a broken operation from flooding the log.
  for (int i = 0; i < pairs_per_operation && failures < 10; ++i) {
    Enclosure a;
    Enclosure b;
    source.pair(a, b);
    const Enclosure r = apply(op, a, b);
    const Bracket br = bracket(op, a, b);
    std::string fault;
    // The bracket means nothing for an invalid pair, so this has to be decided before the ends are
    // compared. Containment comes next, so a result that is too narrow is not reported as too
    // wide.
    if (invalid(op, b, br)) {
      ++invalid_seen;
      if (!test::same_bits(r, Enclosure::entire())) {
        fault = "not the entire line although invalid";
      }
    } else if (!(r.lower <= br.lower && r.upper >= br.upper)) {
      fault = "does not contain the exact range";
    } else if (!(r.lower >= test::next_down(br.lower) && r.upper <= test::next_up(br.upper))) {
      fault = "more than one step beyond the tightest bracket";
    }
    if (!fault.empty()) {
      ++failures;
      ADD_FAILURE() << fault << std::hexfloat << ": [" << a.lower << ", " << a.upper << "] op [" << b.lower << ", "
                    << b.upper << "] = [" << r.lower << ", " << r.upper << "], bracket [" << br.lower << ", "
                    << br.upper << "]";
    }
  }
  // The adversarial share reaches the invalid cases, but not most of the pairs.
  EXPECT_GT(invalid_seen, pairs_per_operation / 100);
  // Of a million pairs, more than 10,000 and fewer than 500,000 have to be invalid, so both
  // branches above get real use.
  EXPECT_LT(invalid_seen, pairs_per_operation / 2);
}

// The name generator puts the operation into the test name in place of an index, so one of them
// can be selected with a filter.
INSTANTIATE_TEST_SUITE_P(Operations, EnclosureRigourTest,
                         ::testing::Values(Operation::Add, Operation::Sub, Operation::Mul, Operation::Div),
                         [](const auto& info) {
                           switch (info.param) {
                             case Operation::Add: return std::string("Add");
                             case Operation::Sub: return std::string("Sub");
                             case Operation::Mul: return std::string("Mul");
                             case Operation::Div: return std::string("Div");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
}  // namespace tambrelo::dsp
