#pragma once
// A script of notes, releases that end inside blocks, stolen voices, the
// pedal, an all-sound-off fade, settings changes and a reset, in blocks of
// uneven sizes, played on two instruments side by side: the lane tests build
// one at a SIMD tier and one at the scalar tier and compare them after every
// block.

#include <cstdint>
#include <functional>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/instrument_probe.hpp"
#include "tambrelo/synth/engine/instrument.hpp"

namespace tambrelo::test {

struct On {
  std::uint8_t key;
  float velocity;
};
struct Off {
  std::uint8_t key;
};
struct Render {
  std::size_t frames;
};
struct SoundOff {};
struct NotesOff {};
struct Settings {
  InstrumentEvent event;
};
struct Reset {};
struct Pedal {
  bool down;
};
using Step = std::variant<On, Off, Render, SoundOff, NotesOff, Settings, Reset, Pedal>;

// 12 notes into 8 voices, releases of a few ms ending inside blocks, a fade
// that ends inside a block and notes started during it; `change` and `back`
// are two settings events.
inline std::vector<Step> lane_script(const InstrumentEvent& change, const InstrumentEvent& back) {
  std::vector<Step> s;
  for (std::uint8_t k = 0; k < 6; ++k) s.push_back(On{static_cast<std::uint8_t>(40 + 7 * k), 0.3f + 0.1f * k});
  s.push_back(Render{300});
  s.push_back(Render{37});
  for (std::uint8_t k = 0; k < 6; ++k) s.push_back(On{static_cast<std::uint8_t>(45 + 5 * k), 1.0f - 0.12f * k});
  s.push_back(Render{256});
  s.push_back(Off{40});
  s.push_back(Off{54});
  s.push_back(Off{75});
  for (int i = 0; i < 6; ++i) s.push_back(Render{101});
  s.push_back(Pedal{true});
  s.push_back(Off{61});
  s.push_back(Render{190});
  s.push_back(Pedal{false});
  s.push_back(On{54, 0.9f});  // same key again
  s.push_back(On{52, 0.0f});  // velocity 0
  s.push_back(Settings{change});
  s.push_back(Render{600});
  s.push_back(Off{47});
  s.push_back(Render{1});
  s.push_back(Render{255});
  s.push_back(SoundOff{});
  s.push_back(Render{77});
  s.push_back(On{60, 0.8f});  // during the fade
  s.push_back(Render{200});
  s.push_back(Settings{back});
  s.push_back(On{127, 1.0f});
  s.push_back(On{20, 0.05f});
  s.push_back(Render{512});
  s.push_back(NotesOff{});
  for (int i = 0; i < 8; ++i) s.push_back(Render{250});
  s.push_back(Reset{});
  s.push_back(On{64, 0.7f});
  s.push_back(Render{128});
  return s;
}

// Plays the script on both instruments; after every render the outputs must
// agree within `bound` and same_state(lanes, scalar) compares the voices.
template <class Synth>
void play_side_by_side(Synth& lanes, Synth& scalar, const std::vector<Step>& steps, float bound,
                       const std::function<void(const Synth&, const Synth&)>& same_state) {
  std::size_t render = 0;
  for (const Step& step : steps) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          for (Synth* synth : {&lanes, &scalar}) {
            if constexpr (std::is_same_v<S, On>) synth->note_on(s.key, 0.0f, s.velocity);
            if constexpr (std::is_same_v<S, Off>) synth->note_off(s.key);
            if constexpr (std::is_same_v<S, SoundOff>) synth->all_sound_off();
            if constexpr (std::is_same_v<S, NotesOff>) synth->all_notes_off();
            if constexpr (std::is_same_v<S, Settings>) synth->apply_event(s.event);
            if constexpr (std::is_same_v<S, Reset>) synth->reset();
            if constexpr (std::is_same_v<S, Pedal>) synth->set_sustain(s.down);
          }
          if constexpr (std::is_same_v<S, Render>) {
            const Rendered a = render_frames(lanes, s.frames);
            const Rendered b = render_frames(scalar, s.frames);
            for (std::size_t i = 0; i < s.frames; ++i) {
              ASSERT_NEAR(a.left[i], b.left[i], bound) << "render " << render << " frame " << i;
              ASSERT_NEAR(a.right[i], b.right[i], bound) << "render " << render << " frame " << i;
            }
            same_state(lanes, scalar);
            ++render;
          }
        },
        step);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace tambrelo::test
