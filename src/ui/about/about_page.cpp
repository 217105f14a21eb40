/*
 * Draws the About modal: a header card, a grid of capability tiles, a credit row and a second
 * section for the maker. about_modal decides whether the modal shows and runs about_page inside
 * it, which draws the section tabs and then one of the two sections. Clicks travel back as values:
 * about_overview returns them, about_page turns them into a section change or a file to open, and
 * about_modal returns that file to its caller. The context's temporary memory carries two things
 * between frames, the overview's measured height and the frame in which the modal opened.
 */
#include "ui/about/about_page.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tambrelo/toolkit/frame.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/components/modal/modal.hpp"
#include "tambrelo/widgets/fonts/fonts.hpp"
#include "tambrelo/widgets/primitives/pill.hpp"
#include "ui/foundation/child_region.hpp"
#include "ui/foundation/text_line.hpp"
#include "ui/foundation/wash.hpp"
#include "ui/settings/settings_group.hpp"
#include "ui/settings/settings_window.hpp"

namespace tambrelo::ui {

using toolkit::Color32;
using toolkit::CornerRadius;
using toolkit::Rect;
using toolkit::Region;
using toolkit::Stroke;

namespace {

constexpr Color32 kIndigo = Color32::from_rgb(0x63, 0x66, 0xF1);

// One line cut to the width; the whole text as a tooltip when cut.
void cut_line(Region& ui, std::string_view text, const toolkit::FontId& font, Color32 color, float width) {
  // The tooltip hangs on the elided flag, so a line that fits gets none.
  TextLine line = text_line(ui, text, font, color, width);
  if (line.elided) line.response.on_hover_text(text);
}

void separator(Region& ui, const AppPalette& p) {
  const Rect strip = ui.allocate_space({ui.available_width(), 1.0f});
  ui.painter().line_segment({strip.min.x, strip.center().y}, {strip.max.x, strip.center().y},
                            Stroke(1.0f, p.border.gamma_multiply(0.55f)));
}

void products_section(Region& ui, const AppPalette& p, const AppStrings& strings, const AppView& app) {
  // Clear of the tab strip, as the overview's header card is.
  ui.add_space(12.0f);
  // As tall as the icon, so that centring does not lift it over the tabs.
  ui.allocate_region_with_layout(
      {ui.available_width(), 56.0f}, toolkit::Layout::left_to_right(toolkit::Align::Center), [&](Region& row) {
        row.set_item_spacing({14.0f, 0.0f});
        const Rect slot = row.allocate_exact_size({56.0f, 56.0f}, toolkit::Sense::hover()).first;
        if (app.icons) put_image(row, slot, app.icons->product_icon(""), 13.0f);
        row.vertical([&](Region& text) {
          text.set_item_spacing({0.0f, 4.0f});
          cut_line(text, kMakerName, widgets::heading_font(text, 16.0f), p.text, text.available_width());
          cut_line(text, strings[117], toolkit::FontId::proportional(11.0f), p.text_secondary, text.available_width());
        });
      });
}

}  // namespace

std::string_view product_version() { return "v" TAMBRELO_VERSION; }

std::array<CapabilityTile, 3> capability_tiles(const AppPalette& p, const AppStrings& strings) {
  return {{{102, p.violet, strings[106], strings[107]},
           {123, p.sky, strings[108], strings[109]},
           {127, kIndigo, strings[110], strings[111]}}};
}

// Two columns from 420 points on, otherwise one. A width of 420 gives (420 - 8) / 2 = 206 per
// column, and 419 gives a single column of 419.
BentoGrid capability_grid(float available_width) {
  const int columns = available_width >= 420.0f ? 2 : 1;
  // Rounding down keeps the columns and their gap within the width: 421 gives 206.5, cut to 206,
  // and 2 x 206 + 8 = 420. The floor of 160 wins in narrower places, so a tile can then be wider
  // than the room it has.
  const float width = std::max(
      std::floor((available_width - static_cast<float>(columns - 1) * 8.0f) / static_cast<float>(columns)), 160.0f);
  // std::max passes a NaN in its first argument through, and an infinite width stays infinite, so
  // both are replaced here by 160.
  return {columns, std::isfinite(width) ? width : 160.0f};
}

Color32 bento_fill(const AppPalette& p) {
  return p.is_dark() ? mix_color(p.background, p.surface, 0.72f) : mix_color(p.card, p.surface, 0.45f);
}

Color32 about_header_fill(const AppPalette& p) {
  return p.is_dark() ? mix_color(p.background, p.surface, 0.78f) : mix_color(p.card, p.surface, 0.35f);
}

// On a dark palette the accent is blended with white, while a light palette uses it unchanged.
Color32 bento_icon_color(const AppPalette& p, Color32 accent) {
  return p.is_dark() ? mix_color(accent, toolkit::WHITE, 0.25f) : accent;
}

// The image is painted at a rectangle the caller has already reserved in its own layout. The
// radius loses its fraction in the cast and has to fit a byte.
void put_image(Region& ui, Rect rect, const toolkit::TextureHandle& image, float radius) {
  child_region(ui, "put-image", rect, toolkit::Layout::top_down(toolkit::Align::Center), [&](Region& r) {
    // An invalid texture or a rectangle out of view paints nothing, and the caller's reserved
    // space stays as it was.
    if (!image.valid() || !r.is_rect_visible(rect)) return;
    // The unit rectangle covers the whole texture, and the white tint leaves its colours as they
    // are.
    r.painter().image(image.id(), rect, Rect{{0.0f, 0.0f}, {1.0f, 1.0f}}, toolkit::WHITE,
                      CornerRadius::same(static_cast<std::uint8_t>(radius)));
  });
}

void bento_tile(Region& ui, const AppPalette& p, const CapabilityTile& tile, float width, float height) {
  // The space is claimed first, and the badge and text are then placed by offsets from this
  // rectangle instead of by the layout.
  const Rect rect = ui.allocate_exact_size({width, height}, toolkit::Sense::hover()).first;
  const bool dark = p.is_dark();
  toolkit::Painter& painter = ui.painter();
  painter.rect_filled(rect, CornerRadius::same(9), bento_fill(p));
  painter.rect_stroke(rect, CornerRadius::same(9), Stroke(1.0f, p.border));
  // The badge spans 10 to 38 points from the left edge, which leaves 10 points before the text
  // starts at 48.
  const Rect badge = Rect::from_center_size({rect.min.x + 24.0f, rect.center().y}, {28.0f, 28.0f});
  painter.rect_filled(badge, CornerRadius::same(7), color_with_alpha_byte(tile.accent, dark ? 32 : 20));
  widgets::paint_icon(tile.icon, painter, Rect::from_center_size(badge.center(), {14.5f, 14.5f}),
                      bento_icon_color(p, tile.accent));
  // A tile of 206 x 46 leaves 206 - 48 - 10 = 148 points of width for the text and 46 - 10 = 36 of
  // height. Longer lines are cut to that width.
  const Rect text{{rect.min.x + 48.0f, rect.min.y + 5.0f}, {rect.max.x - 10.0f, rect.max.y - 5.0f}};
  // The title is part of the id, so tiles with different titles get different ids. Equal titles
  // would yield the same one.
  child_region(ui, toolkit::Id::make("bento-tile").with(tile.title), text,
               toolkit::Layout::top_down(toolkit::Align::Min), [&](Region& r) {
                 r.set_item_spacing({0.0f, 1.0f});
                 cut_line(r, tile.title, widgets::heading_font(r, 12.0f), p.text, text.width());
                 cut_line(r, tile.description, toolkit::FontId::proportional(10.5f), p.text_secondary, text.width());
               });
}

void about_header(Region& ui, const AppPalette& p, const AppStrings& strings, const AppView& app) {
  const bool dark = p.is_dark();
  toolkit::Frame::none()
      .with_fill(about_header_fill(p))
      .with_stroke(Stroke(1.0f, mix_color(p.border, p.violet, dark ? 0.34f : 0.24f)))
      .with_corner_radius(CornerRadius::same(12))
      .with_inner_margin(toolkit::Margin{14.0f, 14.0f, 11.0f, 11.0f})
      .show(ui, [&](Region& card) {
        card.set_min_width(card.available_width());
        const Rect content = card.max_rect();
        // The wash takes 13 of the 14 points of side margin and 10 of the 11 above, so it stops a
        // point short of the card's border there.
        const Rect wash{{content.min.x - 13.0f, content.min.y - 10.0f}, {content.max.x + 13.0f, content.max.y + 10.0f}};
        toolkit::Painter washer = card.painter().with_clip_rect(card.clip_rect());
        // Painted before the row, so the tile and the text lie on top of the tint. The alphas are
        // lower on a light palette.
        paint_gradient_rect(washer, wash, color_with_alpha(p.violet, dark ? 0.075f : 0.042f),
                            color_with_alpha(p.sky, dark ? 0.05f : 0.028f), toolkit::TRANSPARENT,
                            color_with_alpha(p.violet, dark ? 0.02f : 0.01f));
        // The row is as tall as the icon tile, so that centring keeps the
        // tile inside the card instead of lifting it over the tab strip.
        card.allocate_region_with_layout(
            {card.available_width(), 66.0f}, toolkit::Layout::left_to_right(toolkit::Align::Center), [&](Region& row) {
              row.set_item_spacing({14.0f, 0.0f});
              const Rect tile = row.allocate_exact_size({66.0f, 66.0f}, toolkit::Sense::hover()).first;
              row.painter().rect_filled(tile, CornerRadius::same(16),
                                        dark ? mix_color(p.surface, p.violet, 0.14f) : p.card);
              row.painter().rect_stroke(tile, CornerRadius::same(16),
                                        Stroke(1.0f, mix_color(p.border, p.violet, 0.42f)));
              // Without icons the tile is still drawn, only empty. The 56-point image leaves 5
              // points on each side of the 66-point tile.
              if (app.icons) {
                put_image(row, Rect::from_center_size(tile.center(), {56.0f, 56.0f}), app.icons->own, 13.0f);
              }
              row.vertical([&](Region& column) {
                column.set_item_spacing({0.0f, 4.0f});
                toolkit::LabelStyle name;
                name.font = widgets::heading_font(column, 20.5f);
                name.color = p.text;
                // As tall as the name, which would otherwise rise above the column.
                const float name_height = column.ctx().layout_single_line("Tambrelo", *name.font, p.text)->size.y;
                column.allocate_region_with_layout({column.available_width(), name_height},
                                                   toolkit::Layout::left_to_right(toolkit::Align::Center),
                                                   [&](Region& title) {
                                                     title.set_item_spacing({7.0f, 0.0f});
                                                     title.label("Tambrelo", name);
                                                     widgets::Pill{product_version(), 1}.show(title);
                                                     widgets::Pill{strings[103], 2}.show(title);
                                                   });
                toolkit::LabelStyle tagline;
                tagline.font = toolkit::FontId::proportional(12.0f);
                tagline.color = p.text_secondary;
                // The tagline may run over several lines, so the header's height depends on the
                // width and the language. That is one reason the page measures the overview
                // instead of assuming a height.
                tagline.wrap = true;
                column.label(strings[0], tagline);
              });
            });
      });
}

// Writes open_target only when the button is clicked, so the caller's value otherwise stays as it
// was. Without a notice path there is no button, and the credit gets the whole row.
void about_credit_row(Region& ui, const AppStrings& strings, const std::optional<std::filesystem::path>& notice_path,
                      Color32 text_color, std::optional<std::string>& open_target) {
  const std::string credit = fmt::format("{} · {}", strings[117], strings[86]);
  const toolkit::FontId font = toolkit::FontId::proportional(10.0f);
  ui.allocate_region_with_layout(
      {ui.available_width(), ui.spacing().interact_size.y}, toolkit::Layout::left_to_right(toolkit::Align::Center),
      [&](Region& row) {
        row.set_item_spacing({8.0f, row.spacing().item_spacing.y});
        if (!notice_path) {
          cut_line(row, credit, font, text_color, row.available_width());
          return;
        }
        // Laying out from the right places the button first at the row's end. The nested
        // left-to-right layout then gets what is left, so a long credit is cut before it reaches
        // the button.
        row.with_layout(toolkit::Layout::right_to_left(toolkit::Align::Center), [&](Region& end) {
          widgets::Button open;
          open.label = strings[87];
          open.leading_icon = 54;
          open.size = widgets::ButtonSize::Small;
          open.kind = widgets::ButtonKind::SoftDanger;
          open.min_width = 116.0f;
          if (open.show(end).clicked()) open_target = notice_path->string();
          end.with_layout(toolkit::Layout::left_to_right(toolkit::Align::Center),
                          [&](Region& rest) { cut_line(rest, credit, font, text_color, rest.available_width()); });
        });
      });
}

// Draws the whole overview and reports clicks in its result instead of acting on them. This lets
// about_page run it a second way, unseen and just for its height, and drop the result.
AboutOverviewResult about_overview(Region& ui, const AppPalette& p, const AppStrings& strings, const AppView& app,
                                   const std::optional<std::filesystem::path>& notice_path, bool open_failed) {
  AboutOverviewResult result;
  // Only the vertical gap changes. The horizontal one is carried over from the region.
  ui.set_item_spacing({ui.spacing().item_spacing.x, 8.0f});
  about_header(ui, p, strings, app);

  const BentoGrid grid = capability_grid(ui.available_width());
  const std::array<CapabilityTile, 3> tiles = capability_tiles(p, strings);
  ui.scope_builder(
      toolkit::RegionBuilder{}.with_id_salt(toolkit::Id::make("about-capabilities-bento")), [&](Region& g) {
        g.set_item_spacing({8.0f, 8.0f});
        // Each pass draws one row. With two columns, first takes 0 and 2, giving a row of two
        // tiles and a row of one, and the min below stops the last row at the end of the array.
        // The column count is 1 or 2, so the loop moves on.
        for (std::size_t first = 0; first < tiles.size(); first += static_cast<std::size_t>(grid.columns)) {
          g.allocate_region_with_layout(
              {g.available_width(), 46.0f}, toolkit::Layout::left_to_right(toolkit::Align::Min), [&](Region& line) {
                line.set_item_spacing({8.0f, 8.0f});
                for (std::size_t i = first; i < std::min(tiles.size(), first + grid.columns); ++i) {
                  bento_tile(line, p, tiles[i], grid.column_width, 46.0f);
                }
              });
        }
      });

  widgets::Button maker;
  const std::string maker_label = fmt::format("{} →", kMakerName);
  maker.label = maker_label;
  maker.kind = widgets::ButtonKind::Ghost;
  maker.full_width = true;
  if (maker.show(ui).clicked()) result.show_products = true;

  separator(ui, p);
  about_credit_row(ui, strings, notice_path, p.text_muted, result.open_target);
  // The failure notice also needs a path, so a failure flag with no notice file shows nothing.
  if (open_failed && notice_path) {
    ui.add_space(6.0f);
    show_settings_notice(ui,
                         {"about-notice-error", widgets::Tone::Danger, "", strings[88], std::nullopt, std::nullopt});
  }
  return result;
}

// Draws the tabs and the chosen section, and keeps both sections equally tall where the maker's
// section is the shorter one. about_section is read and written in place, so the choice lasts as
// long as the caller's variable.
void about_page(Region& ui, const AppPalette& p, const AppStrings& strings, const AppView& app,
                const std::optional<std::filesystem::path>& notice_path, bool open_failed, std::uint8_t& about_section,
                std::optional<std::string>& open_slot) {
  ui.set_min_width(ui.available_width());
  const std::array<SectionTab, 2> tabs{{{0, widgets::TabItem{std::nullopt, strings[149], 132}},
                                        {1, widgets::TabItem{std::nullopt, kMakerName, widgets::kNoIcon}}}};
  // The tabs run before the branch on about_section, so a change they make to it counts in this
  // same frame.
  section_tabs(ui, "about-section", tabs, about_section);
  ui.add_space(2.0f);
  // The maker's section is as tall as the overview at this width, so that
  // the modal keeps its size and place when the tab changes.
  struct OverviewHeight {
    // A stored height holds just for the width and the string table it was measured with, since
    // either can change how the text wraps.
    float width = 0.0f;
    // Compared by address and not read through, so it serves as a mark of which table was in use.
    const AppStrings* strings = nullptr;
    float height = 0.0f;
  };
  toolkit::Memory& memory = ui.ctx().memory();
  const toolkit::Id overview_id = toolkit::Id::make("about-section").with("overview-height");
  const float width = ui.available_width();
  // Taken after the tabs and before either section, so both heights are measured from the same
  // starting point.
  const float top = ui.available_rect().min.y;
  if (about_section == 1) {
    std::optional<OverviewHeight> overview = memory.get_temp<OverviewHeight>(overview_id);
    // Half a point of difference is tolerated: a height measured at 500.0 is reused at 500.4 but
    // not at 500.6.
    if (!overview || std::abs(overview->width - width) > 0.5f || overview->strings != &strings) {
      // Not seen at this width: measured unseen where it would be.
      toolkit::RegionBuilder unseen = toolkit::RegionBuilder{}.without_allocation();
      unseen.sizing_pass = true;
      ui.scope_builder(unseen, [&](Region& r) {
        // The result is dropped on purpose, as this pass exists for the height and must not change
        // the section or open a file.
        about_overview(r, p, strings, app, notice_path, open_failed);
        // insert_temp hands back the stored value, so overview is set on both paths before it is
        // dereferenced below.
        overview = memory.insert_temp(overview_id, OverviewHeight{width, &strings, r.min_rect().max.y - top});
      });
    }
    products_section(ui, p, strings, app);
    const float used = ui.min_rect().max.y - top;
    // An overview of 300 and a maker's section of 90 add 210 points of space. If the section is
    // the taller one, nothing is added.
    if (used < overview->height) ui.add_space(overview->height - used);
    return;
  }
  AboutOverviewResult result = about_overview(ui, p, strings, app, notice_path, open_failed);
  // Stored on every frame that shows the overview, so an error notice on display counts towards
  // the height the other section copies.
  memory.insert_temp(overview_id, OverviewHeight{width, &strings, ui.min_rect().max.y - top});
  // The overview is already drawn by now, so the maker's section appears from the next frame.
  if (result.show_products) about_section = 1;
  // A frame without a click stores an empty value here, which clears whatever the slot held.
  open_slot = std::move(result.open_target);
}

// Runs every frame, open or not, because the closed case resets the state the next opening relies
// on. Returns the file to open in the frame of the click, and nothing otherwise.
std::optional<std::string> about_modal(toolkit::Context& ctx, const AppPalette& palette, const AppStrings& strings,
                                       const UiFrameContext& frame, UiDraft& draft) {
  // The frame the modal opened in: the click that opened it is no click
  // outside it.
  const toolkit::Id opened_at = toolkit::Id::make("tambrelo-about").with("opened-at");
  if (draft.open_overlay() != OverlayKind::About) {
    // Zero stands for not open, so the next opening records its own frame.
    ctx.memory().insert_temp<std::uint64_t>(opened_at, 0);
    return std::nullopt;
  }
  std::uint64_t since = ctx.memory().get_temp<std::uint64_t>(opened_at).value_or(0);
  // The frame number is stored plus one, so that an opening in frame 0 is not mistaken for the
  // zero that means not open.
  if (since == 0) since = ctx.memory().insert_temp<std::uint64_t>(opened_at, ctx.frame_nr() + 1);
  const float room = widgets::modal_insets(ctx).width();
  widgets::Modal modal;
  modal.id = toolkit::Id::make("tambrelo-about");
  // The width follows the room up to 780 and does not exceed it: 1000 gives 780, 600 gives 600 and
  // 100 gives 100.
  modal.width = std::max(std::min(780.0f, room), std::min(180.0f, room));
  modal.max_height = 520.0f;
  // Opened in frame 41, since is 42, and 42 > 42 is false, so outside clicks are ignored. In frame
  // 42 the test is 43 > 42 and they close the modal.
  modal.close_on_outside_click = ctx.frame_nr() + 1 > since;
  widgets::ModalHeader header;
  header.icon = 123;
  header.tone = widgets::Tone::Primary;
  header.title = strings[85];
  header.subtitle = strings[0];
  header.close_tooltip = strings[81];
  modal.header = header;
  std::optional<std::string> open;
  const widgets::ModalOutput out = modal.show(ctx, [&](Region& body) {
    // The draft's about_section is passed by reference, so the chosen section is kept in the draft
    // between frames.
    about_page(body, palette, strings, frame.app, frame.notice_path, frame.open_failed, draft.about_section, open);
  });
  // Closing also clears the recorded frame, so that reopening ignores its own opening click again.
  // A file chosen in this same frame is still returned.
  if (out.dismissed) {
    draft.open_page = static_cast<std::uint8_t>(OverlayKind::None);
    ctx.memory().insert_temp<std::uint64_t>(opened_at, 0);
  }
  return open;
}

}  // namespace tambrelo::ui
