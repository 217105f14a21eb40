#pragma once
// The validated, immutable description of a streamed sampled piano: its
// sample assets with their resident attack prefixes, sustain layers sorted
// for routing, the key x velocity routing table, an optional bank of release,
// resonance and pedal samples, the streaming limits and the resident memory
// they imply. Built once off the audio thread; every limit is checked here,
// so the runtime and the voices use indices and sizes without checking them
// again. Copies share the tables.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/pcm/pcm_error.hpp"
#include "tambrelo/synth/instruments/piano/attack_prefix.hpp"
#include "tambrelo/synth/instruments/piano/piano_stream_stats.hpp"

namespace tambrelo {

inline constexpr std::size_t kRoutingCells = 128 * 128;  // key x 128 + velocity
inline constexpr std::uint64_t kMaxPianoAssets = 65535;
inline constexpr std::uint64_t kMaxPianoLayers = 65536;
inline constexpr std::uint64_t kMaxStreamedVoices = 64;
inline constexpr std::size_t kAuxCellLayers = 8;

// The streaming limits. The defaults are the product's.
struct StreamedPianoConfig {
  std::uint64_t max_voices = 64;                     // main + one-shot voices, 1..=64
  std::uint64_t decoder_workers = 1;                 // exactly 1
  std::uint64_t tail_ring_frames_per_voice = 16384;  // 256..=262144, rounded up to a power of two
  std::uint64_t command_capacity = 1024;             // 2..=4096, rounded up to a power of two
  std::uint64_t max_resident_bytes = 134217728;      // 1..=2^31

  tl::expected<void, PcmError> validate() const;
  friend bool operator==(const StreamedPianoConfig&, const StreamedPianoConfig&) = default;
};

// One sample file.
struct PianoAsset {
  std::shared_ptr<const std::filesystem::path> path;
  std::shared_ptr<const AttackPrefixStore> prefix;
  AssetMetadata metadata;
};

// One sustain layer: which asset plays for which keys and velocities.
struct PianoLayer {
  std::uint64_t asset = 0;
  float tune = 0.0f;            // cents, -100..100
  float gain = 1.0f;            // linear, 0..4
  float amp_veltrack = 100.0f;  // percent, -100..100
  std::uint8_t root_key = 60;
  std::uint8_t key_low = 0;
  std::uint8_t key_high = 127;
  std::uint8_t velocity_low = 0;
  std::uint8_t velocity_high = 127;
  friend bool operator==(const PianoLayer&, const PianoLayer&) = default;
};

// One release or resonance layer.
struct AuxLayer {
  // Root clamped to 127, full key and velocity ranges, neutral settings.
  AuxLayer(std::uint64_t asset, std::uint8_t root_key);

  std::uint64_t asset = 0;
  float tune = 0.0f;              // cents, -100..100
  float pitch_keytrack = 100.0f;  // cents per key, -1200..1200
  float volume_db = 0.0f;         // -144..6
  float amp_veltrack = 100.0f;    // percent, -100..100
  float rt_decay = 0.0f;          // dB per second, 0..200
  std::uint8_t root_key = 60;
  std::uint8_t key_low = 0;
  std::uint8_t key_high = 127;
  std::uint8_t velocity_low = 0;
  std::uint8_t velocity_high = 127;
  friend bool operator==(const AuxLayer&, const AuxLayer&) = default;
};

// One pedal-down or pedal-up sample.
struct PedalSample {
  std::uint64_t asset = 0;
  float volume_db = 0.0f;  // -144..6
  friend bool operator==(const PedalSample&, const PedalSample&) = default;
};

// The layers of one key x velocity cell, in layer order.
struct AuxCell {
  std::array<std::uint16_t, kAuxCellLayers> layers{};
  std::uint8_t count = 0;
};

using AuxTable = std::array<AuxCell, kRoutingCells>;

// Sizes of the three one-shot voice pools: release, resonance, pedal.
struct AuxVoices {
  std::uint64_t release = 0;
  std::uint64_t resonance = 0;
  std::uint64_t pedal = 0;
};

class AuxBank {
 public:
  static tl::expected<AuxBank, PcmError> build(std::vector<AuxLayer> release, std::vector<AuxLayer> resonance,
                                               std::vector<PedalSample> pedal_down, std::vector<PedalSample> pedal_up,
                                               AuxVoices voices);

