/*
 * Works out the storage a program's shared tables, wavetable bindings and grain windows need, then
 * builds them against a reservation of exactly that size. Planning walks the program and records a
 * slot or row for each item together with a running total; preparation walks the same plan and
 * splits each share off the reservation until nothing is left. The two passes must therefore agree
 * on every condition and size, or an invariant stops preparation. The finished resources can be
 * shared, which copies handles instead of building the contents again.
 */
#include "tambrelo/synth/modular/storage/program_resources.hpp"

#include <cmath>
#include <utility>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/fp_state.hpp"
#include "tambrelo/base/invariant.hpp"
#include "tambrelo/synth/modular/control_law.hpp"

namespace tambrelo {
namespace {

using reconstruction::PrefilterTables;
using reconstruction::ReconstructionTables;
using reconstruction::UnboundWavetableGeometry;
using reconstruction::WavetableBandEntry;
using reconstruction::WavetableGeometry;

constexpr std::uint64_t kBandEntryBytes = 32;
// Band storage is budgeted as 32 bytes per entry, so a change to the entry's size must fail the
// build here rather than skew the plan.
static_assert(sizeof(WavetableBandEntry) == kBandEntryBytes);

bool any_source_law(const ModularProgram& program, bool moment_only) noexcept {
  for (const ProgramNode& node : program.nodes) {
    const SourceLaw law = node.laws.source_law;
    // With moment_only the search is for Moment20 alone; otherwise any law but LegacyPoint counts.
    // Planning and preparation both ask through this function, which keeps their choice of shared
    // tables the same.
    if (moment_only ? law == SourceLaw::Moment20 : law != SourceLaw::LegacyPoint) return true;
  }
  return false;
}

// Adds to the running total; false on overflow.
bool add(StorageSize& total, StorageSize more) noexcept {
  const auto sum = checked_add(total, more);
  if (!sum) return false;
  // The total is written only after the sum has succeeded, so a failed addition leaves it
  // unchanged.
  total = *sum;
  return true;
}

// Splits exactly `size` off the reservation, or stops with the phrase.
SynthesisReservation carve(SynthesisReservation& from, StorageSize size, const char* phrase) {
  auto part = from.split_off(size.bytes, size.allocations);
  TAMBRELO_INVARIANT(part.has_value(), phrase);
  return std::move(*part);
}

// A reservation of that size when one is given; none leaves the block unbudgeted.
std::optional<SynthesisReservation> carve_optional(SynthesisReservation* from, StorageSize size, const char* phrase) {
  if (from == nullptr) return std::nullopt;
  return carve(*from, size, phrase);
}

constexpr const char* kConsumedSplit = "consumed resource layout split";

// The window rows of the program's granular nodes, counted once per key.
bool plan_windows(ResourcePlan& plan, const ModularProgram& program, float sample_rate, const MacroValues& macros) {
  // The budget counts window values across the whole program and is spent in node order, so
  // earlier granular nodes are served first.
  std::uint64_t budget = kGrainWindowBudget;
  for (std::size_t i = 0; i < program.nodes.size(); ++i) {
    const ProgramNode& node = program.nodes[i];
    const auto* granular = node.kind.get_if<NodeKind::Granular>();
    if (granular == nullptr) continue;
    std::array<float, kGranularControls> controls{};
    for (std::size_t c = 0; c < controls.size(); ++c) {
      // The window's key depends on control values with the macros applied, so a plan holds for
      // the sample rate and macros it was made with.
      controls[c] = effective_parameter_value(program, sample_rate, macros, i, c);
    }
    const std::optional<PreparedGrainWindowKey> key =
        grain_storage_layout(plan.internal_rate, granular->grains, controls);
    // A node whose layout gives no key keeps its row as constructed and gets no window; this is
    // not an error.
    if (!key) continue;
    // An earlier row with the same key lends its window.
    std::optional<std::size_t> same;
    // Only planned rows are matched, never rows that borrow, so a borrowed index leads straight to
    // an owner. If nodes 2, 5 and 7 have equal keys, both 5 and 7 refer to node 2. The owner also
    // has the lower index, which preparation relies on. Borrowing costs neither budget nor
    // storage.
    for (std::size_t k = 0; k < i && !same; ++k) {
      const auto* earlier = std::get_if<PlannedGrainWindow>(&plan.windows[k]);
      if (earlier != nullptr && earlier->key == *key) same = k;
    }
    if (same) {
      plan.windows[i] = SameGrainWindow{*same};
      continue;
    }
    // A window longer than the remaining budget is cut short. With 100 values left and a length of
    // 300, the row gets 100 values, or 800 bytes, and later nodes with new keys get no window.
    const std::uint64_t n = key->length < budget ? key->length : budget;
    if (n == 0) continue;
    budget -= n;
    PlannedGrainWindow row;
    row.values = n;
    row.value_bytes = 8 * n;
    row.block = SharedBlock<PreparedGrainWindow>::reserved_storage_size();
    row.total = row.block;
    row.key = *key;
    // The row's total is the shared block plus one allocation for the values. It is completed
    // before it joins the plan's total, and preparation later splits off this same sum in one
    // piece.
    if (!add(row.total, {row.value_bytes, 1}) || !add(plan.total, row.total)) return false;
    plan.window_value_bytes += row.value_bytes;
    plan.windows[i] = row;
  }
  return true;
}

}  // namespace

ResourceShape resource_shape(const ModularProgram& program) noexcept {
  // Window slots and comb layouts are both held one per node, used or not, so a node's index finds
  // its entry directly. Five nodes and two wavetables give {5, 5, 2}.
  return {program.nodes.size(), program.nodes.size(), program.wavetables.size()};
}

StorageSize resource_slot_storage(const ResourceShape& shape) noexcept {
  // An empty list costs no allocation. A program with nodes but no wavetables thus counts two
  // allocations, not three. This slot storage is separate from the plan's total, which covers only
  // the blocks and their contents.
  const auto list = [](std::size_t count, std::size_t each) { return StorageSize{count * each, count != 0 ? 1u : 0u}; };
  const StorageSize parts[] = {list(shape.window_slots, sizeof(GrainWindowSlot)),
                               list(shape.comb_layouts, sizeof(std::optional<CombLayout>)),
                               list(shape.wavetables, sizeof(WavetableHandle))};
  StorageSize total;
  for (const StorageSize& part : parts) total = {total.bytes + part.bytes, total.allocations + part.allocations};
  return total;
}

tl::expected<ResourcePlan, StorageLayoutError> plan_program_resources(const SharedBlock<ModularProgram>& program,
                                                                      float sample_rate, const MacroValues& macros) {
  const ModularProgram& p = *program;
  // 1. Shape
  if (p.nodes.size() > kMaxProgramNodes || p.wavetables.size() > kMaxProgramWavetables) {
    return tl::unexpected(StorageLayoutError::InvalidShape);
  }
  // The plan keeps its own handle to the program, because preparation reads the program again
  // through it.
  ResourcePlan plan{program.clone(), {}, {}, {}, 0, 0.0f};
  const auto overflow = tl::unexpected(StorageLayoutError::CapacityOverflow);
  // 2. Internal rate
  plan.internal_rate = sample_rate * static_cast<float>(p.oversampling_factor());
  // 3. The anchor and the shared tables
  plan.total = SharedBlock<ResourceAnchor>::reserved_storage_size();
  if (any_source_law(p, false)) {
    if (!add(plan.total, SharedBlock<ReconstructionTables>::reserved_storage_size()) ||
        !add(plan.total, SharedBlock<HostReturnPlan>::reserved_storage_size())) {
      return overflow;
    }
  }
  if (any_source_law(p, true) && !add(plan.total, SharedBlock<PrefilterTables>::reserved_storage_size())) {
    return overflow;
  }
  // 4. Wavetables: bound only at a usable rate in the default arithmetic
  const double binding_rate = 32.0 * static_cast<double>(plan.internal_rate);
  const bool usable_rate = std::isfinite(binding_rate) && binding_rate > 0.0;
  const bool default_state = fp_state_is_default();
  for (std::size_t i = 0; i < p.wavetables.size(); ++i) {
    // A wavetable without an asset keeps its slot as constructed; it is neither planned nor
    // refused, and adds nothing to the total.
    if (i >= p.wavetable_assets.size() || !p.wavetable_assets[i]) continue;
    if (!usable_rate || !default_state) {
      // Code 0 means an unusable rate and code 1 a floating-point state that is not the default;
      // the rate wins when both apply. A refusal does not fail the plan, and it reserves no
      // storage.
      plan.wavetables[i] = RefusedWavetable{static_cast<std::uint8_t>(usable_rate ? 1 : 0)};
      continue;
    }
    const UnboundWavetableGeometry& geometry = p.wavetable_assets[i]->geometry;
    const std::uint64_t bands = geometry.level_count;
    // Below 2^58 bands, 32 bytes each stay under 2^63, so the product on the next line cannot
    // wrap.
    TAMBRELO_INVARIANT(bands < (std::uint64_t{1} << 58), "validated template has addressable mip geometry");
    PlannedWavetable slot{geometry, binding_rate, bands, kBandEntryBytes * bands};
    if (!add(plan.total, SharedBlock<WavetableGeometry>::reserved_storage_size()) ||
        !add(plan.total, UnboundWavetableGeometry::planned_storage(bands))) {
      return overflow;
    }
    plan.wavetables[i] = std::move(slot);
  }
  // 5. Grain windows
  if (!plan_windows(plan, p, sample_rate, macros)) return overflow;
  return plan;
}

std::vector<WavetableHandle> prepare_wavetable_resources(const ResourcePlan& plan, std::size_t count,
                                                         SynthesisReservation* reservation) {
  std::vector<WavetableHandle> handles(count);
  for (std::size_t i = 0; i < count; ++i) {
    const WavetableSlot& slot = checked_at(plan.wavetables, i);
    if (const auto* refused = std::get_if<RefusedWavetable>(&slot)) handles[i] = *refused;
    const auto* planned = std::get_if<PlannedWavetable>(&slot);
    if (planned == nullptr) continue;
    // Both shares are split off before binding is tried. The reservation then shrinks by the
    // planned amount even when binding fails, which the final check for an empty reservation
    // depends on.
    std::optional<SynthesisReservation> block =
        carve_optional(reservation, SharedBlock<WavetableGeometry>::reserved_storage_size(), kConsumedSplit);
    std::optional<SynthesisReservation> bands =
        carve_optional(reservation, UnboundWavetableGeometry::planned_storage(planned->bands), kConsumedSplit);
    // The plan is const, so the rate and byte count are set on a copy of its geometry.
    UnboundWavetableGeometry geometry = planned->geometry;
    geometry.sample_rate = planned->binding_rate;
    geometry.planned_bytes = planned->band_bytes;
    // A failed binding gives its band storage back as the lease drops; the
    // unused block share goes with it.
    auto bound = WavetableGeometry::bind_rate(geometry, std::move(bands));
    if (!bound) {
      handles[i] = RefusedWavetable{static_cast<std::uint8_t>(bound.error())};
      continue;
    }
    handles[i] = SharedBlock<WavetableGeometry>::new_reserved(std::move(block), std::move(*bound));
  }
  return handles;
}

std::vector<std::optional<CombLayout>> plan_comb_layouts(const ModularProgram& program, float internal_rate) {
  std::vector<std::optional<CombLayout>> layouts(program.nodes.size());
  for (std::size_t i = 0; i < program.nodes.size(); ++i) {
    const auto* comb = program.nodes[i].kind.get_if<NodeKind::CombResonator>();
    if (comb == nullptr) continue;
    const auto rate = static_cast<double>(internal_rate);
    const std::uint16_t minimum = comb->minimum_frequency_hz;
    constexpr const char* kBounded = "prepared comb construction and bounded internal sample rate";
    // These bounds keep the capacity small and the conversion to an integer well defined. They
    // apply only when the program has a comb node, since other nodes are skipped above.
    TAMBRELO_INVARIANT(std::isfinite(rate) && rate >= 8000.0 && rate <= 1'536'000.0, kBounded);
    TAMBRELO_INVARIANT(minimum >= 20 && minimum <= 1000, kBounded);
    // At most 76,804 samples, far inside every width.
    const auto capacity = static_cast<std::size_t>(std::ceil(rate / minimum)) + 4;
    layouts[i] = CombLayout{rate, minimum, capacity, 8 * capacity};
  }
  return layouts;
}

std::vector<double> build_grain_window(const PreparedGrainWindowKey& key, std::uint64_t values) {
  TAMBRELO_INVARIANT(values <= key.length, "grain window within its length");
  // The shape comes from the full key, not from the number of values. A window cut to 100 of 300
  // values is the first third of the curve, not a squeezed copy of it.
  const GrainWindowShape shape = GrainWindowShape::from_key(key);
  std::vector<double> out(values);
  for (std::uint64_t i = 0; i < values; ++i) out[i] = shape.value(i);
  return out;
}

std::vector<GrainWindowSlot> empty_shared_slots(std::size_t count) { return std::vector<GrainWindowSlot>(count); }

std::vector<GrainWindowSlot> clone_shared_slots(std::span<const GrainWindowSlot> slots) {
  return {slots.begin(), slots.end()};
}

std::vector<WavetableHandle> clone_prepared_handles(std::span<const WavetableHandle> handles) {
  return {handles.begin(), handles.end()};
}

std::vector<std::optional<CombLayout>> clone_comb_layouts(std::span<const std::optional<CombLayout>> layouts) {
  return {layouts.begin(), layouts.end()};
}

PreparedResources prepare_program_resources(const ResourcePlan& plan, const ResourceShape& shape,
                                            std::optional<SynthesisReservation> reservation) {
  const ModularProgram& program = *plan.program;
  // 1. The reservation and the shape
  TAMBRELO_INVARIANT(!reservation || reservation->size() == plan.total, "resource reservation matches its plan");
  TAMBRELO_INVARIANT(shape == resource_shape(program), "resource shape matches its program");
  // This points into the local reservation, and each split shrinks what it points to. It must not
  // be used after the reservation is reset near the end.
  SynthesisReservation* from = reservation ? &*reservation : nullptr;
  // 2. Shared tables
  std::optional<SharedBlock<ReconstructionTables>> tables;
  std::optional<SharedBlock<HostReturnPlan>> host_return;
  std::optional<SharedBlock<PrefilterTables>> prefilter;
  // The same tests as in planning; a differing condition would leave bytes over or run the
  // reservation short.
  if (any_source_law(program, false)) {
    tables = ReconstructionTables::build(
        carve_optional(from, SharedBlock<ReconstructionTables>::reserved_storage_size(), kConsumedSplit));
    host_return = SharedBlock<HostReturnPlan>::new_reserved(
        carve_optional(from, SharedBlock<HostReturnPlan>::reserved_storage_size(), kConsumedSplit),
        build_host_return_plan());
  }
  if (any_source_law(program, true)) {
    prefilter = PrefilterTables::build(
        carve_optional(from, SharedBlock<PrefilterTables>::reserved_storage_size(), kConsumedSplit));
  }
  // 3. Wavetables
  std::vector<WavetableHandle> wavetables = prepare_wavetable_resources(plan, shape.wavetables, from);
  // 4. Comb layouts
  std::vector<std::optional<CombLayout>> combs = plan_comb_layouts(program, plan.internal_rate);
  // 5. Grain windows
  std::vector<GrainWindowSlot> windows = empty_shared_slots(shape.window_slots);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const GrainWindowRow& row = checked_at(plan.windows, i);
    if (const auto* same = std::get_if<SameGrainWindow>(&row)) {
      // The owner has a lower index, so this ascending loop has already filled its slot. Walking
      // the nodes in another order could copy an empty one.
      windows[i] = checked_at(windows, same->node);
      continue;
    }
    const auto* planned = std::get_if<PlannedGrainWindow>(&row);
    if (planned == nullptr) continue;
    std::optional<SynthesisReservation> block;
    std::optional<SynthesisReservation> lease;
    if (from != nullptr) {
      // The row's share is split twice: the block comes off first, and what remains becomes the
      // lease that travels with the values. For 100 values the lease is left with 800 bytes and
      // one allocation.
      SynthesisReservation share = carve(*from, planned->total, "checked grain-window owner split");
      TAMBRELO_INVARIANT((share.size() == StorageSize{planned->block.bytes + planned->value_bytes, 2}),
                         "grain-window reservation must match plan");
      block = carve(share, planned->block, kConsumedSplit);
      lease = std::move(share);
    }
    PreparedGrainWindow window{build_grain_window(planned->key, planned->values), planned->key, std::move(lease)};
    windows[i] = SharedBlock<PreparedGrainWindow>::new_reserved(std::move(block), std::move(window));
  }
  // 6. The anchor last; nothing may be left
  std::optional<SynthesisReservation> anchor_share =
      carve_optional(from, SharedBlock<ResourceAnchor>::reserved_storage_size(), kConsumedSplit);
  // The anchor's share must already be out when this runs. Anything left over means that planning
  // counted something preparation did not build.
  TAMBRELO_INVARIANT(!reservation || reservation->size() == StorageSize{}, "resource reservation fully consumed");
  reservation.reset();
  return PreparedResources{std::move(tables),
                           std::move(prefilter),
                           std::move(host_return),
                           std::move(windows),
                           std::move(combs),
                           std::move(wavetables),
                           SharedBlock<ResourceAnchor>::new_reserved(std::move(anchor_share), ResourceAnchor{}),
                           plan.window_value_bytes,
                           plan.internal_rate};
}

