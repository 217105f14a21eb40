/*
 * Supplies window values to grains from a prepared table, from a cache of computed cells or
 * straight from the formula. claim settles the route for a shape, and value then takes that claim
 * with each position, so a claim has to come first. Cells carry the claim's id in their key, which
 * lets several shapes share the storage without mixing values. A miss computes the value and
 * overwrites the cell.
 */
#include "tambrelo/synth/sample/grain_memo.hpp"

#include <algorithm>

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

namespace {

bool same_key(const GrainWindowShape& shape, const PreparedGrainWindowKey& key) noexcept { return shape.key() == key; }

bool same_entry(const GrainWindowEntry& entry, const GrainWindowShape& shape) noexcept {
  return entry.id != 0 && entry.length == shape.length && entry.width_bits == shape.width_bits &&
         entry.peak_bits == shape.peak_bits && entry.kind == shape.kind;
}

}  // namespace

GrainWindowMemo::GrainWindowMemo(const GrainLayout& layout, std::optional<SharedBlock<PreparedGrainWindow>> window)
    : prepared(std::move(window)), entries(layout.window_entries), cells(layout.cell_count), mask(layout.mask) {}

GrainWindowClaim GrainWindowMemo::claim(const GrainWindowShape& shape, double interval) noexcept {
  GrainWindowClaim c;
  c.shape = shape;
  // 1.
  if (prepared && same_key(shape, (*prepared)->key)) {
    c.prepared = true;
    return c;
  }
  // 2.
  if (!entries.empty() && shape.kind != GrainWindowKind::Triangle) {
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const GrainWindowEntry& e) { return same_entry(e, shape); });
    if (found != entries.end()) {
      c.id = found->id;
    } else if (next_id != 0) {
      // After id 0xFFFFFFFF the counter rests at 0. From then on a shape not found in entries
      // keeps id 0, and value computes it directly.
      c.id = next_id;
      next_id = next_id == 0xFFFFFFFFu ? 0 : next_id + 1;
      GrainWindowEntry& entry = checked_at(entries, cursor);
      entry = GrainWindowEntry{shape.length, shape.width_bits, shape.peak_bits, c.id, shape.kind, {}};
      // The slots are reused in turn. A shape whose entry was overwritten gets a new id on return,
      // so its old cells no longer match.
      cursor = (cursor + 1) % entries.size();
    }
  }
  // 3.
  c.masked = static_cast<double>(mask) + 1.0 >= static_cast<double>(entries.size()) * interval;
  return c;
}

double GrainWindowMemo::value(const GrainWindowClaim& claim, std::uint64_t c, std::uint64_t active) noexcept {
  const GrainWindowShape& shape = claim.shape;
  // 1.
  if (c == 0 || c >= shape.length - 1) return 0.0;
  // 2.
  if (claim.prepared) {
    const std::vector<double>& table = (*prepared)->values;
    return c < table.size() ? table[c] : shape.value(c);
  }
  // 3., 4.
  if (active <= 3 || claim.id == 0 || c >= (std::uint64_t{1} << 32)) return shape.value(c);
  // 5.
  if (!claim.masked && c >= cells.size()) return shape.value(c);
  GrainWindowCell& cell = checked_at(cells, claim.masked ? (c & mask) : c);
  // 6.
  const std::uint64_t key = (std::uint64_t{claim.id} << 32) + c;
  if (cell.key == key) return cell.value;
  cell = {key, shape.value(c)};
  return cell.value;
}

void GrainWindowMemo::copy_state_from(const GrainWindowMemo& twin) noexcept {
  // The copies write into existing storage, so both memos need equal sizes. The prepared table is
  // not copied.
  TAMBRELO_INVARIANT(entries.size() == twin.entries.size() && cells.size() == twin.cells.size(),
                     "checkpoint grain window memo");
  std::copy(twin.entries.begin(), twin.entries.end(), entries.begin());
  std::copy(twin.cells.begin(), twin.cells.end(), cells.begin());
  mask = twin.mask;
  cursor = twin.cursor;
  next_id = twin.next_id;
}

}  // namespace tambrelo
