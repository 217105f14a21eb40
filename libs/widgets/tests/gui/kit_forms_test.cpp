// A contact sheet of the kit's forms in both application palettes, drawn in
// a real window through the OpenGL renderer: search fields (empty with a
// shortcut chip, typed, focused, narrow), selects (closed, open with a
// filtered list, open with no match), section headers, settings rows and
// dividers, callouts of all five tones wide and narrow, chips in their
// states, and below them a modal dialog with header, body and footer over
// its backdrop. Only one popup is open at a time, so the second open select
// is drawn in a frame of its own and copied in. The sheets are written
// beside the test program (kit-forms-dark.png, kit-forms-light.png);
// colours are checked at known places.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../unit/palettes.hpp"
#include "gl_capture.hpp"
#include "tambrelo/widgets/components/callout/callout.hpp"
#include "tambrelo/widgets/components/modal/modal.hpp"
#include "tambrelo/widgets/components/removable_row/removable_row.hpp"
#include "tambrelo/widgets/components/search_field/search_field.hpp"
#include "tambrelo/widgets/components/select/select.hpp"
#include "tambrelo/widgets/components/settings_row/divider.hpp"
#include "tambrelo/widgets/components/settings_row/section_header.hpp"
#include "tambrelo/widgets/components/settings_row/settings_row.hpp"
#include "tambrelo/widgets/theme/color_mix.hpp"
#include "tambrelo/widgets/theme/theme.hpp"

