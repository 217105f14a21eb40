#pragma once
// The toolkit's fade in linear light (Color32::linear_multiply) for many
// colours at one factor, each channel byte converted once: a trace meets each
// byte value many times, and the painters fade by the same few factors every
// frame, so the last few factors' conversions are kept (per thread). The
// bytes are exactly linear_multiply's.

#include <array>
#include <cstdint>

#include "tambrelo/toolkit/color.hpp"

namespace tambrelo::widgets {

class LinearFade {
 public:
  explicit LinearFade(float k);

  toolkit::Color32 operator()(toolkit::Color32 c) {
    if (!(k_ > 0.0f)) {
      return toolkit::TRANSPARENT;
    }
    return toolkit::Color32::from_rgba_premultiplied(channel(c.r), channel(c.g), channel(c.b), alpha(c.a));
  }

  // Byte conversions at one factor; -1 where not yet converted.
  struct Table {
    float k = 0.0f;
    bool used = false;
    std::array<std::int16_t, 256> channels;
    std::array<std::int16_t, 256> alphas;
  };

 private:
  std::uint8_t channel(std::uint8_t byte) {
    std::int16_t& v = table_->channels[byte];
    if (v < 0) {
      v = toolkit::gamma_u8_from_linear_f32(toolkit::linear_f32_from_gamma_u8(byte) * k_);
    }
    return static_cast<std::uint8_t>(v);
  }
  std::uint8_t alpha(std::uint8_t byte) {
    std::int16_t& v = table_->alphas[byte];
    if (v < 0) {
      v = toolkit::Color32::from_black_alpha(byte).linear_multiply(k_).a;
    }
    return static_cast<std::uint8_t>(v);
  }

  float k_;
  Table* table_;
};

}  // namespace tambrelo::widgets
