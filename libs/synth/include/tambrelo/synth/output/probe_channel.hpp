#pragma once
// Periodic parameter observations of one track's instrument, from the audio
// thread to one reader. The reader hands a request over in a box; the writer
// keeps a copy in force, gives the box straight back through the retire ring,
// and at every interval probes the track and pushes a record. Nothing waits:
// a record that finds the ring busy or full is dropped and counted.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "tambrelo/realtime/retire_ring.hpp"
#include "tambrelo/realtime/spsc_ring.hpp"
#include "tambrelo/synth/engine/synth_engine.hpp"
#include "tambrelo/synth/modular/modular_services.hpp"

namespace tambrelo {

// What to observe, on which track and instrument generation, how often, at
// which engine rate.
struct ProbeRequest {
  ParameterQuery query;
  std::uint64_t generation = 0;
  std::uint64_t interval_frames = 0;   // 0 probes every block
  std::uint32_t sample_rate = 48'000;  // the rate the reader expects
  std::uint8_t track = 0;
};

struct ProbeRecord {
  enum class Case : std::uint8_t {
    Answer = 0,          // the instrument's answer
    Refused = 1,         // no such track, another generation, or the instrument's refusal
    RateMismatch = 2,    // the engine runs at another rate than requested
    FrameRegressed = 3,  // the host frame went back: the probe no longer runs
  };
  Case kind = Case::Answer;
  ParameterAnswer answer{};  // Answer
  ProbeError error{};        // Refused
  std::uint32_t expected_rate = 0;
  std::uint32_t actual_rate = 0;  // RateMismatch
  ProbeRequest request{};
  std::uint64_t generation = 0;  // the request's
  std::uint64_t track = 0;
  std::uint64_t last_frame = 0;  // the host frame after the block
  float sample_rate = 0.0f;      // the engine's
};

struct ProbeExtension {
  std::atomic<bool> enabled{true};
  std::atomic<std::uint64_t> dropped{0};
};

using ProbeRing = SpscRing<ProbeRecord, ProbeExtension>;

class ProbeWriter;

struct ProbeChannel {
  // audio thread, once per rendered block after the diagnostics.
  static void publish(ProbeWriter& writer, const SynthEngine& engine, std::uint64_t host_frame) noexcept;
};

// Held by the renderer (audio thread).
class ProbeWriter {
 public:
  enum class State : std::uint8_t { Idle, Armed, FrameRegressed };

  ProbeWriter(ProbeRing::Producer ring, RetireSlot<ProbeRequest> requests)
      : ring_(std::move(ring)), requests_(std::move(requests)) {}

  bool ran() const noexcept { return ran_; }
  bool disabled() const noexcept { return disabled_; }
  State state() const noexcept { return state_; }
  std::uint64_t due() const noexcept { return due_; }
  std::uint64_t dropped() const noexcept { return dropped_; }
  const std::optional<ProbeRequest>& request() const noexcept { return request_; }

 private:
  friend struct ProbeChannel;
  ProbeRing::Producer ring_;
  RetireSlot<ProbeRequest> requests_;
  std::optional<ProbeRequest> request_;
  std::uint64_t due_ = 0;
  std::uint64_t largest_frame_ = 0;
  std::uint64_t dropped_ = 0;
  State state_ = State::Idle;
  bool ran_ = false;
  bool disabled_ = false;
};

// Any one other thread.
class ProbeReader {
 public:
  ProbeReader(ProbeRing::Consumer ring, RetireOwner<ProbeRequest> requests)
      : ring_(std::move(ring)), requests_(std::move(requests)) {}

  // Frees the boxes that came back, then leaves the request for the next
  // block; the box comes back when an earlier one is still waiting.
  std::unique_ptr<ProbeRequest> request(std::unique_ptr<ProbeRequest> box) { return requests_.deposit(std::move(box)); }
  std::uint64_t free_returned() { return requests_.drain(); }
  std::optional<ProbeRecord> try_pop() noexcept { return ring_.try_pop(); }
  std::uint64_t dropped() const noexcept { return ring_.extension().dropped.load(std::memory_order_acquire); }
  // The writer stops at its next block, for good.
  void disable() noexcept { ring_.extension().enabled.store(false, std::memory_order_release); }
  bool enabled() const noexcept { return ring_.extension().enabled.load(std::memory_order_acquire); }

 private:
  ProbeRing::Consumer ring_;
  RetireOwner<ProbeRequest> requests_;
};

inline constexpr std::uint64_t kProbeRecordCapacity = 16;
inline constexpr std::uint64_t kProbeRequestCapacity = 4;

// Owner thread: a ring of `capacity` records and the request ring.
std::pair<ProbeWriter, ProbeReader> probe_channel(std::uint64_t capacity = kProbeRecordCapacity);

}  // namespace tambrelo