namespace tambrelo::widgets {
namespace {

using toolkit::Color32;
using toolkit::Rect;
using toolkit::Region;
using toolkit::test::Picture;
using toolkit::test::Rgb;

constexpr int kWidth = 1280;
constexpr int kHeight = 900;
// The copied band is centred in the frame: (900 - 560) / 2 = 170, so rows 170 to 729 of the modal
// frame become rows 900 to 1459 of the picture. A dialog reaching outside those rows would be cut
// off in the sheet without failing a check.
constexpr int kModalRows = 560;  // of the modal frame, copied under the sheet

// The filter texts used by the test depend on these names: "an" occurs in Français, German,
// Spanish, Japanese and Russian but not in English, and "zzz" occurs in none. Renaming an entry
// can change what the two open lists demonstrate.
const SelectOption kLanguages[] = {
    {std::nullopt, "English", 196, true},      {"Deutsch", "German", kNoIcon, true},
    {"Français", "French", kNoIcon, true},     {"Español", "Spanish", kNoIcon, false},
    {std::nullopt, "Japanese", kNoIcon, true}, {std::nullopt, "Russian", kNoIcon, true},
};

// What the frames share: texts the controls edit and where the checks look.
struct State {
  std::string empty_query, typed_query = "grand", focused_query = "ep", narrow_query = "x";
  std::string filter_query, nothing_query;
  // The select at the top left and the one inside the Language row both work on closed, so they
  // show the same choice.
  std::size_t closed = 1, filtered = 0, nothing = 0;
  // Rewritten by draw_sheet in each frame, so these hold the places of the latest frame drawn,
  // whichever picture is being checked.
  Rect callout_warning, filtered_trigger, nothing_trigger;
  int open = 0;  // which select's popup: 1 filtered, 2 nothing
  bool modal = false;
};

// Gives a group a fixed rectangle on the background layer instead of letting groups flow after one
// another, so a group that grows does not shift its neighbours. The name becomes the region's id,
// from which the ids inside it are built, so two groups need different names.
template <class F>
void place(toolkit::Context& ctx, std::string_view name, Rect rect, F&& f) {
  Region r(ctx, toolkit::Id::make(name), toolkit::LayerId::background(), rect, ctx.screen_rect(), ctx.style());
  f(r);
}

// Draws one complete frame and runs again for each one; s decides which popup is open and whether
// the dialog shows. The theme is installed first because place reads ctx.style() when it builds a
// region.
void draw_sheet(toolkit::Context& ctx, const ThemeTokens& t, State& s) {
  install_theme(t, ctx);
  // Focus is requested by id before the field is drawn. The id is put together by hand from the
  // region's name and the field's id_salt, so both strings must match the ones used below; after a
  // mismatch the field would be drawn unfocused and no check here would notice.
  ctx.request_focus(search_text_edit_id(toolkit::Id::make("fields").with(toolkit::Id::make("focused"))));

  // Search fields.
  place(ctx, "fields", Rect({10, 10}, {420, 160}), [&](Region& r) {
    r.set_item_spacing({8.0f, 8.0f});
    SearchField{.id_salt = toolkit::Id::make("empty"),
                .query = &s.empty_query,
                .hint = "Search patches…",
                .clear_text = "Clear search",
                .shortcut_hint = "Ctrl+K"}
        .show(r);
    SearchField{
        .id_salt = toolkit::Id::make("typed"), .query = &s.typed_query, .hint = "Search…", .clear_text = "Clear"}
        .show(r);
    SearchField{.id_salt = toolkit::Id::make("focused"),
                .query = &s.focused_query,
                .hint = "Focused field",
                .clear_text = "Clear",
                .size = ButtonSize::Large}
        .show(r);
    SearchField{.width = 60.0f,
                .id_salt = toolkit::Id::make("narrow"),
                .query = &s.narrow_query,
                .hint = "Narrow",
                .clear_text = "Clear"}
        .show(r);
  });

  // Selects: closed, and the two that open (by their popup's id: a click
  // would need a frame that the window does not see).
  place(ctx, "select-closed", Rect({10, 170}, {200, 200}), [&](Region& r) {
    Select{.width = 180.0f, .id_salt = toolkit::Id::make("closed"), .size = ButtonSize::Medium, .icon = 196}.show(
        r, s.closed, kLanguages);
  });
  place(ctx, "select-filtered", Rect({210, 170}, {420, 200}), [&](Region& r) {
    const toolkit::Id salt = toolkit::Id::make("filtered");
    // The popup's id is the salt's persistent id in this same region, extended with "popup". It is
    // opened before show, so that the select can find it open in this very frame, and the request
    // is repeated in each frame while s.open stays 1.
    if (s.open == 1) ctx.open_popup(r.make_persistent_id(salt).with("popup"));
    s.filtered_trigger = Select{.width = 200.0f,
                                .id_salt = salt,
                                .search_query = &s.filter_query,
                                .search_hint = "Filter languages",
                                .size = ButtonSize::Medium}
                             .show(r, s.filtered, kLanguages)
                             .rect();
  });
  place(ctx, "select-nothing", Rect({430, 170}, {630, 200}), [&](Region& r) {
    const toolkit::Id salt = toolkit::Id::make("nothing");
    if (s.open == 2) ctx.open_popup(r.make_persistent_id(salt).with("popup"));
    // The rectangle is stored in frames where this select is closed too, which lets the test take
    // the paste position from the later sheet frames.
    s.nothing_trigger = Select{.width = 200.0f,
                               .id_salt = salt,
                               .search_query = &s.nothing_query,
                               .search_hint = "Filter",
                               .size = ButtonSize::Medium}
                            .show(r, s.nothing, kLanguages)
                            .rect();
  });

  // Headers, rows and dividers.
  place(ctx, "rows", Rect({10, 500}, {620, 890}), [&](Region& r) {
    SectionHeader{.overline = "réglages",
                  .description = "How the piano sounds and looks",
                  .title = "Settings",
                  .divider = true,
                  .large = true}
        .show(r);
    r.add_space(8.0f);
    SectionHeader{.overline = "straße", .title = "Audio output", .icon = 60, .divider = true}.show(r);
    settings_row_label(r, t, 60, "Output device", "Where the piano plays", 400.0f);
    horizontal_divider(r);
    settings_row_label(r, t, kNoIcon, "Buffer size", "", 400.0f);
    r.horizontal([&](Region& row) {
      row.label("Left");
      vertical_divider(row);
      row.label("Right");
    });
    settings_row_stacked(r, t, 196, "Language", "Ten languages", [&](Region& row) {
      Select{.width = 160.0f, .id_salt = toolkit::Id::make("row-select")}.show(row, s.closed, kLanguages);
    });
  });

  // Callouts.
  place(ctx, "callouts", Rect({640, 10}, {1270, 890}), [&](Region& r) {
    r.set_item_spacing({8.0f, 8.0f});
    const Tone tones[] = {Tone::Neutral, Tone::Primary, Tone::Accent, Tone::Warning, Tone::Danger};
    const char* const names[] = {"Neutral notice", "Primary notice", "Accent notice", "Warning notice",
                                 "Danger notice"};
    // The index spreads the variants over the tones: even ones (Neutral, Accent, Danger) have a
    // body, those from 2 on can be dismissed, and only 4, Danger, has an action. Warning, at 3,
    // therefore shows a title and can be dismissed, but has neither body nor action.
    for (int i = 0; i < 5; ++i) {
      const Rect got = Callout{.action_label = i == 4 ? std::optional<std::string_view>("Retry") : std::nullopt,
                               .title = names[i],
                               .body = i % 2 == 0 ? "The body explains what happened and what to do next." : "",
                               .dismiss_text = "Dismiss",
                               .id_salt = toolkit::Id::make(names[i]),
                               .tone = tones[i],
                               .dismissable = i >= 2}
                           .show(r)
                           .response.rect();
      if (tones[i] == Tone::Warning) s.callout_warning = got;
    }
    r.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Min), [&](Region& row) {
      row.set_item_spacing({8.0f, 8.0f});
      // Starts at 1, which leaves Neutral out. Four columns of 140 with three gaps of 8 take 4 *
      // 140 + 3 * 8 = 584 of the group's 630; a fifth column would need 732.
      for (int i = 1; i < 5; ++i) {
        row.allocate_region_with_layout({140.0f, 130.0f}, toolkit::Layout::top_down(), [&](Region& col) {
          // The extra "narrow" in the id keeps these apart from the wide callouts, which use the
          // same names in the same group.
          Callout{.action_label = i == 3 ? std::optional<std::string_view>("Fix") : std::nullopt,
                  .title = "Narrow",
                  .body = "Text under the icon",
                  .dismiss_text = "Dismiss",
                  .id_salt = toolkit::Id::make(names[i]).with("narrow"),
                  .tone = tones[i],
                  .dismissable = true}
              .show(col);
        });
      }
    });
    // Chips.
    r.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center), [&](Region& row) {
      row.set_item_spacing({6.0f, 6.0f});
      RemovableRow{.label = "Plain"}.show(row);
      RemovableRow{.label = "Selected", .selected = true}.show(row);
      RemovableRow{.dot = t.accent, .label = "Dot"}.show(row);
      RemovableRow{.label = "Icon", .icon = 40}.show(row);
      RemovableRow{.label = "Removable", .remove_text = "Remove", .removable = true}.show(row);
      RemovableRow{.label = "Read only", .remove_text = "Remove", .removable = true, .read_only = true}.show(row);
      RemovableRow{.label = "Large", .size = ButtonSize::Large}.show(row);
      // The disabled state comes from the surrounding region, not from a field of the chip as
      // selected and read_only do.
      row.add_enabled_scope(false, [&](Region& off) { RemovableRow{.label = "Disabled"}.show(off); });
    });
  });

  if (s.modal) {
    const Modal modal{.id = toolkit::Id::make("about"),
                      .width = 460.0f,
                      .header = ModalHeader{.icon = 132,
                                            .tone = Tone::Primary,
                                            .title = "About Tambrelo",
                                            .subtitle = "Version 1.0",
                                            .close_tooltip = "Close"}};
    modal.show(
        ctx,
        [&](Region& body) {
          body.label("A low-latency desktop piano.");
          Callout{.title = "Sample set found", .body = "The grand piano plays from disk.", .tone = Tone::Accent}.show(
              body);
        },
        [&](Region& footer) {
          footer.horizontal([&](Region& bar) {
            // Laid out from the right, so the first button added, Close, ends up at the right edge
            // and Notices to its left.
            bar.with_layout(toolkit::Layout::right_to_left(toolkit::Align::Center), [&](Region& row) {
              Button{.label = "Close", .kind = ButtonKind::Primary}.show(row);
              Button{.label = "Notices"}.show(row);
            });
          });
        });
  }
}

