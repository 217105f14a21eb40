#pragma once
// Where a grain's window values come from: the program's prepared window
// when the grain has its exact shape, else the cloud's memo, which gives
// shapes that several grains share an id and keeps the law's values in cells
// keyed by (id, index), else the law itself. All three give the law's values.
// Built with its cloud; claim and value run on the audio thread and allocate
// nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/storage/node_storage_plan.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/sample/grain_window.hpp"

namespace tambrelo {

struct GrainWindowEntry {
  std::uint64_t length = 0;
  std::uint32_t width_bits = 0;
  std::uint32_t peak_bits = 0;
  std::uint32_t id = 0;  // 0: empty
  GrainWindowKind kind = GrainWindowKind::Hann;
  std::array<std::uint8_t, 11> padding{};
};
static_assert(sizeof(GrainWindowEntry) == 32);

struct GrainWindowCell {
  std::uint64_t key = 0;  // id x 2^32 + index
  double value = 0.0;
};
static_assert(sizeof(GrainWindowCell) == 16);

struct GrainWindowClaim {
  GrainWindowShape shape;
  std::uint32_t id = 0;   // 0: no memo id
  bool masked = false;    // cells indexed by the index AND the memo's mask
  bool prepared = false;  // values from the prepared table
};

struct GrainWindowMemo {
  std::optional<SharedBlock<PreparedGrainWindow>> prepared;
  std::vector<GrainWindowEntry> entries;  // w
  std::vector<GrainWindowCell> cells;     // v
  std::uint64_t mask = 0;
  std::uint64_t cursor = 0;
  std::uint32_t next_id = 1;  // 0 once ids run out

  // Construction thread: w entries and v cells, all empty.
  GrainWindowMemo(const GrainLayout& layout, std::optional<SharedBlock<PreparedGrainWindow>> window);

  // The window of a grain born with `shape`, `interval` samples after the
  // last launch.
  GrainWindowClaim claim(const GrainWindowShape& shape, double interval) noexcept;
  // The window value at index c of a grain, `active` grains sounding at the
  // start of the sample.
  double value(const GrainWindowClaim& claim, std::uint64_t c, std::uint64_t active) noexcept;
  // Entries, cells, mask, cursor and next id; the prepared window stays.
  void copy_state_from(const GrainWindowMemo& twin) noexcept;
};

}  // namespace tambrelo
