#pragma once
// The builders that turn a voice storage plan, the prepared resources and the
// nodes' authored values into a voice's arrays: the voices of a pool, the
// node storage rows with their seeds, zeroed signal arrays and the extra
// active-mask words. Each allocates exactly what the plan counted for it.
// Construction thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tambrelo/dsp/shared_block.hpp"
#include "tambrelo/synth/modular/modular_program.hpp"
#include "tambrelo/synth/modular/nodes/node_storage.hpp"
#include "tambrelo/synth/modular/runtime/modular_voice.hpp"
#include "tambrelo/synth/modular/storage/program_resources.hpp"
#include "tambrelo/synth/modular/storage/voice_storage_plan.hpp"

namespace tambrelo {

// The node's odd 32-bit seed for a voice: (seed word x 0x85EBCA6B) XOR
// (voice x 0x9E3779B9 + 0x9E3779B9), bit 0 set; wrapping arithmetic.
std::uint32_t node_seed(std::uint32_t seed_word, std::uint64_t voice_index) noexcept;

// Node i's share of the prepared resources and the program's assets.
NodeResources node_resources(const ModularProgram& program, const PreparedResources& resources, std::size_t node);

// One row per program node, in program order, from the node's authored
// values; stops with "compiled node storage row" when a plan row is missing.
std::vector<NodeStorage> build_node_storage_rows(const ModularProgram& program, std::uint64_t voice_index,
                                                 float sample_rate, const PreparedResources& resources,
                                                 std::span<const NodeStoragePlan> rows);

// Voices 0 .. count - 1, each taking one more reference on the program.
std::vector<ModularVoice> build_modular_voices(std::uint64_t count, const SharedBlock<ModularProgram>& program,
                                               const PreparedResources& resources, const VoiceStoragePlan& plan);

}  // namespace tambrelo
