#pragma once
// The modular instrument's transport rules: its rate, the block advance that
// folds a 128-bit overflow into the beat anchor, and the rebase of a record
// counted at another rate. Allocate nothing; audio thread.

#include <cstdint>

#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo {

// 48000 when not finite, else clamped to 8000..384000 and rounded half away
// from zero.
double instrument_sample_rate(float raw_rate) noexcept;

// While running, the frames grow by the block; a count that would overflow
// first folds the frames so far into the anchor beat and restarts at the
// block's frames.
void advance_transport_folding(Transport& transport, std::uint64_t frames) noexcept;

// The frames folded into the anchor beat at the record's own rate; the count
// restarts at 0, counted at `rate`.
void rebase_transport(Transport& transport, double rate) noexcept;

// A record whose rate is not the instrument's (or not a number) is rebased
// to it.
void align_transport_rate(Transport& transport, float raw_rate) noexcept;

}  // namespace tambrelo
