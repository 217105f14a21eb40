#include "tambrelo/synth/instruments/piano/stream_runtime.hpp"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tambrelo/base/invariant.hpp"
#include "tambrelo/base/thread_name.hpp"
#include "tambrelo/synth/instruments/piano/tail_decoder.hpp"

namespace tambrelo {
namespace {

static_assert(offsetof(TailFrame, generation) == 0 && offsetof(TailFrame, left) == 4 &&
              offsetof(TailFrame, right) == 8 && offsetof(TailFrame, end) == 12 && kTailAudio == 0);

// n audio records {generation, left, right, end 0} with non-finite samples
// read as 0, as stereo_frame reads them; four at a time where SSE2 is there
// (every x86-64), each record one 16-byte store.
void write_audio_records(TailFrame* to, const float* left, const float* right, std::uint64_t n,
                         std::uint32_t generation) noexcept {
  std::uint64_t i = 0;
#if defined(__SSE2__)
  const __m128 tag = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(generation)));
  const __m128 zero = _mm_setzero_ps();
  const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  // Finite: |x| < infinity (false for NaN); the rest becomes +0.
  const auto finite = [&](__m128 x) { return _mm_and_ps(x, _mm_cmplt_ps(_mm_and_ps(x, magnitude), infinity)); };
  for (; i + 4 <= n; i += 4) {
    const __m128 l = finite(_mm_loadu_ps(left + i));
    const __m128 r = finite(_mm_loadu_ps(right + i));
    const __m128 tag_left_low = _mm_unpacklo_ps(tag, l);      // g l0 g l1
    const __m128 right_zero_low = _mm_unpacklo_ps(r, zero);   // r0 0 r1 0
    const __m128 tag_left_high = _mm_unpackhi_ps(tag, l);     // g l2 g l3
    const __m128 right_zero_high = _mm_unpackhi_ps(r, zero);  // r2 0 r3 0
    float* out = reinterpret_cast<float*>(to + i);
    _mm_storeu_ps(out, _mm_movelh_ps(tag_left_low, right_zero_low));
    _mm_storeu_ps(out + 4, _mm_movehl_ps(right_zero_low, tag_left_low));
    _mm_storeu_ps(out + 8, _mm_movelh_ps(tag_left_high, right_zero_high));
    _mm_storeu_ps(out + 12, _mm_movehl_ps(right_zero_high, tag_left_high));
  }
#endif
  for (; i < n; ++i) to[i] = TailFrame{generation, finite_or(left[i], 0.0f), finite_or(right[i], 0.0f), kTailAudio};
}

// Whether records are audio frames of one generation. A record is the
// generation word, the two samples and the end byte, then padding that nobody
// writes: the mask keeps the generation and end byte.
class FrameCheck {
 public:
  explicit FrameCheck(std::uint32_t generation) noexcept
      : wanted_(_mm_setr_epi32(static_cast<int>(generation), 0, 0, kTailAudio)) {}
  bool one(__m128i record) const noexcept { return _mm_movemask_epi8(good(record)) == 0xffff; }
  bool all(__m128i a, __m128i b, __m128i c, __m128i d) const noexcept {
    return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(good(a), good(b)), _mm_and_si128(good(c), good(d)))) == 0xffff;
  }

 private:
  __m128i good(__m128i record) const noexcept { return _mm_cmpeq_epi32(_mm_and_si128(record, mask_), wanted_); }
  __m128i mask_ = _mm_setr_epi32(-1, 0, 0, 0xff);
  __m128i wanted_;
};

// Worker-private state of one voice slot.
struct WorkerSlot {
  std::optional<TailDecoder> decoder;
  std::uint32_t generation = 0;
  std::uint8_t status = kTailAudio;  // non-zero: an end record is still to be delivered

  void close(std::uint8_t new_status = kTailAudio) {
    decoder.reset();
    status = new_status;
  }
};

// What every stream is given before any ring is filled whole: about 43 ms
// at 48 kHz.
constexpr std::uint64_t kHeadStartFrames = 2048;

class DecodeWorker {
 public:
  DecodeWorker(std::shared_ptr<StreamShared> shared, std::shared_ptr<const std::vector<PianoAsset>> assets,
               std::shared_ptr<const DecodeBackend> backend)
      : shared_(std::move(shared)), assets_(std::move(assets)), backend_(std::move(backend)), slots_(shared_->slots) {}

