/*
 * Turns a program and its prepared resources into per-voice state. For each node, the row builder
 * derives a seed from the node and voice index, gathers pointers to the resources that node uses,
 * and passes both on with the node's plan row. Another builder creates a group of voices that all
 * draw on the same prepared resources.
 */
#include "tambrelo/synth/modular/storage/voice_builders.hpp"

#include "tambrelo/base/checked_index.hpp"
#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

std::uint32_t node_seed(std::uint32_t seed_word, std::uint64_t voice_index) noexcept {
  // Unsigned arithmetic wraps by design, and only the low 32 bits of the voice index count. The
  // final OR makes the seed odd and so never zero. With a seed word of 0, voice 0 gets 0x9E3779B9
  // and voice 1 gets 0x3C6EF373.
  const std::uint32_t voice = static_cast<std::uint32_t>(voice_index) * 0x9E3779B9u + 0x9E3779B9u;
  return ((seed_word * 0x85EBCA6Bu) ^ voice) | 1u;
}

NodeResources node_resources(const ModularProgram& program, const PreparedResources& resources, std::size_t node) {
  // The pointers gathered here lead into program and resources without copying, so both must stay
  // alive and in place while the result is used.
  NodeResources r;
  if (node < resources.comb_layouts.size() && resources.comb_layouts[node]) r.comb = &*resources.comb_layouts[node];
  if (node < resources.grain_windows.size() && resources.grain_windows[node]) {
    r.grain_window = &*resources.grain_windows[node];
  }
  if (const auto* wavetable = checked_at(program.nodes, node).kind.get_if<NodeKind::Wavetable>()) {
    const std::size_t bank = wavetable->bank.value;
    // A refused wavetable is still passed on, so the node's storage can tell a refusal from an
    // absent table.
    if (bank < resources.wavetables.size() && !std::holds_alternative<std::monostate>(resources.wavetables[bank])) {
      r.wavetable = &resources.wavetables[bank];
    }
    if (bank < program.wavetable_assets.size() && program.wavetable_assets[bank]) {
      r.wavetable_asset = &*program.wavetable_assets[bank];
    }
  }
  if (const auto* player = checked_at(program.nodes, node).kind.get_if<NodeKind::SamplePlayer>()) {
    // A sample index must be in range, unlike a wavetable or spectrum bank, where a missing entry
    // simply leaves the pointer unset.
    r.sample = &checked_at(program.samples, player->sample.value);
  }
  if (const auto* granular = program.nodes[node].kind.get_if<NodeKind::Granular>()) {
    r.sample = &checked_at(program.samples, granular->sample.value);
  }
  if (const auto* morph = checked_at(program.nodes, node).kind.get_if<NodeKind::SpectralMorph>()) {
    const std::size_t bank = morph->bank.value;
    if (bank < program.spectra.size() && program.spectra[bank]) r.spectrum = &*program.spectra[bank];
  }
  if (resources.reconstruction) r.reconstruction = &*resources.reconstruction;
  if (resources.prefilter) r.prefilter = &*resources.prefilter;
  if (resources.host_return) r.host_return = &*resources.host_return;
  return r;
}

std::vector<NodeStorage> build_node_storage_rows(const ModularProgram& program, std::uint64_t voice_index,
                                                 float sample_rate, const PreparedResources& resources,
                                                 std::span<const NodeStoragePlan> rows) {
  const std::size_t count = program.nodes.size();
  TAMBRELO_INVARIANT(count <= kMaxProgramNodes, "index out of bounds");
  std::vector<NodeStorage> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // 1. The plan row
    TAMBRELO_INVARIANT(i < rows.size(), "compiled node storage row");
    const ProgramNode& node = program.nodes[i];
    // 2. The seed, 3. the node's resources, 4. its storage
    out.push_back(build_node_storage(node, static_cast<double>(sample_rate), node_seed(node.seed, voice_index),
                                     node.values, node_resources(program, resources, i), rows[i]));
  }
  return out;
}

std::vector<ModularVoice> build_modular_voices(std::uint64_t count, const SharedBlock<ModularProgram>& program,
                                               const PreparedResources& resources, const VoiceStoragePlan& plan) {
  std::vector<ModularVoice> voices;
  voices.reserve(count);
  // Each voice gets its own program handle and its position as index, so a count of 4 gives
  // indices 0 to 3. A count of zero gives an empty list.
  for (std::uint64_t i = 0; i < count; ++i) voices.emplace_back(program.clone(), i, resources, plan);
  return voices;
}

}  // namespace tambrelo
