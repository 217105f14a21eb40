#pragma once
// Bernstein moments of aligned power-of-two blocks of cells, and their
// transfer onto a piece of the sample interval. When the phase crosses many
// cells in one sample, a whole block's moments are carried over at once
// instead of one cell at a time. The transfer is the transpose of de
// Casteljau subdivision, as two lifts in interval arithmetic. Pure; the tree
// is immutable and may be shared by readers on any thread.

#include <cstddef>
#include <optional>
#include <span>

#include "tambrelo/dsp/enclosure/enclosure.hpp"
#include "tambrelo/dsp/periodic/affine_moments/enclosures8.hpp"

namespace tambrelo::dsp {

// An implicit complete binary tree, breadth first: blocks of e cells (e = n,
// n/2, … 8) at indices n/e − 1 … 2n/e − 2, the block from cell s at
// n/e − 1 + s/e. Node j holds ∫ from 0 to 1 of g(u)·B_j(u) du over the block's
// own coordinate u. Built by its owner; n/4 − 1 nodes for n cells.
struct MomentTree {
  std::span<const Enclosures8> nodes;
  std::size_t cell_count = 0;  // n, a power of two >= 8

  struct Block {
    const Enclosures8* node;
    std::size_t length;  // e cells
  };

  std::size_t node_count() const noexcept { return nodes.size(); }

  // The largest block that starts at cell s, is aligned to its own size and
  // holds at most min(n − s, c) cells, never fewer than 8. Nothing for c < 8,
  // an s that is not a multiple of 8, or s >= n. An index beyond the nodes is
  // a broken invariant of the tree's builder and stops the program.
  static std::optional<Block> aligned_block(const MomentTree& tree, std::size_t s, std::size_t c) noexcept;
};

// Seen from a parent span of which the piece occupies [0, s]:
// for each k, Σ over j >= k of C(j, k)·s^k·(1 − s)^(j − k)·m_j.
std::optional<Enclosures8> bernstein7_lift_prefix(const Enclosures8& m, Enclosure s) noexcept;
// The same for a piece occupying [t, 1].
std::optional<Enclosures8> bernstein7_lift_suffix(const Enclosures8& m, Enclosure t) noexcept;

// The block's moments carried onto the piece of the sample interval from t0
// to t1 (normalised time), the block reversed when mirrored (the phase runs
// through it from its end to its start). Nothing for invalid times, a piece
// the routes cannot place, or a non-finite bound.
std::optional<Enclosures8> bernstein7_transfer_moments(const Enclosures8& node, Enclosure t0, Enclosure t1,
                                                       bool mirror) noexcept;

}  // namespace tambrelo::dsp
