#pragma once
// The records of hot replacement. An owner prepares them off the audio thread
// and hands them over in an owned mailbox; the audio thread commits them at
// the start of a block in two phases (every member checked before anything
// changes) and gives them back through the lease, holding whatever they
// replaced, so that nothing is allocated or freed on the audio thread.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/effects/effect_graph.hpp"
#include "tambrelo/effects/smoother.hpp"
#include "tambrelo/synth/engine/instrument.hpp"
#include "tambrelo/synth/engine/master_effects.hpp"
#include "tambrelo/synth/engine/work_model.hpp"
#include "tambrelo/synth/latency/track_alignment.hpp"
#include "tambrelo/synth/modular/modular_services.hpp"
#include "tambrelo/synth/replacement/track_replacement_error.hpp"
#include "tambrelo/synth/source/source_program.hpp"

namespace tambrelo {

class SynthEngine;

// The identity of one engine's replacement channel: entries are prepared for
// one stream and refused by any other engine.
struct ReplacementStream {};

// The mapping record belongs to the modular host; its maker supplies the
// deleter, since the record's type is not known here.
struct MappingContinuationDeleter {
  void (*destroy)(MappingContinuation*) noexcept = nullptr;
  void operator()(MappingContinuation* mapping) const noexcept {
    if (destroy != nullptr) destroy(mapping);
  }
};
using MappingContinuationHandle = std::unique_ptr<MappingContinuation, MappingContinuationDeleter>;

// A replaced instrument that keeps sounding its release on its old track,
// with the latency line, gain and work model it had there.
struct OldTail {
  std::unique_ptr<Instrument> instrument;
  TrackAlignment alignment;
  std::optional<WorkModel> work_model;
  Smoother gain;
  std::uint64_t generation = 0;  // the track's generation before the swap
};

// Swap mode: a new instrument with its work model and its alignment to the
// engine's plan latency.
struct PreparedInstrument {
  std::optional<WorkModel> work_model;
  TrackAlignment alignment;
  std::unique_ptr<Instrument> instrument;
};

// Continuation mode: a new mapping for the track's current instrument.
struct PreparedContinuation {
  MappingContinuationHandle mapping;
  WorkModel work_model{};
};

struct ReplacementPlan {
  enum class Mode : std::uint8_t { None, Swap, Continuation };
  Mode mode = Mode::None;
  std::uint64_t new_generation = 0;
  std::uint64_t old_tail_slot = 0;
};

struct ReplacementStatus {
  enum class Kind : std::uint8_t { Pending, Committed, Refused };
  Kind kind = Kind::Pending;
  std::uint64_t generation = 0;   // Committed
  TrackReplacementError error{};  // Refused

  bool refused() const noexcept { return kind == Kind::Refused; }
  bool committed() const noexcept { return kind == Kind::Committed; }
};

struct TrackReplacement {
  std::optional<std::uint64_t> expected_generation;
  std::variant<PreparedInstrument, PreparedContinuation> prepared;
  std::shared_ptr<const ReplacementStream> stream;  // must be the engine's own
  std::uint64_t track = 0;
  ReplacementPlan plan;  // written by the preflight
  ReplacementStatus status;
  OldTail old_tail;  // written by a swap

  bool continuation() const noexcept { return std::holds_alternative<PreparedContinuation>(prepared); }
};

using RecordingToken = std::array<std::uint8_t, 16>;

class EffectControlBatch;

// Whoever records the effect controls of a request; kind 5 covers exactly
// the request's batch.
struct RecordingOwner {
  static constexpr std::uint32_t kEffectControls = 5;
  std::uint32_t kind = 0;
  const EffectControlBatch* batch = nullptr;
  std::uint8_t committed = 0;
  RecordingToken token{};
};

struct EffectControlUpdate {
  std::uint32_t node = 0;
  std::uint8_t parameter = 0;
  double value = 0.0;
  EffectScope scope = EffectScope::Master;
  std::uint8_t track = 0;  // Track scope: the track whose insert graph
};

struct ScopedGraphLayout {
  EffectScope scope = EffectScope::Master;
  std::uint64_t track = 0;
  EffectGraphLayout layout;
};

// Parameter updates prepared against one effect generation of one engine.
class EffectControlBatch {
 public:
  const void* owner = nullptr;  // the engine's control mailbox
  std::uint64_t graph_count = 0;
  std::vector<ScopedGraphLayout> layouts;
  std::vector<EffectControlUpdate> updates;
  std::uint64_t expected_generation = 0;
  std::uint8_t committed = 0;

  // ---- audio thread ----
  tl::expected<void, EngineControlError> preflight(const SynthEngine& engine) const noexcept;
  // The preflight, then every update in order; sets the committed flag.
  tl::expected<void, EngineControlError> apply(SynthEngine& engine) noexcept;
};

// New effect graphs for the engine; after the commit it holds the old ones.
class EffectHandoff {
 public:
  enum class Refusal : std::uint8_t { NotEnabled, GenerationExhausted, IncompatibleState };
  struct Result {
    enum class Kind : std::uint8_t { Pending, Committed, Refused };
    Kind kind = Kind::Pending;
    std::uint64_t generation = 0;  // Committed
    Refusal refusal = Refusal::NotEnabled;
  };

  Result result;
  const void* owner = nullptr;                              // the engine's control mailbox
  std::vector<std::unique_ptr<EffectGraph>> insert_graphs;  // position i for track i
  std::unique_ptr<MasterEffects> effects;
  std::optional<SynthesisReservation> reservation;
  std::optional<RecordingOwner> recording_owner;

  // ---- audio thread ----
  // The new effect generation, or why the hand-off cannot be committed.
  tl::expected<std::uint64_t, Refusal> preflight(const SynthEngine& engine) const noexcept;
  // Exchanges the graphs; nothing may fail. The recording owner's token, if any.
  std::optional<RecordingToken> commit(SynthEngine& engine, std::uint64_t generation) noexcept;

  // Leased one slot at a time.
  using LeaseItem = EffectHandoff;
  std::uint64_t lease_width() const noexcept { return 1; }
  std::span<EffectHandoff> lease_items() noexcept { return {}; }
};

struct ReplacementRequest {
  std::vector<TrackReplacement> entries;
  // Present when the request carries a source-program publication; its
  // status is the group status.
  std::optional<SourcePublication> publication;
  std::optional<EffectControlBatch> effect_controls;
  std::optional<RecordingOwner> recording_owner;
  std::optional<EffectHandoff> effect_handoff;

  using LeaseItem = TrackReplacement;
  std::uint64_t lease_width() const noexcept { return publication && entries.empty() ? 1 : entries.size(); }
  std::span<TrackReplacement> lease_items() noexcept { return entries; }
};

inline constexpr std::size_t kMaxCommittedEntries = 64;

struct CommittedEntry {
  std::uint64_t track = 0;
  std::uint64_t new_generation = 0;
};

struct CommitOutcome {
  std::array<CommittedEntry, kMaxCommittedEntries> committed{};
  std::size_t committed_count = 0;
  bool recording_owner = false;
  RecordingToken recording_token{};
  std::optional<RecordingToken> handoff;
  std::optional<PublicationOutcome> publication;

  std::span<const CommittedEntry> entries() const noexcept { return {committed.data(), committed_count}; }
};

}  // namespace tambrelo
