#pragma once
// The streaming runtime of one piano instrument: a decode-command ring from
// the voices to the decode worker, one tail ring and one stream state per
// voice slot from the worker back to its voice, a stop flag and the bank's
// shared counters. The audio thread never waits for the worker: it pushes
// 64-bit command words and pops 16-byte frame records. Every start carries a
// new generation of its slot and the worker stamps each frame with it, so a
// voice drops frames left over from an earlier note without a lock.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/decode/decode_source.hpp"
#include "tambrelo/decode/vorbis_backend.hpp"
#include "tambrelo/pcm/pcm_error.hpp"
#include "tambrelo/realtime/doorbell.hpp"
#include "tambrelo/realtime/spsc_ring.hpp"
#include "tambrelo/synth/instruments/piano/piano_bank.hpp"
#include "tambrelo/synth/instruments/piano/piano_stream_stats.hpp"

namespace tambrelo {

inline constexpr const char* kPianoStreamThreadName = "tonewell-piano-stream";

// One 64-bit word: generation (bits 0..31), asset (32..47, 0 for a stop),
// kind (48..55: 1 start, 2 stop, others ignored), voice slot (56..63).
struct StreamCommand {
  static constexpr std::uint8_t kStart = 1;
  static constexpr std::uint8_t kStop = 2;

  std::uint64_t word = 0;

  static constexpr StreamCommand pack(std::uint32_t generation, std::uint16_t asset, std::uint8_t kind,
                                      std::uint8_t slot) noexcept {
    return {static_cast<std::uint64_t>(generation) | (static_cast<std::uint64_t>(asset) << 32) |
            (static_cast<std::uint64_t>(kind) << 48) | (static_cast<std::uint64_t>(slot) << 56)};
  }
  static constexpr StreamCommand start(std::uint32_t generation, std::uint16_t asset, std::uint8_t slot) noexcept {
    return pack(generation, asset, kStart, slot);
  }
  static constexpr StreamCommand stop(std::uint32_t generation, std::uint8_t slot) noexcept {
    return pack(generation, 0, kStop, slot);
  }
  constexpr std::uint32_t generation() const noexcept { return static_cast<std::uint32_t>(word); }
  constexpr std::uint16_t asset() const noexcept { return static_cast<std::uint16_t>(word >> 32); }
  constexpr std::uint8_t kind() const noexcept { return static_cast<std::uint8_t>(word >> 48); }
  constexpr std::uint8_t slot() const noexcept { return static_cast<std::uint8_t>(word >> 56); }
};
static_assert(sizeof(StreamCommand) == 8);

// End byte of a tail record: an audio frame, or the end of the stream.
inline constexpr std::uint8_t kTailAudio = 0;
inline constexpr std::uint8_t kTailEnded = 1;
inline constexpr std::uint8_t kTailFailed = 2;

struct TailFrame {
  std::uint32_t generation = 0;
  float left = 0.0f;
  float right = 0.0f;
  std::uint8_t end = kTailAudio;
};
static_assert(sizeof(TailFrame) == 16);

// Written only by the audio thread, read by the worker.
struct VoiceStreamState {
  std::atomic<std::uint32_t> generation{0};
  std::atomic<std::uint8_t> active{0};  // 1 while the voice wants its stream
};

using StreamCommandRing = SpscRing<StreamCommand>;
using TailRing = SpscRing<TailFrame>;

// Shared by the instrument's voices (audio thread) and its decode worker.
struct StreamShared {
  StreamShared(std::uint64_t command_capacity, std::uint64_t tail_ring_frames, std::size_t slot_count,
               std::shared_ptr<PianoStreamStats> stats);

