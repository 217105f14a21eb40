/*
 * Plays piano notes from samples held whole in memory. The source check establishes that layers,
 * samples and routing exist and agree, and the voice then indexes them without testing again; it
 * keeps raw pointers to the layers and routing, so both must outlive it. A note picks its layer
 * and step in start, then render reads a block through read_samples and shapes it in finish, with
 * position_ carrying over between blocks. A fading voice is rendered frame by frame instead.
 */
#include "tambrelo/synth/instruments/piano/resident_voice.hpp"

#include "instruments/piano/catmull_rom_4.hpp"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tambrelo/base/sanitize.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/instruments/piano/even_steps.hpp"
#include "tambrelo/synth/voice/lane_tier.hpp"

namespace tambrelo {

// ---- the source -----------------------------------------------------------

tl::expected<void, PcmError> check_resident_source(const PianoSource::Resident& source) {
  if (!source.layers || source.layers->empty()) {
    return tl::unexpected(PcmError::invalid_input("resident piano source must contain at least one layer"));
  }
  const std::vector<ResidentLayer>& layers = *source.layers;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (!layers[i].sample) {
      return tl::unexpected(PcmError::invalid_input(fmt::format("resident piano layer {} has no sample", i)));
    }
    if (layers[i].sample->sample_rate == 0) {
      return tl::unexpected(PcmError::invalid_input(fmt::format("resident piano layer {} has sample rate 0", i)));
    }
  }
  // A null routing counts as zero entries and so fails the same size check.
  const std::size_t entries = source.routing ? source.routing->size() : 0;
  if (entries < kResidentRoutingEntries) {
    return tl::unexpected(PcmError::invalid_input(
        fmt::format("resident piano routing has {} entries; {} are required", entries, kResidentRoutingEntries)));
  }
  // These cells are indexes into the layers, and start uses them unchecked. Entries beyond the
  // required number are not examined.
  for (std::size_t cell = 0; cell < kResidentRoutingEntries; ++cell) {
    const std::uint16_t layer = (*source.routing)[cell];
    if (layer >= layers.size()) {
      return tl::unexpected(PcmError::invalid_input(
          fmt::format("resident piano routing entry {} references missing layer {}", cell, layer)));
    }
  }
  return {};
}

tl::expected<PianoSource::Resident, PcmError> make_resident_source(
    std::shared_ptr<const std::vector<ResidentLayer>> layers,
    std::shared_ptr<const std::vector<std::uint16_t>> routing) {
  PianoSource::Resident source{std::move(layers), std::move(routing)};
  if (auto checked = check_resident_source(source); !checked) return tl::unexpected(checked.error());
  return source;
}

// ---- reading --------------------------------------------------------------

float catmull_rom_read(const float* samples, std::size_t count, double x) noexcept {
  // Without this, count - 1 would wrap around and there would be no sample to clamp to.
  if (count == 0) return 0.0f;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const double floored = std::floor(x);
  std::int64_t i = 0;
  // Converting a double outside the int64 range is undefined, so such positions saturate first.
  // NaN fails all three tests and leaves the index at 0.
  if (floored >= 9223372036854775808.0) {
    i = kMax;
  } else if (floored < -9223372036854775808.0) {
    i = kMin;
  } else if (floored == floored) {
    i = static_cast<std::int64_t>(floored);
  }
  const float t = static_cast<float>(x - floored);
  const std::int64_t last = static_cast<std::int64_t>(count - 1);
  const auto at = [&](std::int64_t offset) {
    std::int64_t j = 0;
    // The sum saturates rather than overflows, and the clamp then repeats the edge samples. With 4
    // samples, x = 2.5 reads indexes 1, 2, 3 and 3 again.
    if (__builtin_add_overflow(i, offset, &j)) j = offset < 0 ? kMin : kMax;
    return samples[static_cast<std::size_t>(std::clamp<std::int64_t>(j, 0, last))];
  };
  return catmull_rom(at(-1), at(0), at(1), at(2), t);
}

// ---- the voice ------------------------------------------------------------

ResidentVoice::ResidentVoice(const PianoSource::Resident& source, float rate, const PianoTone& tone)
    : SampledVoiceBase(rate, tone),
      layers_(source.layers.get()),
      routing_(source.routing->data()),
      reads_(for_simd_tier<ResidentReads>(simd_tier(), resident_reads_sse2, resident_reads_avx2, resident_reads_avx512)
                 .value_or(resident_reads_sse2)) {
  update_step();
}

void ResidentVoice::start(std::uint8_t key, float note_cents, float velocity) noexcept {
  const float v = sanitize(velocity, 0.0f, 0.0f, 1.0f);
  // Zero velocity acts as a note-off. Testing the square also catches values so small that the
  // gain v * v would underflow to zero.
  if (v * v == 0.0f) {
    release();
    return;
  }
  key = clamp_key(key);
  note_cents_ = sanitize(note_cents, 0.0f, -1200.0f, 1200.0f);
  // Velocity 0.5 rounds 63.5 up to 64, so key 60 reads cell 60 * 128 + 64 = 7744, and the note's
  // gain is 0.25.
  const auto vb = static_cast<std::size_t>(std::round(v * 127.0f));
  layer_ = routing_[static_cast<std::size_t>(key) * 128 + vb];
  shape_.begin_note(key, v * v);
  position_ = 0.0;
  // Must come last: the step depends on the new layer, note_cents_ and the key stored by
  // begin_note.
  update_step();
}

void ResidentVoice::update_step() noexcept {
  const ResidentLayer& layer = (*layers_)[layer_];
  set_step(layer.root_key, layer.tune, layer.sample->sample_rate);
}

