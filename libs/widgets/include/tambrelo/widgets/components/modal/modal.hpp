#pragma once
// The kit's modal dialog: a dimmed backdrop over the whole window and a
// centred card with a shadow, a header row, a scrolling body and an optional
// footer, sized to the window. Escape, a click outside the card or the
// close button dismiss it; the caller stops showing it then. Built on the
// toolkit's modal area, which blocks the input of everything beneath.
// Interface thread only.

#include <functional>
#include <optional>
#include <string_view>

#include "tambrelo/toolkit/area.hpp"
#include "tambrelo/toolkit/context.hpp"
#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::widgets {

struct ModalHeader {
  IconId icon = kNoIcon;
  Tone tone = Tone::None;  // None: no icon badge
  bool show_close_button = true;
  std::string_view title{};
  std::optional<std::string_view> subtitle{};
  std::string_view close_tooltip{};
};

struct ModalOutput {
  toolkit::Response response;  // the dialog's area
  bool dismissed = false;
};

using ModalContents = std::function<void(toolkit::Region&)>;

struct Modal {
  toolkit::Id id = toolkit::Id::make("modal");
  float width = 480.0f;
  std::optional<float> max_height{};
  bool close_on_outside_click = true;
  bool close_on_escape = true;
  // Laid out in the toolkit's sizing pass, the frame is thrown away so that
  // the dialog is measured before anyone sees it.
  bool measure_first = false;
  std::optional<ModalHeader> header{};

  ModalOutput show(toolkit::Context& ctx, const ModalContents& body, const ModalContents& footer = {}) const;
};

// The discard reason of a dialog measured first.
inline constexpr std::string_view kModalMeasureReason = "measure startup dialog before presenting the workspace";

// The room the dialog may take: the window inset by a tenth of its size, at
// most 12 px at the sides and 8 px at the top and bottom, never smaller than
// 32 x 32.
toolkit::Rect modal_insets(toolkit::Context& ctx);

// Card sizes in the available area.
struct ModalSize {
  float card_width = 0.0f;
  float max_card_height = 0.0f;
  float inner_width = 0.0f;
};
ModalSize modal_size(toolkit::Rect available, float requested_width, std::optional<float> max_height);

toolkit::Shadow modal_shadow(bool dark);

void paint_modal_backdrop(toolkit::Context& ctx, const toolkit::Region& region, std::uint8_t alpha);

// The header row; true when its close button was activated.
bool modal_card(toolkit::Region& card, const ModalHeader& header, const ThemeTokens& tokens, float width);

// The footer strip below a 1 px rule; the new remembered height.
float modal_footer(toolkit::Context& ctx, toolkit::Region& card, float width, const ModalContents& footer,
                   const ThemeTokens& tokens, float remembered_height, toolkit::Id footer_height_id);

// Whether this frame dismisses the dialog by a press and release outside its
// card (a drag across the card's edge in either direction does not).
bool scrim_click_outside(toolkit::Context& ctx, toolkit::Id dialog_id, const toolkit::Response& backdrop,
                         toolkit::Rect card);

}  // namespace tambrelo::widgets
