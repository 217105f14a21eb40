#pragma once
// The storage a modular program's voices share and never change while they
// play: the reconstruction, prefilter and host-return tables, every
// wavetable's geometry bound to the internal rate, the comb memory layouts
// and the prepared grain windows. It is planned with the voice storage,
// carved once from the admitted reservation, and shared with the cold twin
// by one more reference on every block. Construction thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "tambrelo/dsp/resource_pool.hpp"
#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/resource_errors.hpp"
#include "tambrelo/synth/phase_reconstruction/prefilter_tables.hpp"
#include "tambrelo/synth/phase_reconstruction/reconstruction_tables.hpp"
#include "tambrelo/synth/sample/grain_window.hpp"
#include "tambrelo/synth/source/host_return_plan.hpp"
#include "tambrelo/synth/wavetable/wavetable_geometry.hpp"

namespace tambrelo {

// The payload of the block that proves the resources were carved.
struct ResourceAnchor {};

// A grain window's values for indices 0 .. N - 1, with the key grains match.
struct PreparedGrainWindow {
  std::vector<double> values;
  PreparedGrainWindowKey key;                 // its length is the full window's, at least N
  std::optional<SynthesisReservation> lease;  // the values' storage
};

struct PlannedWavetable {
  reconstruction::UnboundWavetableGeometry geometry;  // the template
  double binding_rate = 0.0;                          // 32 x the internal rate
  std::uint64_t bands = 0;
  std::uint64_t band_bytes = 0;  // 32 per band
};

// A wavetable left unbound: 0 the rate, 1 the floating-point state, else a
// binding failure's code.
struct RefusedWavetable {
  std::uint8_t code = 0;
  friend bool operator==(const RefusedWavetable&, const RefusedWavetable&) = default;
};

using WavetableSlot = std::variant<std::monostate, PlannedWavetable, RefusedWavetable>;

// The row takes the window of an earlier node with the same key.
struct SameGrainWindow {
  std::size_t node = 0;
};

struct PlannedGrainWindow {
  std::uint64_t values = 0;       // N, at most the key's length
  std::uint64_t value_bytes = 0;  // 8 N
  StorageSize block;              // the shared block without its values
  StorageSize total;              // block and values, two allocations
  PreparedGrainWindowKey key;
};

using GrainWindowRow = std::variant<std::monostate, SameGrainWindow, PlannedGrainWindow>;

inline constexpr std::uint64_t kGrainWindowBudget = 65'536;  // values per program

struct ResourcePlan {
  SharedBlock<ModularProgram> program;
  std::array<WavetableSlot, kMaxProgramWavetables> wavetables{};
  std::array<GrainWindowRow, kMaxProgramNodes> windows{};
  StorageSize total;
  std::uint64_t window_value_bytes = 0;
  float internal_rate = 0.0f;
};

// How many slots of each list the resources hold.
struct ResourceShape {
  std::size_t window_slots = 0;
  std::size_t comb_layouts = 0;
  std::size_t wavetables = 0;
  friend bool operator==(const ResourceShape&, const ResourceShape&) = default;
};

// The shape of a program's resources.
ResourceShape resource_shape(const ModularProgram& program) noexcept;
// The storage of the resources' own slot lists, held outside the plan.
StorageSize resource_slot_storage(const ResourceShape& shape) noexcept;

using GrainWindowSlot = std::optional<SharedBlock<PreparedGrainWindow>>;
using WavetableHandle = std::variant<std::monostate, SharedBlock<reconstruction::WavetableGeometry>, RefusedWavetable>;

// Every block is released before the anchor, so the anchor's lease goes back
// to the pool last.
struct PreparedResources {
  PreparedResources(std::optional<SharedBlock<reconstruction::ReconstructionTables>> reconstruction,
                    std::optional<SharedBlock<reconstruction::PrefilterTables>> prefilter,
                    std::optional<SharedBlock<HostReturnPlan>> host_return, std::vector<GrainWindowSlot> grain_windows,
                    std::vector<std::optional<CombLayout>> comb_layouts, std::vector<WavetableHandle> wavetables,
                    SharedBlock<ResourceAnchor> anchor, std::uint64_t window_value_bytes, float internal_rate);
  PreparedResources(PreparedResources&&) noexcept = default;
  PreparedResources& operator=(PreparedResources&&) noexcept = default;
  PreparedResources(const PreparedResources&) = delete;
  PreparedResources& operator=(const PreparedResources&) = delete;
  ~PreparedResources();

  std::optional<SharedBlock<reconstruction::ReconstructionTables>> reconstruction;
  std::optional<SharedBlock<reconstruction::PrefilterTables>> prefilter;
  std::optional<SharedBlock<HostReturnPlan>> host_return;
  std::vector<GrainWindowSlot> grain_windows;           // one per node
  std::vector<std::optional<CombLayout>> comb_layouts;  // one per node
  std::vector<WavetableHandle> wavetables;              // one per program wavetable
  SharedBlock<ResourceAnchor> anchor;
  std::uint64_t window_value_bytes = 0;
  float internal_rate = 0.0f;

  // A second set of handles to the same blocks; stops unless the shape is
  // this set's.
  PreparedResources share(const ResourceShape& shape) const;
};

// The program's resources at a voice sample rate, the granular nodes' windows
// from their effective values under those macros. InvalidShape for more than
// 128 nodes or 16 wavetables, CapacityOverflow.
tl::expected<ResourcePlan, StorageLayoutError> plan_program_resources(const SharedBlock<ModularProgram>& program,
                                                                      float sample_rate, const MacroValues& macros);

// Carves every block from the reservation, which must hold exactly the plan's
// total and is empty afterwards; without one nothing is carved or leased.
PreparedResources prepare_program_resources(const ResourcePlan& plan, const ResourceShape& shape,
                                            std::optional<SynthesisReservation> reservation);

// The steps of preparation.
std::vector<WavetableHandle> prepare_wavetable_resources(const ResourcePlan& plan, std::size_t count,
                                                         SynthesisReservation* reservation);
std::vector<std::optional<CombLayout>> plan_comb_layouts(const ModularProgram& program, float internal_rate);
// The first `values` values of the window of that key.
std::vector<double> build_grain_window(const PreparedGrainWindowKey& key, std::uint64_t values);
std::vector<GrainWindowSlot> empty_shared_slots(std::size_t count);
std::vector<GrainWindowSlot> clone_shared_slots(std::span<const GrainWindowSlot> slots);
std::vector<WavetableHandle> clone_prepared_handles(std::span<const WavetableHandle> handles);
std::vector<std::optional<CombLayout>> clone_comb_layouts(std::span<const std::optional<CombLayout>> layouts);

}  // namespace tambrelo
