#pragma once
// The parameter lists of every node kind as constant tables, and the lookup of
// a parameter key (code, group) to its column. Nothing here allocates.

#include <cstdint>
#include <optional>
#include <span>

#include "tambrelo/synth/modular/node_kind.hpp"
#include "tambrelo/synth/modular/parameter_descriptor.hpp"

namespace tambrelo {

// The kind's rows in column order; empty for the kinds without parameters and
// for counts outside their range.
std::span<const ParameterDescriptor> parameter_descriptors(const NodeKind& kind) noexcept;

// The column of the first row whose key matches, or none. Grouped kinds find
// it by their group layout; the rest scan.
std::optional<std::uint32_t> parameter_column(const NodeKind& kind, std::uint8_t code, std::uint8_t group) noexcept;

// The same answer by a linear scan of the rows, for every kind.
std::optional<std::uint32_t> parameter_column_by_scan(const NodeKind& kind, std::uint8_t code,
                                                      std::uint8_t group) noexcept;

// The row test of every search: the code, and for a grouped code the group too.
bool descriptor_matches_code(const ParameterDescriptor& row, std::uint8_t code, std::uint8_t group) noexcept;

// The columns of the kinds whose lists grow with their item count n (steps
// 1..32, segments 1..64, partials 1..64): the fixed head rows by code, then
// the item rows of item `group` below n; none outside those.
std::optional<std::uint32_t> control_sequencer_column(std::uint32_t n, std::uint8_t code, std::uint8_t group) noexcept;
std::optional<std::uint32_t> function_generator_column(std::uint32_t n, std::uint8_t code, std::uint8_t group) noexcept;
std::optional<std::uint32_t> additive_column(std::uint32_t n, std::uint8_t code, std::uint8_t group) noexcept;

}  // namespace tambrelo
