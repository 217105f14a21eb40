/*
 * Builds a sample with a chain of half-rate copies and reads it at varying speeds. prepare_sample
 * copies the source and filters each level from the one above it. A read first picks a level from
 * the speed, then turns position and speed into that level's units, and blends in the next level
 * when the speed lies between two factors. Single and batch reads share choose_level and
 * level_request, so they follow the same level and position rules.
 */
#include "tambrelo/synth/sample/prepared_sample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {

StereoFrame faded(StereoFrame first, StereoFrame second, double t) noexcept {
  const auto mix = [t](float a, float b) {
    return static_cast<float>(static_cast<double>(a) * (1.0 - t) + static_cast<double>(b) * t);
  };
  return {mix(first.left, second.left), mix(first.right, second.right)};
}

// One pass of the batch forms over N lanes: the first reads, then, when some
// lane fades, the next levels (the other lanes repeat their first request).
template <std::size_t N, class Batch>
std::size_t read_lanes(const PreparedSample& sample, std::span<StereoFrame, N> output,
                       std::span<const double, N> positions, std::span<const double, N> rates, Batch batch) noexcept {
  std::array<SampleLevelChoice, N> choices;
  std::array<dsp::SincReadRequest, N> requests;
  bool fades = false;
  for (std::size_t i = 0; i < N; ++i) {
    choices[i] = sample.choose_level(rates[i]);
    requests[i] = sample.level_request(choices[i].level, positions[i], choices[i].magnitude);
    fades = fades || choices[i].fade != 0.0;
  }
  batch(output, std::span<const dsp::SincReadRequest, N>(requests));
  // The return value counts the batch passes: 1 when no lane fades, otherwise 2.
  if (!fades) return 1;
  for (std::size_t i = 0; i < N; ++i) {
    if (choices[i].fade != 0.0) {
      // choose_level sets a fade only below the last level, so level + 1 exists here.
      requests[i] = sample.level_request(choices[i].level + 1, positions[i], choices[i].magnitude);
    }
  }
  std::array<StereoFrame, N> second;
  batch(std::span<StereoFrame, N>(second), std::span<const dsp::SincReadRequest, N>(requests));
  for (std::size_t i = 0; i < N; ++i) {
    // Lanes without a fade keep the first result, because their second read merely repeated it.
    if (choices[i].fade != 0.0) output[i] = faded(output[i], second[i], choices[i].fade);
  }
  return 2;
}

// Sums the power series of the modified Bessel function of order zero. Each term is the previous
// one times (x / 2k) squared, so no factorial is formed, and the loop stops once a term is too
// small to change the sum.
double bessel_i0(double x) noexcept {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 64; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// Odd offsets 1..127 of a Kaiser (beta 9) half-band: about -90 dB from
// 0.261 of the input rate, so little folds into what a level read passes.
constexpr std::size_t kLevelHalfSpan = 127;
constexpr double kLevelKaiserBeta = 9.0;

std::vector<float> decimate(std::span<const float> x, std::span<const double> taps, bool looping) {
  const std::size_t n = x.size();
  // Rounding up keeps the last frame of an odd length: 5 frames give 3, centred on input frames 0,
  // 2 and 4.
  const std::size_t out_count = (n + 1) / 2;
  std::vector<float> out(out_count);
  const auto at = [&](std::ptrdiff_t i) -> double {
    const auto count = static_cast<std::ptrdiff_t>(n);
    if (looping) {
      i %= count;
      // The remainder of a negative index is zero or negative in C++, so index -1 of 100 frames
      // becomes 99 after this step.
      if (i < 0) i += count;
    } else {
      i = std::clamp<std::ptrdiff_t>(i, 0, count - 1);
    }
    return static_cast<double>(x[static_cast<std::size_t>(i)]);
  };
  for (std::size_t j = 0; j < out_count; ++j) {
    const auto centre = static_cast<std::ptrdiff_t>(2 * j);
    // In a half-band filter the even offsets other than the centre have zero weight. Only the
    // centre, weighted 0.5, and the odd offsets therefore need summing.
    double sum = 0.5 * at(centre);
    for (std::size_t k = 0; k < taps.size(); ++k) {
      const auto e = static_cast<std::ptrdiff_t>(2 * k + 1);
      sum += taps[k] * (at(centre - e) + at(centre + e));
    }
    out[j] = static_cast<float>(sum);
  }
  return out;
}

}  // namespace

SampleLevelChoice PreparedSample::choose_level(double rate) const noexcept {
  SampleLevelChoice c;
  // 1., 2.
  const double a = std::isfinite(rate) ? std::fabs(rate) : 0.0;
  c.magnitude = a;
  // The binary exponent finds the level without a search. Speed 3 gives e 1, hence level 1 with
  // factor 2, and the fade below becomes (3 - 2) / (4 - 2) = 0.5. Speeds under 1 stay on the
  // source level.
  const std::size_t e = a >= 1.0 ? static_cast<std::size_t>(std::ilogb(a)) : 0;
  // 3.
  const std::size_t count = levels.size();
  // Testing the count first means factor is asked only for levels that exist. Higher speeds use
  // the deepest level, which has nothing to fade into.
  if (count > e) {
    c.level = a >= factor(e + 1) ? e + 1 : e;
  } else {
    c.level = count;
  }
  // 5., 6.
  if (c.level == count) return c;
  const double lower = factor(c.level);
  const double upper = factor(c.level + 1);
  // Speeds below 1 would give a negative fade on the source level, so they are held at 0.
  double t = std::max(0.0, (a - lower) / (upper - lower));
  if (t > 1.0) t = 1.0;
  c.fade = t;
  return c;
}