  void run() {
    set_current_thread_name(kPianoStreamThreadName);
    mark_decode_worker_thread(true);
    // A worker that stops abnormally only ends: its voices then underrun.
    try {
      while (shared_->stop.load(std::memory_order_acquire) == 0) {
        const bool worked = pass();
        publish_active_streams();
        shared_->passes.fetch_add(1, std::memory_order_release);
        // Every source of work rings, so a pass that found none sleeps.
        if (!worked) shared_->work.wait_until(Doorbell::Instant::max());
      }
    } catch (...) {
    }
    shared_->stats->remove_active_streams(counted_active_);
    counted_active_ = 0;
    mark_decode_worker_thread(false);
    slots_.clear();
  }

 private:
  // Every stream first gets a head start, so that a chord's last note has
  // frames as soon as its first; then each ring is filled whole in one
  // visit, which keeps one decoder in the caches while it works and lets the
  // voice wake the worker again only once it has drained half. A start that
  // comes meanwhile gets its head start before the next ring is filled.
  bool pass() {
    bool worked = head_starts();
    for (std::size_t j = 0; j < slots_.size(); ++j) {
      if (shared_->commands_out.size() != 0) worked |= head_starts();
      worked |= serve(j, std::numeric_limits<std::uint64_t>::max());
    }
    return worked;
  }

  bool head_starts() {
    bool worked = drain_commands();
    for (std::size_t j = 0; j < slots_.size(); ++j) worked |= serve(j, kHeadStartFrames);
    return worked;
  }

  bool drain_commands() {
    bool worked = false;
    while (auto command = shared_->commands_out.try_pop()) {
      worked = true;
      const std::size_t j = command->slot();
      if (j >= slots_.size()) continue;
      WorkerSlot& slot = slots_[j];
      if (command->kind() == StreamCommand::kStop) {
        if (command->generation() == slot.generation) slot.close();
      } else if (command->kind() == StreamCommand::kStart) {
        start(slot, shared_->states[j], *command);
      }
    }
    return worked;
  }

  // Only a start that the voice still wants opens anything.
  void start(WorkerSlot& slot, const VoiceStreamState& state, StreamCommand command) {
    if (state.active.load(std::memory_order_acquire) == 0 ||
        state.generation.load(std::memory_order_acquire) != command.generation()) {
      return;
    }
    slot.generation = command.generation();
    slot.status = kTailAudio;
    if (command.asset() >= assets_->size()) {
      fail(slot, StreamFailure::MetadataMismatch);
      return;
    }
    auto decoder = open_tail_decoder((*assets_)[command.asset()], *backend_);
    if (!decoder) {
      fail(slot, decoder.error());
      return;
    }
    slot.decoder.emplace(std::move(*decoder));
  }

  void fail(WorkerSlot& slot, StreamFailure failure) {
    slot.close(kTailFailed);
    shared_->stats->record_decode_error(failure);
  }

  // Decodes until the ring holds `target` frames (or is full).
  bool serve(std::size_t j, std::uint64_t target) {
    WorkerSlot& slot = slots_[j];
    const VoiceStreamState& state = shared_->states[j];
    // Closes a stream whose voice went away, even when its stop was lost.
    if (!wanted(slot, state)) {
      slot.close();
      return false;
    }
    TailRing::Producer& ring = shared_->tails_in[j];
    if (slot.status != kTailAudio) {
      if (!ring.try_push(TailFrame{slot.generation, 0.0f, 0.0f, slot.status})) return false;
      slot.close();
      return true;
    }
    if (!slot.decoder) return false;
    bool worked = false;
    while (slot.status == kTailAudio && ring.size() < target && wanted(slot, state) && fill_step(slot, ring)) {
      worked = true;
    }
    return worked;
  }

  static bool wanted(const WorkerSlot& slot, const VoiceStreamState& state) noexcept {
    return state.active.load(std::memory_order_acquire) != 0 &&
           state.generation.load(std::memory_order_acquire) == slot.generation;
  }