PreparedResources::PreparedResources(std::optional<SharedBlock<ReconstructionTables>> reconstruction,
                                     std::optional<SharedBlock<PrefilterTables>> prefilter,
                                     std::optional<SharedBlock<HostReturnPlan>> host_return,
                                     std::vector<GrainWindowSlot> grain_windows,
                                     std::vector<std::optional<CombLayout>> comb_layouts,
                                     std::vector<WavetableHandle> wavetables, SharedBlock<ResourceAnchor> anchor,
                                     std::uint64_t window_value_bytes, float internal_rate)
    : reconstruction(std::move(reconstruction)),
      prefilter(std::move(prefilter)),
      host_return(std::move(host_return)),
      grain_windows(std::move(grain_windows)),
      comb_layouts(std::move(comb_layouts)),
      wavetables(std::move(wavetables)),
      anchor(std::move(anchor)),
      window_value_bytes(window_value_bytes),
      internal_rate(internal_rate) {}

PreparedResources::~PreparedResources() {
  // Clearing here fixes the release order: wavetables and windows go before the shared tables, and
  // the anchor, a member not touched here, goes after them all. Without this body the order would
  // follow the member declarations.
  wavetables.clear();
  grain_windows.clear();
  host_return.reset();
  prefilter.reset();
  reconstruction.reset();
}

PreparedResources PreparedResources::share(const ResourceShape& shape) const {
  // The caller's shape must match the lists held here, since their entries are found by node and
  // wavetable index.
  TAMBRELO_INVARIANT(shape == (ResourceShape{grain_windows.size(), comb_layouts.size(), wavetables.size()}),
                     "shared resources keep their shape");
  return PreparedResources{reconstruction,
                           prefilter,
                           host_return,
                           clone_shared_slots(grain_windows),
                           clone_comb_layouts(comb_layouts),
                           clone_prepared_handles(wavetables),
                           anchor.clone(),
                           window_value_bytes,
                           internal_rate};
}

}  // namespace tambrelo