  StreamCommandRing::Producer commands_in;    // voices
  StreamCommandRing::Consumer commands_out;   // worker
  std::vector<TailRing::Producer> tails_in;   // worker
  std::vector<TailRing::Consumer> tails_out;  // the slot's voice
  std::unique_ptr<VoiceStreamState[]> states;
  std::size_t slots;
  std::atomic<std::uint8_t> stop{0};  // set once, by the thread that drops the runtime
  // Passes the worker has finished: each drains the commands and serves
  // every slot once.
  std::atomic<std::uint64_t> passes{0};
  std::shared_ptr<PianoStreamStats> stats;
  // The worker sleeps on it once a pass found nothing to do; a command, a
  // tail ring that fell to half, or the stop rings it.
  Doorbell work;
};

// A voice's link to the runtime. Everything below runs on the audio thread
// and neither allocates nor waits.
class StreamEndpoint {
 public:
  // Built with the voice pool, on the owning thread.
  StreamEndpoint(std::shared_ptr<StreamShared> shared, std::uint8_t slot);

  struct Read {
    enum class Kind : std::uint8_t { Frame, Ended, Underrun };
    Kind kind = Kind::Ended;
    StereoFrame frame;
  };

  // A new stream for the slot: advances the generation (skipping 0), drops
  // what the tail ring holds, marks the slot active and asks the worker to
  // open the asset. False when the command ring refused it (counted as a
  // dropped start): the note then plays its prefix only.
  bool start(std::uint16_t asset) noexcept;
  // Gives the stream up when one is open; a refused stop command is counted.
  void stop() noexcept;
  // The next tail frame of the current generation. Stale records are counted
  // and skipped; an end record or no open stream reads Ended; an empty or
  // busy ring is an underrun (counted), and the position stays. Records
  // leave the ring in runs, so most calls touch no shared word.
  Read fetch() noexcept {
    if (!open_) return {Read::Kind::Ended, {}};
    while (true) {
      if (staged_next_ == staged_count_ && !take_run()) return {Read::Kind::Underrun, {}};
      const TailFrame& record = staged_[kStagedHeld + staged_next_++];
      if (record.generation != generation_) {
        stats_->count_stale_frame();
        continue;
      }
      if (record.end != kTailAudio) return {Read::Kind::Ended, {}};
      return {Read::Kind::Frame, {record.left, record.right}};
    }
  }

  // The records from the next one on that fetch() would give as frames, in
  // order and not yet taken (empty when the next record is stale or ends the
  // stream, or when none is there: fetch() then tells which), with `held`
  // (at most kStagedHeld) writable records in front of them for the reader's
  // own frames, and a readable record after them. The generation and end
  // bytes of a run are checked four records at a time as it is taken.
  // Counts nothing.
  std::span<TailFrame> staged_window(std::size_t held) noexcept {
    if (!open_) return {};
    if (staged_next_ == staged_count_) {
      take_records();
      prefetch_ahead(0);
      wake_worker_below_half();
    }
    TailFrame* run = staged_.data() + kStagedHeld + staged_next_;
    // Checked as they were taken; only a fetch() past a stale record leaves
    // records after it to check here.
    if (staged_next_ > staged_good_) {
      staged_good_ = staged_next_ + static_cast<std::uint32_t>(frames_of_generation(run, staged_count_ - staged_next_));
    }
    const std::size_t records = staged_good_ - staged_next_;
    if (records == 0) return {};
    return {run - held, held + records};
  }
  // Takes the first `count` records of the run staged_window() gave.
  void take_staged(std::size_t count) noexcept { staged_next_ += static_cast<std::uint32_t>(count); }
  // Asks the cache for the ring's records up to kPrefetchAhead past the
  // `read`-th record of the run staged_window() gave, from where the last
  // call left off. The records come from another core's cache or from
  // memory; asked for a few lines at a time as a run is read, rather than a
  // run's worth at once, the requests do not queue up behind each other.
  void prefetch_ahead(std::size_t read) noexcept {
    const std::size_t unread = staged_count_ - staged_next_;
    const std::size_t to = kPrefetchAhead - (read < unread ? unread - read : 0);
    if (to > prefetched_) tail_.prefetch(prefetched_, to);
    prefetched_ = std::max(prefetched_, static_cast<std::uint32_t>(to));
  }

  // Records taken from the tail ring and not yet read, at most; they belong
  // to the ring's contents as far as every rule of the stream goes.
  static constexpr std::size_t kStagedRecords = 128;
  // Room in front of the staged records for frames a reader holds.
  static constexpr std::size_t kStagedHeld = 2;
  // How far ahead of the reading the ring's records are asked for: two runs.
  static constexpr std::size_t kPrefetchAhead = 2 * kStagedRecords;

