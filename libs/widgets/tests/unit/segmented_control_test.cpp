/*
 * Drives a segmented control frame by frame and checks the selected index, the response, the
 * accessibility records and the painted shapes. Control keeps the segments, the configuration and
 * the selection alive between frames, while the harness supplies the input, the clock and the keys
 * left over. Input is queued first and acts in the next frame. Rectangles and identities come from
 * the records of a frame already run, so a test shows the control once before it clicks or asks
 * for focus.
 */
#include <gtest/gtest.h>

#include "kit_harness.hpp"
#include "tambrelo/widgets/components/segmented_control/segmented_control.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"

namespace tambrelo::widgets {
namespace {

using test::Kit;
using toolkit::Key;
using toolkit::Rect;
using toolkit::Response;

// Shared by the configuration and the identity test, which rebuilds the segments' identities from
// it.
const toolkit::Id kSalt = toolkit::Id::make("patch");

// One control at the top left of the root region, shown every frame.
struct Control {
  Kit k;
  std::vector<Segment> segments;
  SegmentedControl config{.id_salt = kSalt, .size = ButtonSize::Medium};
  // Passed to show, which moves it when the user picks another segment.
  std::size_t selected = 0;
  bool region_enabled = true;
  // Replaced in each frame, so changed() has to be read before the next one runs.
  Response out;

  explicit Control(std::vector<Segment> s) : segments(std::move(s)) {}

