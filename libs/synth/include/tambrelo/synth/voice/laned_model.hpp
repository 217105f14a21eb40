#pragma once
// A pooled model whose voices render in SIMD lanes where the machine's tier
// has a lane kernel for them, and one by one where it has none. The blocks
// and the record of each lane's voice are sized for the whole pool when the
// model is built, so rendering allocates nothing.
//
// `Model` supplies render_lanes(left, right): every sounding voice of one
// sub-block through its kernel into the cleared scratch spans.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tambrelo/base/cpu_features.hpp"
#include "tambrelo/synth/voice/polyphonic_model.hpp"

namespace tambrelo {

template <class Model, ModelVoice V, class Tier, class Block>
class LanedModel : public PolyphonicModel<V> {
 public:
  void render(std::span<float> left, std::span<float> right) noexcept override {
    if (!lanes_) return PolyphonicModel<V>::render(left, right);
    this->render_through(
        left, right, [this](std::span<float> l, std::span<float> r) { static_cast<Model*>(this)->render_lanes(l, r); });
  }

  // The SIMD tier chosen when the model was built.
  SimdTier simd_tier() const noexcept { return tier_; }

 protected:
  // `lane_tier` gives a tier's kernel, or none where the tier has no lanes.
  LanedModel(std::vector<V> voices, float sample_rate, float gain, std::optional<Tier> (*lane_tier)(SimdTier) noexcept)
      : PolyphonicModel<V>(std::move(voices), sample_rate, gain),
        tier_(tambrelo::simd_tier()),
        lanes_(lane_tier(tier_)),
        blocks_(lanes_ ? (this->pool_.size() + lanes_->lanes - 1) / lanes_->lanes : 0),
        lane_voices_(blocks_.size() * Block::kLanes, 0) {}

  SimdTier tier_;
  std::optional<Tier> lanes_;
  std::vector<Block> blocks_;
  std::vector<std::uint8_t> lane_voices_;  // the voice in each lane, block by block
};

}  // namespace tambrelo
