/*
 * Fills each device buffer with rendered stereo, converted to the device's sample type and channel
 * count. device_data_callback takes the runtime from the handoff, starts a requested stop fade and
 * has fill_device_buffer render in chunks that fit the runtime's scratch buffers. While no runtime
 * can be had, the buffer is silence. After the fade has run out, later callbacks compare the
 * stream's clock with the instant its end is heard, and then mark the fade signal quiet.
 */
#include "tambrelo/audio-device/device_callback.hpp"

#include <algorithm>

#include "tambrelo/audio-device/promotion.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/saturating.hpp"
#include "tambrelo/pcm/channel_map.hpp"

namespace tambrelo {

// Uses just the difference of the two stream instants, as their clock need not share its origin
// with the steady clock: callback 5.000 s and playback 5.020 s give now plus 20 ms. A playback
// before its callback, or a latency above the limit, gives no instant.
std::optional<PlaybackTime> playback_instant_for(PlaybackTime now, const CallbackInfo& info) noexcept {
  if (info.playback < info.callback) return std::nullopt;
  const std::chrono::nanoseconds latency = info.playback - info.callback;
  if (latency > kMaxPlaybackLatency) return std::nullopt;
  return now + std::chrono::duration_cast<PlaybackTime::duration>(latency);
}

template <DeviceSample T>
void fill_device_buffer(std::span<T> slice, CallbackRuntime& runtime, std::optional<PlaybackTime> instant,
                        std::uint32_t sample_rate) noexcept {
  // At least 1, since the sample count is divided by it below.
  const std::uint64_t channels = std::max<std::uint64_t>(runtime.channels, 1);

  // Promotion: first buffer only, before any rendering, whatever its outcome.
  if (runtime.promotion.pending) {
    const PromotionState request = runtime.promotion;
    runtime.promotion = PromotionState::done();
    promote_audio_thread(request.buffer_frames, request.sample_rate);
  }

  // The device may ask for more frames than the scratch buffers hold, so the slice is cut into
  // chunks. With 512 frames and 2 channels a chunk is 1024 samples, and a slice of 1500 is filled
  // as 512 and then 238 frames.
  const std::uint64_t chunk_frames = std::max<std::uint64_t>(runtime.buffer_frames, 1);
  TAMBRELO_INVARIANT(
      runtime.renderer != nullptr && runtime.left.size() >= chunk_frames && runtime.right.size() >= chunk_frames,
      "callback runtime has a renderer and scratch for a whole chunk");
  // Saturates because a product that wrapped to 0 would leave the loop below without progress.
  const std::uint64_t chunk_samples = saturating_mul(chunk_frames, channels);
  const double seconds_per_chunk =
      static_cast<double>(chunk_frames) / static_cast<double>(std::max<std::uint32_t>(sample_rate, 1));
  const T silence = silence_value<T>();

  std::size_t offset = 0;
  for (std::uint64_t k = 0; offset < slice.size(); ++k) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_samples, slice.size() - offset));
    const std::size_t frames = static_cast<std::size_t>(n / channels);
    T* out = slice.data() + offset;

    if (frames >= 1) {
      std::optional<PlaybackTime> chunk_instant;
      if (instant) {
        // Counted from the start of the slice rather than summed up, so rounding does not build
        // up: at 512 frames and 48000 Hz, chunk 2 lies 21.33 ms after the first.
        const std::chrono::duration<double> after(static_cast<double>(k) * seconds_per_chunk);
        chunk_instant = *instant + std::chrono::round<PlaybackTime::duration>(after);
      }
      runtime.renderer->set_playback_instant(chunk_instant);
      const std::span<float> left(runtime.left.data(), frames);
      const std::span<float> right(runtime.right.data(), frames);
      runtime.renderer->render_stereo(left, right);
      // The fade comes before the scope and the conversion, so both get the faded samples.
      runtime.stop_fade.apply(left, right);
      if (runtime.scope) (void)runtime.scope->push(left, right, runtime.sample_rate);

      // The channel count picks the loop, so the per-sample work has no branch on it.
      if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i)
          *out++ = convert_sample<T>(map_device_channels(left[i], right[i], 0, 1));
      } else {
        // Channels from the third on do not depend on the rendered samples, so their value is
        // worked out once per chunk.
        const T beyond_stereo = convert_sample<T>(map_device_channels(0.0f, 0.0f, 2, channels));
        for (std::size_t i = 0; i < frames; ++i) {
          *out++ = convert_sample<T>(map_device_channels(left[i], right[i], 0, channels));
          *out++ = convert_sample<T>(map_device_channels(left[i], right[i], 1, channels));
          for (std::uint64_t j = 2; j < channels; ++j) *out++ = beyond_stereo;
        }
      }
    }
    // A trailing partial frame (or a chunk shorter than one frame) is silence.
    std::fill(out, slice.data() + offset + n, silence);
    offset += n;
  }
}

