#pragma once
// The four patches the player chooses between, and the engine tracks they
// become. Every opened output builds all four at once, track n = patch n; the
// selected patch's track plays at gain 1.0 and the others at 0.0, so a patch
// change is two gain commands, never a rebuild.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "audio/discovery/discovery.hpp"
#include "performance/patch_id.hpp"
#include "tambrelo/synth/engine/engine_config.hpp"
#include "tambrelo/synth/instruments/instrument_spec.hpp"

namespace tambrelo {

struct PatchInfo {
  std::string_view name;
  std::string_view category;
  std::string_view description;
  std::string_view character;
  PatchId id;
};

// Row n is PatchId n and engine track n.
inline constexpr std::array<PatchInfo, kPatchCount> PATCHES = {{
    {"Studio Grand", "Acoustic", "Balanced body, clear attack and a natural playing curve.", "Balanced",
     PatchId::StudioGrand},
    {"Felt Room", "Intimate", "Soft transient and close, warm tone for quiet practice.", "Warm", PatchId::FeltRoom},
    {"Classic EP", "Electric", "Velocity-responsive tine body from the tonewell FM engine.", "Dynamic",
     PatchId::ClassicEp},
    {"Glass Piano", "Creative", "Bright stretched partials with a long, shimmering tail.", "Luminous",
     PatchId::GlassPiano},
}};

inline constexpr std::uint64_t kPianoPatchVoices = 48;
inline constexpr std::uint64_t kClassicEpVoices = 32;
inline constexpr std::uint64_t kGlassPianoVoices = 24;

// The four timbre values, release, tuning and gain of each piano patch.
inline constexpr PianoTone kStudioGrandTone{0.62f, 0.52f, 0.68f, 0.72f, 650.0f, 0.0f, 0.9f};
inline constexpr PianoTone kFeltRoomTone{0.31f, 0.20f, 0.76f, 0.62f, 980.0f, 0.0f, 0.96f};

// Operators 1 to 4 (attack, decay, sustain, release, ratio, detune, level,
// velocity sensitivity), then the first patch value, the output gain and the
// algorithm: two stacks, operator 2 on 1 and 4 on 3.
inline constexpr FmPatch kClassicEpPatch{
    {{
        {1.0f, 1500.0f, 0.0f, 300.0f, 1.0f, 0.0f, 1.0f, 0.25f},
        {1.0f, 120.0f, 0.0f, 120.0f, 14.0f, 0.0f, 0.12f, 0.7f},
        {1.0f, 1800.0f, 0.0f, 300.0f, 1.0f, 4.0f, 0.8f, 0.25f},
        {1.0f, 400.0f, 0.0f, 200.0f, 1.0f, 0.0f, 0.35f, 0.7f},
    }},
    0.0f,
    1.0f,
    FmAlgorithm::TwoStacks,
};

inline constexpr AdditiveSpec kGlassPianoSpec{
    .attack_ms = 1.0f,
    .decay_ms = 3000.0f,
    .sustain = 0.0f,
    .release_ms = 1500.0f,
    .tilt_db_per_octave = -4.0f,
    .even_balance = 0.3f,
    .inharmonicity = 0.008f,
    .partial_damping = 0.85f,
    .gain = 1.0f,
    .partials = 12,
};

// The piano patches play the library's piano source (a clone sharing its
// tables); the other two are built from constants alone.
InstrumentSpec instrument_spec_for_patch(PatchId patch, const PianoLibrary& library);

// One track per row, in row order, at gain 1.0 for the selected patch and
// 0.0 for the others, with no insert effects.
std::vector<TrackSpec> collect_patch_instruments(std::span<const PatchInfo> patches, const PianoLibrary& library,
                                                 PatchId selected);

}  // namespace tambrelo
