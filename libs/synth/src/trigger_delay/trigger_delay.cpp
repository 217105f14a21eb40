/*
 * Turns trigger edges into delayed pulses, one sample at a time, for a row of channels. Each
 * accepted trigger converts its delay and width from milliseconds to whole samples, waits out the
 * delay, then holds the output at the set level for the width. Channels run in index order because
 * one that fires can trigger the next within the same sample. The conversion uses 256-bit fixed
 * point, so rounding happens once, at the final ceiling.
 */
#include "tambrelo/synth/trigger_delay/trigger_delay.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/modular/nodes/schmitt_trigger.hpp"

namespace tambrelo {

namespace {

// |x| = mantissa x 2^exponent for a finite binary32 x, exponent >= -149.
struct Binary32Parts {
  bool negative = false;
  std::uint32_t mantissa = 0;
  int exponent = -149;
};

Binary32Parts parts_of(float x) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t biased = (bits >> 23) & 0xFFu;
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  Binary32Parts p;
  p.negative = (bits >> 31) != 0;
  // Normal numbers get their implicit top bit back; a biased exponent of 0 has none. For 1.0 this
  // gives mantissa 2^23 and exponent -23.
  p.mantissa = biased == 0 ? fraction : fraction | 0x800000u;
  p.exponent = biased == 0 ? -149 : static_cast<int>(biased) - 150;
  return p;
}

// x with 149 fractional bits; |x| below 2^26 keeps it under 2^175.
U256 fixed149(const Binary32Parts& p) noexcept {
  return U256::from(p.mantissa).shifted_left(static_cast<unsigned>(p.exponent + 149));
}

// Beyond this a time is past the cap (or below 0) whatever the offset adds,
// so clamping here changes no result.
constexpr float kMsBound = 33554432.0f;  // 2^25

}  // namespace

TriggerCoupling trigger_coupling(std::uint8_t byte) noexcept {
  switch (byte) {
    case 0: return TriggerCoupling::Independent;
    case 2: return TriggerCoupling::Series;
    default: return TriggerCoupling::Parallel;
  }
}

BusyRetrigger busy_retrigger(std::uint8_t byte) noexcept {
  switch (byte) {
    case 0: return BusyRetrigger::Ignore;
    case 2: return BusyRetrigger::Extend;
    default: return BusyRetrigger::Restart;
  }
}

TriggerDelayClock TriggerDelayClock::make(float sample_rate) noexcept {
  TriggerDelayClock c;
  c.rate = sanitize(sample_rate, 48000.0f, 8000.0f, 1536000.0f);
  const Binary32Parts r = parts_of(c.rate);
  // The cap in milliseconds times the rate, with 160 fractional bits, the same scale as time in
  // trigger_delay_samples, so the two compare directly.
  c.cap = U256::from(r.mantissa).times(kDelayCapMs).shifted_left(static_cast<unsigned>(r.exponent + 160));
  return c;
}

std::uint64_t trigger_delay_samples(const TriggerDelayClock& clock, float ms, float offset_ms) noexcept {
  // NaN is replaced first, because std::clamp would let it through; an infinity ends at the bound.
  const float latched = std::isnan(ms) ? 0.0f : std::clamp(ms, -kMsBound, kMsBound);
  const float offset = sanitize(offset_ms, 0.0f, -60000.0f, 60000.0f);
  // The sum, exactly, with 149 fractional bits; not above 0 gives 0.
  const Binary32Parts a = parts_of(latched);
  const Binary32Parts b = parts_of(offset);
  // U256 has no sign here, so positive parts gather in up and negative ones in down. A time of 5
  // ms with an offset of -7 ms leaves up below down and gives 0.
  U256 up;
  U256 down;
  (a.negative ? down : up) = fixed149(a);
  U256& second = b.negative ? down : up;
  second = second + fixed149(b);
  if (up <= down) return 0;
  const U256 sum = up - down;
  // Times the rate (at least 8000, so its exponent is at least -11): 160
  // fractional bits, limited to the cap.
  const Binary32Parts r = parts_of(clock.rate);
  // The sum is below 2^175 and the rate below 2^21, so the product stays under 2^207 and fits.
  const U256 time = std::min(sum.times(r.mantissa).shifted_left(static_cast<unsigned>(r.exponent + 11)), clock.cap);
  // ceil(time / 1000): a remainder or any fractional bit rounds up.
  const std::uint64_t whole = time.shifted_right(kDelayFractionBits).limb[0];
  const bool fraction = time.any_low_bits(kDelayFractionBits);
  // At 44100 Hz, 1.25 ms gives a whole of 55125, so 55 with a remainder of 125, rounded up to 56
  // samples.
  return whole / 1000 + ((whole % 1000 != 0 || fraction) ? 1 : 0);
}

