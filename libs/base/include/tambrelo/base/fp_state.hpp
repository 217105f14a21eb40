#pragma once
// The floating-point control state the interval numerics rely on: every
// exception masked, rounding to nearest, neither flush-to-zero nor
// denormals-are-zero. The state is per thread (MXCSR), inherited by new
// threads; the sticky exception flags do not count.

namespace tambrelo {

// True when this thread runs in the default state.
bool fp_state_is_default() noexcept;

}  // namespace tambrelo