dsp::SincReadRequest PreparedSample::level_request(std::size_t level, double position, double rate) const noexcept {
  // 1.
  const bool source_level = level == 0;
  const std::vector<float>& left = source_level ? source->left : checked_at(levels, level - 1).left;
  // The checked access for the left channel has already covered this index.
  const std::vector<float>& right = source_level ? source->right : levels[level - 1].right;
  const double f = factor(level);
  const auto n = static_cast<double>(left.size());
  // 2., 3.
  double p = std::isfinite(position) ? position / f : 0.0;
  if (looping) {
    // A looping position wraps to the level's own length. On level 1 with 100 frames, position -3
    // becomes -1.5 and then 98.5.
    if (!(p >= 0.0 && p < n)) {
      p = std::fmod(p, n);
      if (p < 0.0) p += n;
    }
  } else {
    // Without looping, positions outside the sample hold its first or last frame.
    p = std::min(std::max(p, 0.0), n - 1.0);
  }
  // 4.
  return {left, right, p, std::min(rate / f, 2.0)};
}

StereoFrame PreparedSample::read_at_level(std::size_t level, double position, double rate) const noexcept {
  const dsp::SincReadRequest r = level_request(level, position, rate);
  // 5.
  return sinc->read_stereo(r.left, r.right, r.position, r.rate, looping);
}

StereoFrame PreparedSample::read(double position, double rate) const noexcept {
  const SampleLevelChoice c = choose_level(rate);
  // 4., 5.
  const StereoFrame first = read_at_level(c.level, position, c.magnitude);
  // 7.
  if (c.fade == 0.0) return first;
  return faded(first, read_at_level(c.level + 1, position, c.magnitude), c.fade);
}

std::size_t PreparedSample::read_batch4(std::span<StereoFrame, 4> output, std::span<const double, 4> positions,
                                        std::span<const double, 4> rates) const noexcept {
  return read_lanes<4>(*this, output, positions, rates,
                       [this](auto out, auto requests) { sinc->read_batch4(out, requests, looping); });
}

std::size_t PreparedSample::read_batch8(std::span<StereoFrame, 8> output, std::span<const double, 8> positions,
                                        std::span<const double, 8> rates) const noexcept {
  return read_lanes<8>(*this, output, positions, rates,
                       [this](auto out, auto requests) { sinc->read_batch8(out, requests, looping); });
}

std::vector<double> sample_level_taps() {
  std::vector<double> taps;
  // One more than the largest offset, so r stays below 1 and the square root below stays real and
  // nonzero.
  const double m = static_cast<double>(kLevelHalfSpan) + 1.0;
  const double norm = bessel_i0(kLevelKaiserBeta);
  for (std::size_t e = 1; e <= kLevelHalfSpan; e += 2) {
    const double x = static_cast<double>(e);
    // The sign alternates from one odd offset to the next: about 0.318 at 1 and -0.106 at 3,
    // before windowing.
    const double sinc = std::sin(x * std::numbers::pi / 2.0) / (x * std::numbers::pi);
    const double r = x / m;
    taps.push_back(sinc * bessel_i0(kLevelKaiserBeta * std::sqrt(1.0 - r * r)) / norm);
  }
  // Unit gain at 0 Hz, so a level's loudness does not drift with its depth.
  double sum = 0.0;
  for (const double t : taps) sum += 2.0 * t;
  // decimate uses each tap on both sides of the centre. The two sides together must add up to 0.5,
  // which with the centre weight of 0.5 makes 1.
  for (double& t : taps) t *= 0.5 / sum;
  return taps;
}

tl::expected<SharedBlock<PreparedSample>, SamplePreparationError> prepare_sample(std::span<const float> left,
                                                                                 std::span<const float> right,
                                                                                 std::uint32_t sample_rate,
                                                                                 bool looping) {
  if (left.size() != right.size()) {
    return tl::unexpected(SamplePreparationError(SampleAssetError{SampleAssetError::UnequalChannels{}}));
  }
  // Both channels have equal length by now, so testing the left one covers both. Later steps rely
  // on at least one frame: decimate divides by the frame count when it wraps, and clamps to the
  // last frame otherwise.
  if (left.empty()) {
    return tl::unexpected(SamplePreparationError(SampleRegionError{"sample region requires source frames"}));
  }
  if (sample_rate == 0) {
    return tl::unexpected(SamplePreparationError(SampleAssetError{SampleAssetError::InvalidSampleRate{}}));
  }
  auto source = std::make_shared<SampleSource>();
  source->left.assign(left.begin(), left.end());
  source->right.assign(right.begin(), right.end());
  source->sample_rate = sample_rate;

  const std::vector<double> taps = sample_level_taps();
  std::vector<SampleLevel> levels;
  std::size_t frames = left.size();
  double factor = 1.0;
  // The size test looks at the length the next level would have, so a level that would be too
  // short is not built.
  while (levels.size() < kMaxSampleLevels && (frames + 1) / 2 >= kMinSampleLevelFrames) {
    const std::vector<float>& above_left = levels.empty() ? source->left : levels.back().left;
    const std::vector<float>& above_right = levels.empty() ? source->right : levels.back().right;
    SampleLevel level;
    level.left = decimate(above_left, taps, looping);
    level.right = decimate(above_right, taps, looping);
    factor *= 2.0;
    level.factor = factor;
    frames = level.frame_count();
    // This can move the vector's elements and leave above_left and above_right dangling. They are
    // bound afresh in each round and must not be used after this line.
    levels.push_back(std::move(level));
  }
  levels.shrink_to_fit();
  return SharedBlock<PreparedSample>(std::make_shared<const PreparedSample>(PreparedSample{
      SharedBlock<SampleSource>(std::move(source)), std::move(levels), dsp::shared_sinc_table(), looping}));
}

}  // namespace tambrelo
