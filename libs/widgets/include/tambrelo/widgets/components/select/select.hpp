#pragma once
// The kit's drop-down chooser: a trigger showing the chosen option (or a
// placeholder) with a chevron opens a popup listing the options, optionally
// headed by a search field whose text filters them. Edits the caller's
// option index in place and reports a choice through the changed flag.
// Interface thread only.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tambrelo/toolkit/region.hpp"
#include "tambrelo/widgets/components/button/button.hpp"
#include "tambrelo/widgets/icons/icon.hpp"
#include "tambrelo/widgets/theme/theme_tokens.hpp"

namespace tambrelo::widgets {

struct SelectOption {
  std::optional<std::string_view> detail{};  // a second line, also searched
  std::string_view label{};
  IconId icon = kNoIcon;
  bool enabled = true;  // disabled: faded, neither clicked nor reached by the arrows
};

struct Select {
  std::optional<float> width{};        // trigger; absent: 180
  std::optional<float> popup_width{};  // absent: max(trigger width before its minimum, 220)
  toolkit::Id id_salt = toolkit::Id::make("select");
  std::optional<std::string_view> placeholder{};  // absent: the kit's "select.prompt"
  std::string* search_query = nullptr;            // absent: no search row
  std::string_view search_hint{};
  std::optional<std::string_view> empty_text{};  // absent: the kit's "select.empty"
  std::optional<std::string_view> clear_text{};  // absent: the kit's "search.clear"
  ButtonSize size = ButtonSize::Auto;
  IconId icon = kNoIcon;  // leading icon when the shown option has none

  // The trigger's response; changed when the user chose an option or the
  // index was brought back into range.
  toolkit::Response show(toolkit::Region& region, std::size_t& index, std::span<const SelectOption> options) const;
};

// The select's working state during one frame's popup.
struct SelectPopupState {
  std::optional<std::size_t> selection;
  bool changed = false;
  bool close = false;
};

// The query as the list filters by it: trimmed of Unicode white space and
// lower-cased.
std::string select_filter_query(std::string_view query);
// An empty filter matches everything; else the lower-cased label, or failing
// that the detail, must contain it.
bool option_matches(const SelectOption& option, std::string_view filter_query);
// Indices of the matching options, in order.
std::vector<std::size_t> matching_options(std::span<const SelectOption> options, std::string_view filter_query);

// Takes one ArrowDown (else ArrowUp) press from the frame's input and moves
// the selection through the enabled matches, wrapping at both ends.
void navigate_options(toolkit::Context& ctx, std::span<const SelectOption> options,
                      std::span<const std::size_t> matches, SelectPopupState& state);

// The popup's contents: the search row, the arrows, then the list or the
// empty text.
void select_popup_contents(toolkit::Region& region, const Select& select, toolkit::Id select_id,
                           const ThemeTokens& tokens, std::span<const SelectOption> options, float popup_width,
                           bool just_opened, SelectPopupState& state);
// The scrolling list of the matches (at most 256 px tall) and its rows.
void show_option_list(toolkit::Region& region, toolkit::Id select_id, const ThemeTokens& tokens,
                      std::span<const SelectOption> options, std::span<const std::size_t> matches,
                      SelectPopupState& state);
void show_option_rows(toolkit::Region& region, const ThemeTokens& tokens, std::span<const SelectOption> options,
                      std::span<const std::size_t> matches, SelectPopupState& state);

}  // namespace tambrelo::widgets