TriggerDelay TriggerDelay::make(float sample_rate, std::uint8_t channels) noexcept {
  TriggerDelay d;
  d.clock = TriggerDelayClock::make(sample_rate);
  d.channels =
      static_cast<std::uint8_t>(std::clamp<std::size_t>(channels == 0 ? 1 : channels, 1, kMaxTriggerDelayChannels));
  d.trigger_connected[0] = true;
  return d;
}

// Drops waits and pulses but keeps each latch, since process has already passed this sample's
// trigger through it when a reset calls here.
void TriggerDelay::clear() noexcept {
  for (TriggerDelayChannel& c : channel) {
    const std::uint8_t latch = c.latch;
    c = TriggerDelayChannel{};
    c.latch = latch;
  }
}

void TriggerDelay::process(const TriggerDelayInput& in, TriggerCoupling coupling) noexcept {
  // 1. Edges, then the global reset.
  std::array<bool, kMaxTriggerDelayChannels> edge;
  // Runs on frozen samples too, so the latches follow the inputs; an edge that comes while run is
  // false starts nothing later.
  for (std::size_t k = 0; k < channels; ++k) {
    const TriggerDelaySettings& s = settings[k];
    edge[k] = schmitt_trigger(channel[k].latch, in.trigger[k], trigger_connected[k], s.threshold, s.width).rising;
  }
  const bool reset = reset_trigger(global_latch, in.global_reset, reset_connected).rising;
  if (reset) clear();
  any_busy = false;
  any_fired = false;
  // 2. Frozen: nothing advances.
  if (reset || !in.run) {
    for (std::size_t k = 0; k < channels; ++k) {
      const TriggerDelayChannel& c = channel[k];
      output[k] = TriggerDelayOutput{0.0f, false, c.pending || c.pulse != 0};
      any_busy = any_busy || output[k].busy;
    }
    return;
  }
  // 3.-5. In channel order, a firing channel with its chain flag handing on.
  bool chained = false;
  for (std::size_t k = 0; k < channels; ++k) {
    TriggerDelayChannel& c = channel[k];
    const TriggerDelaySettings& s = settings[k];
    const bool from_chain = chained;
    chained = false;
    // A chained trigger counts under any coupling, so a series begun earlier still runs on after
    // the coupling changes.
    const bool triggered = edge[k] || (coupling == TriggerCoupling::Parallel && edge[0]) || from_chain;
    bool straight_out = false;
    if (triggered) {
      const bool busy = c.pending || c.pulse != 0;
      const std::uint64_t d = trigger_delay_samples(clock, s.delay_ms, in.delay_offset[k]);
      const std::uint64_t p = trigger_delay_samples(clock, s.width_ms, in.width_offset[k]);
      // Starting again also cuts a running pulse, so a channel does not wait and pulse at once.
      // With Ignore, a busy channel falls through both branches unchanged.
      if (!busy || s.busy == BusyRetrigger::Restart) {
        c.pending = true;
        c.delay = d;
        c.pending_pulse = p;
        c.pulse = 0;
        // A channel started by the chain hands on as well. Delays add up along the row: with 2 and
        // then 3 samples, the second channel fires 5 samples after the first trigger.
        c.chain = from_chain || coupling == TriggerCoupling::Series;
      } else if (s.busy == BusyRetrigger::Extend) {
        if (c.pending) {
          // The wait itself is not lengthened; only the pulse that follows can grow.
          c.pending_pulse = std::max(c.pending_pulse, p);
        } else {
          c.pulse = std::max(c.pulse, p);
          straight_out = true;
        }
      }
    }
    TriggerDelayOutput& out = output[k];
    out.fired = false;
    if (!straight_out && c.pending && c.delay == 0) {
      c.pending = false;
      c.pulse = c.pending_pulse;
      out.fired = true;
      chained = c.chain;
    }
    out.pulse = c.pulse != 0 ? s.level : 0.0f;
    out.busy = c.pulse != 0 || c.pending;
    any_busy = any_busy || out.busy;
    any_fired = any_fired || out.fired;
    // Counting down after the output is set makes the delay exact: with a delay of 2 and a width
    // of 3, a trigger at sample n fires at n + 2 and the pulse covers n + 2 to n + 4. A width of 0
    // sets fired but shows no pulse.
    if (c.delay != 0) --c.delay;
    if (c.pulse != 0) --c.pulse;
  }
}

}  // namespace tambrelo