  // Up to kTailDecodeFrames frames into the ring; false when it was full.
  bool fill_step(WorkerSlot& slot, TailRing::Producer& ring) {
    const std::uint64_t fill = std::min(ring.size(), ring.capacity());
    if (fill >= ring.capacity()) return false;
    const std::uint64_t want = std::min<std::uint64_t>(ring.capacity() - fill, kTailDecodeFrames);
    // The frames go straight into the ring's free slots and are published
    // together; after a failure none of this pass's frames are. The ring's
    // fill may not throw, so a decoder exception fails this stream here.
    ring.push_in_place(want, [&](std::span<TailFrame> first, std::span<TailFrame> second) noexcept -> std::uint64_t {
      tl::expected<std::uint64_t, StreamFailure> decoded = tl::unexpected(StreamFailure::Decode);
      try {
        decoded =
            decode_tail_runs(*slot.decoder, first.size() + second.size(), *shared_->stats,
                             [&](const DecodedBlock& block, std::uint64_t from, std::uint64_t count, std::uint64_t at) {
                               write_records(first, second, at, block, from, count, slot.generation);
                             });
      } catch (...) {
      }
      if (!decoded) {
        shared_->stats->record_decode_error(decoded.error());
        slot.status = kTailFailed;
        return 0;
      }
      if (*decoded == 0) slot.status = kTailEnded;
      return *decoded;
    });
    return true;
  }

  // Records at..at+count-1 of the free slots (first, then second) take frames
  // from..from+count-1 of the block, as stereo_frame reads them.
  static void write_records(std::span<TailFrame> first, std::span<TailFrame> second, std::uint64_t at,
                            const DecodedBlock& block, std::uint64_t from, std::uint64_t count,
                            std::uint32_t generation) noexcept {
    const float* left = block.planes[0] + from;
    const float* right = block.channels > 1 ? block.planes[1] + from : left;
    const auto write = [&](std::span<TailFrame> to, std::uint64_t n) {
      write_audio_records(to.data(), left, right, n, generation);
      left += n;
      right += n;
    };
    const std::uint64_t in_first = at < first.size() ? std::min(count, first.size() - at) : 0;
    if (in_first > 0) write(first.subspan(at, in_first), in_first);
    if (count > in_first) write(second.subspan(at + in_first - first.size()), count - in_first);
  }

  // Each worker applies only the change of its own share, so that several
  // runtimes on one bank add up.
  void publish_active_streams() {
    std::uint32_t open = 0;
    for (const WorkerSlot& slot : slots_) open += slot.decoder ? 1 : 0;
    if (open > counted_active_) shared_->stats->add_active_streams(open - counted_active_);
    if (open < counted_active_) shared_->stats->remove_active_streams(counted_active_ - open);
    counted_active_ = open;
  }

  std::shared_ptr<StreamShared> shared_;
  std::shared_ptr<const std::vector<PianoAsset>> assets_;
  std::shared_ptr<const DecodeBackend> backend_;
  std::vector<WorkerSlot> slots_;
  std::uint32_t counted_active_ = 0;
};

}  // namespace

StreamShared::StreamShared(std::uint64_t command_capacity, std::uint64_t tail_ring_frames, std::size_t slot_count,
                           std::shared_ptr<PianoStreamStats> shared_stats)
    : states(std::make_unique<VoiceStreamState[]>(slot_count)), slots(slot_count), stats(std::move(shared_stats)) {
  std::tie(commands_in, commands_out) = StreamCommandRing::with_capacity(command_capacity);
  tails_in.reserve(slot_count);
  tails_out.reserve(slot_count);
  for (std::size_t i = 0; i < slot_count; ++i) {
    auto [producer, consumer] = TailRing::with_capacity(tail_ring_frames);
    tails_in.push_back(std::move(producer));
    tails_out.push_back(std::move(consumer));
  }
}

StreamEndpoint::StreamEndpoint(std::shared_ptr<StreamShared> shared, std::uint8_t slot)
    : shared_(std::move(shared)), slot_(slot) {
  TAMBRELO_INVARIANT(slot < shared_->slots, "stream endpoint slot exists in its runtime");
  state_ = &shared_->states[slot];
  tail_ = shared_->tails_out[slot];
  commands_ = shared_->commands_in;
  stats_ = shared_->stats.get();
  work_ = &shared_->work;
}

bool StreamEndpoint::start(std::uint16_t asset) noexcept {
  generation_ = generation_ + 1 == 0 ? 1 : generation_ + 1;
  tail_.discard();
  staged_next_ = staged_count_ = staged_good_ = prefetched_ = 0;
  // The worker reads these after popping the command, so they go first.
  state_->generation.store(generation_, std::memory_order_release);
  state_->active.store(1, std::memory_order_release);
  open_ = commands_.try_push(StreamCommand::start(generation_, asset, slot_));
  work_->ring();
  asked_ = true;  // for the empty ring as well
  if (!open_) {
    state_->active.store(0, std::memory_order_release);
    stats_->count_dropped_start();
  }
  return open_;
}

