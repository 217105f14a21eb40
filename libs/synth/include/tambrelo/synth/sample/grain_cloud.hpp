#pragma once
// A cloud of short windowed grains over a prepared sample: grains are born at
// a density while the gate is high, at a scan position that may move on its
// own, each with seeded random interval, duration, position, pitch,
// direction, pan and gain; every sounding grain reads the sample through the
// level readers (eight or four grains a call), is shaped by its window and
// panned into the stereo sum. One render per voice and output sample on the
// audio thread: no allocation. Built on the construction thread.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/sample/grain_memo.hpp"
#include "tambrelo/synth/sample/grain_settings.hpp"
#include "tambrelo/synth/sample/prepared_sample.hpp"

namespace tambrelo {

enum class GrainEdgeMode : std::uint64_t { Clamp = 0, Wrap = 1, Reflect = 2 };

struct GrainSlot {
  GrainEdgeMode edge_mode = GrainEdgeMode::Clamp;
  double region_start = 0.0;
  double bound = 0.0;   // Clamp: region end - 1; Wrap: length; Reflect: length - 1
  double period = 0.0;  // Reflect: 2 (length - 1)
  double position = 0.0;
  double phase = 0.0;
  GrainWindowClaim window{GrainWindowShape::from_key({2, 0x3F000000u, 0x3F000000u, GrainWindowKind::Hann}), 0, false,
                          false};
  std::uint64_t elapsed = 0;  // samples since birth: the window index
  double pitch_ratio = 1.0;   // negative backward
  double gain = 1.0;
  double pan_left = 1.0;
  double pan_right = 1.0;
  bool active = false;
};

// `grains` idle slots.
std::vector<GrainSlot> new_grain_slots(std::uint64_t grains);

struct GrainCloudOutput {
  std::uint64_t active = 0;  // after this sample
  double scan = 0.0;
  float left = 0.0f;
  float right = 0.0f;
  bool dropped = false;  // a due launch found no free slot
};

// The defaults before any render: region 0..1, scan 0.5, density 40,
// duration 100 ms, window width and peak 0.5, Hann, clamp, restart on note.
GrainSettings default_grain_settings() noexcept;

struct GrainCloud {
  GrainWindowMemo memo;
  GrainSettings settings = default_grain_settings();
  SharedBlock<PreparedSample> prepared;
  std::vector<GrainSlot> slots;
  double output_rate = 48000.0;
  double rate_ratio = 1.0;
  double launch_accumulator = 0.0;
  double launch_compensation = 0.0;
  double next_interval = 1.0;
  double scan_offset = 0.0;
  double scan = 0.0;
  std::uint64_t launched = 0;
  std::uint64_t completed = 0;
  std::uint64_t cut = 0;
  std::uint64_t dropped = 0;
  std::uint64_t active = 0;
  std::uint32_t base_seed = 0;
  std::uint32_t last_seed = 0;
  std::uint32_t rng = 1;
  bool scan_started = false;
  bool restart_request = false;
  bool gate_was_high = false;
  bool retrigger_was_high = false;

  // Construction thread: `grains` idle slots, the memo of the layout; the
  // output rate 48000 Hz when not finite, else clamped to 8000..1,536,000.
  GrainCloud(SharedBlock<PreparedSample> sample, float rate, std::uint64_t grains, const GrainLayout& layout,
             std::uint32_t seed, std::optional<SharedBlock<PreparedGrainWindow>> window);

  GrainCloudOutput render(const GrainSettings& incoming, double rate, bool gate, bool retrigger) noexcept;
  // Seven draws; a grain in the first free slot. Returns (no free slot,
  // interval factor).
  std::pair<bool, double> launch(const GrainSettings& s) noexcept;
  // The grain sum of one sample: the first when the memo holds a prepared
  // window, the second, which never reads one, otherwise.
  StereoFrame mix_grains_prepared(double step) noexcept;
  StereoFrame mix_grains(double step) noexcept;
  // Every grain silent, scheduling and scan back to the start; the settings,
  // the last seed and the memo stay.
  void reset() noexcept;
  // Every field but the sample and prepared window handles; sizes must match.
  void copy_state_from(const GrainCloud& twin) noexcept;

 private:
  template <bool Prepared>
  StereoFrame mix(double step) noexcept;
  // The reads of `count` consecutive slots from `first`, then their windows,
  // sums and playhead moves.
  template <bool Prepared>
  void mix_run(std::size_t first, std::size_t count, double step, std::uint64_t sounding, double& left,
               double& right) noexcept;
};

}  // namespace tambrelo