template <DeviceSample T>
void DeviceDataCallback<T>::device_data_callback(std::span<T> slice, const CallbackInfo& info) noexcept {
  if (!runtime_) runtime_ = handoff_->take();
  if (!runtime_) {
    std::fill(slice.begin(), slice.end(), silence_value<T>());
    if (fade_ && fade_->requested()) fade_->mark_quiet();  // nothing ever sounded
    return;
  }
  StopFade& fade = runtime_->stop_fade;
  // Started before rendering, so the fade already acts on this buffer; started() keeps a standing
  // request from restarting it.
  if (fade_ && !fade.started() && fade_->requested()) fade.start();
  // Read before the fill, which advances the fade: the difference shows the one buffer in which it
  // ran out.
  const bool silent_before = fade.silent();
  const auto instant = playback_instant_for(std::chrono::steady_clock::now(), info);
  fill_device_buffer(slice, *runtime_, instant, sample_rate_);
  if (!fade_ || !fade.silent()) return;

  // Quiet once the stream's clock has passed the instant at which the end of
  // the fade is heard: the samples still on their way to the device are then
  // silence, whatever the host does with them when it stops.
  if (!silent_before) {
    const std::uint64_t frames = slice.size() / std::max<std::uint64_t>(runtime_->channels, 1);
    const auto duration = std::chrono::nanoseconds(
        static_cast<std::int64_t>(frames * 1'000'000'000ull / std::max<std::uint32_t>(sample_rate_, 1)));
    const bool known_latency = info.playback >= info.callback && info.playback - info.callback <= kMaxPlaybackLatency;
    // The end of this buffer, taken as the end of the fade. With the callback at 100 ms, playback
    // at 120 ms and 512 frames at 48000 Hz, this is about 130.67 ms, so the callback at 132 ms is
    // the first to mark quiet. Without a usable latency the callback instant stands in.
    heard_at_ = (known_latency ? info.playback : info.callback) + duration;
  } else if (info.callback >= heard_at_) {
    fade_->mark_quiet();
  }
}

std::unique_ptr<OutputCallback> make_device_data_callback(SampleFormat format, std::shared_ptr<RendererHandoff> handoff,
                                                          std::uint32_t sample_rate,
                                                          std::shared_ptr<StopFadeSignal> fade) {
  return visit_sample_format(format, [&](auto sample) -> std::unique_ptr<OutputCallback> {
    return std::make_unique<DeviceDataCallback<decltype(sample)>>(std::move(handoff), sample_rate, std::move(fade));
  });
}

// The templates are defined in this source file, so each device sample type needs an explicit
// instantiation for other files to link against.
#define TAMBRELO_DEFINE_DEVICE_CALLBACK(T)                                                         \
  template void fill_device_buffer<T>(std::span<T>, CallbackRuntime&, std::optional<PlaybackTime>, \
                                      std::uint32_t) noexcept;                                     \
  template class DeviceDataCallback<T>;
TAMBRELO_DEVICE_SAMPLE_TYPES(TAMBRELO_DEFINE_DEVICE_CALLBACK)
#undef TAMBRELO_DEFINE_DEVICE_CALLBACK

}  // namespace tambrelo
