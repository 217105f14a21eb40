#pragma once
// Where a streamed voice or a one-shot stands in its sample: a fractional
// position, the frame at its floor and the one after it, taken from the
// resident prefix and, beyond it, from the slot's tail ring. Audio thread.

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/decode/decode_source.hpp"
#include "tambrelo/synth/instruments/piano/attack_prefix.hpp"
#include "tambrelo/synth/instruments/piano/piano_voice_laws.hpp"
#include "tambrelo/synth/instruments/piano/stream_runtime.hpp"

namespace tambrelo {

// The four-at-a-time reads of SampleCursor::read_staged_run from `position`
// in the window `frames` (whose frame 0 is at `base`) while the fourth read's
// floor and the frame after it lie before `inner`: the reads done (a multiple
// of four); position, the last read's floor and whether it interpolated move
// with them.
using StagedReads = std::size_t (*)(const TailFrame* frames, double base, double inner, double step, std::size_t n,
                                    float* left, float* right, double& position, std::uint64_t& last,
                                    bool& last_between) noexcept;
// Its build for the tiers with 256-bit lanes.
std::size_t staged_reads_avx2(const TailFrame* frames, double base, double inner, double step, std::size_t n,
                              float* left, float* right, double& position, std::uint64_t& last,
                              bool& last_between) noexcept;

class SampleCursor {
 public:
  enum class Read : std::uint8_t {
    Frame,    // the sample at the position
    Ended,    // the stream ended or failed, or the prefix ran out without one
    Missing,  // an underrun: nothing this frame, the position stays
  };

  // Frame 0 of the prefix (which holds at least 2 frames).
  void begin(const AttackPrefixStore& prefix) noexcept {
    position_ = 0.0;
    frame_index_ = 0;
    current_ = prefix.frame(0);
    next_ = prefix.frame(1);
    has_next_ = true;
  }
  void clear() noexcept {
    position_ = 0.0;
    frame_index_ = 0;
    current_ = {};
    has_next_ = false;
  }

  // The sample at the position, interpolated linearly between the frame at
  // its floor and the next; the endpoint may be null (prefix only).
  Read read(const AttackPrefixStore& prefix, StreamEndpoint* endpoint, StereoFrame& sample) noexcept {
    const std::uint64_t target = frame_floor(position_);
    while (frame_index_ < target) {
      if (const Read r = fetch_next(prefix, endpoint); r != Read::Frame) return r;
      current_ = next_;
      has_next_ = false;
      ++frame_index_;
    }
    const double frac = position_ - static_cast<double>(frame_index_);
    if (frac <= kPianoFrameSnap) {
      sample = current_;
      return Read::Frame;
    }
    if (const Read r = fetch_next(prefix, endpoint); r != Read::Frame) return r;
    const float f = static_cast<float>(frac);
    sample = {current_.left + (next_.left - current_.left) * f, current_.right + (next_.right - current_.right) * f};
    return Read::Frame;
  }

  void advance(double step) noexcept { position_ += step; }

  // The wider staged reads of a SIMD tier (null: the SSE2 loop below).
  void use_staged_reads(StagedReads reads) noexcept { staged_reads_ = reads; }