// Copies columns x0 to x1 - 1 of rows y0 to y1 - 1 to the same columns of sheet, starting at row
// to_y0. Offsets are computed with kWidth and four bytes a pixel, so both pictures must be kWidth
// wide. Nothing is clipped: the caller has to keep both rectangles inside their pictures.
void paste(Picture& sheet, const Picture& from, int x0, int y0, int x1, int y1, int to_y0) {
  for (int y = y0; y < y1; ++y) {
    std::copy_n(&from.rgba[static_cast<std::size_t>((y * kWidth + x0) * 4)], (x1 - x0) * 4,
                &sheet.rgba[static_cast<std::size_t>(((y - y0 + to_y0) * kWidth + x0) * 4)]);
  }
}

void expect_color(Rgb got, Color32 want, const std::string& where, int tolerance = 2) {
  toolkit::test::expect_rgb_near(got, want, where, tolerance);
}

TEST(KitForms, ContactSheetInBothPalettes) {
  toolkit::test::GlCapture window("kit forms", kWidth, kHeight);
  ASSERT_TRUE(window.ok()) << window.error();
  // Taken by value because the loop changes the tokens: reduced motion keeps transitions from
  // being caught halfway in a picture.
  for (ThemeTokens tokens : {widgets::test::dark_tokens(), widgets::test::light_tokens()}) {
    tokens.reduced_motion = true;
    const std::string name = tokens.dark ? "dark" : "light";
    SCOPED_TRACE(name);
    // A new context and state for each palette, so no focus, popup or edited text carries over
    // from the previous one.
    toolkit::Context ctx;
    State s;
    auto ui = [&](toolkit::Context& c) { draw_sheet(c, tokens, s); };
    // The select with no match, open in a frame of its own.
    s.open = 2;
    s.nothing_query = "zzz";
    // Three frames run before the one that is kept, so that whatever ctx and s carry from frame to
    // frame has settled when the picture is taken.
    for (int i = 0; i < 3; ++i) window.draw(ctx, ui);
    const Picture nothing = window.draw(ctx, ui);

    // The filtered select, open in the sheet itself.
    s.open = 1;
    s.filter_query = "an";
    for (int i = 0; i < 3; ++i) window.draw(ctx, ui);
    Picture sheet = window.draw(ctx, ui);
    EXPECT_TRUE(sheet.gl_ok);
    // Copied now because the modal frames below write s.filtered_trigger again, with that select
    // closed.
    const Rect open_trigger = s.filtered_trigger;
    // Rows 200 to 329 begin where the select's region ends, so the popup is taken and the closed
    // trigger above it stays as the sheet drew it. With the trigger at x 430, columns 426 to 669
    // are copied; those from 640 on cross into the callouts, which both frames draw alike.
    paste(sheet, nothing, static_cast<int>(s.nothing_trigger.min.x) - 4, 200,
          static_cast<int>(s.nothing_trigger.min.x) + 240, 330, 200);

    // The modal over its backdrop, copied in below the sheet.
    s.open = 0;
    // Setting s.open to 0 only stops draw_sheet from opening a popup again; the one already open
    // lives in the context and has to be closed there.
    ctx.close_popup();
    s.modal = true;
    for (int i = 0; i < 3; ++i) window.draw(ctx, ui);
    const Picture modal = window.draw(ctx, ui);
    Picture out{kWidth, kHeight + kModalRows,
                std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth * (kHeight + kModalRows) * 4)), true};
    std::copy(sheet.rgba.begin(), sheet.rgba.end(), out.rgba.begin());
    const int modal_top = (kHeight - kModalRows) / 2;
    std::copy_n(&modal.rgba[static_cast<std::size_t>(modal_top * kWidth * 4)], kWidth * kModalRows * 4,
                &out.rgba[static_cast<std::size_t>(kHeight * kWidth * 4)]);
    // The picture is written before the colour checks, and EXPECT does not leave the test, so a
    // wrong colour still leaves a sheet to look at.
    EXPECT_TRUE(out.write_png(std::string(TAMBRELO_WIDGETS_PICTURE_DIR) + "/kit-forms-" + name + ".png"));

    // The backdrop: black at its alpha over the background.
    const std::uint8_t alpha = tokens.dark ? 156 : 88;
    // The groups start at 10, so at (4, 4) there is only background under the backdrop.
    expect_color(modal.at(4, 4), blend_over(tokens.background, Color32::from_black_alpha(alpha)), "backdrop");
    // Pixel (1277, 897) lies beyond the groups, which end at x 1270 and y 890.
    expect_color(sheet.at(kWidth - 3, kHeight - 3), tokens.background, "background");
    // A callout's fill is its tone mixed into the raised surface.
    const Rect c = s.callout_warning;
    // The rectangle was last written by the modal frames but is looked up in sheet; that works
    // because the dialog does not change where the callouts are placed. Five pixels in from the
    // corner, the sample is meant to miss the outline.
    expect_color(sheet.at(static_cast<int>(c.min.x) + 5, static_cast<int>(c.min.y) + 5),
                 lerp_color(tokens.surface_elevated, tokens.warning, tokens.dark ? 0.09f : 0.055f),
                 "warning callout fill");
    // The open select's trigger wears a primary border.
    expect_color(sheet.at(static_cast<int>(open_trigger.center().x), static_cast<int>(open_trigger.min.y)),
                 tokens.primary, "open trigger border", 8);
  }
}

}  // namespace
}  // namespace tambrelo::widgets
