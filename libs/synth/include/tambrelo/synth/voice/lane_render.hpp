#pragma once
// Rendering a pool's sounding voices through a SIMD lane kernel: the voices,
// in pool order, fill the lanes of consecutive blocks; the kernel renders the
// blocks; the voices take their state back; and the lane outputs are added
// into the scratch buffers in pool order, as the voices would have added
// themselves one by one. Audio thread; nothing allocates.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tambrelo/synth/voice/lane_mix.hpp"
#include "tambrelo/synth/voice/voice_pool.hpp"

namespace tambrelo {

// How many voices went into lanes, and into how many blocks.
struct LaneLoad {
  std::size_t voices = 0;
  std::size_t blocks = 0;
};

// The sounding voices, in pool order, into consecutive lanes: load(voice,
// block, lane) puts one in; finish(block, filled) then marks how many lanes of
// each used block hold voices and parks the rest. `lane_voices` gets the voice
// index of each lane.
template <class Voice, class Block, class Load, class Finish>
LaneLoad load_voices_into_lanes(std::span<Voice> voices, std::span<Block> blocks, std::span<std::uint8_t> lane_voices,
                                std::size_t lanes, Load&& load, Finish&& finish) noexcept {
  LaneLoad used;
  for (std::size_t v = 0; v < voices.size(); ++v) {
    if (!voices[v].active()) continue;
    load(voices[v], blocks[used.voices / lanes], used.voices % lanes);
    lane_voices[used.voices] = static_cast<std::uint8_t>(v);
    ++used.voices;
  }
  used.blocks = (used.voices + lanes - 1) / lanes;
  for (std::size_t b = 0; b < used.blocks; ++b) finish(blocks[b], std::min(lanes, used.voices - b * lanes));
  return used;
}

// Every loaded voice takes its state back (voice.store_lane(block, lane)).
template <class Voice, class Block>
void store_voices_from_lanes(std::span<Voice> voices, std::span<const Block> blocks,
                             std::span<const std::uint8_t> lane_voices, std::size_t lanes, LaneLoad used) noexcept {
  for (std::size_t i = 0; i < used.voices; ++i) voices[lane_voices[i]].store_lane(blocks[i / lanes], i % lanes);
}

// The whole mono pass: load, kernel(blocks, count), store, then the lane
// outputs (each block's `out`) added into the left scratch buffer in pool
// order, through the tier's mix, and copied to the right one. Both scratch
// buffers must come cleared.
template <class Voice, class Block, class Load, class Finish, class Kernel>
void render_voices_in_lanes(SimdTier tier, std::span<Voice> voices, std::span<Block> blocks,
                            std::span<std::uint8_t> lane_voices, std::size_t lanes, std::span<float> left,
                            std::span<float> right, Load&& load, Finish&& finish, Kernel&& kernel) noexcept {
  const LaneLoad used = load_voices_into_lanes(voices, blocks, lane_voices, lanes, load, finish);
  if (used.voices == 0) return;
  kernel(blocks.data(), used.blocks);
  store_voices_from_lanes(voices, std::span<const Block>(blocks), std::span<const std::uint8_t>(lane_voices), lanes,
                          used);
  std::array<LaneOutput, kMaxPoolVoices> outputs{};
  for (std::size_t b = 0; b < used.blocks; ++b) outputs[b] = {blocks[b].out, blocks[b].voices};
  add_lanes_in_order(tier, left, std::span<const LaneOutput>(outputs.data(), used.blocks));
  // Both channels received the same sums from the same zeros.
  std::copy(left.begin(), left.end(), right.begin());
}

}  // namespace tambrelo
