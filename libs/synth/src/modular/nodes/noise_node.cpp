/*
 * Makes one noise sample per tick: a xoshiro256++ generator draws a white value, the spectrum
 * shapes it, and the taps carry the scaled result, the shaped value and the white value. The
 * spectrum is retuned on each tick before it filters. The seed joins the node's salt with one
 * control, so a restart with the same two repeats the same white sequence.
 */
#include "tambrelo/synth/modular/nodes/noise_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {

constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ull;
constexpr std::size_t kSeed = 5;
constexpr std::array<float, kNoiseInputs> kNoInputs{};

// 2^(max(s, -192) / 12), exactly 65536 above 192.
float range_factor(float s) noexcept {
  // At 192 the exponent is already 16, so the cut leaves no jump. A NaN fails both comparisons and
  // comes out as NaN.
  if (s > 192.0f) return 65536.0f;
  return std::exp2(std::max(s, -192.0f) / 12.0f);
}

}  // namespace

std::uint32_t saturating_u32(float x) noexcept {
  // Written as a negation so that NaN also gives 0; converting NaN to an integer is undefined.
  if (!(x > 0.0f)) return 0;
  // This is the largest float below 2^32, where floats lie 256 apart. The next one up would not
  // fit the cast.
  if (x >= 4294967040.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(x);
}

NoiseNode NoiseNode::make(double sample_rate, std::size_t sections, NoiseSpectrumLaw law, std::uint32_t seed_salt,
                          std::span<const float> controls) noexcept {
  NoiseNode node;
  node.spectrum = NoiseSpectrum::make(law, sample_rate, sections, effective_settings(controls, kNoInputs));
  node.seed_salt = seed_salt;
  // Needs seed_salt already stored, since note_seed reads it.
  node.reseed(node.note_seed(controls));
  return node;
}

NoiseSpectrumSettings NoiseNode::effective_settings(std::span<const float> c, std::span<const float> in) noexcept {
  NoiseOffsetFactors fresh;
  return effective_settings(c, in, fresh);
}

NoiseSpectrumSettings NoiseNode::effective_settings(std::span<const float> c, std::span<const float> in,
                                                    NoiseOffsetFactors& cache) noexcept {
  TAMBRELO_INVARIANT(c.size() >= 5 && in.size() >= 5, "index out of bounds");
  const auto factor = [&](std::size_t i, auto&& compute) {
    const float s = in[2 + i];
    // Comparing bits skips exp2 while an offset holds still, and a steady NaN also matches its
    // key, which a float comparison would never do.
    if (std::bit_cast<std::uint32_t>(s) != cache.keys[i]) {
      cache.keys[i] = std::bit_cast<std::uint32_t>(s);
      cache.factors[i] = compute(s);
    }
    return cache.factors[i];
  };
  NoiseSpectrumSettings s;
  s.slope = c[1] + in[1];
  s.range_start = c[2] * factor(0, range_factor);
  s.range_end = c[3] * factor(1, range_factor);
  s.unity = c[4] * factor(2, [](float x) { return std::exp2(std::clamp(x, -192.0f, 192.0f) / 12.0f); });
  return s;
}

std::uint64_t NoiseNode::note_seed(std::span<const float> controls) const noexcept {
  TAMBRELO_INVARIANT(controls.size() > kSeed, "index out of bounds");
  // The salt fills the upper half and the control the lower, so nodes with different salts never
  // share a seed.
  return (static_cast<std::uint64_t>(seed_salt) << 32) | saturating_u32(controls[kSeed]);
}

void NoiseNode::reseed(std::uint64_t seed) noexcept {
  // 1.
  for (std::uint64_t i = 0; i < generator.size(); ++i) generator[i] = splitmix64_mix(seed + (i + 1) * kGoldenGamma);
  // 2.
  spectrum.clear_histories();
}

float NoiseNode::next_white() noexcept {
  std::array<std::uint64_t, 4>& s = generator;
  const std::uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = std::rotl(s[3], 45);
  // The top 24 bits fit a float exactly: 0 gives -1, 2^23 gives 0, and the largest gives 1 -
  // 2^-23.
  return static_cast<float>(result >> 40) * 0x1p-23f - 1.0f;
}

void NoiseNode::tick(std::span<const float> inputs, std::span<const float> c, std::span<float> taps) noexcept {
  TAMBRELO_INVARIANT(inputs.size() >= kNoiseInputs && c.size() >= kNoiseControls && taps.size() >= kNoiseTaps,
                     "index out of bounds");
  // 1.
  spectrum.retune(effective_settings(c, inputs, offsets));
  // 2.
  const bool high = inputs[0] >= 0.5f;
  // Only the rise reseeds, and it does so before the draw, so this tick already outputs the new
  // sequence's first value.
  if (high && !trigger_high) reseed(note_seed(c));
  trigger_high = high;
  // 3.
  const float white = next_white();
  const float shaped = spectrum.process(white);
  // 4.
  taps[0] = c[0] * shaped * inputs[5] + c[7];
  taps[1] = shaped;
  taps[2] = white;
}

void NoiseNode::start_note(std::span<const float> controls, bool restart) noexcept {
  if (!restart) return;
  reseed(note_seed(controls));
  // A trigger still high at the next tick then counts as a new rise and reseeds again.
  trigger_high = false;
}

void NoiseNode::reset(std::span<const float> controls) noexcept {
  spectrum.retune(effective_settings(controls, kNoInputs));
  reseed(note_seed(controls));
  trigger_high = false;
}

void NoiseNode::copy_state_from(const NoiseNode& twin) noexcept {
  generator = twin.generator;
  seed_salt = twin.seed_salt;
  trigger_high = twin.trigger_high;
  offsets = twin.offsets;
  spectrum.copy_state_from(twin.spectrum);
}

}  // namespace tambrelo
