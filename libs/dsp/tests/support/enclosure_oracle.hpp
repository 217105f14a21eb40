#pragma once
// The high-precision oracle of the interval tests and benchmarks (MPFR). Exact
// values live in MPFR's wide default exponent range; directed roundings are
// made at 53 bits in binary64's own range, subnormals and overflow included,
// so they are exactly the binary64 values a correctly rounded operation gives.

#include <mpfr.h>

#include <cstdint>
#include <random>

#include "tambrelo/dsp/enclosure/enclosure.hpp"

namespace tambrelo::dsp::test {

enum class Operation { Add, Sub, Mul, Div };

// a op b rounded towards -infinity, to nearest and towards +infinity.
struct Roundings {
  double down;
  double nearest;
  double up;
  bool nan;
};
Roundings round_operation(Operation op, double a, double b);

// The next binary64 towards -infinity or +infinity (infinities stay).
double next_down(double v);
double next_up(double v);

// An exact real: products and sums of binary64 values without rounding.
class ExactReal {
 public:
  ExactReal();
  ~ExactReal();
  ExactReal(const ExactReal&) = delete;
  ExactReal& operator=(const ExactReal&) = delete;

  // x·a + y·b, exactly.
  void set_sum_of_products(double x, double a, double y, double b);
  // Sign of (this - v): negative, zero or positive. v must not be NaN.
  int compare(double v) const;
  bool less_than(const ExactReal& other) const;
  void set(const ExactReal& other);

 private:
  mpfr_t value_;
  mpfr_t term_;
};

// Seeded binary64 values and enclosures, random and adversarial: both zeros,
// subnormals, the largest finite value, powers of two near 2^±1023,
// infinities, NaN bounds, inverted pairs, intervals touching or straddling
// zero, and pairs that nearly cancel.
class OperandSource {
 public:
  explicit OperandSource(std::uint64_t seed) : rng_(seed) {}

  // One bound: a special value, or a random sign, significand and exponent.
  double bound();
  // A value in [-1, 1] (some exactly zero, some tiny).
  double unit();
  // An ordered enclosure inside [-1, 1] (some exactly zero).
  Enclosure unit_enclosure();
  // An enclosure of any kind, malformed ones included.
  Enclosure enclosure();
  // A pair of enclosures, some of them built to nearly cancel or to meet at zero.
  void pair(Enclosure& a, Enclosure& b);
  // A finite well-ordered enclosure in a moderate range (for the kernels).
  Enclosure moderate();
  std::uint64_t next() { return rng_(); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

 private:
  double random_finite(int min_exponent, int max_exponent);
  std::mt19937_64 rng_;
};

}  // namespace tambrelo::dsp::test