  bool stream_open() const noexcept { return open_; }
  std::uint32_t generation() const noexcept { return generation_; }
  std::uint8_t slot() const noexcept { return slot_; }

 private:
  // The next run of records from the tail ring; false (an underrun, counted)
  // when it is empty or busy.
  bool take_run() noexcept;
  // Moves up to kStagedRecords records from the tail ring into the staged
  // ones, checking their generation and end bytes in the same pass.
  void take_records() noexcept;
  // The worker refills a ring in large steps: woken once the ring holds
  // less than half, not for every run taken. A pass after the ring fills
  // every ring with room whole, so one ring each time the ring falls below
  // half is enough; while it stays below, its stream has ended or the
  // worker is still busy with the pass.
  void wake_worker_below_half() noexcept {
    const bool below = tail_.size() * 2 < tail_.capacity();
    if (below && !asked_) work_->ring();
    asked_ = below;
  }
  // How many of the first `count` records are audio frames of the current
  // generation, before the first that is not.
  std::size_t frames_of_generation(const TailFrame* records, std::size_t count) const noexcept;
  // Copies `count` records and tells frames_of_generation of them.
  std::size_t copy_frames_of_generation(const TailFrame* from, TailFrame* to, std::size_t count) const noexcept;

  std::shared_ptr<StreamShared> shared_;
  // [held room][staged records][one more, readable]
  std::array<TailFrame, kStagedHeld + kStagedRecords + 1> staged_{};
  std::uint32_t staged_next_ = 0;
  std::uint32_t staged_count_ = 0;
  // The staged records before it, from where they were checked on, are
  // audio frames of the generation; the one at it is not (or is not there).
  std::uint32_t staged_good_ = 0;
  // The ring's records before it, counted from the oldest, were asked for.
  std::uint32_t prefetched_ = 0;
  VoiceStreamState* state_ = nullptr;
  TailRing::Consumer tail_;
  StreamCommandRing::Producer commands_;
  PianoStreamStats* stats_ = nullptr;
  Doorbell* work_ = nullptr;
  std::uint8_t slot_;
  std::uint32_t generation_ = 0;
  bool open_ = false;
  bool asked_ = false;  // the worker was rung since the ring last held half
};

// The instrument's handle on its runtime. Dropping it stops and joins the
// worker, so it is never dropped on the audio thread.
class PianoStreamRuntime {
 public:
  PianoStreamRuntime(PianoStreamRuntime&& other) noexcept = default;
  PianoStreamRuntime& operator=(PianoStreamRuntime&& other) noexcept;
  PianoStreamRuntime(const PianoStreamRuntime&) = delete;
  PianoStreamRuntime& operator=(const PianoStreamRuntime&) = delete;
  ~PianoStreamRuntime();

  const std::shared_ptr<StreamShared>& shared() const noexcept { return shared_; }
  std::size_t slots() const noexcept { return shared_->slots; }
  StreamEndpoint endpoint(std::uint8_t slot) const;

 private:
  friend tl::expected<PianoStreamRuntime, PcmError> start_stream_runtime(const PianoBank&, std::uint64_t,
                                                                         std::shared_ptr<const DecodeBackend>);
  PianoStreamRuntime(std::shared_ptr<StreamShared> shared, std::thread worker)
      : shared_(std::move(shared)), worker_(std::move(worker)) {}
  void stop_and_join() noexcept;

  std::shared_ptr<StreamShared> shared_;
  std::thread worker_;
};

// The streaming part of starting a streamed piano: checks that the main
// voices (already clamped by the instrument to 1..64) and the bank's one-shot
// voices fit the bank's max_voices, builds the rings and states for all of
// them (main voices take slots 0.., one-shots the slots after) and starts the
// worker thread "tonewell-piano-stream". The instrument itself is built
// around the returned runtime.
tl::expected<PianoStreamRuntime, PcmError> start_stream_runtime(
    const PianoBank& bank, std::uint64_t main_voices, std::shared_ptr<const DecodeBackend> backend = vorbis_backend());

}  // namespace tambrelo
