#pragma once
// The storage of a modular patch's voices, planned before anything is
// allocated: per voice its node rows, signal slots, histories, binary64
// carrier, glide and output stage, and for the bank the voices together with
// the pool's arrays or the mono record. Every count is checked for overflow;
// the builders allocate exactly what is counted here. Construction thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"

namespace tambrelo {

inline constexpr std::uint64_t kMaxBankVoices = 64;

// A mono bank of one voice carrying its glide settings, or a pool of voices.
struct VoiceTopology {
  bool polyphonic = true;
  std::uint64_t voices = 1;  // 1..64; 1 when mono
  MonoSettings glide = MonoSettings::polyphonic();
  friend bool operator==(const VoiceTopology&, const VoiceTopology&) = default;
};

struct HistoryPlan {
  std::size_t total = 0;        // values in all regions
  std::size_t ring_length = 0;  // a power of two
  friend bool operator==(const HistoryPlan&, const HistoryPlan&) = default;
};

struct CarrierPlan {
  std::size_t signals = 0;
  std::size_t inputs = 0;
  std::size_t inputs32 = 0;
  std::size_t outputs32 = 0;  // the largest output count of any node
  std::optional<HistoryPlan> history;
};

struct OutputStagePlan {
  bool shared_kernel = false;
  std::size_t gain_delay_length = 0;
  StorageSize storage;  // what the stage allocates inside the voice
};

struct VoiceStoragePlan {
  float sample_rate = 48'000.0f;  // sanitised
  VoiceTopology topology;
  std::size_t node_count = 0;
  std::vector<NodeStoragePlan> rows;  // one per node, in program order
  std::size_t signal_count = 0;       // binary32 slots; 0 with a carrier
  std::size_t input_count = 0;        // binary32 input scratch; 0 with a carrier
  OutputStagePlan output;
  std::optional<HistoryPlan> timing32;
  std::optional<CarrierPlan> carrier;
  bool requires_staging = false;  // some node renders by Moment20
  StorageSize voice;              // one voice's own storage
  StorageSize live;               // the bank: its voices and its arrays or mono record
  StorageSize staged;             // the cold twin's voices and the checkpoint record
  StorageSize total;              // live, plus staged when staging is required
  ResourceShape resource_slots;
};

// The sanitised rate: 48000 when not finite, else round(clamp(rate, 8000, 384000)).
float sanitized_voice_rate(float sample_rate) noexcept;

// The topology a patch's glide law and the asked voice count give.
VoiceTopology voice_topology(const MonoSettings& glide, std::uint64_t voice_count) noexcept;

// The bytes of the staged storage's own record (its buffers, state and the
// twin instrument's fields); its voices are counted apart.
inline constexpr StorageSize kCheckpointRecord{4096, 1};

// InvalidShape for more than 128 nodes or a node whose values do not match its
// kind's catalogue; CapacityOverflow for any size that does not fit.
tl::expected<VoiceStoragePlan, StorageLayoutError> plan_voice_storage(const ModularProgram& program, float sample_rate,
                                                                      std::uint64_t voice_count,
                                                                      const MonoSettings& voice_mode);

}  // namespace tambrelo
