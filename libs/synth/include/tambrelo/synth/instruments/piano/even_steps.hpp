#pragma once
// A sample position stepped by repeated double additions, p += step, without
// the chain of additions: while every sum stays in p's binade, each one adds
// the same whole number of p's units (a tie to even aside), so the k-th
// position is p + k * increment, exactly the double the additions reach.

#include <cstddef>

namespace tambrelo {

// How many of up to n additions of step to position in a row each add
// `increment`: for every k up to the count, the position after k additions is
// position + k * increment (no rounding in it). 0 when that cannot be shown:
// a position below 1 or from 2^52 on, a step that is not positive or is
// 2^52 or more, a tie, or a first sum beyond the binade.
std::size_t even_steps(double position, double step, std::size_t n, double& increment) noexcept;

// How many of the first m positions position + k * increment (each exact, as
// even_steps gives them) lie below limit, given that the first one does.
std::size_t steps_below(double position, double increment, std::size_t m, double limit) noexcept;

}  // namespace tambrelo
