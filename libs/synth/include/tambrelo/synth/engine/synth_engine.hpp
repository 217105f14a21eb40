#pragma once
// The engine: tracks with their instruments, the transport, sequence playback,
// the master gain and the shared state other threads watch. Built once on the
// thread that opens the audio output, then moved to the renderer and touched
// only by the audio thread. Every allocation rendering needs is made here.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/engine/engine_command.hpp"
#include "tambrelo/synth/engine/engine_config.hpp"
#include "tambrelo/synth/engine/engine_options.hpp"
#include "tambrelo/synth/engine/engine_shared.hpp"
#include "tambrelo/synth/engine/render_segment.hpp"
#include "tambrelo/synth/engine/track_state.hpp"
#include "tambrelo/synth/engine/work_budget.hpp"
#include "tambrelo/synth/mpe/mpe_receiver.hpp"
#include "tambrelo/synth/playback/playback_command.hpp"
#include "tambrelo/synth/playback/sequence_batch.hpp"
#include "tambrelo/synth/replacement/replacement_channel.hpp"

namespace tambrelo {

class RecordingWriter;

// A parameter probe addressed to one track, made for one instrument generation.
struct TrackProbe {
  const ParameterQuery* query = nullptr;
  std::uint64_t generation = 0;
  std::uint8_t track = 0;
};

struct ProbeError {
  enum class Kind : std::uint8_t { MissingTrack, StaleGeneration, InstrumentRefusal };
  Kind kind = Kind::MissingTrack;
  std::uint64_t generation = 0;  // StaleGeneration: the track's current generation
  ProbeRefusal reason = 0;       // InstrumentRefusal
  friend bool operator==(const ProbeError&, const ProbeError&) = default;
};

class SynthEngine {
 public:
  // Without a pool; stops the program with "ordinary engine construction has
  // no resource limit" should the build fail.
  SynthEngine(float sample_rate, EngineConfig config);

  SynthEngine(SynthEngine&&) noexcept = default;
  SynthEngine& operator=(SynthEngine&&) noexcept = default;
  SynthEngine(const SynthEngine&) = delete;
  SynthEngine& operator=(const SynthEngine&) = delete;
  ~SynthEngine();

  // ---- audio thread ----

  // Renders n = min(left, right) frames with the commands at their offsets
  // (ordered, each at most n). Frames [0, n) of both buffers are overwritten.
  SegmentOutcome render_segment(std::span<float> left, std::span<float> right,
                                std::span<const TimedCommand> commands) noexcept;
  // The same render; every applied command also goes to the recording, at
  // host frame = host_frame (the segment's first frame) + its offset.
  SegmentOutcome render_segment_recorded(std::span<float> left, std::span<float> right,
                                         std::span<const TimedCommand> commands, RecordingWriter& recording,
                                         std::uint64_t host_frame) noexcept;

  // Installs every replacement of the batch, then its seek and play state.
  void apply_sequence_batch(SequenceBatch& batch) noexcept;
  void apply_playback(const PlaybackCommand& command) noexcept;

  // ---- owning thread, before the move (or the probe writer) ----
  // The stream and the two mailboxes of the replacement channel; none when
  // the engine was built without replacement slots.
  std::optional<ReplacementHandles> replacement_handles() const;
  tl::expected<void, ProbeError> probe_track(const TrackProbe& request, ParameterAnswer& answer) const noexcept;

  // ---- state ----
  float sample_rate() const noexcept { return sample_rate_; }
  std::span<TrackState> tracks() noexcept { return tracks_; }
  std::span<const TrackState> tracks() const noexcept { return tracks_; }
  const Transport& transport() const noexcept { return transport_; }
  const PlaybackState& playback() const noexcept { return playback_; }
  const Smoother& master_gain() const noexcept { return master_gain_; }
  std::uint64_t voice_cap() const noexcept { return voice_cap_; }
  std::uint64_t sequence_extent() const noexcept { return sequence_extent_; }
  const std::optional<WorkBudget>& work_budget() const noexcept { return work_budget_; }
  const std::shared_ptr<ResourcePool>& pool() const noexcept { return pool_; }
  std::uint32_t refused_note_ons() const noexcept { return refused_note_ons_; }
  std::uint32_t refused_for_work() const noexcept { return refused_for_work_; }
  std::uint64_t segment_counter() const noexcept { return segment_counter_; }
  std::span<const MpeReceiver> mpe_receivers() const noexcept { return mpe_receivers_; }
  const std::shared_ptr<EngineShared>& shared() const noexcept { return shared_; }
  ReplacementChannel& replacement() noexcept { return replacement_; }
  const ReplacementChannel& replacement() const noexcept { return replacement_; }
  MasterEffects* effects() noexcept { return replacement_.effects.get(); }
  // The master graph, or the insert graph of a track; null where there is none.
  EffectGraph* effect_graph(EffectScope scope, std::uint64_t track) noexcept;
  const EffectGraph* effect_graph(EffectScope scope, std::uint64_t track) const noexcept {
    return const_cast<SynthEngine*>(this)->effect_graph(scope, track);
  }
  // The sum over all tracks of their instruments' and old tails' voices.
  std::uint64_t active_voices() const noexcept;

 private:
  SynthEngine() = default;

  friend tl::expected<SynthEngine, AdmissionError> build_engine(float, EngineConfig,
                                                                const std::shared_ptr<ResourcePool>&, EngineOptions);
  friend void dispatch_command(SynthEngine&, const EngineCommand&) noexcept;
  friend StagedPassOutcome staged_work_pass(SynthEngine&, std::uint64_t, RenderWork&) noexcept;
  template <bool Staged, bool Effects, class OnCommand>
  friend SegmentOutcome render_segment_form(SynthEngine&, StereoBuffers, std::span<const TimedCommand>,
                                            OnCommand&&) noexcept;

  void release_all_sequences() noexcept;
  void seek_all_sequences(std::uint64_t position) noexcept;
  void recompute_sequence_extent() noexcept;
  void change_transport(const TransportChange& change) noexcept;
  void set_track_mute(std::size_t track, bool muted) noexcept;
  void step_sequences() noexcept;
  void publish_segment() noexcept;

  // First, so that the effects reservation outlives the track insert graphs.
  ReplacementChannel replacement_;
  std::vector<TrackState> tracks_;
  float sample_rate_ = 48000.0f;
  Transport transport_;
  Smoother master_gain_;
  std::array<float, kSubBlockFrames> scratch_left_{};
  std::array<float, kSubBlockFrames> scratch_right_{};
  std::uint64_t voice_cap_ = 128;
  PlaybackState playback_;
  std::uint64_t sequence_extent_ = 0;
  std::vector<MpeReceiver> mpe_receivers_;
  std::optional<WorkBudget> work_budget_;
  std::shared_ptr<ResourcePool> pool_;
  std::uint32_t refused_note_ons_ = 0;
  std::uint32_t refused_for_work_ = 0;
  std::uint64_t segment_counter_ = 0;
  std::shared_ptr<EngineShared> shared_;
};

// The build in both forms: without a pool it cannot fail in practice; inside a
// pool every instrument and delay line is admitted and the first refusal is
// returned (nothing of the partly built engine survives).
tl::expected<SynthEngine, AdmissionError> build_engine(float sample_rate, EngineConfig config,
                                                       const std::shared_ptr<ResourcePool>& pool,
                                                       EngineOptions options = {});

}  // namespace tambrelo