  // Up to n samples into left and right, advancing by step after each: the
  // same as n rounds of read and advance, stopping at the first read that is
  // not a frame (its kind goes to `stopped`, the position stays). Returns the
  // samples read.
  std::size_t read_run(const AttackPrefixStore& prefix, StreamEndpoint* endpoint, double step, float* left,
                       float* right, std::size_t n, Read& stopped) noexcept {
    std::size_t k = 0;
    // While the frame after the position is still in the prefix, both frames
    // come straight from it (floor + 1 < frames).
    const double inner_end = static_cast<double>(prefix.frames()) - 1.0;
    if (position_ < inner_end && n > 0) {
      const float* prefix_left = prefix.left().data();
      const float* prefix_right = prefix.right().data();
      double position = position_;
      std::uint64_t target = 0;
      // Four reads at a time while the fourth one is inside (the floors fit
      // 32 bits there), both channels' pairs of frames by lanes.
      const __m128d snap = _mm_set1_pd(kPianoFrameSnap);
      for (; k + 4 <= n; k += 4) {
        const double p0 = position;
        const double p1 = p0 + step;
        const double p2 = p1 + step;
        const double p3 = p2 + step;
        if (!(p0 >= 0.0 && p3 < inner_end)) break;
        const __m128d first_two = _mm_setr_pd(p0, p1);
        const __m128d last_two = _mm_setr_pd(p2, p3);
        const __m128i at_first = _mm_cvttpd_epi32(first_two);
        const __m128i at_last = _mm_cvttpd_epi32(last_two);
        const __m128d frac_first = _mm_sub_pd(first_two, _mm_cvtepi32_pd(at_first));
        const __m128d frac_last = _mm_sub_pd(last_two, _mm_cvtepi32_pd(at_last));
        const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(frac_first), _mm_cvtpd_ps(frac_last));
        const __m128 between = _mm_shuffle_ps(_mm_castpd_ps(_mm_cmpgt_pd(frac_first, snap)),
                                              _mm_castpd_ps(_mm_cmpgt_pd(frac_last, snap)), _MM_SHUFFLE(2, 0, 2, 0));
        const std::int32_t at[4] = {_mm_cvtsi128_si32(at_first), _mm_cvtsi128_si32(_mm_srli_si128(at_first, 4)),
                                    _mm_cvtsi128_si32(at_last), _mm_cvtsi128_si32(_mm_srli_si128(at_last, 4))};
        // Each read's frame and the one after it, one channel.
        const auto read = [&](const float* channel) {
          const auto two = [channel](std::int32_t a) {
            return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(channel + a));
          };
          const __m128 first_pairs = _mm_movelh_ps(two(at[0]), two(at[1]));
          const __m128 last_pairs = _mm_movelh_ps(two(at[2]), two(at[3]));
          const __m128 lo = _mm_shuffle_ps(first_pairs, last_pairs, _MM_SHUFFLE(2, 0, 2, 0));
          const __m128 hi = _mm_shuffle_ps(first_pairs, last_pairs, _MM_SHUFFLE(3, 1, 3, 1));
          const __m128 mixed = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), f));
          return _mm_or_ps(_mm_and_ps(between, mixed), _mm_andnot_ps(between, lo));
        };
        _mm_storeu_ps(left + k, read(prefix_left));
        _mm_storeu_ps(right + k, read(prefix_right));
        target = static_cast<std::uint64_t>(at[3]);
        position = p3 + step;
      }
      for (; k < n && position < inner_end; ++k) {
        target = frame_floor(position);
        const double frac = position - static_cast<double>(target);
        const float l0 = prefix_left[target];
        const float r0 = prefix_right[target];
        if (frac <= kPianoFrameSnap) {
          left[k] = l0;
          right[k] = r0;
        } else {
          const float f = static_cast<float>(frac);
          left[k] = l0 + (prefix_left[target + 1] - l0) * f;
          right[k] = r0 + (prefix_right[target + 1] - r0) * f;
        }
        position += step;
      }
      position_ = position;
      frame_index_ = target;
      current_ = prefix.frame(target);
      next_ = prefix.frame(target + 1);
      has_next_ = true;
    }
    while (k < n) {
      // Past the prefix, the frames the endpoint holds come in runs.
      if (endpoint != nullptr && frame_index_ + 1 >= prefix.frames()) {
        const std::size_t got = read_staged_run(*endpoint, step, left + k, right + k, n - k);
        k += got;
        if (got > 0) continue;
      }
      // One frame as fetch() gives it: at the prefix's end, an underrun, a
      // stale record or the end of the stream.
      StereoFrame sample;
      if (const Read r = read(prefix, endpoint, sample); r != Read::Frame) {
        stopped = r;
        return k;
      }
      left[k] = sample.left;
      right[k] = sample.right;
      position_ += step;
      ++k;
    }
    return k;
  }

  double position() const noexcept { return position_; }
  std::uint64_t frame_index() const noexcept { return frame_index_; }

 private:
  // Frame frame_index + 1, unless it is already held.
  Read fetch_next(const AttackPrefixStore& prefix, StreamEndpoint* endpoint) noexcept {
    if (has_next_) return Read::Frame;
    const std::uint64_t wanted = frame_index_ + 1;
    if (wanted < prefix.frames()) {
      next_ = prefix.frame(wanted);
      has_next_ = true;
      return Read::Frame;
    }
    if (endpoint == nullptr || !endpoint->stream_open()) return Read::Ended;
    const StreamEndpoint::Read read = endpoint->fetch();
    switch (read.kind) {
      case StreamEndpoint::Read::Kind::Frame:
        next_ = read.frame;
        has_next_ = true;
        return Read::Frame;
      case StreamEndpoint::Read::Kind::Ended: return Read::Ended;
      case StreamEndpoint::Read::Kind::Underrun: break;
    }
    return Read::Missing;
  }

  // read and advance, up to n times, while every frame they need is among
  // the endpoint's staged frames; the records taken are the ones fetch()
  // would have taken. Returns the samples read.
  std::size_t read_staged_run(StreamEndpoint& endpoint, double step, float* left, float* right,
                              std::size_t n) noexcept {
    // The frames from frame_index on side by side: the current one, the next
    // when held, then the run, written in front of it.
    const std::size_t first = has_next_ ? 2 : 1;
    const std::span<TailFrame> window = endpoint.staged_window(first);
    if (window.empty()) return 0;
    window[0].left = current_.left;
    window[0].right = current_.right;
    if (has_next_) {
      window[1].left = next_.left;
      window[1].right = next_.right;
    }
    const TailFrame* frames = window.data();
    const std::size_t available = window.size();
    double position = position_;
    std::uint64_t last = 0;  // the last read's floor, from frame_index
    bool last_between = false;
    std::size_t k = 0;
    // Four reads at a time while the fourth one's floor and the frame after
    // it are in the window: there every floor, taken from the position less
    // frame_index (exact), fits 32 bits and no read needs a bound check. The
    // reads are branch-free, since the step's fraction makes every branch on
    // it a guess; both channels of two frames share a vector.
    const double base = static_cast<double>(frame_index_);
    const double inner = static_cast<double>(available) - 1.0;
    const __m128d bases = _mm_set1_pd(base);
    const __m128d snap = _mm_set1_pd(kPianoFrameSnap);
    const auto pair = [frames, snap](const __m128d rel, std::int32_t& at_second, bool& between_second) {
      const __m128i at = _mm_cvttpd_epi32(rel);
      const __m128d frac = _mm_sub_pd(rel, _mm_cvtepi32_pd(at));
      // Each frame's mask and fraction twice, once per channel.
      const __m128 between = _mm_castpd_ps(_mm_cmpgt_pd(frac, snap));
      const __m128 f = _mm_cvtpd_ps(frac);
      const __m128 fractions = _mm_unpacklo_ps(f, f);
      const std::int32_t a0 = _mm_cvtsi128_si32(at);
      const std::int32_t a1 = _mm_cvtsi128_si32(_mm_srli_si128(at, 4));
      const auto here = [](const TailFrame& frame) {
        return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&frame.left));
      };
      const __m128 lo = _mm_loadh_pi(here(frames[a0]), reinterpret_cast<const __m64*>(&frames[a1].left));
      const __m128 hi = _mm_loadh_pi(here(frames[a0 + 1]), reinterpret_cast<const __m64*>(&frames[a1 + 1].left));
      const __m128 mixed = _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), fractions));
      at_second = a1;
      between_second = _mm_movemask_pd(_mm_castps_pd(between)) >> 1 != 0;
      return _mm_or_ps(_mm_and_ps(between, mixed), _mm_andnot_ps(between, lo));
    };
    // A slice of reads at a time, each followed by the next lines of the
    // ring's records.
    while (staged_reads_ != nullptr) {
      const std::size_t slice = std::min(n - k, kSliceReads);
      const std::size_t got =
          staged_reads_(frames, base, inner, step, slice, left + k, right + k, position, last, last_between);
      k += got;
      if (got == 0) break;
      endpoint.prefetch_ahead(last + 1 > first ? last + 1 - first : 0);
      if (got < slice || k == n) break;
    }
    for (; staged_reads_ == nullptr && k + 4 <= n; k += 4) {
      const double p0 = position;
      const double p1 = p0 + step;
      const double p2 = p1 + step;
      const double p3 = p2 + step;
      if (!(p0 >= base && p3 - base < inner)) break;
      std::int32_t at = 0;
      const __m128 first_two = pair(_mm_sub_pd(_mm_setr_pd(p0, p1), bases), at, last_between);
      const __m128 last_two = pair(_mm_sub_pd(_mm_setr_pd(p2, p3), bases), at, last_between);
      _mm_storeu_ps(left + k, _mm_shuffle_ps(first_two, last_two, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(right + k, _mm_shuffle_ps(first_two, last_two, _MM_SHUFFLE(3, 1, 3, 1)));
      last = static_cast<std::uint64_t>(at);
      position = p3 + step;
    }
    // The rest one by one, up to the window's end.
    for (; k < n; ++k) {
      const std::uint64_t target = frame_floor(position);
      const double frac = position - static_cast<double>(target);
      const bool between = frac > kPianoFrameSnap;
      const std::uint64_t at = target - frame_index_;
      if (at >= available - (between ? 1 : 0)) break;
      const float f = static_cast<float>(frac);
      const float l0 = frames[at].left;
      const float r0 = frames[at].right;
      const float l = l0 + (frames[at + 1].left - l0) * f;
      const float r = r0 + (frames[at + 1].right - r0) * f;
      left[k] = between ? l : l0;
      right[k] = between ? r : r0;
      last = at;
      last_between = between;
      position += step;
    }
    if (k == 0) return 0;
    endpoint.prefetch_ahead(last + 1 > first ? last + 1 - first : 0);
    // Where frame-by-frame reading would stand: at the last floor, holding the
    // frame after it when that read interpolated or held it already.
    const bool has_next = last_between || (last == 0 && has_next_);
    const std::size_t used = static_cast<std::size_t>(last) + (has_next ? 1 : 0) + 1;
    position_ = position;
    frame_index_ += last;
    current_ = {frames[last].left, frames[last].right};
    if (has_next) next_ = {frames[last + 1].left, frames[last + 1].right};
    has_next_ = has_next;
    endpoint.take_staged(used > first ? used - first : 0);
    return k;
  }

  // Reads of a wide tier's slice; their records take about eight lines.
  static constexpr std::size_t kSliceReads = 32;

  double position_ = 0.0;
  std::uint64_t frame_index_ = 0;
  StereoFrame current_{};
  StereoFrame next_{};
  bool has_next_ = false;
  StagedReads staged_reads_ = nullptr;
};

}  // namespace tambrelo
