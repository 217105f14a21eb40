#include "tambrelo/synth/output/probe_channel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tambrelo/base/saturating.hpp"

namespace tambrelo {

namespace {

// The engine's rate rounded down, saturating at the largest u32.
std::uint32_t whole_rate(float rate) noexcept {
  if (!(rate > 0.0f)) return 0;
  const double down = std::floor(static_cast<double>(rate));
  if (down >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(down);
}

}  // namespace

void ProbeChannel::publish(ProbeWriter& writer, const SynthEngine& engine, std::uint64_t host_frame) noexcept {
  using State = ProbeWriter::State;
  // 1. A reader that disabled the channel stops the writer
  writer.ran_ = true;
  if (writer.disabled_ || !writer.ring_.extension().enabled.load(std::memory_order_acquire)) {
    writer.disabled_ = true;
    return;
  }
  // 2. The box of a new request goes straight back; its copy stays in force
  if (writer.requests_.flush()) {
    if (std::unique_ptr<ProbeRequest> box = writer.requests_.take_handover()) {
      writer.request_ = *box;
      writer.state_ = State::Armed;
      writer.due_ = 0;
      writer.requests_.retire(std::move(box));
    }
  }
  // 3. Frames going back end the probe until a new request
  const bool advanced = host_frame > writer.largest_frame_;
  const bool regressed = host_frame < writer.largest_frame_;
  writer.largest_frame_ = std::max(writer.largest_frame_, host_frame);
  if (!writer.request_) return;
  ProbeRecord record;
  if (regressed && writer.state_ == State::Armed) {
    writer.state_ = State::FrameRegressed;
    record.kind = ProbeRecord::Case::FrameRegressed;
  } else {
    // 4. An armed probe when the frames moved on and it is due
    if (writer.state_ != State::Armed || !advanced || host_frame < writer.due_) return;
    const ProbeRequest& request = *writer.request_;
    const std::uint32_t actual = whole_rate(engine.sample_rate());
    if (actual != request.sample_rate) {
      record.kind = ProbeRecord::Case::RateMismatch;
      record.expected_rate = request.sample_rate;
      record.actual_rate = actual;
    } else {
      auto answered = engine.probe_track({&request.query, request.generation, request.track}, record.answer);
      if (answered) {
        record.kind = ProbeRecord::Case::Answer;
      } else {
        record.kind = ProbeRecord::Case::Refused;
        record.error = answered.error();
      }
    }
  }
  // 5. The next due time, then the record
  const ProbeRequest& request = *writer.request_;
  writer.due_ = saturating_add(host_frame, request.interval_frames);
  record.request = request;
  record.generation = request.generation;
  record.track = request.track;
  record.last_frame = host_frame;
  record.sample_rate = engine.sample_rate();
  if (!writer.ring_.try_push(record)) {
    saturating_increment(writer.dropped_);
    writer.ring_.extension().dropped.store(writer.dropped_, std::memory_order_release);
  }
}

std::pair<ProbeWriter, ProbeReader> probe_channel(std::uint64_t capacity) {
  auto [producer, consumer] = ProbeRing::with_capacity(std::max<std::uint64_t>(capacity, 1));
  auto [slot, owner] = make_retire_ring<ProbeRequest>(kProbeRequestCapacity);
  return {ProbeWriter(std::move(producer), std::move(slot)), ProbeReader(std::move(consumer), std::move(owner))};
}

}  // namespace tambrelo