  void frame() {
    k.frame([&](toolkit::Region& root) {
      // The scope is opened in both states, so switching region_enabled leaves the nesting of
      // regions as it was.
      root.add_enabled_scope(region_enabled, [&](toolkit::Region& r) { out = config.show(r, selected, segments); });
    });
  }
  // The segments' rectangles as the accessibility records hold them.
  Rect rect(std::size_t i) const { return k.record(segments[i].label)->rect; }
  // Records are found by label, so labels within one control must differ. A segment without a
  // record counts as unfocused here, whereas rect() dereferences the record and needs a frame to
  // have been run.
  bool focused(std::size_t i) const {
    auto r = k.record(segments[i].label);
    return r && r->focused;
  }
  void key(Key key) {
    k.h.key_press(key);
    frame();
  }
  // Aims at the rectangle from the frame before, then runs the frame in which the click acts.
  void click(std::size_t i) {
    k.h.click(rect(i).center());
    frame();
  }
};

std::vector<Segment> three() { return {{"Grand"}, {"Upright"}, {"Electric"}}; }

// The identity of a segment, from its record.
toolkit::Id record_id(const Control& c, std::size_t i) { return c.k.record(c.segments[i].label)->id; }

TEST(SegmentedControl, KeysWrapSelectAndFocus) {
  Control c(three());
  c.selected = 1;
  c.frame();
  // Focus is requested by identity, which exists once the first frame has recorded it; the frame
  // after the request shows it in the record.
  c.k.h.ctx().request_focus(record_id(c, 1));
  c.frame();
  ASSERT_TRUE(c.focused(1));

  // From 1: Right gives 2, Right wraps to 0, End gives 2, a second End stays at 2 and reports no
  // change, Home gives 0, and Left wraps to 2.
  struct Step {
    Key key;
    std::size_t selected;
    bool changed;
  } steps[] = {{Key::ArrowRight, 2, true}, {Key::ArrowRight, 0, true}, {Key::End, 2, true},
               {Key::End, 2, false},       {Key::Home, 0, true},       {Key::ArrowLeft, 2, true}};
  for (const Step& s : steps) {
    SCOPED_TRACE(toolkit::key_name(s.key));
    c.key(s.key);
    EXPECT_EQ(c.selected, s.selected);
    EXPECT_EQ(c.out.changed(), s.changed);
    // A key that moves nothing, such as the second End, is consumed as well.
    EXPECT_TRUE(c.k.keys_left.empty()) << "the key is taken";
    c.frame();
    EXPECT_TRUE(c.focused(s.selected)) << "focus follows";
    EXPECT_FALSE(c.out.changed()) << "changed in that frame only";
  }
  // With Ctrl the arrows are left alone.
  c.k.h.key_press(Key::ArrowRight, toolkit::Modifiers::ctrl_only());
  c.frame();
  // A plain Right would have wrapped from 2 to 0.
  EXPECT_EQ(c.selected, 2u);
}

TEST(SegmentedControl, SegmentIdentitiesComeFromTheRegionAndTheSalt) {
  Control c(three());
  toolkit::Id region_id = toolkit::Id::null();
  // Shown straight in the root instead of through Control::frame, whose enabled scope would put
  // another region between the root and the control.
  c.k.frame([&](toolkit::Region& root) {
    region_id = root.id();
    c.config.show(root, c.selected, c.segments);
  });
  for (std::size_t i = 0; i < 3; ++i) {
    // The path is region, salt, "segments", then "seg" paired with the index. Changing a step
    // gives the segments new identities.
    const toolkit::Id want =
        region_id.with(kSalt).with("segments").with_pair(std::string_view("seg"), static_cast<std::uint64_t>(i));
    EXPECT_EQ(c.k.record(c.segments[i].label)->id, want);
  }
}

TEST(SegmentedControl, DisabledSegmentsAreSkippedAndIgnoreClicks) {
  Control c({{"One"}, {"Two", kNoIcon, false}, {"Three"}});
  c.frame();
  c.k.h.ctx().request_focus(record_id(c, 0));
  c.frame();
  c.key(Key::ArrowRight);
  EXPECT_EQ(c.selected, 2u) << "Right from 0 skips 1";
  c.key(Key::Home);
  EXPECT_EQ(c.selected, 0u);
  c.key(Key::ArrowLeft);
  EXPECT_EQ(c.selected, 2u) << "Left from 0 wraps to 2";

  // The disabled segment still has a record and a rectangle, so the click really lands on it.
  c.click(1);
  EXPECT_EQ(c.selected, 2u);
  EXPECT_FALSE(c.out.changed());
  EXPECT_FALSE(c.k.record("Two")->info.enabled);
  c.frame();
  EXPECT_FALSE(c.focused(1));
}

TEST(SegmentedControl, ADisabledRegionTakesNoKeysAndNoClicks) {
  Control c(three());
  c.frame();
  // Focus is given while the region is still enabled, so the later key press meets a control that
  // had the focus.
  c.k.h.ctx().request_focus(record_id(c, 0));
  c.frame();
  c.region_enabled = false;
  c.frame();
  c.k.h.key_press(Key::ArrowRight);
  c.frame();
  EXPECT_EQ(c.selected, 0u);
  // The arrow is not consumed and stays for whoever reads the keys next.
  EXPECT_EQ(c.k.keys_left.size(), 1u);
  c.click(2);
  EXPECT_EQ(c.selected, 0u);
  EXPECT_FALSE(c.k.record("Electric")->info.enabled);
}

TEST(SegmentedControl, PointerClicksAndActivationKeys) {
  for (bool keep_focus : {false, true}) {
    SCOPED_TRACE(keep_focus ? "focus_on_click" : "focus given up");
    Control c(three());
    c.config.focus_on_click = keep_focus;
    c.frame();
    c.click(2);
    EXPECT_EQ(c.selected, 2u);
    EXPECT_TRUE(c.out.changed());
    c.frame();
    // Either way the pointer leaves the keys to the application: no
    // keyboard focus and no ring (focus_on_click only keeps the place).
    EXPECT_FALSE(c.focused(2));
    std::size_t rings = 0;
    // A focus ring is recognised here by its stroke width of exactly 1.5.
    for (const auto& r : c.k.shapes<toolkit::RectShape>()) rings += r.stroke.width == 1.5f ? 1 : 0;
    EXPECT_EQ(rings, 0u);
  }

  // Enter or Space on a focused segment selects it, keeps focus and is consumed.
  for (Key key : {Key::Enter, Key::Space}) {
    Control c(three());
    c.frame();
    // Segment 1 is focused while 0 is selected, so activating it is a real change.
    c.k.h.ctx().request_focus(record_id(c, 1));
    c.frame();
    c.k.h.key_press(key);
    // The other activation key goes into the same frame: the empty keys_left then shows that both
    // are consumed, whichever came first.
    c.k.h.key_press(key == Key::Enter ? Key::Space : Key::Enter);
    c.frame();
    EXPECT_EQ(c.selected, 1u);
    EXPECT_TRUE(c.out.changed());
    EXPECT_TRUE(c.k.keys_left.empty());
    c.frame();
    EXPECT_TRUE(c.focused(1));
  }
}

TEST(SegmentedControl, WidthsAndLabels) {
  // No segments: a track 4 wide.
  {
    Control c({});
    c.frame();
    EXPECT_EQ(c.out.rect().width(), 4.0f);
    // The track alone, without a pill.
    EXPECT_EQ(c.k.shapes<toolkit::RectShape>().size(), 1u);
  }
  // A narrow fixed width shrinks every segment in proportion and elides.
  Control natural(three());
  natural.frame();
  const float full = natural.out.rect().width();
  Control narrow(three());
  narrow.config.width = 120.0f;
  narrow.frame();
  EXPECT_EQ(narrow.out.rect().width(), 120.0f);
  for (std::size_t i = 0; i < 3; ++i) {
    // The track keeps 4 of either width for itself, which leaves 120 - 4 = 116 for the narrow
    // segments and full - 4 for the natural ones.
    EXPECT_NEAR(narrow.rect(i).width(), natural.rect(i).width() * 116.0f / (full - 4.0f), 1e-3f);
  }
  bool elided = false;
  for (const auto& t : narrow.k.shapes<toolkit::TextShape>()) elided = elided || t.galley->text.ends_with("\u2026");
  EXPECT_TRUE(elided);
  // Capped by the available width; NaN takes it all.
  Control wide(three());
  wide.config.width = 5000.0f;
  wide.frame();
  // 800 is the width the root region offers.
  EXPECT_EQ(wide.out.rect().width(), 800.0f);
  wide.config.width = std::numeric_limits<float>::quiet_NaN();
  wide.frame();
  EXPECT_EQ(wide.out.rect().width(), 800.0f);
}

TEST(SegmentedControl, ThePillFadesInAndAnIndexPastTheEndShowsNone) {
  Control c(three());
  c.selected = 7;
  c.frame();
  EXPECT_TRUE(c.k.shapes<toolkit::Mesh>().empty()) << "no pill";
  // An index past the end is left as the caller set it.
  EXPECT_EQ(c.selected, 7u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(*c.k.record(c.segments[i].label)->info.selected);

  c.click(0);
  ASSERT_EQ(c.selected, 0u);
  // Lets the fade run out, so the pill can be compared at full opacity.
  c.k.h.advance(0.2);
  c.frame();
  // Dark: the pill is a one-colour gradient, i.e. a fill of the pill colour at full opacity.
  const toolkit::Color32 pill = lerp_color(c.k.tokens.surface_elevated, c.k.tokens.hover, 0.65f);
  bool found = false;
  // Colour and rectangle must both match, since other rectangles are painted too.
  for (const auto& r : c.k.shapes<toolkit::RectShape>()) found = found || (r.fill == pill && r.rect == c.rect(0));
  EXPECT_TRUE(found);
  EXPECT_TRUE(*c.k.record("Grand")->info.selected);
  EXPECT_EQ(c.k.record("Grand")->info.role, toolkit::WidgetRole::RadioButton);

  // Reduced motion: the new pill is whole at once.
  c.k.tokens.reduced_motion = true;
  // The changed token gets a frame of its own before the click.
  c.frame();
  c.click(2);
  // The clock is not advanced after the click, so a pill still fading in would not match the full
  // colour.
  found = false;
  for (const auto& r : c.k.shapes<toolkit::RectShape>()) found = found || (r.fill == pill && r.rect == c.rect(2));
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tambrelo::widgets