  const std::vector<AuxLayer>& release() const noexcept { return *release_; }
  const std::vector<AuxLayer>& resonance() const noexcept { return *resonance_; }
  const std::vector<PedalSample>& pedal_down() const noexcept { return *pedal_down_; }
  const std::vector<PedalSample>& pedal_up() const noexcept { return *pedal_up_; }
  const AuxTable& release_table() const noexcept { return *release_table_; }
  const AuxTable& resonance_table() const noexcept { return *resonance_table_; }
  std::uint64_t release_voices() const noexcept { return voices_.release; }
  std::uint64_t resonance_voices() const noexcept { return voices_.resonance; }
  std::uint64_t pedal_voices() const noexcept { return voices_.pedal; }
  std::uint64_t total_voices() const noexcept { return voices_.release + voices_.resonance + voices_.pedal; }

 private:
  AuxBank() = default;

  std::shared_ptr<const std::vector<AuxLayer>> release_;
  std::shared_ptr<const std::vector<AuxLayer>> resonance_;
  std::shared_ptr<const std::vector<PedalSample>> pedal_down_;
  std::shared_ptr<const std::vector<PedalSample>> pedal_up_;
  std::shared_ptr<const AuxTable> release_table_;
  std::shared_ptr<const AuxTable> resonance_table_;
  AuxVoices voices_;
};

// What the bank keeps resident: prefixes, the tail rings of max_voices
// voices and the command ring.
struct ResidentBudget {
  std::uint64_t prefix_bytes = 0;
  std::uint64_t tail_ring_bytes = 0;
  std::uint64_t command_ring_bytes = 0;
  std::uint64_t total_bytes = 0;

  static tl::expected<ResidentBudget, PcmError> compute(const std::vector<PianoAsset>& assets,
                                                        const StreamedPianoConfig& config);
  friend bool operator==(const ResidentBudget&, const ResidentBudget&) = default;
};

class PianoBank {
 public:
  // Layers arrive unsanitised; they are sanitised, checked and sorted.
  static tl::expected<PianoBank, PcmError> build(std::vector<PianoAsset> assets, std::vector<PianoLayer> layers,
                                                 std::optional<AuxBank> aux, StreamedPianoConfig config);

  const std::vector<PianoAsset>& assets() const noexcept { return *assets_; }
  const std::shared_ptr<const std::vector<PianoAsset>>& shared_assets() const noexcept { return assets_; }
  // Sorted by (key_low, key_high, velocity_low, velocity_high, root_key, asset).
  const std::vector<PianoLayer>& layers() const noexcept { return *layers_; }
  // Layer index by key x 128 + velocity.
  const std::array<std::uint16_t, kRoutingCells>& routing() const noexcept { return *routing_; }
  // Shared by every streaming runtime built from this bank.
  const std::shared_ptr<PianoStreamStats>& stats() const noexcept { return stats_; }
  const std::optional<AuxBank>& aux() const noexcept { return aux_; }
  const StreamedPianoConfig& config() const noexcept { return config_; }
  const ResidentBudget& budget() const noexcept { return budget_; }

 private:
  PianoBank() = default;

  std::shared_ptr<const std::vector<PianoAsset>> assets_;
  std::shared_ptr<const std::vector<PianoLayer>> layers_;
  std::shared_ptr<const std::array<std::uint16_t, kRoutingCells>> routing_;
  std::shared_ptr<PianoStreamStats> stats_;
  std::optional<AuxBank> aux_;
  StreamedPianoConfig config_;
  ResidentBudget budget_;
};

}  // namespace tambrelo