std::size_t ResidentVoice::read_samples(float* left, float* right, std::size_t n) noexcept {
  const ResidentSample& sample = *(*layers_)[layer_].sample;
  const float* sample_left = sample.left.data();
  const float* sample_right = sample.right.data();
  const std::size_t left_count = sample.left.size();
  const std::size_t right_count = sample.right.size();
  // The left channel alone decides where the note ends; a shorter right channel repeats its last
  // sample until then.
  const double end = static_cast<double>(left_count);
  // From 1 up to this position all four neighbours exist in both channels,
  // so no index needs clamping (floor + 2 <= shortest - 1); the reads take
  // floors below 2^31.
  const std::size_t shortest = std::min(left_count, right_count);
  // With a shortest channel of 10 samples this is 8: position 7.9 has floor 7 and its last
  // neighbour is 9, the final index. Below 3 samples it is 0, and all reads take the clamped path.
  const double inner_end = shortest >= 3 ? std::min(static_cast<double>(shortest - 2), 0x1p31) : 0.0;
  double position = position_;
  const double step = step_;
  std::size_t k = 0;
  while (k < n) {
    if (position >= end) break;
    // The positions only grow, so the frames inside that range come in runs
    // whose positions need no chain of additions.
    double increment = 0.0;
    std::size_t m = position < inner_end ? even_steps(position, step, n - k, increment) : 0;
    if (m == 0) {
      // Near the ends, at a binade's edge or on a tie: one read, one addition.
      left[k] = catmull_rom_read(sample_left, left_count, position);
      right[k] = catmull_rom_read(sample_right, right_count, position);
      position += step;
      ++k;
      continue;
    }
    // This must leave at least one frame, or neither k nor position would advance and the loop
    // would not end.
    m = steps_below(position, increment, m, inner_end);
    reads_(sample_left, sample_right, shortest, position, increment, m, left + k, right + k);
    position += static_cast<double>(m) * increment;
    k += m;
  }
  position_ = position;
  // Fewer than n frames means the position has reached the end of the sample.
  return k;
}

void resident_reads_sse2(const float* sample_left, const float* sample_right, std::size_t /*frames*/, double position,
                         double increment, std::size_t m, float* left, float* right) noexcept {
  constexpr std::size_t kRun = 64;
  std::size_t index[kRun];
  float t[kRun];
  for (std::size_t k = 0; k < m; k += kRun) {
    // A run of 150 frames is handled as 64, 64 and 22.
    const std::size_t run = std::min(kRun, m - k);
    for (std::size_t j = 0; j < run; ++j) {
      // Computed from the run's start rather than accumulated, so splitting into chunks does not
      // change any position.
      const double p = position + static_cast<double>(k + j) * increment;
      // Truncation equals floor because positions are not negative, and inner_end keeps them
      // within int32.
      const auto i = static_cast<std::size_t>(static_cast<std::int32_t>(p));
      index[j] = i;
      t[j] = static_cast<float>(p - static_cast<double>(i));
    }
    catmull_rom_frames(sample_left, sample_right, index, t, run, left + k, right + k);
  }
}

void ResidentVoice::render(std::span<float> left, std::span<float> right, std::size_t frames,
                           VoiceFade& fade) noexcept {
  // The fade can finish in the middle of a block and must then reset the voice at that very frame,
  // hence the separate path.
  if (fade.fading()) return render_each_frame(left, right, frames, fade);
  if (frames == 0 || !active()) return;
  SampledRun run;
  prepare(run, frames);
  finish(run, false, left, right, frames);
}

void ResidentVoice::prepare(SampledRun& run, std::size_t n) noexcept {
  prepare_run(run, n, [this](float* l, float* r, std::size_t count) { return read_samples(l, r, count); });
}

void ResidentVoice::finish(SampledRun& run, bool shaped, std::span<float> left, std::span<float> right,
                           std::size_t frames) noexcept {
  render_runs(
      run, shaped, frames, layer_gain(), left.data(), right.data(),
      [this](SampledRun& next, std::size_t n) { prepare(next, n); },
      [this](const SampledRun& done, std::size_t&) {
        // The end of the sample ends the note at once, without a release.
        if (!done.short_read) return true;
        // Leaves no level to fade from, and returning false stops further runs from being
        // prepared.
        shape_.envelope().reset();
        return false;
      });
}

void ResidentVoice::render_each_frame(std::span<float> left, std::span<float> right, std::size_t frames,
                                      VoiceFade& fade) noexcept {
  const ResidentLayer& layer = (*layers_)[layer_];
  const std::span<const float> sample_left = layer.sample->left;
  const std::span<const float> sample_right = layer.sample->right;
  for (std::size_t i = 0; i < frames && active(); ++i) {
    // The end of the sample ends the note at once, without a release.
    if (position_ >= static_cast<double>(sample_left.size())) {
      shape_.envelope().reset();
      break;
    }
    const StereoFrame sample{catmull_rom_read(sample_left, position_), catmull_rom_read(sample_right, position_)};
    position_ += step_;
    SampledVoiceShape::Output out = shape_.shape(sample, layer.gain);
    if (mix_through_fade(left, right, i, out.left, out.right, fade)) {
      // The voice goes back to its idle state before the fade is marked as ended.
      reset();
      fade.end();
    }
  }
}

void ResidentVoice::reset() noexcept {
  shape_.clear();
  // Layer 0 exists because the source check rejects an empty layer list, so update_step can look
  // it up.
  layer_ = 0;
  position_ = 0.0;
  note_cents_ = 0.0f;
  update_step();
}

void ResidentVoice::apply_tone(const PianoTone& tone) noexcept {
  shape_.apply_tone(tone);
  // The detune is part of the step, so a sounding note changes pitch from its current position
  // without restarting.
  update_step();
}

}  // namespace tambrelo
