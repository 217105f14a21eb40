// Media, audio and music, ids 100 to 130.

#include <initializer_list>

#include "glyph_kit.hpp"

namespace tambrelo::widgets {

using namespace glyph;

namespace {

// Slider tracks stop this far short of the knob's edge.
constexpr float kTrackGap = 1.0f;
// Half the knob's size along the track; with kTrackGap it sets where the two track pieces stop,
// 2.2 from the knob's centre.
constexpr float kKnobHalfLength = 1.2f;
// Half the knob's size across the track, so a knob measures 2.4 along it by 2.8 across.
constexpr float kKnobHalfWidth = 1.4f;

// Three sliders: tracks across at 5, 10 and 15, knobs at the given places.
void sliders(const IconCanvas& c, bool vertical, std::initializer_list<float> knobs) {
  // Position of the current track on the other axis. It grows by 5 per knob, so a fourth value in
  // the list would land at 20, beyond the 3 to 17 that the tracks span.
  float across = 5.0f;
  for (float at : knobs) {
    // The track is drawn as two pieces so that it never shows through the hollow knob. A knob at
    // 12 gives pieces from 3 to 9.8 and from 14.2 to 17, around a knob from 10.8 to 13.2. Keep the
    // places between 5.2 and 14.8, or one piece would run backwards.
    float before = at - kKnobHalfLength - kTrackGap;
    float after = at + kKnobHalfLength + kTrackGap;
    if (vertical) {
      bar(c, across, 3, across, before);
      bar(c, across, after, across, 17);
      box(c, across - kKnobHalfWidth, at - kKnobHalfLength, across + kKnobHalfWidth, at + kKnobHalfLength, 0.9f,
          BoxStyle::Centred);
    } else {
      bar(c, 3, across, before, across);
      bar(c, after, across, 17, across);
      box(c, at - kKnobHalfLength, across - kKnobHalfWidth, at + kKnobHalfLength, across + kKnobHalfWidth, 0.9f,
          BoxStyle::Centred);
    }
    across += 5.0f;
  }
}

// The cone's right edge lies at 11 + dx. Callers that add sound waves or a cross place them
// against that edge, so a changed dx means moving those parts too.
void speaker(const IconCanvas& c, float dx) {
  outline(c, {{3.5f + dx, 8}, {6.8f + dx, 8}, {11 + dx, 4.5}, {11 + dx, 15.5}, {6.8f + dx, 12}, {3.5f + dx, 12}});
}

// Two arrows chasing round a rectangle.
void repeat(const IconCanvas& c) {
  // Both arrows have their tip where their line ends, at (16, 6) and (4, 14). The second arrow is
  // the first turned half round about (10, 10): a point (x, y) becomes (20 - x, 20 - y), so change
  // the two together.
  polyline(c, {{13.6, 3.6}, {16, 6}, {13.6, 8.4}});
  polyline(c, {{3.6, 10.2}, {3.6, 6}, {16, 6}}, 1.6f);
  polyline(c, {{6.4, 11.6}, {4, 14}, {6.4, 16.4}});
  polyline(c, {{16.4, 9.8}, {16.4, 14}, {4, 14}}, 1.6f);
}

}  // namespace

// Paints the glyph for an id from 100 to 130 and returns true; for other ids it paints nothing and
// returns false. Coordinates centre on (10, 10) with y growing downwards, so a smaller y is higher
// up and an arc from pi to two pi is an upper half circle.
bool paint_media_glyph(IconId id, const IconCanvas& c) {
  switch (id) {
    case 100:  // mixer: three vertical sliders
      sliders(c, true, {12, 7, 10.6f});
      return true;
    case 101:  // adjustments: three horizontal sliders
      sliders(c, false, {12.6f, 6.8f, 10.4f});
      return true;
    case 102: {  // waveform: five bars about the middle line
      // Five bars in steps of 3 stand at 4, 7, 10, 13 and 16, which centres the row on 10. The
      // tallest, with half height 7, runs from 3 to 17.
      float x = 4.0f;
      for (float half : {2.2f, 5.0f, 7.0f, 4.0f, 2.2f}) {
        bar(c, x, 10 - half, x, 10 + half);
        x += 3.0f;
      }
      return true;
    }
    case 103: {  // level meter: five bars on a common base
      float x = 4.0f;
      // Each top is 2.4 higher than the one before, so the bars grow from 2.8 to 12.4 units above
      // the base at 16.2.
      for (float top : {13.4f, 11.0f, 8.6f, 6.2f, 3.8f}) {
        icon_line(c, x, 16.2f, x, top, 1.75f);
        x += 3.0f;
      }
      return true;
    }
    case 104:  // play
      fill_rounded_polygon(c, {{6.2, 3.8}, {16, 10}, {6.2, 16.2}}, 1.15f);
      return true;
    case 105:  // pause
      box(c, 5, 4, 8.6f, 16, 1.2f, BoxStyle::Filled);
      box(c, 11.4f, 4, 15, 16, 1.2f, BoxStyle::Filled);
      return true;
    case 106:  // stop
      box(c, 4.4f, 4.4f, 15.6f, 15.6f, 2.2f, BoxStyle::Filled);
      return true;
    case 107:  // record
      dot(c, 10, 10, 4.6f);
      ring(c, 10, 10, 7.2f);
      return true;
    case 108:  // skip to start
      // Mirror image of case 109 about x = 10: the bar at 4.6 matches 15.4 and the triangle's tip
      // at 7 matches 13.
      icon_line(c, 4.6f, 4.6f, 4.6f, 15.4f, 1.6f);
      outline(c, {{15.4, 4.4}, {15.4, 15.6}, {7, 10}}, 0.85f);
      return true;
    case 109:  // skip to end
      outline(c, {{4.6, 4.4}, {13, 10}, {4.6, 15.6}}, 0.85f);
      icon_line(c, 15.4f, 4.6f, 15.4f, 15.4f, 1.6f);
      return true;
    case 110:  // rewind
      outline(c, {{9.8, 5}, {9.8, 15}, {2.6, 10}}, 0.8f);
      outline(c, {{17.4, 5}, {17.4, 15}, {10.2, 10}}, 0.8f);
      return true;
    case 111:  // fast forward
      outline(c, {{2.6, 5}, {2.6, 15}, {9.8, 10}}, 0.8f);
      outline(c, {{10.2, 5}, {10.2, 15}, {17.4, 10}}, 0.8f);
      return true;
    case 112:  // repeat
      repeat(c);
      return true;
    case 113:  // repeat once
      repeat(c);
      // The figure one stands in the free space between the two arrow lines at y = 6 and y = 14.
      polyline(c, {{9, 8.9}, {10.4, 8}, {10.4, 12}});
      return true;
    case 114:  // shuffle: crossing arrows
      polyline(c, {{2.8, 6}, {6.4, 6}, {13.4, 14}, {16.6, 14}});
      // This line is left open between (8.6, 11.5) and (11.4, 8.5), so that the unbroken line
      // seems to pass over it at the centre.
      polyline(c, {{2.8, 14}, {6.4, 14}, {8.6, 11.5}});
      polyline(c, {{11.4, 8.5}, {13.4, 6}, {16.6, 6}});
      polyline(c, {{14.4, 3.8}, {16.6, 6}, {14.4, 8.2}});
      polyline(c, {{14.4, 11.8}, {16.6, 14}, {14.4, 16.2}});
      return true;
    case 115:  // two beamed notes
      // Each stem meets the right edge of its note head: 5.1 + 2.3 = 7.4 and 13.9 + 2.3 = 16.2.
      // The second beam runs parallel to the first, 3 units lower.
      polyline(c, {{7.4, 14.6}, {7.4, 4.6}, {16.2, 3}, {16.2, 13.2}});
      bar(c, 7.4f, 7.6f, 16.2f, 6);
      dot(c, 5.1f, 14.6f, 2.3f);
      dot(c, 13.9f, 13.2f, 2.3f);
      return true;
    case 116:  // speaker with two sound waves
      speaker(c, 0);
      arc(c, 11.5f, 10, 3, -0.8f, 0.8f, 8);
      arc(c, 11.5f, 10, 5.3f, -0.8f, 0.8f, 10);
      return true;
    case 117:  // speaker with one sound wave
      speaker(c, 0.7f);
      // The wave's centre moves by the same 0.7 as the speaker, from 11.5 to 12.2, keeping it half
      // a unit right of the cone.
      arc(c, 12.2f, 10, 3.2f, -0.85f, 0.85f, 8);
      return true;
    case 118:  // speaker with a cross (mute)
      speaker(c, 0);
      bar(c, 13.5f, 7.8f, 17.2f, 12.2f);
      bar(c, 17.2f, 7.8f, 13.5f, 12.2f);
      return true;
    case 119:  // microphone
      box(c, 7.4f, 2.6f, 12.6f, 11.4f, 2.6f, BoxStyle::Centred);
      // The cradle shares its centre with the capsule's round lower end, 11.4 - 2.6 = 8.8, so the
      // gap between them stays even. Its lowest point, 8.8 + 5 = 13.8, is where the stem begins.
      arc(c, 10, 8.8f, 5, 0, kPi, 12);
      bar(c, 10, 13.8f, 10, 16.6f);
      bar(c, 6.8f, 16.8f, 13.2f, 16.8f);
      return true;
    case 120:  // microphone struck through
      // The slash cuts the capsule's left side away and the cradle's right.
      arc(c, 10, 5.2f, 2.6f, kPi, 2.0f * kPi, 10);
      bar(c, 12.6f, 5.2f, 12.6f, 8.8f);
      // The capsule's lower arc stops at 0.8 radians, before it would meet the slash, and the
      // cradle below starts only at 1.35, past its own crossing with it.
      arc(c, 10, 8.8f, 2.6f, 0, 0.8f, 6);
      arc(c, 10, 8.8f, 5, 1.35f, kPi, 10);
      bar(c, 10, 13.8f, 10, 16.6f);
      bar(c, 6.8f, 16.8f, 13.2f, 16.8f);
      bar(c, 3.4f, 3.4f, 16.6f, 16.6f);
      return true;
    case 121:  // headphones
      arc(c, 10, 10.4f, 6.8f, kPi, 2.0f * kPi, 16);
      // The band ends at 10 - 6.8 = 3.2 and 10 + 6.8 = 16.8; these bars carry it down into the
      // cups, whose outer edges lie on the same two lines.
      bar(c, 3.2f, 10.4f, 3.2f, 12.4f);
      bar(c, 16.8f, 10.4f, 16.8f, 12.4f);
      box(c, 3.2f, 11.4f, 6.6f, 16.6f, 1.4f, BoxStyle::Centred);
      box(c, 13.4f, 11.4f, 16.8f, 16.6f, 1.4f, BoxStyle::Centred);
      return true;
    case 122:  // loudspeaker cabinet
      box(c, 4.6f, 2.6f, 15.4f, 17.4f, 2.0f);
      dot(c, 10, 6, 1);
      ring(c, 10, 12.2f, 3);
      dot(c, 10, 12.2f, 0.85f);
      return true;
    case 123:  // piano keyboard
      box(c, 2.4f, 4.2f, 17.6f, 15.8f, 1.6f);
      // Dividers 3.8 apart split the case into four equal white keys. Each black key is centred on
      // a divider and reaches 10.6, just over the divider's start at 10.4, so no gap shows.
      bar(c, 6.2f, 10.4f, 6.2f, 15.8f);
      bar(c, 10, 10.4f, 10, 15.8f);
      bar(c, 13.8f, 10.4f, 13.8f, 15.8f);
      box(c, 5.1f, 4.2f, 7.3f, 10.6f, 0.6f, BoxStyle::Filled);
      box(c, 8.9f, 4.2f, 11.1f, 10.6f, 0.6f, BoxStyle::Filled);
      box(c, 12.7f, 4.2f, 14.9f, 10.6f, 0.6f, BoxStyle::Filled);
      return true;
    case 124:  // metronome
      outline(c, {{7.4, 2.6}, {12.6, 2.6}, {16, 17}, {4, 17}});
      bar(c, 5.6f, 13.4f, 14.4f, 13.4f);
      bar(c, 10, 13.4f, 13.6f, 4.6f);
      // The weight sits on the pendulum's line, which passes x = 11.88 at y = 8.8.
      dot(c, 11.9f, 8.8f, 1.35f);
      return true;
    case 125:  // rounded square open at its lower right, arrow and plus
      polyline(c, {{16.6, 10.6}, {16.6, 3.4}, {3.4, 3.4}, {3.4, 15.4}, {16.2, 15.4}}, 1.8f);
      polyline(c, {{14, 13.2}, {16.2, 15.4}, {14, 17.6}});
      bar(c, 10, 6.6f, 10, 11.8f);
      bar(c, 7.4f, 9.2f, 12.6f, 9.2f);
      return true;
    case 126:  // tuning fork
      bar(c, 7.4f, 2.8f, 7.4f, 8.6f);
      bar(c, 12.6f, 2.8f, 12.6f, 8.6f);
      arc(c, 10, 8.6f, 2.6f, 0, kPi, 10);
      bar(c, 10, 11.2f, 10, 15.2f);
      dot(c, 10, 16.2f, 1.05f);
      return true;
    case 127:  // five-pin DIN socket
      ring(c, 10, 10, 7.2f);
      // The pins lie at 45 degree steps on a circle of radius 4.1 about (10, 10.2). The diagonal
      // ones are offset by 4.1 * 0.7071 = 2.8991, hence 7.1009 and 12.8991.
      dot(c, 5.9f, 10.2f, 0.95f);
      dot(c, 7.1009f, 7.3009f, 0.95f);
      dot(c, 10, 6.1f, 0.95f);
      dot(c, 12.8991f, 7.3009f, 0.95f);
      dot(c, 14.1f, 10.2f, 0.95f);
      box(c, 8.6f, 15.2f, 11.4f, 17, 0.5f, BoxStyle::Centred);
      return true;
    case 128:  // jack plug on a cable
      // Cable, sleeve and tip share the diagonal x + y = 20. The cable ends at the middle of the
      // sleeve's rear edge, (6.2, 13.8), and the tip starts at the middle of its front edge,
      // (10.6, 9.4).
      bar(c, 3, 17, 6.2f, 13.8f);
      outline(c, {{5.14, 12.74}, {9.54, 8.34}, {11.66, 10.46}, {7.26, 14.86}});
      icon_line(c, 10.6f, 9.4f, 15.6f, 4.4f, 1.8f);
      bar(c, 12.02f, 6.42f, 13.58f, 7.98f);
      return true;
    case 129:  // video camera
      box(c, 2.4f, 5.2f, 13.4f, 14.8f, 2.0f);
      outline(c, {{13.4, 9}, {17.6, 6.2}, {17.6, 13.8}, {13.4, 11}});
      return true;
    case 130:  // photo camera
      outline(c, {{2.4, 6.4}, {6.4, 6.4}, {7.8, 4}, {12.2, 4}, {13.6, 6.4}, {17.6, 6.4}, {17.6, 16}, {2.4, 16}});
      ring(c, 10, 11, 3);
      return true;
    default: return false;
  }
}

}  // namespace tambrelo::widgets
