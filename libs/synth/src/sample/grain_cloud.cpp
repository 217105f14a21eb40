/*
 * Produces a stereo stream from short overlapping pieces, called grains, of one prepared sample,
 * one output frame per render call. Each call handles note and retrigger edges, moves the scan
 * point, launches at most one grain into a free slot and mixes the active slots, which advance and
 * retire as they are mixed. Launch parameters come from a seeded generator, so a reset or restart
 * repeats the same draws. The slot flags and the active count must change together, because the
 * count is reported and passed to the window lookup.
 */
#include "tambrelo/synth/sample/grain_cloud.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/synth/sample/sample_player.hpp"

namespace tambrelo {

namespace {

double wrapped_unit(double x) noexcept { return wrapped_phase(x, 1.0); }

std::uint32_t xorshift(std::uint32_t& x) noexcept {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// The state is never 0, so the result lies strictly between 0 and 1; a word of 0x80000000 gives
// 0.5.
double unit_draw(std::uint32_t& x) noexcept { return static_cast<double>(xorshift(x)) * 0x1p-32; }
double signed_draw(std::uint32_t& x) noexcept { return 2.0 * unit_draw(x) - 1.0; }

// Zero maps to itself under xorshift, and all draws would then be 0.
std::uint32_t seeded(std::uint32_t word) noexcept { return word == 0 ? 1u : word; }

// A float added to the settings has to be listed here, or same_settings would miss a change to it.
std::array<float, kGrainFloatFields> float_fields(const GrainSettings& s) noexcept {
  return {s.region_start,    s.region_end,         s.scan_position,       s.scan_rate,
          s.density,         s.launch_spread,      s.duration_ms,         s.duration_spread,
          s.position_spread, s.pitch_spread_cents, s.reverse_probability, s.balance,
          s.pan_spread,      s.gain_spread_db,     s.window_width,        s.window_peak};
}

// Floats compared as numbers (a NaN never matches), the rest exactly.
bool same_settings(const GrainSettings& a, const GrainSettings& b) noexcept {
  const std::array<float, kGrainFloatFields> x = float_fields(a);
  const std::array<float, kGrainFloatFields> y = float_fields(b);
  for (std::size_t i = 0; i < kGrainFloatFields; ++i) {
    if (!(x[i] == y[i])) return false;
  }
  return a.birth_seed == b.birth_seed && a.window_shape == b.window_shape && a.boundary_mode == b.boundary_mode &&
         a.restart_on_note == b.restart_on_note && a.freeze == b.freeze;
}

GrainEdgeMode edge_mode_of(std::uint8_t byte) noexcept {
  if (byte == 0) return GrainEdgeMode::Clamp;
  return byte == 1 ? GrainEdgeMode::Wrap : GrainEdgeMode::Reflect;
}

double clamped_rate(float rate) noexcept {
  if (!std::isfinite(rate)) return 48000.0;
  return static_cast<double>(std::min(std::max(rate, 8000.0f), 1'536'000.0f));
}

void advance(GrainSlot& g, double delta) noexcept {
  switch (g.edge_mode) {
    case GrainEdgeMode::Clamp: g.position = std::min(std::max(g.position + delta, g.region_start), g.bound); return;
    case GrainEdgeMode::Wrap: {
      double x = g.position + delta - g.region_start;
      // bound is the region length here: with start 100 and length 5, position 104 plus 2 gives x
      // = 6, which wraps to 1 and lands on 101.
      if (!(x >= 0.0 && x < g.bound)) x = wrapped_phase(x, g.bound);
      g.position = g.region_start + x;
      return;
    }
    case GrainEdgeMode::Reflect:
      // A region of one frame has a period of 0, which nothing can be wrapped into.
      if (g.bound == 0.0) {
        g.position = g.region_start;
        return;
      }
      g.phase += delta;
      if (!(g.phase >= 0.0 && g.phase < g.period)) g.phase = wrapped_phase(g.phase, g.period);
      // phase runs there and back: with bound 4 and period 8, a phase of 6 is on the way back and
      // gives offset 2.
      g.position = g.region_start + (g.phase <= g.bound ? g.phase : g.period - g.phase);
      return;
  }
}

}  // namespace

std::vector<GrainSlot> new_grain_slots(std::uint64_t grains) { return std::vector<GrainSlot>(grains); }

GrainSettings default_grain_settings() noexcept {
  GrainSettings s{};
  s.region_end = 1.0f;
  s.scan_position = 0.5f;
  s.density = 40.0f;
  s.duration_ms = 100.0f;
  s.window_width = 0.5f;
  s.window_peak = 0.5f;
  s.restart_on_note = true;
  return s;
}

// rate_ratio reads prepared and output_rate, and members are initialized in the order the class
// declares them, so both must be declared before it. A 44100 Hz sample at a 48000 Hz output gives
// 0.91875.
GrainCloud::GrainCloud(SharedBlock<PreparedSample> sample, float rate, std::uint64_t grains, const GrainLayout& layout,
                       std::uint32_t seed, std::optional<SharedBlock<PreparedGrainWindow>> window)
    : memo(layout, std::move(window)),
      prepared(std::move(sample)),
      slots(new_grain_slots(grains)),
      output_rate(clamped_rate(rate)),
      rate_ratio(static_cast<double>(prepared->source->sample_rate) / output_rate),
      base_seed(seed),
      rng(seeded(seed)) {
  TAMBRELO_INVARIANT(slots.size() == grains && grains >= 1 && grains <= 64, "consumed grain storage layout");
}

// Settings are sanitized again only when the input differs from the stored result, so an input
// that the sanitizer alters, or one with a NaN, is sanitized on each call.
GrainCloudOutput GrainCloud::render(const GrainSettings& incoming, double rate, bool gate, bool retrigger) noexcept {
  // 1.
  if (!same_settings(incoming, settings)) settings = sanitize_grain_settings(incoming);
  const GrainSettings& s = settings;
  // 2.
  if (s.birth_seed != last_seed) {
    last_seed = s.birth_seed;
    rng = seeded(base_seed ^ last_seed);
  }
  // 3.
  const bool start = restart_request || (gate && !gate_was_high);
  const bool retrigger_edge = retrigger && !retrigger_was_high;
  restart_request = false;
  gate_was_high = gate;
  retrigger_was_high = retrigger;
  // 4.
  const auto scan_position = static_cast<double>(s.scan_position);
  if (start && s.restart_on_note) {
    cut = saturating_add(cut, active);
    for (GrainSlot& slot : slots) slot.active = false;
    active = 0;
    // Rewinds the draws, so that a repeated note with unchanged settings gets the same series.
    rng = seeded(base_seed ^ last_seed);
    launch_accumulator = 0.0;
    launch_compensation = 0.0;
    next_interval = 1.0;
    scan_offset = 0.0;
    scan = scan_position;
    scan_started = true;
  } else if (!(s.freeze && scan_started)) {
    // An offset of 0 uses the position unwrapped, so that a setting of 1.0 remains the end of the
    // region.
    scan = scan_offset != 0.0 ? wrapped_unit(scan_position + scan_offset) : scan_position;
    scan_started = true;
  }
  // 5.
  GrainCloudOutput out;
  // A retrigger edge launches even with the gate low or a density of 0. Both edges on one frame
  // still make a single grain.
  if (retrigger_edge || (start && s.density > 0.0f)) {
    const auto [no_slot, g] = launch(s);
    out.dropped = no_slot;
    launch_accumulator = 0.0;
    launch_compensation = 0.0;
    next_interval = g;
  } else if (gate) {
    // Compensated summation: the increment is tiny against the sum, and the rounding error of each
    // addition is taken off the next. Density 40 at 48000 frames per second adds 1/1200 per frame,
    // so an interval of 1.0 is reached after about 1200 frames.
    const double y = static_cast<double>(s.density) / output_rate - launch_compensation;
    const double t = launch_accumulator + y;
    launch_compensation = (t - launch_accumulator) - y;
    launch_accumulator = t;
    if (t >= next_interval) {
      // Subtracts the interval instead of clearing the sum, so the overshoot counts toward the
      // next grain and the average rate holds.
      const double y2 = -next_interval - launch_compensation;
      const double t2 = t + y2;
      launch_compensation = (t2 - t) - y2;
      launch_accumulator = t2;
      const auto [no_slot, g] = launch(s);
      out.dropped = no_slot;
      next_interval = g;
    }
  }
  // 6.
  if (!s.freeze) scan_offset = wrapped_unit(static_cast<double>(s.scan_rate) / output_rate + scan_offset);
  // 7.
  const double step = std::isfinite(rate) ? std::min(std::max(rate, -1e6), 1e6) * rate_ratio : 0.0;
  // 8.
  const StereoFrame mixed = memo.prepared ? mix_grains_prepared(step) : mix_grains(step);
  // 9.
  out.active = active;
  out.scan = scan;
  out.left = mixed.left;
  out.right = mixed.right;
  return out;
}

std::pair<bool, double> GrainCloud::launch(const GrainSettings& s) noexcept {
  // The draws below are made in a fixed order and before the search for a slot, so a dropped grain
  // uses up as many as a launched one and the later draws stay the same.
  std::uint32_t x = rng;
  // 1.-7.
  const double g = 1.0 + 0.75 * static_cast<double>(s.launch_spread) * signed_draw(x);
  double d =
      (1.0 + 0.75 * static_cast<double>(s.duration_spread) * signed_draw(x)) * static_cast<double>(s.duration_ms);
  d = std::max(d, 1.0);
  if (d > 2000.0) d = 2000.0;
  double q = scan + static_cast<double>(s.position_spread) * signed_draw(x);
  // std::min and std::max would let a NaN pass.
  q = std::isnan(q) ? 0.0 : std::min(std::max(q, 0.0), 1.0);
  double p = std::exp2(static_cast<double>(s.pitch_spread_cents) * signed_draw(x) / 1200.0);
  if (unit_draw(x) < static_cast<double>(s.reverse_probability)) p = -p;
  const double pan = std::min(std::max(static_cast<double>(s.balance) + s.pan_spread * signed_draw(x), -1.0), 1.0);
  const double b7 = signed_draw(x);
  rng = x;
  const auto free = std::find_if(slots.begin(), slots.end(), [](const GrainSlot& slot) { return !slot.active; });
  if (free == slots.end()) {
    // The drawn interval is returned even so, because the caller needs it to time the next
    // attempt.
    dropped = saturating_add<std::uint64_t>(dropped, 1);
    return {true, g};
  }
  const std::uint64_t frames = prepared->frame_count();
  expect_sample_frames(frames);
  GrainSlot& slot = *free;
  // 1., 2.
  const SampleRegion region = sample_region(s.region_start, s.region_end, frames);
  const auto start = static_cast<double>(region.start);
  const auto len = static_cast<double>(region.length());
  // q from 0 to 1 spans the first to the last frame of the region, hence length minus 1.
  slot.position = start + q * (len - 1.0);
  slot.phase = slot.position - start;
  slot.region_start = start;
  // 3.
  slot.edge_mode = edge_mode_of(s.boundary_mode);
  switch (slot.edge_mode) {
    case GrainEdgeMode::Clamp: slot.bound = static_cast<double>(region.end) - 1.0; break;
    case GrainEdgeMode::Wrap: slot.bound = len; break;
    case GrainEdgeMode::Reflect: slot.bound = len - 1.0; break;
  }
  slot.period = slot.edge_mode == GrainEdgeMode::Reflect ? 2.0 * (len - 1.0) : 0.0;
  // 4.
  const std::uint64_t n = saturating_cast<std::uint64_t>(std::ceil(d * output_rate / 1000.0));
  const auto kind = static_cast<GrainWindowKind>(std::min<std::uint8_t>(s.window_shape, 3));
  // A grain of 100 ms at 48000 Hz has a key length of 4800 frames; at least 2 are used.
  const GrainWindowShape shape =
      GrainWindowShape::from_key({std::max<std::uint64_t>(n, 2), std::bit_cast<std::uint32_t>(s.window_width),
                                  std::bit_cast<std::uint32_t>(s.window_peak), kind});
  slot.window = memo.claim(shape, output_rate * g / static_cast<double>(s.density));
  // 5.
  slot.elapsed = 0;
  slot.pitch_ratio = p;
  // A spread of 6 dB and a draw of 0.5 give +3 dB, a factor of about 1.41.
  slot.gain = std::pow(10.0, static_cast<double>(s.gain_spread_db) * b7 / 20.0);
  // Equal-power panning: the squares of the two gains add up to 2, with 1 and 1 in the centre and
  // about 1.41 and 0 at full left.
  slot.pan_left = std::sqrt(1.0 - pan);
  slot.pan_right = std::sqrt(1.0 + pan);
  slot.active = true;
  // 6.
  launched = saturating_add<std::uint64_t>(launched, 1);
  active += 1;
  return {false, g};
}

template <bool Prepared>
void GrainCloud::mix_run(std::size_t first, std::size_t count, double step, std::uint64_t sounding, double& left,
                         double& right) noexcept {
  // count must be 8, 4 or 1, and the slots must be consecutive and active; with another count just
  // the first slot's sample would be read.
  std::array<StereoFrame, 8> reads{};
  std::array<double, 8> positions{};
  std::array<double, 8> rates{};
  for (std::size_t i = 0; i < count; ++i) {
    positions[i] = slots[first + i].position;
    rates[i] = slots[first + i].pitch_ratio * step;
  }
  if (count == 8) {
    prepared->read_batch8(reads, positions, rates);
  } else if (count == 4) {
    prepared->read_batch4(std::span<StereoFrame, 4>(reads.data(), 4), std::span<const double, 4>(positions.data(), 4),
                          std::span<const double, 4>(rates.data(), 4));
  } else {
    reads[0] = prepared->read(positions[0], rates[0]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    GrainSlot& g = slots[first + i];
    GrainWindowClaim claim = g.window;
    if constexpr (!Prepared) claim.prepared = false;
    const double w = memo.value(claim, g.elapsed, sounding) * g.gain;
    left += g.pan_left * (w * static_cast<double>(reads[i].left));
    right += g.pan_right * (w * static_cast<double>(reads[i].right));
    advance(g, g.pitch_ratio * step);
    g.elapsed += 1;
    if (g.elapsed >= g.window.shape.length) {
      g.active = false;
      active -= 1;
      completed = saturating_add<std::uint64_t>(completed, 1);
    }
  }
}

template <bool Prepared>
StereoFrame GrainCloud::mix(double step) noexcept {
  // 1.
  const std::uint64_t sounding = active;
  double left = 0.0;
  double right = 0.0;
  const std::size_t n = slots.size();
  const auto all_active = [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      if (!slots[i].active) return false;
    }
    return true;
  };
  const auto singles = [&](std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i) {
      if (slots[i].active) mix_run<Prepared>(i, 1, step, sounding, left, right);
    }
  };
  const auto fours = [&](std::size_t first) {
    if (all_active(first, 4)) {
      mix_run<Prepared>(first, 4, step, sounding, left, right);
    } else {
      singles(first, 4);
    }
  };
  // 2., 3.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (all_active(i, 8)) {
      mix_run<Prepared>(i, 8, step, sounding, left, right);
    } else {
      fours(i);
      fours(i + 4);
    }
  }
  for (; i + 4 <= n; i += 4) fours(i);
  singles(i, n - i);
  // 4.
  return {static_cast<float>(left), static_cast<float>(right)};
}