void StreamEndpoint::stop() noexcept {
  if (!open_) return;
  state_->active.store(0, std::memory_order_release);
  if (!commands_.try_push(StreamCommand::stop(generation_, slot_))) stats_->count_dropped_cancel();
  work_->ring();
  open_ = false;
}

bool StreamEndpoint::take_run() noexcept {
  take_records();
  wake_worker_below_half();
  if (staged_count_ != 0) return true;
  stats_->add_underrun_frames(1);
  return false;
}

void StreamEndpoint::take_records() noexcept {
  TailFrame* const to = staged_.data() + kStagedHeld;
  std::size_t good = 0;
  staged_next_ = 0;
  staged_count_ = static_cast<std::uint32_t>(tail_.pop_in_place(
      kStagedRecords, [&](std::span<const TailFrame> first, std::span<const TailFrame> second) noexcept {
        good = copy_frames_of_generation(first.data(), to, first.size());
        const std::size_t more = copy_frames_of_generation(second.data(), to + first.size(), second.size());
        if (good == first.size()) good += more;
        return first.size() + second.size();
      }));
  staged_good_ = static_cast<std::uint32_t>(good);
  prefetched_ = prefetched_ > staged_count_ ? prefetched_ - staged_count_ : 0;
}

std::size_t StreamEndpoint::copy_frames_of_generation(const TailFrame* from, TailFrame* to,
                                                      std::size_t count) const noexcept {
  const FrameCheck check(generation_);
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const auto load = [&](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j + i)); };
    const __m128i a = load(0), b = load(1), c = load(2), d = load(3);
    const auto store = [&](std::size_t i, __m128i r) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j + i), r); };
    store(0, a);
    store(1, b);
    store(2, c);
    store(3, d);
    if (!check.all(a, b, c, d)) break;
  }
  // Past the first four that hold a record that is not a frame, copied
  // whole and checked one by one.
  if (j < count) std::memcpy(to + j, from + j, (count - j) * sizeof(TailFrame));
  return j + frames_of_generation(to + j, count - j);
}

std::size_t StreamEndpoint::frames_of_generation(const TailFrame* records, std::size_t count) const noexcept {
  const FrameCheck check(generation_);
  const auto load = [&](std::size_t j) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(records + j)); };
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    if (!check.all(load(j), load(j + 1), load(j + 2), load(j + 3))) break;
  }
  while (j < count && check.one(load(j))) ++j;
  return j;
}

PianoStreamRuntime& PianoStreamRuntime::operator=(PianoStreamRuntime&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    shared_ = std::move(other.shared_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

PianoStreamRuntime::~PianoStreamRuntime() { stop_and_join(); }

void PianoStreamRuntime::stop_and_join() noexcept {
  if (shared_) {
    shared_->stop.store(1, std::memory_order_release);
    shared_->work.ring();
  }
  if (worker_.joinable()) worker_.join();
}

StreamEndpoint PianoStreamRuntime::endpoint(std::uint8_t slot) const { return StreamEndpoint(shared_, slot); }

tl::expected<PianoStreamRuntime, PcmError> start_stream_runtime(const PianoBank& bank, std::uint64_t main_voices,
                                                                std::shared_ptr<const DecodeBackend> backend) {
  const StreamedPianoConfig& config = bank.config();
  const std::uint64_t aux = bank.aux() ? bank.aux()->total_voices() : 0;
  std::uint64_t total = 0;
  if (__builtin_add_overflow(main_voices, aux, &total)) {
    return tl::unexpected(PcmError::invalid_input("streamed piano total voice count overflow"));
  }
  if (total > config.max_voices) {
    return tl::unexpected(PcmError::invalid_input(
        fmt::format("streamed piano requested {} main + {} auxiliary voices but bank permits at most {} total voices",
                    main_voices, aux, config.max_voices)));
  }

  auto shared =
      std::make_shared<StreamShared>(config.command_capacity, config.tail_ring_frames_per_voice, total, bank.stats());
  std::thread worker;
  try {
    worker = std::thread(
        [worker = std::make_shared<DecodeWorker>(shared, bank.shared_assets(), std::move(backend))] { worker->run(); });
  } catch (const std::system_error& e) {
    return tl::unexpected(
        PcmError::backend_unavailable(fmt::format("failed to spawn piano streaming worker: {}", e.what())));
  }
  return PianoStreamRuntime(std::move(shared), std::move(worker));
}

}  // namespace tambrelo
