#pragma once
// Callback test helpers: a renderer that writes scripted values and records
// each call's frame count and playback instant into storage reserved up front
// (so it allocates nothing on the audio thread; the log outlives it), and a
// promoter that records what it is asked.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <gtest/gtest.h>

#include "tambrelo/audio-device/callback_runtime.hpp"
#include "tambrelo/audio-device/promotion.hpp"

namespace tambrelo::test {

struct RenderCall {
  std::size_t frames = 0;
  std::optional<PlaybackTime> instant;
};

struct RenderLog {
  static constexpr std::size_t kCapacity = 512;
  std::array<RenderCall, kCapacity> calls{};
  std::atomic<std::size_t> count{0};

  std::size_t size() const { return std::min(count.load(), kCapacity); }
};

class TestRenderer final : public CallbackRenderer {
 public:
  enum class Mode {
    Constant,  // left and right values on every frame
    Counting,  // left = frame number since the first render, right = -left, scaled by 1/65536
  };

  TestRenderer(std::shared_ptr<RenderLog> log, float left, float right, Mode mode = Mode::Constant)
      : log_(std::move(log)), left_(left), right_(right), mode_(mode) {}

  void set_playback_instant(std::optional<PlaybackTime> instant) noexcept override { pending_ = instant; }

  void render_stereo(std::span<float> left, std::span<float> right) noexcept override {
    const std::size_t n = log_->count.load(std::memory_order_relaxed);
    if (n < RenderLog::kCapacity) log_->calls[n] = {left.size(), pending_};
    log_->count.store(n + 1, std::memory_order_release);
    pending_.reset();  // read and cleared, as the engine does
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (mode_ == Mode::Counting) {
        left[i] = static_cast<float>(frame_++) / 65536.0f;
        right[i] = -left[i];
      } else {
        left[i] = left_;
        right[i] = right_;
      }
    }
  }

 private:
  std::shared_ptr<RenderLog> log_;
  float left_;
  float right_;
  Mode mode_;
  std::optional<PlaybackTime> pending_;
  std::uint64_t frame_ = 0;
};

inline CallbackRuntime make_runtime(std::unique_ptr<CallbackRenderer> renderer, std::uint64_t channels,
                                    std::uint64_t buffer_frames, std::uint32_t rate,
                                    PromotionState promotion = PromotionState::done()) {
  return CallbackRuntime(CallbackEnginePart{std::move(renderer), nullptr, rate}, channels, buffer_frames, promotion);
}

// Stands in for the platform's promotion: records what it was asked and
// answers as scripted.
struct RecordingPromoter {
  static inline std::atomic<int> calls{0};
  static inline std::atomic<std::uint32_t> frames{0};
  static inline std::atomic<std::uint32_t> rate{0};
  static inline std::atomic<bool> succeed{true};

  static bool promote(const PromotionRequest& request) noexcept {
    ++calls;
    frames = request.buffer_frames;
    rate = request.sample_rate;
    return succeed.load();
  }
};

// A fixture with the recording promoter installed.
class WithRecordingPromoter : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingPromoter::calls = 0;
    RecordingPromoter::succeed = true;
    set_thread_promoter_for_test(&RecordingPromoter::promote);
  }
  void TearDown() override { set_thread_promoter_for_test(nullptr); }
};

}  // namespace tambrelo::test