StereoFrame GrainCloud::mix_grains_prepared(double step) noexcept { return mix<true>(step); }
StereoFrame GrainCloud::mix_grains(double step) noexcept { return mix<false>(step); }

void GrainCloud::reset() noexcept {
  for (GrainSlot& slot : slots) slot.active = false;
  launch_accumulator = 0.0;
  launch_compensation = 0.0;
  scan_offset = 0.0;
  scan = 0.0;
  next_interval = 1.0;
  scan_started = false;
  restart_request = false;
  gate_was_high = false;
  retrigger_was_high = false;
  // last_seed and the settings survive a reset, so the draws begin again as after the last seed
  // change.
  rng = seeded(base_seed ^ last_seed);
  launched = 0;
  completed = 0;
  cut = 0;
  dropped = 0;
  active = 0;
}

void GrainCloud::copy_state_from(const GrainCloud& twin) noexcept {
  // std::copy does not grow the vector, so a larger twin would write past its end.
  TAMBRELO_INVARIANT(slots.size() == twin.slots.size(), "checkpoint grain slots");
  // The sample is not copied, so both clouds must play the same one for the copied positions to
  // fit.
  std::copy(twin.slots.begin(), twin.slots.end(), slots.begin());
  memo.copy_state_from(twin.memo);
  settings = twin.settings;
  output_rate = twin.output_rate;
  rate_ratio = twin.rate_ratio;
  launch_accumulator = twin.launch_accumulator;
  launch_compensation = twin.launch_compensation;
  next_interval = twin.next_interval;
  scan_offset = twin.scan_offset;
  scan = twin.scan;
  launched = twin.launched;
  completed = twin.completed;
  cut = twin.cut;
  dropped = twin.dropped;
  active = twin.active;
  base_seed = twin.base_seed;
  last_seed = twin.last_seed;
  rng = twin.rng;
  scan_started = twin.scan_started;
  restart_request = twin.restart_request;
  gate_was_high = twin.gate_was_high;
  retrigger_was_high = twin.retrigger_was_high;
}

}  // namespace tambrelo
